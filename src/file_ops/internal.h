// Steps the file operations share inside the area: the rename that never replaces, and the
// part of the start-up settling that lives beside the trash it settles.
#pragma once

#include <expected>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/file_journal.h"
#include "platform/trash.h"

namespace lumarko::file_ops_detail {

// 0, or the errno of a rename that never replaces (a hard link where the file system has no
// RENAME_NOREPLACE; a plain rename onto nothing for folders).
int rename_no_replace_errno(const char* from, const char* to);

// A trash or restore entry made to agree with where the asset's file lies.
std::expected<void, std::string> settle_trash_entry(SqlConnection& db, const CatalogPaths& paths,
                                                    platform::TrashIndex& trash, const JournalEntry& entry);

}  // namespace lumarko::file_ops_detail
