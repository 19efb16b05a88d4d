// Slideshow projects: each collection's own show order and settings, the show package written
// to a folder and read back as a collection, and the running time of a show's music.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/collection_export_records.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

class Shell;

// ---- Projects and the active order; each call opens its own connection ----

std::expected<bool, std::string> slideshow_project_exists(const std::filesystem::path& catalog, std::int64_t collection_id);
// Creates the project on first use (a copy of the collection), later drops members that left
// the collection and adds audio files that came; pictures first, then audio.
std::expected<std::vector<std::int64_t>, std::string> slideshow_active_asset_order(const std::filesystem::path& catalog,
                                                                                   std::int64_t collection_id);
std::expected<void, std::string> set_slideshow_active_asset_order(const std::filesystem::path& catalog,
                                                                  std::int64_t collection_id,
                                                                  const std::vector<std::int64_t>& asset_ids);

// ---- Settings ----

std::expected<SlideshowSettings, std::string> slideshow_settings(const std::filesystem::path& catalog,
                                                                 std::int64_t collection_id);
// Values are checked before the catalogue is opened.
std::expected<void, std::string> set_slideshow_settings(const std::filesystem::path& catalog, std::int64_t collection_id,
                                                        const SlideshowSettings& settings);

// ---- The show package ----

// "Standzeit=6000\n…Audio=1\n": ten lines, doubles in their shortest plain decimal form.
std::string format_slideconfig_text(const SlideshowSettings& settings);

// One written member: ("pic/<name>" or "mp3/<name>", the asset's catalogue path).
using SlidePackageEntry = std::pair<std::string, std::string>;
struct SlideMediaResult {
    std::vector<SlidePackageEntry> entries;
    std::uint64_t written = 0;
    std::uint64_t missing = 0;
};
// Copies (or renders, for pictures over 2400 px with `export_2400`) each record's file into
// `pic` or `mp3` under a name unique in this run; in refresh mode a target of the source's
// size is left alone. The first write failure ends the run.
std::expected<SlideMediaResult, std::string> copy_slide_media(const std::vector<ExportedCollectionAsset>& records,
                                                              const std::filesystem::path& pic,
                                                              const std::filesystem::path& mp3,
                                                              std::set<std::string>& used_names, bool refresh,
                                                              bool export_2400);

// Asks for the package folder (or takes the stored one when `sync`), writes the package and
// remembers the folder in the project.
std::expected<CollectionTransferResult, std::string> export_slideshow_package(Shell& shell,
                                                                              const std::filesystem::path& catalog,
                                                                              std::int64_t collection_id, bool sync);

// The file name one line of "slideorder.txt" names (its last "/" or "\" component), if any.
std::optional<std::string> slideorder_line_file_name(std::string_view line);
// The name an entry of the "mp3" folder contributes: regular files with UTF-8 names only.
std::optional<std::string> mp3_folder_entry_name(const std::filesystem::directory_entry& entry);
// A manifest tree's assets: the node's own in order, then each child's, depth first.
std::vector<ExportedCollectionAsset> collect_manifest_assets(const ExportedCollectionNode& node);

// Asks for a package folder and creates a new top-level collection with its slideshow project
// from it, matching members to catalogued assets; all in one transaction.
std::expected<CollectionTransferResult, std::string> import_slideshow_package(Shell& shell,
                                                                              const std::filesystem::path& catalog);

// ---- Music of a show ----

// Duration and silence-free running time of the show's audio members, measuring what the
// caches do not hold yet.
std::expected<SlideshowAudioSummary, std::string> summarize_slideshow_audio(const std::filesystem::path& catalog,
                                                                            std::int64_t collection_id);

}  // namespace lumarko
