// The companion player: the device token's stored form and the sync file that holds it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/records/slideshow_records.h"

#include <vector>

#include "base/records/collection_export_records.h"

namespace lumarko {

// The device token is kept only encrypted: AES-256-GCM under a random key that lives in the
// Secret Service; the stored text is base64 of a version byte, nonce, ciphertext and tag.
// Fails with a German message when no keyring is reachable; nothing is then stored in clear.
std::expected<std::string, std::string> protect_sonolink_token(std::string_view token);
// The plain token; a text that does not decrypt is taken as a plain token written earlier.
std::string unprotect_sonolink_token(std::string_view stored);

// The whole "sonolink-sync.json" as the pairing writes it, and the token read from one (empty
// when the file's text is no valid document or holds no string token).
std::expected<std::string, std::string> sonolink_sync_file_text(std::string_view token);
std::string sonolink_token_from_file_text(std::string_view text);

// The url texts of the tracks, in order, as a collection is published to the player.
std::vector<std::string> collect_playlist_track_urls(const std::vector<PlaylistTrack>& tracks);

}  // namespace lumarko
