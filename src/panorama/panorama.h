// Panoramas made from several catalogued images: the new file's name beside its sources, and
// the list of sources the catalogue keeps for it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lumarko {

class SqlConnection;

// A source image as the caller hands it over.
struct PanoramaSourceImage {
    std::int64_t asset_id = 0;
    std::filesystem::path path;
};

// A reserved free "<stem>.pan.<ext>" name beside the source whose file name sorts last, with the
// extension of the first source.
std::expected<std::filesystem::path, std::string> panorama_output_path(const std::vector<PanoramaSourceImage>& sources);

// Writes the compact source list into the catalogued panorama's row.
std::expected<void, std::string> store_panorama_sources(SqlConnection& db, std::int64_t panorama_id,
                                                        const std::vector<PanoramaSourceImage>& sources);

// The live assets the panorama was made from, each once, found by identity or else by path.
std::expected<std::vector<std::int64_t>, std::string> resolve_panorama_source_ids(SqlConnection& db,
                                                                                  std::int64_t panorama_id);

}  // namespace lumarko
