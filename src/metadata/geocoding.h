// The requests to the reverse-geocoding service shared by the place names, the address backfill
// and the place lookup: one spacing for all of them, and the command-line request through curl.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace lumarko::metadata_detail {

// Answers of the service are read whole up to this size; a larger one is no answer.
inline constexpr std::size_t kMaxGeocoderAnswer = 4 * 1024 * 1024;

// The turn of one request to the service; the next turn begins 1.1 s after this one is given
// back (when it is dropped).
class GeocoderTurn {
public:
    GeocoderTurn(GeocoderTurn&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    GeocoderTurn& operator=(GeocoderTurn&&) = delete;
    ~GeocoderTurn();

private:
    friend std::optional<GeocoderTurn> take_geocoder_turn(const std::atomic<bool>* cancel);
    GeocoderTurn() = default;
    bool held_ = true;
};

// Waits until no request of the process to the service runs and 1.1 s have passed since the
// last one ended, and takes the turn; none when `cancel` was set first.
std::optional<GeocoderTurn> take_geocoder_turn(const std::atomic<bool>* cancel);

// Fixed-point text with `decimals` places, independent of the locale.
std::string fixed_coordinate(double value, int decimals);

// The program's data folder, where the service settings live.
std::filesystem::path settings_folder();

struct CurlGeocoderUse {
    int zoom;
    std::string_view time_limit;  // whole seconds, for curl's --max-time
    std::string_view user_agent;
};
inline constexpr CurlGeocoderUse kPlaceNameUse{10, "10", "Lumarko/1.3 (local photo catalog)"};
inline constexpr CurlGeocoderUse kAddressUse{18, "20",
                                             "Lumarko/9.1 (local photo catalog; user-requested address backfill)"};

struct CurlGeocoderResult {
    std::optional<nlohmann::json> answer;  // none: the request failed in some way
    bool cancelled = false;
};

// One reverse-geocoding request by "/usr/bin/curl" after the caller's turn. Fails only when the
// service's address cannot be read or is refused (then nothing was started).
std::expected<CurlGeocoderResult, std::string> curl_reverse_geocode(double latitude, double longitude,
                                                                     const CurlGeocoderUse& use,
                                                                     const std::atomic<bool>* cancel);

// The place name of a zoom-10 answer: its address parts from city to country, or its display name.
std::optional<std::string> coarse_name_from_answer(const nlohmann::json& answer);

}  // namespace lumarko::metadata_detail
