// Settings of the outside services and folders the program talks to: "service-settings.json"
// in the data folder, each member overridable by its environment variable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko::platform {

inline constexpr std::string_view kServiceSettingsFile = "service-settings.json";

// The text of `member`: the environment variable `env_name` when set and not empty, else the
// member of the file. Absent when neither holds one (no file, member missing or null); a file
// that is no JSON object or a member that is no text is an error.
std::expected<std::optional<std::string>, std::string> service_setting(const std::filesystem::path& data_dir,
                                                                       std::string_view member, const char* env_name);

// The base address of the reverse-geocoding and place search service ("geocoder_url",
// LUMARKO_GEOCODER_URL) and of the web map search ("map_search_url", LUMARKO_MAP_SEARCH_URL),
// read afresh on every call, without a trailing "/".
inline constexpr std::string_view kDefaultGeocoderUrl = "https://nominatim.openstreetmap.org";
inline constexpr std::string_view kDefaultMapSearchUrl = "https://www.google.com";
std::expected<std::string, std::string> geocoder_base_url(const std::filesystem::path& data_dir);
std::expected<std::string, std::string> map_search_base_url(const std::filesystem::path& data_dir);

// The OpenAI API base ("openai_url", LUMARKO_OPENAI_URL, without a trailing "/") and its billing
// page for credit grants ("openai_billing_url", LUMARKO_OPENAI_BILLING_URL).
inline constexpr std::string_view kDefaultOpenAiUrl = "https://api.openai.com";
inline constexpr std::string_view kDefaultOpenAiBillingUrl =
    "https://platform.openai.com/settings/organization/billing/credit-grants";
std::expected<std::string, std::string> openai_base_url(const std::filesystem::path& data_dir);
std::expected<std::string, std::string> openai_billing_url(const std::filesystem::path& data_dir);

// The Topaz Labs image API base ("topaz_url", LUMARKO_TOPAZ_URL, without a trailing "/").
inline constexpr std::string_view kDefaultTopazUrl = "https://api.topazlabs.com";
std::expected<std::string, std::string> topaz_base_url(const std::filesystem::path& data_dir);

// The folder the companion player's music library corresponds to ("player_folder",
// LUMARKO_PLAYER_FOLDER); it must be absolute.
std::expected<std::optional<std::filesystem::path>, std::string> player_folder_setting(
    const std::filesystem::path& data_dir);

}  // namespace lumarko::platform
