// A synthetic catalogue for the benchmarks, written through the program's own schema: 100,000
// assets under roots three folder levels deep, with audio, video, places, keywords, collections
// and a little trash in fixed proportions. Deterministic: the same file every time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "catalogue/catalogue.h"

namespace lumarko::bench {

// Builds a catalogue database from nothing: open_and_migrate_catalog creates the schema, then a
// second connection writes all rows in one transaction. Rows go in with parents first: roots,
// folders, assets with their audio rows, collections, then the links between collections and
// assets. Later steps compute the ids of earlier rows instead of reading them back, so ids must
// run from 1 without gaps. All variety comes from one generator with a fixed seed, so adding,
// removing or moving a draw changes the values drawn after it. A failed statement returns its
// error text before the commit is reached.
struct SyntheticCatalogueShape {
    int assets = 100'000;
    int roots = 4;
    int per_level = 5;       // folders per level below a root; three levels
    int collections = 200;   // 20 top-level collections with 9 children each
    // Counts links really stored; there must be at least this many different pairs of collection
    // and asset, or the link loop does not end.
    int links = 30'000;
    // The shares are fractions of all assets. Audio and video exclude each other, so their sum
    // must not exceed 1.
    double audio_share = 0.10;
    double video_share = 0.05;
    // Is spread over the assets that are not audio, so it can be reached only up to 1 -
    // audio_share.
    double gps_share = 0.30;
    double keyword_share = 0.20;
    double trash_share = 0.01;
};

// Exists only as text in the rows; no folder or media file is created under it.
inline constexpr std::string_view kSyntheticRoot = "/bench/Medien";

// Writes the catalogue file anew (an existing one is replaced).
inline std::expected<void, std::string> make_synthetic_catalogue(const std::filesystem::path& file,
                                                                 const SyntheticCatalogueShape& shape = {}) {
    std::error_code ec;
    // The side files go too, because a write-ahead log left by the old database does not belong to
    // the new one. Errors land in ec and are ignored, so a file that does not exist is no failure.
    for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    if (auto m = open_and_migrate_catalog(file); !m) return std::unexpected(m.error());
    auto opened = open_catalog_connection(file);
    if (!opened) return std::unexpected(opened.error());
    auto& db = *opened;
    auto fail = [](const SqlError& e) { return std::unexpected(sql_error_text(e)); };
    // One transaction for all rows spares a commit per insert, and taking the write lock at once
    // shows a busy database before any work is done.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return fail(tx.error());

    std::mt19937_64 rng(20240517);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char* cameras[][2] = {{"Canon", "EOS R5"}, {"Nikon", "Z 6II"}, {"Sony", "ILCE-7M4"}, {"Apple", "iPhone 15 Pro"}};
    const char* places[] = {"Mitte, Berlin, Deutschland", "Altona, Hamburg, Deutschland", "Binz, Rügen, Deutschland",
                            "Trastevere, Rom, Italien", "Montmartre, Paris, Frankreich", "Gràcia, Barcelona, Spanien"};
    const char* words[] = {"Urlaub", "Familie", "Strand", "Berge", "Geburtstag", "Hochzeit", "Konzert", "Sommer"};
    const char* artists[] = {"Die Band", "Orchester Nord", "Anna Sänger", "Trio Süd"};

    // Both counts must be at least 1, since leaves is a divisor below. The defaults give 4 * 5 * 5
    // * 5 = 500 leaves and (100000 + 499) / 500 = 200 assets in each; rounding up makes room for a
    // remainder.
    const int leaves = shape.roots * shape.per_level * shape.per_level * shape.per_level;
    const int per_leaf = (shape.assets + leaves - 1) / leaves;
    std::vector<std::string> leaf_folders;
    for (int r = 0; r < shape.roots; ++r) {
        std::string root = fmt::format("{}/Quelle{}", kSyntheticRoot, r + 1);
        if (auto x = db.execute("INSERT INTO roots(id, path, display_name) VALUES(?1, ?2, ?3)",
                                sql_params(r + 1, root, fmt::format("Quelle{}", r + 1)));
            !x)
            return fail(x.error());
        // The nesting order matters: all leaves of one root lie next to each other in the vector,
        // and the asset loop relies on this to compute root_id from the leaf index.
        for (int y = 0; y < shape.per_level; ++y)
            for (int m = 0; m < shape.per_level; ++m)
                for (int d = 0; d < shape.per_level; ++d)
                    leaf_folders.push_back(fmt::format("{}/{}/Monat {:02}/Tag {:02}", root, 2019 + y, m + 1, d + 1));
    }
    // Only the deepest folders get a row here; the year and month levels appear just as parts of
    // their paths.
    for (const auto& folder : leaf_folders)
        if (auto x = db.execute("INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, 0)", sql_params(folder)); !x)
            return fail(x.error());

    auto insert = db.prepare(
        "INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, width, height, imported_at, "
        "captured_at, rating, camera_make, camera_model, gps_latitude, gps_longitude, location_name, keywords, "
        "trash_original_path, video_codec, video_container, root_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    if (!insert) return fail(insert.error());
    auto insert_audio = db.prepare(
        "INSERT INTO audio_metadata(asset_id, artist, album, title, genre, duration, indexed_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0)");
    if (!insert_audio) return fail(insert_audio.error());

    for (int i = 1; i <= shape.assets; ++i) {
        // One draw decides the kind, so the kinds cannot overlap: with the defaults, below 0.10 is
        // audio, from there to 0.15 video and the rest photos. A draw of 0.12 gives a video.
        double kind = unit(rng);
        bool audio = kind < shape.audio_share;
        bool video = !audio && kind < shape.audio_share + shape.video_share;
        // Fills the leaves one after the other: with 200 per leaf, assets 1 to 200 go into leaf 0
        // and asset 201 into leaf 1.
        std::size_t leaf = static_cast<std::size_t>((i - 1) / per_leaf) % leaf_folders.size();
        const auto& folder = leaf_folders[leaf];
        // Each root owns per_level cubed leaves in a row, 125 by default, so asset 25001 lies in
        // leaf 125 and belongs to root 2.
        std::int64_t root_id = 1 + static_cast<std::int64_t>(leaf / static_cast<std::size_t>(shape.per_level * shape.per_level * shape.per_level));
        std::string name = audio ? fmt::format("Titel {}.mp3", i) : video ? fmt::format("VID_{}.mp4", i)
                                                                         : fmt::format("IMG_{}.jpg", i);
        std::string path = folder + "/" + name;
        std::int64_t modified = 1'550'000'000 + static_cast<std::int64_t>(unit(rng) * 150'000'000);
        bool landscape = unit(rng) < 0.7;
        std::optional<std::int64_t> w, h, captured;
        std::optional<std::string> make, model, place, keywords, trash, codec, container;
        std::optional<double> lat, lon;
        if (!audio) {
            w = landscape ? 6000 : 4000;
            h = landscape ? 4000 : 6000;
            if (video) w = 1920, h = 1080, codec = "h264", container = "mov,mp4,m4a,3gp,3g2,mj2";
            else {
                auto& cam = cameras[rng() % 4];
                make = cam[0];
                model = cam[1];
                // About four photos in five get a capture time, less than a day before the
                // modification time. Videos and audio keep it empty.
                if (unit(rng) < 0.8) captured = modified - static_cast<std::int64_t>(unit(rng) * 86400);
            }
            // This draw happens only for assets that are not audio, so the share is scaled up to
            // hold for all assets: 0.30 / 0.90 is one third, and a third of 90 % is 30 %.
            if (unit(rng) < shape.gps_share / (1.0 - shape.audio_share)) {
                lat = 40 + unit(rng) * 15;
                lon = 2 + unit(rng) * 20;
                place = places[rng() % 6];
            }
        }
        if (unit(rng) < shape.keyword_share)
            keywords = fmt::format("{}, {}", words[rng() % 8], words[rng() % 8]);
        // A trashed asset keeps its path; only the original path is filled in, with the same
        // value.
        if (unit(rng) < shape.trash_share) trash = path;
        auto bound = insert->bind(sql_params(i, new_uuid_v4(), path, name, audio ? "mp3" : video ? "mp4" : "jpg",
                                             200'000 + static_cast<std::int64_t>(rng() % 8'000'000), modified, w, h,
                                             modified + 3600, captured, static_cast<std::int64_t>(rng() % 6), make,
                                             model, lat, lon, place, keywords, trash, codec, container, root_id));
        if (!bound) return fail(bound.error());
        if (auto s = insert->step(); !s) return fail(s.error());
        // SQLite refuses new values on a statement that has been stepped and not reset, so the
        // next row's bind depends on this.
        insert->reset();
        if (audio) {
            auto b = insert_audio->bind(sql_params(i, artists[rng() % 4], fmt::format("Album {}", i % 50),
                                                   fmt::format("Lied {}", i), i % 2 ? "Jazz" : "Pop",
                                                   fmt::format("{}:{:02}", 2 + rng() % 5, rng() % 60)));
            if (!b) return fail(b.error());
            if (auto s = insert_audio->step(); !s) return fail(s.error());
            insert_audio->reset();
        }
    }

    for (int n = 1; n <= shape.collections; ++n) {
        std::optional<std::int64_t> parent;
        // The first 20 stay at the top. Collections 21 to 29 get parent 1, 30 to 38 parent 2, and
        // 192 to 200 parent 20. A parent's number is always below its child's, so its row already
        // exists. Above 200 the formula goes on with parent 21, which starts another level.
        if (n > 20) parent = (n - 21) / 9 + 1;
        if (auto x = db.execute("INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES(?1, ?2, ?3, ?4, 0)",
                                sql_params(n, parent, fmt::format("Sammlung {}", n), n));
            !x)
            return fail(x.error());
    }
    auto link = db.prepare("INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)");
    if (!link) return fail(link.error());
    // Counts stored rows, not attempts: a row dropped by INSERT OR IGNORE reports no change and
    // another pair is drawn. k also counts the dropped ones, so positions can have gaps. Both
    // collections and assets must be above 0 for the remainders.
    for (int k = 0, made = 0; made < shape.links; ++k) {
        std::int64_t node = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(shape.collections));
        std::int64_t asset = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(shape.assets));
        if (auto b = link->bind(sql_params(node, asset, k)); !b) return fail(b.error());
        if (auto s = link->step(); !s) return fail(s.error());
        link->reset();
        made += static_cast<int>(db.changes());
    }
    if (auto c = tx->commit(); !c) return fail(c.error());
    return {};
}

}  // namespace lumarko::bench
