// Looking places up by text or position through the in-process HTTP client, and the address of
// a web map search for a position.
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text.h"
#include "catalogue/navigation_records.h"
#include "metadata/geocoding.h"
#include "metadata/metadata.h"
#include "platform/http.h"
#include "platform/service_settings.h"

namespace lumarko {

namespace {

// Turns a search text or a position into places with a single request to the geocoding service,
// and builds a map search address without sending anything. A lookup picks the reverse or the
// search form, takes its turn at the geocoder, sends the request and gives each kind of failure
// its own text. The JSON results then pass one by one through the same conversion, which builds a
// path from broad to narrow address parts. Results without such a part are dropped, as are
// repeated paths.
constexpr std::string_view kLookupAgent = "Lumarko/9.1 (local photo catalog; user-triggered place lookup)";
constexpr auto kLookupTimeLimit = std::chrono::seconds(20);
constexpr std::string_view kUnreachable = "Ortsdienst nicht erreichbar: {}";
constexpr std::string_view kFailedStatus = "Ortsdienst antwortet nicht: {}";
constexpr std::string_view kInvalidAnswer = "Ortsantwort ist ungültig: {}";

}  // namespace

std::optional<ResolvedPlace> resolved_place_from_answer(const nlohmann::json& answer) {
    // This order is the order of the path, whatever order the answer uses. With state "Berlin",
    // city "Berlin" and country "Deutschland" the country comes first, then the state; the city
    // repeats the state and is left out, giving "Deutschland › Berlin".
    static constexpr std::array<std::string_view, 10> kParts = {
        "country", "state", "state_district", "county", "city", "town", "village", "municipality", "hamlet", "island"};
    if (!answer.is_object()) return std::nullopt;
    auto address = answer.find("address");
    if (address == answer.end() || !address->is_object()) return std::nullopt;
    std::vector<std::string> parts;
    for (auto name : kParts) {
        auto it = address->find(name);
        if (it == address->end() || !it->is_string()) continue;
        const std::string_view part = trim_unicode(it->get_ref<const std::string&>());
        if (part.empty()) continue;
        bool seen = false;
        for (const auto& p : parts) seen = seen || ascii_iequals(p, part);
        if (!seen) parts.emplace_back(part);
    }
    if (parts.empty()) return std::nullopt;
    ResolvedPlace place;
    for (std::size_t i = 0; i < parts.size(); ++i) place.path += (i ? " › " : "") + parts[i];
    auto display = answer.find("display_name");
    // The display name is taken as it stands, without trimming; the path steps in when it is
    // missing or not a string.
    place.label = display != answer.end() && display->is_string() ? display->get<std::string>() : place.path;
    return place;
}

std::expected<std::vector<ResolvedPlace>, std::string> resolve_location(std::string_view query,
                                                                        std::optional<double> latitude,
                                                                        std::optional<double> longitude) {
    const std::string_view text = trim_unicode(query);
    // A position counts only with both coordinates; a single one is ignored and the text decides.
    // When both a position and a text are given, the position wins.
    const bool reverse = latitude && longitude;
    if (text.empty() && !reverse) return std::vector<ResolvedPlace>{};
    auto base = platform::geocoder_base_url(metadata_detail::settings_folder());
    if (!base) return std::unexpected(base.error());

    platform::HttpRequest request;
    request.user_agent = std::string(kLookupAgent);
    request.timeout = kLookupTimeLimit;
    request.connect_timeout = kLookupTimeLimit;
    request.max_body = metadata_detail::kMaxGeocoderAnswer;
    if (reverse) {
        request.url = *base + "/reverse";
        request.query = {{"format", "jsonv2"},
                         {"lat", metadata_detail::fixed_coordinate(*latitude, 6)},
                         {"lon", metadata_detail::fixed_coordinate(*longitude, 6)},
                         {"zoom", "18"},
                         {"addressdetails", "1"},
                         {"accept-language", "de"}};
    } else {
        request.url = *base + "/search";
        // The upper bound of five places rests on this limit parameter, since the code below does
        // not cut the list.
        request.query = {{"format", "jsonv2"},
                         {"q", std::string(text)},
                         {"limit", "5"},
                         {"addressdetails", "1"},
                         {"accept-language", "de"}};
    }
    // Not used again, but it has to stay a named local: it lives until the function returns and so
    // spans the request. It is taken after the early exits, so an empty query or a missing base
    // address does not wait for it.
    auto turn = metadata_detail::take_geocoder_turn(nullptr);
    auto answer = platform::http_send(request);
    if (!answer) {
        // The cases left with `break` return the client's own text without a prefix about the
        // service. There is no default, so compilers can warn when a new failure kind is not
        // handled.
        switch (answer.error().failure) {
            case platform::HttpFailure::no_answer:
            case platform::HttpFailure::cancelled: return std::unexpected(fmt::format(kUnreachable, answer.error().text));
            case platform::HttpFailure::body: return std::unexpected(fmt::format(kInvalidAnswer, answer.error().text));
            case platform::HttpFailure::invalid:
            case platform::HttpFailure::local: break;
        }
        return std::unexpected(answer.error().text);
    }
    // Checked before parsing, so that an error page is reported by its status and not as invalid
    // JSON.
    if (platform::is_http_error_status(answer->status))
        return std::unexpected(fmt::format(kFailedStatus, platform::http_status_text(*answer)));
    auto doc = jsonio::parse_json_text(answer->body);
    if (!doc) return std::unexpected(fmt::format(kInvalidAnswer, doc.error()));

    std::vector<ResolvedPlace> places;
    // The first result with a path stays, which keeps the service's order. Two streets in one city
    // can share a path and then appear once, under the first one's label.
    auto keep = [&](const nlohmann::json& result) {
        auto place = resolved_place_from_answer(result);
        if (!place) return;
        for (const auto& p : places)
            if (p.path == place->path) return;
        places.push_back(std::move(*place));
    };
    // A list is read result by result, anything else as a single result. An answer without usable
    // address parts gives an empty list, not an error.
    if (doc->is_array()) {
        for (const auto& result : *doc) keep(result);
    } else {
        keep(*doc);
    }
    return places;
}

std::expected<std::string, std::string> map_search_url(double latitude, double longitude) {
    // The finite test is needed for NaN, which compares false with any limit and would pass the
    // range checks. Exactly ±90 and ±180 are accepted.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0 ||
        std::fabs(longitude) > 180.0)
        return std::unexpected(std::string(kInvalidCoordinatesText));
    auto base = platform::map_search_base_url(metadata_detail::settings_folder());
    if (!base) return std::unexpected(base.error());
    return fmt::format("{}/maps/search/?api=1&query={},{}", *base, metadata_detail::fixed_coordinate(latitude, 7),
                       metadata_detail::fixed_coordinate(longitude, 7));
}

}  // namespace lumarko
