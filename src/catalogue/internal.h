// Inside the catalogue area: the steps its own files share (the migration run's steps, the
// word index's build). Other areas never include this.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"

namespace lumarko {

// ---- The migration run's steps, also used on their own ----

// Without a value the key is deleted.
std::expected<void, std::string> set_catalog_meta(SqlConnection& db, std::string_view key,
                                                  std::optional<std::string_view> value);

// "catalog-" and a new random UUID.
std::string new_cache_id();

std::expected<void, std::string> ensure_search_index(SqlConnection& db);
std::expected<void, std::string> check_search_index(SqlConnection& db);
std::expected<void, std::string> repair_generated_image_info(SqlConnection& db);

std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db);

// Derived images (crops, retouches, maps …) take their source's empty descriptive fields.
struct ImageRow {
    std::int64_t id = 0;
    std::string path;
};

using ImageSourceIndex = std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>>;
std::expected<void, std::string> inherit_generated_image_info(const std::vector<ImageRow>& rows,
                                                              const ImageSourceIndex& index, SqlConnection& db);

}  // namespace lumarko
