// Steps the file operations share inside the area: the rename that never replaces, and the
// part of the start-up settling that lives beside the trash it settles.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "platform/trash.h"

namespace lumarko::file_ops_detail {

// 0, or the errno of a rename that never replaces (a hard link where the file system has no
// RENAME_NOREPLACE; a plain rename onto nothing for folders).
int rename_no_replace_errno(const char* from, const char* to);

// A trash or restore entry made to agree with where the asset's file lies.
std::expected<void, std::string> settle_trash_entry(SqlConnection& db, const CatalogPaths& paths,
                                                    platform::TrashIndex& trash, const JournalEntry& entry);

// A trashed asset's stored path and original path; "Die Datei liegt nicht im Papierkorb." when it
// is not in the trash.
std::expected<std::pair<std::string, std::string>, std::string> query_trashed_asset_paths(SqlConnection& db,
                                                                                         std::int64_t id);
SqlResult<bool> query_asset_trashed(SqlConnection& db, std::int64_t id);

}  // namespace lumarko::file_ops_detail
