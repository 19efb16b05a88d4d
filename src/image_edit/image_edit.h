// Image editing: crops, quarter turns in place, scaled and sharpened copies, and the helpers
// that other areas call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalogue/asset_records.h"
#include "media_tools/media_tools.h"  // read_exif_orientation lives beside the one EXIF reader

namespace vips {
class VError;
}

namespace lumarko {

class JobContext;
struct CatalogPaths;

// --- Helpers ---

// "<system text> (os error <n>)" for an error of the operating system, else its own message.
std::string io_error_text(const std::error_code& error);
// The image library's own message, without its trailing line break.
std::string image_error_text(const vips::VError& error);
// The whole file, or the file error's text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);
// The bytes as text when they are valid UTF-8.
std::optional<std::string> utf8_text_or_none(std::string_view bytes);

// Puts the colour-profile segments (APP2 "ICC_PROFILE") of the JPEG `source` right after the
// start marker of the JPEG `target`. A source without them, or a target that is no JPEG, is left
// alone; only reading and writing can fail.
std::expected<void, std::string> copy_icc_profile_segments(const std::filesystem::path& source,
                                                           const std::filesystem::path& target);

// --- Edits ---

struct CropRequest {
    std::int64_t asset_id = 0;
    std::int32_t crop_x = 0;
    std::int32_t crop_y = 0;
    std::uint32_t crop_width = 0;
    std::uint32_t crop_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    double crop_zoom = 0;
    double crop_offset_x = 0;
    double crop_offset_y = 0;
    double crop_rotation = 0;  // degrees, clockwise on screen
    bool fixed_output = false;
};

// Cuts the rectangle (of the upright picture, optionally turned about its centre) into a new
// JPEG beside the source and catalogues it right after the source.
std::expected<DerivedAsset, std::string> crop_image_file(JobContext& context, const CatalogPaths& paths,
                                                         const CropRequest& request);

// Turns the asset's file in place by a quarter turn ("left" or "right") and brings its row and
// thumbnail up to date.
std::expected<void, std::string> run_rotate_asset(const CatalogPaths& paths, std::int64_t asset_id,
                                                  std::string_view direction);
// The file alone: the upright picture turned, written over the file with its mode, owner and
// modification time.
std::expected<void, std::string> rotate_image_file(const std::filesystem::path& path, std::string_view direction);

// An upright copy of exactly width × height (1 to 16,384 each) beside the source.
std::expected<DerivedAsset, std::string> scale_image_file(std::int64_t asset_id, std::uint32_t width,
                                                          std::uint32_t height, JobContext& context,
                                                          const CatalogPaths& paths);

// A copy with an unsharp mask of "light", "medium" or "strong", pixels in their stored order.
std::expected<DerivedAsset, std::string> sharpen_image_file(JobContext& context, const CatalogPaths& paths,
                                                            std::int64_t asset_id, std::string_view strength);

// --- Texture maps ---

// Three normal maps (strengths 5, 10, 20) per asset, as new PNG files beside it, catalogued
// after it; the first failure ends the run and keeps what was written before it.
std::expected<std::vector<DerivedAsset>, std::string> write_normal_maps(const std::vector<std::int64_t>& asset_ids,
                                                                        JobContext& context, const CatalogPaths& paths);
// One specular map per asset, the same way.
std::expected<std::vector<DerivedAsset>, std::string> write_specular_maps(const std::vector<std::int64_t>& asset_ids,
                                                                          JobContext& context, const CatalogPaths& paths);

// --- Effect chains ---

// Deletes the intermediates (files for good, catalogue rows with their cached pictures) after
// checking all of them; answers how many were found in the catalogue.
std::expected<std::int64_t, std::string> delete_effect_intermediates(const std::vector<std::int64_t>& asset_ids,
                                                                     std::int64_t source_id, std::int64_t final_id,
                                                                     const CatalogPaths& paths);

// --- Effect presets ---

// A list of objects that each have a text "id" and a text "name".
std::expected<void, std::string> validate_effect_presets(const nlohmann::json& presets);
// "effect-presets.json" of the data folder as stored, null when there is none.
std::expected<nlohmann::json, std::string> load_effect_presets_file(const std::filesystem::path& data_dir);
// Replaces the file in one step with the pretty-printed list.
std::expected<void, std::string> save_effect_presets_file(const std::filesystem::path& data_dir,
                                                          const nlohmann::json& presets);

}  // namespace lumarko
