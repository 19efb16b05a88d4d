// Slideshow projects and packages ("show.json") and the companion player's records, with the
// stored form of its device token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

// One collection's slideshow settings; the initial values are a new project's.
struct SlideshowSettings {
    std::int64_t standzeit = 6000;  // ms per picture
    std::int64_t blendendauer = 1000;
    double scale_start = 1.08;
    double scale_ende = 1.16;
    double bewegung = 1.0;  // 0 to 1
    std::int64_t startbild = 300;
    std::int64_t blendzeit = 0;
    bool bild_loop = false;
    bool audio_loop = true;
    bool audio = true;
    bool export_2400 = true;
    bool operator==(const SlideshowSettings&) const = default;
};
LK_RECORD(SlideshowSettings, LK_M(standzeit), LK_M(blendendauer), LK_M(scale_start), LK_M(scale_ende), LK_M(bewegung),
          LK_M(startbild), LK_M(blendzeit), LK_M(bild_loop), LK_M(audio_loop), LK_M(audio), LK_M(export_2400))

inline constexpr std::string_view kInvalidSlideshowSetting = "Ungültige Diaschau-Einstellung";
inline constexpr std::string_view kSlideshowFormat = "de.tovi.lumarko.slideshow";

// The values that may be stored: standzeit >= 100, the other times >= 0, the scales finite,
// bewegung finite within 0..1.
bool slideshow_settings_valid(const SlideshowSettings& s);

// "show.json" holds a generic object, so members are declared here in ascending byte order.
struct SlideshowPackageEntry {
    std::string file;  // "pic/…" or "mp3/…"
    std::string sourcePath;
};
LK_RECORD(SlideshowPackageEntry, LK_M(file), LK_M(sourcePath))

struct SlideshowPackageSettings {
    std::int64_t audio = 1;
    std::int64_t audioLoop = 1;
    double bewegung = 1.0;
    std::int64_t bildLoop = 0;
    std::int64_t blendendauer = 1000;
    std::int64_t blendzeit = 0;
    double scaleEnde = 1.16;
    double scaleStart = 1.08;
    std::int64_t standzeit = 6000;
    std::int64_t startbild = 300;
};
LK_RECORD(SlideshowPackageSettings, LK_M(audio), LK_M(audioLoop), LK_M(bewegung), LK_M(bildLoop), LK_M(blendendauer),
          LK_M(blendzeit), LK_M(scaleEnde), LK_M(scaleStart), LK_M(standzeit), LK_M(startbild))

struct SlideshowPackageDocument {
    std::vector<SlideshowPackageEntry> audio;
    std::string format{kSlideshowFormat};
    std::string name;
    SlideshowPackageSettings settings;
    std::vector<SlideshowPackageEntry> slides;
    std::int64_t version = 1;
};
LK_RECORD(SlideshowPackageDocument, LK_M(audio), LK_M(format), LK_M(name), LK_M(settings), LK_M(slides), LK_M(version))

// The package's settings: switches as 0 and 1; export_2400 stays out.
SlideshowPackageSettings package_settings(const SlideshowSettings& s);

// What the import takes from a "show.json": nothing when it does not parse or has another
// format. An accepted document without source paths still names the show and its settings.
struct ImportedSlideshowPackage {
    std::optional<std::string> name;
    std::vector<std::string> source_paths;  // slides, then audio
    SlideshowSettings settings;
};
std::optional<ImportedSlideshowPackage> read_slideshow_package(std::string_view text, const SlideshowSettings& base);

// The settings of an older package's "slideconfig.txt" over `base`: "Key=value" lines, keys
// without regard to ASCII case; lines without "=", unknown keys and values that are no finite
// number are skipped. Times below 100 are seconds.
SlideshowSettings read_slideconfig_text(std::string_view text, SlideshowSettings base);

struct SlideshowAudioSummary {
    std::uint64_t tracks = 0;
    double duration_seconds = 0;
    double playable_seconds = 0;
};
LK_RECORD(SlideshowAudioSummary, LK_M(tracks), LK_M(duration_seconds), LK_M(playable_seconds))

// "sonolink-sync.json": the device token in its stored (protected) form.
struct SonolinkSyncConfig {
    std::string token;
};
LK_RECORD(SonolinkSyncConfig, LK_M(token))

struct SonolinkSyncStatus {
    bool connected = false;
    // Only a pairing without a keyring says how the token is kept.
    std::optional<std::string> note;
};
LK_RECORD(SonolinkSyncStatus, LK_M(connected), LK_M(note, jsonio::omit_when_absent))

struct PlaylistPullResult {
    std::uint64_t playlists = 0;
    std::uint64_t matched_tracks = 0;
    std::uint64_t missing_tracks = 0;
};
LK_RECORD(PlaylistPullResult, LK_M(playlists), LK_M(matched_tracks), LK_M(missing_tracks))

struct PublishedPlaylist {
    std::string name;
    std::uint64_t tracks = 0;
};
LK_RECORD(PublishedPlaylist, LK_M(name), LK_M(tracks))

}  // namespace lumarko
