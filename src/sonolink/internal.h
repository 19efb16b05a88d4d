// Steps shared by the pull and the publish of playlists.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sonolink/sonolink.h"

namespace lumarko::sonolink_detail {

inline constexpr std::string_view kNoPlaylistState = "Sonolink lieferte keinen Playlist-Stand";

// The plain token; "Sonolink zuerst in den Einstellungen koppeln" when not paired.
std::expected<std::string, std::string> required_token(const SonolinkPlaces& places);
// The player folder; "Bitte zuerst den Player-Ordner einrichten" when it is not set.
std::expected<std::filesystem::path, std::string> required_player_folder(const SonolinkPlaces& places);
// `state.data` of a pull reply, null when either is missing.
const nlohmann::json* pulled_document(const nlohmann::json& reply);

}  // namespace lumarko::sonolink_detail
