// Places: the component rules of a place text, the place tree over the catalogue, and the user's
// remembered place names and addresses.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"

namespace lumarko {

inline constexpr std::array<std::string_view, 8> kContinents{"Europa",      "Afrika",   "Asien",      "Nordamerika",
                                                             "Südamerika", "Ozeanien", "Antarktika", "Antarktis"};
// Between the parts of a place path and of a tree key.
inline constexpr std::string_view kPlacePathSeparator = " \u203A ";

// The place path of an asset, most general part first. A non-blank name (a comma list, most
// specific first) wins over the address; a leading continent is dropped when more parts follow.
std::vector<std::string> location_components(std::string_view address, std::string_view name);

// The tree of all assets not in the trash, in byte order of the keys.
std::expected<std::vector<LocationBucket>, std::string> build_location_buckets(SqlConnection& db);
std::vector<LocationBucket> collect_location_nodes(std::map<std::string, LocationBucket>&& nodes);
std::expected<std::vector<LocationBucket>, std::string> list_location_buckets(const std::filesystem::path& catalog);

// Remembered place names and the addresses of assets.
std::expected<void, std::string> set_asset_manual_location(const std::filesystem::path& catalog,
                                                           const std::vector<std::int64_t>& asset_ids,
                                                           std::string_view location);
std::expected<std::vector<ManualLocation>, std::string> list_manual_locations(const std::filesystem::path& catalog);
std::expected<void, std::string> create_manual_location(const std::filesystem::path& catalog, std::string_view name);
std::expected<void, std::string> set_manual_location_pinned(const std::filesystem::path& catalog, std::string_view name,
                                                            bool pinned);
std::expected<void, std::string> hide_manual_location(const std::filesystem::path& catalog, std::string_view name);
std::expected<void, std::string> rename_manual_location(const std::filesystem::path& catalog, std::string_view previous,
                                                        std::string_view replacement);
std::expected<void, std::string> set_asset_location_address(const std::filesystem::path& catalog, std::int64_t asset_id,
                                                            std::string_view address);
std::expected<void, std::string> set_asset_location_addresses(const std::filesystem::path& catalog,
                                                              const std::vector<std::int64_t>& asset_ids,
                                                              std::string_view address);

}  // namespace lumarko
