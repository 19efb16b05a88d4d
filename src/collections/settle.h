// The parts of the start-up settling that live beside the operations they settle.
#pragma once

#include <expected>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/file_journal.h"
#include "platform/trash.h"

namespace lumarko::collections_detail {

// A trash or restore entry made to agree with where the asset's file lies.
std::expected<void, std::string> settle_trash_entry(SqlConnection& db, const CatalogPaths& paths,
                                                    platform::TrashIndex& trash, const JournalEntry& entry);

}  // namespace lumarko::collections_detail
