// The companion player's playlists mirrored into collections below "Sonolink": the playlist
// document read, track keys mapped to catalogue assets, each playlist's members replaced.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue.h"
#include "platform/service_settings.h"
#include "sonolink/internal.h"
#include "sonolink/sonolink.h"

namespace lumarko {

namespace {

// Mirrors the player's playlists into the catalogue, one child collection per name below a common
// root. sonolink_pull_playlists fetches the document before it opens the catalogue, so a failed
// request changes nothing there. For each name it finds or creates the collection, gathers the
// track keys, turns each key into candidate paths and looks these up among the assets, then swaps
// the member list. Collections and member lists are written in separate transactions, so a failure
// half way leaves the playlists before it updated. Collections whose playlist is gone from the
// document are left alone.
constexpr std::string_view kRootName = "Sonolink";
constexpr std::string_view kFavourites = "favs";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The collection named `name` below `parent` (top level when absent): the exact name first,
// else one differing only in ASCII case (the unique index would refuse a second one), each the
// first by position, then id; created as the last child when there is none. Looking and
// inserting share one write transaction, so two pulls at once do not both insert.
std::expected<std::int64_t, std::string> ensure_child_collection(SqlConnection& db, std::optional<std::int64_t> parent,
                                                                 std::string_view name) {
    // The write lock is taken before the first look. With a plain deferred transaction two pulls
    // could both find nothing and then both insert.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // Two passes, so an exact match wins over any other: with "rock" and no "Rock" present,
    // pulling "Rock" reuses "rock". A collation cannot be bound as a parameter, which is why it is
    // joined into the text from this fixed list.
    for (std::string_view collate : {"BINARY", "NOCASE"}) {
        // `IS` rather than `=` lets an absent parent match the top-level rows, since `parent_id =
        // NULL` is true for no row.
        auto found = absent_when_missing(db.query_row(
            std::string("SELECT id FROM nodes WHERE parent_id IS ?1 AND name = ?2 COLLATE ") + std::string(collate) +
                " ORDER BY position, id LIMIT 1",
            sql_params(parent, name), [](const Row& r) { return r.integer(0); }));
        if (!found) return std::unexpected(sql_error_text(found.error()));
        // Nothing has been written on this path, so the transaction needs no commit.
        if (*found) return **found;
    }
    // MAX over no rows is NULL, so the first child gets position 0; with children at 0, 1 and 4
    // the new one gets 5.
    auto inserted = db.execute(
        "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, "
        "COALESCE((SELECT MAX(position) + 1 FROM nodes WHERE parent_id IS ?1), 0), ?3)",
        sql_params(parent, name, now_seconds()));
    if (!inserted) return std::unexpected(sql_error_text(inserted.error()));
    // Must be read before this connection inserts anything else, because it reports only the
    // latest row.
    const std::int64_t id = db.last_insert_rowid();
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return id;
}

// Whether the array holds a text that is `name` once trimmed.
bool holds_trimmed_text(const nlohmann::json& array, std::string_view name) {
    return std::any_of(array.begin(), array.end(), [&](const nlohmann::json& v) {
        return v.is_string() && trim_unicode(v.get_ref<const std::string&>()) == name;
    });
}

// A key in the form publish writes: a relative path below the player folder, every byte other
// than "A-Za-z0-9-._~/" written as "%XX", no empty, "." or ".." part.
bool is_published_key(std::string_view key) {
    if (key.empty()) return false;
    for (char ch : key) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '/' || c == '_' || c == '~' || c == '%';
        if (!plain) return false;
    }
    // Runs up to and including key.size() so that a trailing slash shows as an empty last part:
    // for "audio/" the second round starts at 6, finds an empty part and refuses the key. A
    // leading or doubled slash fails the same way.
    for (std::size_t start = 0; start <= key.size();) {
        // Without a further slash find gives npos, which min turns into the end of the key.
        std::size_t end = std::min(key.find('/', start), key.size());
        std::string_view part = key.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The player folder in its slash form without a trailing separator.
std::string folder_text(const std::filesystem::path& folder) {
    // Callers append their own "/", so "Player//" has to become "Player" for the result to equal a
    // stored path byte by byte.
    std::string text = folder.generic_string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

}  // namespace

std::vector<std::string> sonolink_playlist_names(const nlohmann::json& document) {
    std::vector<std::string> names;
    // A document of another form names no playlists, so the pull then ends with zero counts
    // instead of an error.
    if (!document.is_object()) return names;
    if (auto order = document.find("playlistOrder"); order != document.end() && order->is_array())
        for (const auto& v : *order) {
            if (!v.is_string()) continue;
            std::string_view name = trim_unicode(v.get_ref<const std::string&>());
            // Only this exact spelling is left out; "Favs" would be taken as an ordinary playlist.
            if (name.empty() || name == kFavourites) continue;
            names.emplace_back(name);
        }
    // nlohmann's objects keep their members in byte order of the names. A name is trimmed here
    // too, so " Abend " and "Abend" stay one playlist.
    if (auto tags = document.find("tagOrder"); tags != document.end() && tags->is_object())
        for (const auto& [member, _] : tags->items()) {
            std::string_view name = trim_unicode(member);
            // Names that playlistOrder already gave are skipped, so tagOrder only adds to the end:
            // order ["Rock"] with lists for "Abend" and "Rock" gives Rock, Abend.
            if (name.empty() || name == kFavourites || std::find(names.begin(), names.end(), name) != names.end())
                continue;
            names.emplace_back(name);
        }
    return names;
}

std::vector<std::string> sonolink_playlist_tracks(const nlohmann::json& document, std::string_view name) {
    name = trim_unicode(name);
    // Filled in the byte order of the object's keys, which the binary search below relies on.
    // Collecting them any other way would need a sort first.
    std::vector<std::string> carriers;
    if (!document.is_object()) return carriers;
    if (auto tags = document.find("trackTags"); tags != document.end() && tags->is_object())
        for (const auto& [key, value] : tags->items())
            if (value.is_array() && holds_trimmed_text(value, name)) carriers.push_back(key);
    std::vector<std::string> tracks;
    std::unordered_set<std::string> listed;
    const nlohmann::json* list = nullptr;
    if (auto order = document.find("tagOrder"); order != document.end() && order->is_object()) {
        // The list under the name itself, else the first whose name differs only in blanks around it.
        if (auto exact = order->find(std::string(name)); exact != order->end()) list = &*exact;
        else
            for (const auto& [member, value] : order->items())
                if (trim_unicode(member) == name) {
                    list = &value;
                    break;
                }
    }
    // The list only decides the order, while the tag decides membership. With carriers a, b, c and
    // the list c, x, a the result is c, a, b: x has no tag and is dropped, b is not listed and
    // follows. Without a usable list all carriers come in byte order.
    if (list && list->is_array())
        for (const auto& v : *list) {
            if (!v.is_string()) continue;
            const auto& key = v.get_ref<const std::string&>();
            if (!std::binary_search(carriers.begin(), carriers.end(), key)) continue;
            // A key listed twice comes out twice; the pull later drops the repeat by asset id.
            tracks.push_back(key);
            listed.insert(key);
        }
    // `listed` holds copies of its own, so moving the keys out of `carriers` does not disturb the
    // check.
    for (auto& key : carriers)
        if (!listed.contains(key)) tracks.push_back(std::move(key));
    return tracks;
}

std::vector<std::string> map_sonolink_track_path(std::string_view key, const std::filesystem::path& player_folder) {
    std::vector<std::string> paths;
    const std::string folder = folder_text(player_folder) + "/";
    std::string_view rest = trim_unicode(key);
    // With the folder "/p", "audio/A%20B.mp3" gives "/p/audio/A B.mp3". The test runs on the key
    // as it stands, before decoding.
    if (is_published_key(rest)) paths.push_back(folder + utf8_lossy(percent_decode(rest, PlusSign::kept)));
    constexpr std::string_view kMusic = "/music/";
    // Cuts after the first "/music/". A key can fit both forms: "x/music/audio/y.mp3" yields
    // "x/music/audio/y.mp3" and then "audio/y.mp3" below the folder.
    if (auto at = rest.find(kMusic); at != std::string_view::npos) rest.remove_prefix(at + kMusic.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // A plus sign stays a plus sign when decoded, as these are paths and not form fields. A bare
    // "audio/..." key passes both branches, and the search keeps its path from being listed twice.
    if (rest.starts_with("audio/")) {
        std::string path = folder + utf8_lossy(percent_decode(rest, PlusSign::kept));
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

std::expected<std::int64_t, std::string> ensure_sonolink_root_collection(SqlConnection& db) {
    return ensure_child_collection(db, std::nullopt, kRootName);
}

std::expected<void, std::string> replace_collection_assets(SqlConnection& db, std::int64_t node_id,
                                                           const std::vector<std::int64_t>& asset_ids) {
    // Deletion and inserts only count together at the commit, so an error return in between does
    // not hand over a partly filled collection.
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // With an empty `asset_ids` this is the only change, and the collection ends up empty.
    if (auto r = db.execute("DELETE FROM node_assets WHERE node_id=?1", sql_params(node_id)); !r)
        return std::unexpected(sql_error_text(r.error()));
    auto insert = db.prepare("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(sql_error_text(insert.error()));
    const std::int64_t now = now_seconds();
    for (std::size_t i = 0; i < asset_ids.size(); ++i) {
        // The position is the index in `asset_ids`, so the playlist's order is kept, counting from
        // 0.
        auto bound = insert->bind(sql_params(node_id, asset_ids[i], now, static_cast<std::int64_t>(i)));
        if (!bound) return std::unexpected(sql_error_text(bound.error()));
        auto done = insert->step();
        // Reset comes before the result is checked because SQLite refuses new bindings on a
        // statement that has been stepped but not reset. `done` already holds the outcome.
        insert->reset();
        if (!done) return std::unexpected(sql_error_text(done.error()));
    }
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

std::expected<PlaylistPullResult, std::string> sonolink_pull_playlists(const SonolinkPlaces& places) {
    auto token = sonolink_detail::required_token(places);
    if (!token) return std::unexpected(token.error());
    auto folder = sonolink_detail::required_player_folder(places);
    if (!folder) return std::unexpected(folder.error());
    auto base = sonolink_service_url(places.data_dir);
    if (!base) return std::unexpected(base.error());
    auto reply = send_sonolink_request(*base, *token, nlohmann::json{{"action", "pull"}});
    if (!reply) return std::unexpected(reply.error());
    // Points into `reply`, which has to stay alive and unchanged through the whole loop below.
    const nlohmann::json* document = sonolink_detail::pulled_document(*reply);
    if (!document) return std::unexpected(std::string(sonolink_detail::kNoPlaylistState));

    auto db = open_catalog_connection(places.catalog);
    if (!db) return std::unexpected(db.error());
    auto root = ensure_sonolink_root_collection(*db);
    if (!root) return std::unexpected(root.error());

    auto exact = db->prepare("SELECT id FROM assets WHERE path=?1");
    // SQLite's built-in lower() folds ASCII letters only, so "Ä" and "ä" still differ. Several
    // paths may match once folded; ordering by id makes the choice repeatable.
    auto folded = db->prepare("SELECT id FROM assets WHERE lower(path)=lower(?1) ORDER BY id LIMIT 1");
    if (!exact) return std::unexpected(sql_error_text(exact.error()));
    if (!folded) return std::unexpected(sql_error_text(folded.error()));
    // Tries the exact path before the folded one. An empty optional means no such asset, while an
    // error means the query itself failed and ends the pull.
    auto lookup = [&](const std::string& path) -> std::expected<std::optional<std::int64_t>, std::string> {
        for (Statement* st : {&*exact, &*folded}) {
            auto id = absent_when_missing(read_single_row(*st, sql_params(path), [](const Row& r) { return r.integer(0); }));
            if (!id) return std::unexpected(sql_error_text(id.error()));
            if (*id) return *id;
        }
        return std::nullopt;
    };

    PlaylistPullResult result;
    for (const std::string& name : sonolink_playlist_names(*document)) {
        auto child = ensure_child_collection(*db, *root, name);
        if (!child) return std::unexpected(child.error());
        std::vector<std::int64_t> members;
        std::unordered_set<std::int64_t> seen;
        for (const std::string& key : sonolink_playlist_tracks(*document, name)) {
            std::optional<std::int64_t> id;
            for (const std::string& path : map_sonolink_track_path(key, *folder)) {
                auto found = lookup(path);
                if (!found) return std::unexpected(found.error());
                // The assignment is intended: it stores the result and tests whether there is one.
                // The first candidate path with an asset wins, so the order from
                // map_sonolink_track_path matters.
                if ((id = *found)) break;
            }
            // A track the catalogue does not know is counted and skipped, not treated as a
            // failure.
            if (!id) {
                ++result.missing_tracks;
                continue;
            }
            // Counted before repeats are dropped, so the figure can exceed the members. Of five
            // keys with one unknown and two leading to the same asset, four are matched, one is
            // missing and three become members.
            ++result.matched_tracks;
            // An asset is a member once: a second key leading to it is skipped.
            if (seen.insert(*id).second) members.push_back(*id);
        }
        // Also runs when nothing matched, which empties a collection filled by an earlier pull.
        if (auto r = replace_collection_assets(*db, *child, members); !r) return std::unexpected(r.error());
        ++result.playlists;
    }
    return result;
}

}  // namespace lumarko
