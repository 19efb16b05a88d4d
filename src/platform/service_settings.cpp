// Reading "service-settings.json" and its environment overrides.
#include "platform/service_settings.h"
#include "platform/user_document.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/nesting.h"

namespace lumarko::platform {

namespace {

// Resolves one setting at a time from the environment or the JSON file, then fits it to its use.
// The lookup in service_setting keeps three outcomes apart: an error, absent, and a text that may
// be empty. The functions built on it pass an error on unchanged but treat absent and empty alike:
// an address falls back to its built-in default, the player folder stays unset.
constexpr std::string_view kUnreadable = "Diensteinstellungen konnten nicht gelesen werden: {}";

std::expected<std::string, std::string> base_url_setting(const std::filesystem::path& data_dir, std::string_view member,
                                                         const char* env_name, std::string_view fallback) {
    auto value = service_setting(data_dir, member, env_name);
    if (!value) return std::unexpected(value.error());
    std::string url = *value && !(*value)->empty() ? std::move(**value) : std::string(fallback);
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> service_setting(const std::filesystem::path& data_dir,
                                                                       std::string_view member, const char* env_name) {
    // A non-empty variable answers before the file is touched, so even a broken file does no harm
    // then.
    if (env_name)
        if (const char* v = std::getenv(env_name); v && *v) return std::optional<std::string>(v);
    std::filesystem::path file = data_dir / kServiceSettingsFile;
    std::error_code ec;
    // Only a definite "not there" means no settings; when the check itself fails, `ec` is set and
    // the read below is still tried.
    if (!std::filesystem::exists(file, ec) && !ec) return std::optional<std::string>{};
    auto text = read_user_document(file, kSettingsDocumentLimit);
    if (!text) return std::unexpected(fmt::format(kUnreadable, text.error()));
    auto doc = jsonio::parse_json_bounded(*text);
    // Valid JSON of another kind, such as an array, is refused like a text that does not parse.
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(fmt::format(kUnreadable, file.string() + " ist kein JSON-Objekt"));
    auto it = doc.find(std::string(member));
    if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
    // A number, say {"topaz_url": 5}, is reported instead of silently giving way to the default.
    if (!it->is_string())
        return std::unexpected(fmt::format(kUnreadable, fmt::format("„{}“ ist kein Text", member)));
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::string, std::string> geocoder_base_url(const std::filesystem::path& data_dir) {
    return base_url_setting(data_dir, "geocoder_url", "LUMARKO_GEOCODER_URL", kDefaultGeocoderUrl);
}

std::expected<std::string, std::string> map_search_base_url(const std::filesystem::path& data_dir) {
    return base_url_setting(data_dir, "map_search_url", "LUMARKO_MAP_SEARCH_URL", kDefaultMapSearchUrl);
}

std::expected<std::string, std::string> openai_base_url(const std::filesystem::path& data_dir) {
    return base_url_setting(data_dir, "openai_url", "LUMARKO_OPENAI_URL", kDefaultOpenAiUrl);
}

// Skips base_url_setting because this is a whole page address: a trailing "/" stays.
std::expected<std::string, std::string> openai_billing_url(const std::filesystem::path& data_dir) {
    auto value = service_setting(data_dir, "openai_billing_url", "LUMARKO_OPENAI_BILLING_URL");
    if (!value) return std::unexpected(value.error());
    return *value && !(*value)->empty() ? std::move(**value) : std::string(kDefaultOpenAiBillingUrl);
}

std::expected<std::string, std::string> topaz_base_url(const std::filesystem::path& data_dir) {
    return base_url_setting(data_dir, "topaz_url", "LUMARKO_TOPAZ_URL", kDefaultTopazUrl);
}

std::expected<std::optional<std::filesystem::path>, std::string> player_folder_setting(
    const std::filesystem::path& data_dir) {
    auto value = service_setting(data_dir, "player_folder", "LUMARKO_PLAYER_FOLDER");
    if (!value) return std::unexpected(value.error());
    // Must come before the absolute check, which an empty path would fail, turning "unset" into an
    // error.
    if (!*value || (*value)->empty()) return std::optional<std::filesystem::path>{};
    std::filesystem::path folder(**value);
    // "~/Musik" is refused too: nothing here expands the tilde.
    if (!folder.is_absolute())
        return std::unexpected(fmt::format("Der Player-Ordner muss ein absoluter Pfad sein: {}", **value));
    return std::optional<std::filesystem::path>(std::move(folder));
}

}  // namespace lumarko::platform
