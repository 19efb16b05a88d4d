// The companion player Sonolink: the device token and its sync file, the one request to the sync
// service, pairing, and the playlists pulled into collections and published from one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records/collection_export_records.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

class SqlConnection;

// The device token is kept encrypted where a keyring answers: AES-256-GCM under a random key that
// lives in the Secret Service; the stored text is base64 of a version byte, nonce, ciphertext and
// tag. Fails with a German message when no keyring is reachable.
std::expected<std::string, std::string> protect_sonolink_token(std::string_view token);
// Whether the keyring keeps the token's key (made when missing): false when no keyring answers,
// an error only when no random key can be made.
std::expected<bool, std::string> sonolink_keyring_usable();
// The plain token. A text not in the stored form is a plain token written earlier; one in that
// form that does not decrypt (keyring unreachable, key gone, text changed) is an error, so it is
// never sent as it stands.
std::expected<std::string, std::string> unprotect_sonolink_token(std::string_view stored);

// The whole "sonolink-sync.json" as the pairing writes it.
std::expected<std::string, std::string> sonolink_sync_file_text(std::string_view token);
// The same file with the token in clear, for a computer without a keyring.
std::expected<std::string, std::string> sonolink_plain_sync_file_text(std::string_view token);

// Where the sync state and the settings live; every call reads the files anew.
struct SonolinkPlaces {
    std::filesystem::path data_dir;   // holds "service-settings.json"
    std::filesystem::path sync_file;  // "sonolink-sync.json"
    std::filesystem::path catalog;
};

// The stored form of the token in the sync file; empty when not paired (no file, unreadable,
// malformed, empty token). Never fails.
std::string read_sonolink_stored_token(const std::filesystem::path& sync_file);
// The plain token, empty when not paired; fails only when a stored token does not decrypt.
std::expected<std::string, std::string> read_sonolink_token(const std::filesystem::path& sync_file);
// Replaces the sync file whole (0600, synced, renamed into place) with the protected token, or
// with the plain one when `encrypted` is false.
std::expected<void, std::string> write_sonolink_sync_file(const std::filesystem::path& sync_file,
                                                          std::string_view token, bool encrypted = true);

// The service's base address ("sonolink_url", LUMARKO_SONOLINK_URL), without a trailing "/".
std::expected<std::string, std::string> sonolink_service_url(const std::filesystem::path& data_dir);

// One POST of `body` to "<base>/music/sync.php" with the token in "X-Sync-Token"; the whole reply
// object when its `ok` is true, else the German message.
std::expected<nlohmann::json, std::string> send_sonolink_request(std::string_view base_url, std::string_view token,
                                                                 const nlohmann::json& body);

SonolinkSyncStatus sonolink_sync_status(const SonolinkPlaces& places);
std::expected<SonolinkSyncStatus, std::string> sonolink_pair(const SonolinkPlaces& places, std::string_view code);
std::expected<SonolinkSyncStatus, std::string> sonolink_unpair(const SonolinkPlaces& places);

// ---- Playlist document ----

// Playlist names in the player's order, trimmed: `playlistOrder`, then the other `tagOrder`
// names in byte order; "favs" never.
std::vector<std::string> sonolink_playlist_names(const nlohmann::json& document);
// The track keys of one playlist (names compared trimmed): those `tagOrder` lists that carry its
// tag, then the other carriers in byte order.
std::vector<std::string> sonolink_playlist_tracks(const nlohmann::json& document, std::string_view name);
// The local paths a track key may name below the player folder, in the order they are looked up:
// the key as publish writes it (a path relative to the player folder), then the player's own
// form (any text up to "/music/", then "audio/..."). Empty when it names neither.
std::vector<std::string> map_sonolink_track_path(std::string_view key, const std::filesystem::path& player_folder);

// The top-level collection "Sonolink" (an existing one differing only in case is reused).
std::expected<std::int64_t, std::string> ensure_sonolink_root_collection(SqlConnection& db);
// The members of the collection become `asset_ids` in that order, in one transaction.
std::expected<void, std::string> replace_collection_assets(SqlConnection& db, std::int64_t node_id,
                                                           const std::vector<std::int64_t>& asset_ids);

std::expected<PlaylistPullResult, std::string> sonolink_pull_playlists(const SonolinkPlaces& places);

// Writes the playlist `name` with `tracks` into the document (first in the order, its tag on
// exactly these tracks, their cached silences and gains).
std::expected<void, std::string> apply_sonolink_playlist(nlohmann::json& document, const std::string& name,
                                                         const std::vector<PlaylistTrack>& tracks);

std::expected<PublishedPlaylist, std::string> sonolink_publish_collection(const SonolinkPlaces& places,
                                                                          std::int64_t node_id);

}  // namespace lumarko
