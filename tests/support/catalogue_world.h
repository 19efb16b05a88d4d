// A data folder of its own behind a headless core, with the registered state, catalogue rows
// and data-URL decoding, for command tests that show pictures.
#pragma once

#include <openssl/evp.h>

#include "catalogue/catalogue.h"
#include "support/pictures.h"
#include "import/import.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "support/harness.h"

namespace lumarko::testing {

// Runs a headless core whose home, data, cache, config and temporary folders lie in one temporary
// directory. The constructor sets the environment first and only then initialises the app state,
// so the order of those steps matters. Each call of db opens a new connection to the state's
// catalogue; add, count and cache_folder work through it. The free functions turn a command's data
// URL answer into pixels and have FFmpeg make sample clips and MP3s.
struct CatalogueWorld {
    TempDir home;
    Harness h;
    CatalogueWorld() {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        std::filesystem::create_directories(home / "tmp");
        setenv("TMPDIR", (home / "tmp").c_str(), 1);
        auto ok = initialize_app_state(h.app());
        // ASSERT macros return from the function and can't be used in a constructor, so this
        // records the failure and goes on.
        if (!ok) ADD_FAILURE() << ok.error();
    }
    // Without this, later code in the same process would still be sent to this world's tmp folder.
    ~CatalogueWorld() { unsetenv("TMPDIR"); }
    AppState& state() { return *h.app().state(); }
    CatalogConnection db() {
        auto c = open_catalog_connection(state().catalog_path);
        EXPECT_TRUE(c);
        return std::move(*c);
    }
    std::filesystem::path cache_folder() {
        auto c = db();
        // The folder is named after an id read from the catalogue itself, so it differs between
        // catalogues.
        return state().catalog_caches_dir / *catalog_cache_id(c);
    }
    std::filesystem::path thumbnails() { return cache_folder() / "thumbnails"; }
    std::filesystem::path previews() { return cache_folder() / "previews"; }

    std::int64_t add(const std::filesystem::path& file, std::string uuid,
                     std::optional<std::string> thumb_path = std::nullopt) {
        auto c = db();
        // Writes the row directly, without the importer, so the file need not exist; size and
        // times are fixed values. An empty uuid is stored as NULL.
        auto r = c.execute(
            "INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at, thumb_path) "
            "VALUES (?1, ?2, ?3, ?4, 1, 1700000000, 0, ?5)",
            sql_params(uuid.empty() ? std::optional<std::string>() : std::optional<std::string>(uuid), file.string(), file.filename().string(), file.extension().string(), thumb_path));
        EXPECT_TRUE(r);
        return *c.query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
    }
    std::int64_t count(const std::string& sql) { return *db().query_int(sql); }
};

inline std::string unbase64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes: "TWE=" yields n = 3, and taking off
    // one pad leaves the two bytes "Ma".
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The JPEG behind a data URL, decoded.
inline vips::VImage picture_of_url(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.text;
    // The failure is already recorded for a refused call; a one-pixel picture lets the caller
    // carry on.
    if (!a.ok || !a.reply.is_string()) return vips::VImage::black(1, 1);
    const std::string prefix = "data:image/jpeg;base64,";
    std::string url = a.reply.get<std::string>();
    EXPECT_TRUE(url.starts_with(prefix));
    std::string bytes = unbase64(url.substr(prefix.size()));
    // libvips reads lazily from the buffer it is given, and bytes dies on return, so copy_memory
    // decodes the pixels into memory of their own first.
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

// 1920 × 1080, black for the first 4.5 s, white for 3 s.
inline bool make_dark_then_bright_clip(const std::filesystem::path& out) {
    return make_with_ffmpeg("-f lavfi -i color=c=black:s=1920x1080:d=4.5:r=25 -f lavfi -i color=c=white:s=1920x1080:d=3:r=25 "
                            "-filter_complex \"[0:v][1:v]concat=n=2:v=1:a=0\" -c:v libx264 -preset ultrafast -g 25 "
                            "-pix_fmt yuv420p " + out.string());
}

// An MP3 of one second, with the given picture as its cover when one is given.
inline bool make_mp3(const std::filesystem::path& out, std::optional<std::filesystem::path> cover) {
    if (!cover) return make_with_ffmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame " + out.string());
    // The cover is copied without re-encoding, and the attached_pic disposition marks it as a
    // cover rather than a video track.
    return make_with_ffmpeg("-f lavfi -i sine=d=1 -i " + cover->string() +
                            " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -id3v2_version 3 -disposition:v attached_pic " +
                            out.string());
}

}  // namespace lumarko::testing
