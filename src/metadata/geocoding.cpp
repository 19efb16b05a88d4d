// Reverse-geocoding requests through the curl program, their process-wide spacing, and the
// coarse place names of positions with the catalogue's location cache.
#include "metadata/catalogue_reads.h"
#include "metadata/geocoding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "base/json/json.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "metadata/metadata.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_settings.h"

namespace lumarko {

namespace metadata_detail {

namespace {

constexpr auto kRequestSpacing = std::chrono::milliseconds(1100);
// Upper limit of one wait, and so roughly how late a set cancel flag is noticed while waiting for
// a turn.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);
constexpr std::string_view kCurlProgram = "/usr/bin/curl";
// What curl writes to standard error before the address an answer redirects to.
constexpr std::string_view kRedirectMark = "lumarko-weiterleitung:";
constexpr int kMaxRedirects = 5;

// Requests to the service one at a time, 1.1 s apart. Rule: `busy` and `last_end` change only
// under the mutex.
struct Spacer {
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    // Empty until the first turn has ended, so the first request of the process does not wait.
    std::optional<std::chrono::steady_clock::time_point> last_end;
};

// A function-local static is built once on first use, even when several threads arrive together,
// and gives the callers one shared state.
Spacer& spacer() {
    static Spacer s;
    return s;
}

}  // namespace

// A moved-from turn has held_ false and must do nothing here. take_geocoder_turn destroys such a
// temporary while it still holds the mutex, so locking again would block the thread on itself.
GeocoderTurn::~GeocoderTurn() {
    if (!held_) return;
    Spacer& s = spacer();
    {
        std::lock_guard lock(s.mutex);
        s.busy = false;
        s.last_end = std::chrono::steady_clock::now();
    }
    // Notified after the lock is released, so a woken thread can take the mutex at once.
    s.changed.notify_all();
}

std::optional<GeocoderTurn> take_geocoder_turn(const std::atomic<bool>* cancel) {
    Spacer& s = spacer();
    std::unique_lock lock(s.mutex);
    for (;;) {
        // Checked before the turn is tried, so a flag that is already set wins even when the
        // service is free. A null pointer means the wait cannot be cancelled.
        if (cancel && cancel->load()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::steady_clock::duration(kCancelPoll);
        if (!s.busy) {
            if (!s.last_end || now >= *s.last_end + kRequestSpacing) {
                s.busy = true;
                return GeocoderTurn();
            }
            // Sleeps no longer than the rest of the spacing: 1090 ms after the last end it waits
            // 10 ms, after 500 ms it waits the 20 ms of the poll and looks again.
            wait = std::min(wait, *s.last_end + kRequestSpacing - now);
        }
        // Woken early when a turn is given back; the poll keeps an eye on the cancel.
        s.changed.wait_for(lock, wait);
    }
}

// With 6 decimals 52.52 becomes "52.520000". The point is a point in any locale, which the query
// string needs.
std::string fixed_coordinate(double value, int decimals) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    // Reached when the text does not fit the 64 characters, as for 1e60 with 6 decimals; ordinary
    // coordinates are far shorter.
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), end);
}

std::filesystem::path settings_folder() {
    return platform::app_data_dir(kAppIdentifier).value_or(std::filesystem::path());
}

std::expected<CurlGeocoderResult, std::string> curl_reverse_geocode(double latitude, double longitude,
                                                                     const CurlGeocoderUse& use,
                                                                     const std::atomic<bool>* cancel) {
    auto base = platform::geocoder_base_url(settings_folder());
    if (!base) return std::unexpected(base.error());
    std::string url = *base + "/reverse?format=jsonv2&lat=" + fixed_coordinate(latitude, 6) +
                      "&lon=" + fixed_coordinate(longitude, 6) + "&zoom=" + std::to_string(use.zoom) +
                      "&addressdetails=1&accept-language=de";
    // The address comes from a setting: it must be a web address, so it cannot pass as an option.
    if (auto ok = platform::check_service_url(url); !ok) return std::unexpected(ok.error());

    CurlGeocoderResult result;
    // The turn lives until the function returns, so it covers the whole chain of redirects, and
    // the 1.1 s for the next caller start only after the last curl run.
    auto turn = take_geocoder_turn(cancel);
    if (!turn) {
        result.cancelled = true;
        return result;
    }
    // Redirects are followed here, not by curl, and only to the service's own host: another host
    // would learn the position and its answer would be stored as the place.
    std::string out;
    // One curl run per pass. `hop` goes from 0 to 4 at most, so a redirect reported by the fifth
    // run ends the call without an answer.
    for (int hop = 0;; ++hop) {
        platform::ProcessCommand command;
        command.program = kCurlProgram;
        // Without --location curl reports a redirect but does not follow it. The report goes to
        // standard error, so standard output holds nothing but the body. The time limit applies to
        // each run, not to the chain.
        command.args = {"--silent",     "--show-error", "--max-time", std::string(use.time_limit), "--user-agent",
                        std::string(use.user_agent), "--write-out", std::string("%{stderr}") + std::string(kRedirectMark) +
                        "%{redirect_url}\n", url};
        platform::RunControl control;
        control.cancel = cancel;
        // Reads one byte more than allowed, so an answer of exactly the limit passes and a longer
        // one shows up in the size check below. `out` is replaced on each pass, so the body of a
        // redirect is not mixed into the final one.
        auto run = platform::run_command(command, control, [&out](platform::Fd fd) {
            out = platform::read_to_end_capped(std::move(fd), kMaxGeocoderAnswer + 1);
        });
        if (run.end == platform::RunEnd::cancelled) {
            result.cancelled = true;
            return result;
        }
        // These failures are not errors for the caller: the result comes back with no answer and
        // `cancelled` false.
        if (run.end != platform::RunEnd::exited || run.exit_code != 0 || out.size() > kMaxGeocoderAnswer) return result;
        // Searched from the end because --show-error may have written messages to the same stream
        // before the mark.
        const auto mark = run.err.rfind(kRedirectMark);
        std::string next;
        if (mark != std::string::npos) {
            next = run.err.substr(mark + kRedirectMark.size());
            // Without a redirect curl writes nothing between mark and line end, so `next` is empty
            // and the loop stops with the body in `out`.
            next = std::string(trim_ascii(next.substr(0, next.find('\n'))));
        }
        if (next.empty()) break;
        // The host is compared with the configured base, not with the previous hop, so a chain
        // cannot drift away step by step.
        if (hop + 1 >= kMaxRedirects || !platform::same_service_host(next, *base) || !platform::check_service_url(next))
            return result;
        url = std::move(next);
    }
    // A body that does not parse as JSON leaves the answer empty, like a failed request.
    if (auto doc = jsonio::parse_json_text(out)) result.answer = std::move(*doc);
    return result;
}

std::optional<std::string> coarse_name_from_answer(const nlohmann::json& answer) {
    static constexpr std::array<std::string_view, 7> kParts = {"city",   "town",  "village", "municipality",
                                                               "county", "state", "country"};
    if (!answer.is_object()) return std::nullopt;
    auto address = answer.find("address");
    if (address == answer.end()) return std::nullopt;
    std::vector<std::string> parts;
    if (address->is_object()) {
        // The order comes from the table, not from the answer, and a repeated name is taken once:
        // city "Berlin", state "Berlin", country "Deutschland" give "Berlin, Deutschland".
        for (auto name : kParts) {
            auto it = address->find(name);
            if (it == address->end() || !it->is_string()) continue;
            const auto& part = it->get_ref<const std::string&>();
            if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
        }
    }
    // display_name steps in when the address has none of the wanted parts. An answer with no
    // address member has already ended above and does not get this far.
    if (parts.empty()) {
        auto display = answer.find("display_name");
        if (display != answer.end() && display->is_string()) return display->get<std::string>();
        return std::nullopt;
    }
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i) name += (i ? ", " : "") + parts[i];
    return name;
}

}  // namespace metadata_detail

// Cells are a thousandth of a degree wide: 52.5163 becomes 52516 and 13.3777 becomes 13378.
// Positions that round to the same pair share one cache row and one name.
std::int64_t location_cell_key(double coordinate) {
    if (std::isnan(coordinate)) return 0;
    const double scaled = std::round(coordinate * 1000.0);
    constexpr double kTwo63 = 9223372036854775808.0;
    // Converting a double outside the range of int64 is undefined, so both ends are clamped first.
    // The limit is 2^63 because the largest int64 has no exact double.
    if (scaled >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

// Asks in order of cost: the cells settled in this run, the cache table, then the service. `run`
// may be null; then nothing is remembered between calls beyond the table.
std::optional<std::string> coarse_place_name(SqlConnection& db, double latitude, double longitude, PlaceNameRun* run,
                                             const std::atomic<bool>* cancel) {
    const std::pair key{location_cell_key(latitude), location_cell_key(longitude)};
    if (run)
        if (auto settled = run->cells.find(key); settled != run->cells.end()) return settled->second;
    if (auto cached = query_cached_location_name(db, key.first, key.second)) {
        if (run) run->cells.emplace(key, cached);
        return cached;
    }
    // A request can take seconds, and an open transaction would stay open that long. Nothing is
    // recorded, so a later call outside a transaction can still ask.
    if (db.in_transaction()) return std::nullopt;
    auto request = metadata_detail::curl_reverse_geocode(latitude, longitude, metadata_detail::kPlaceNameUse, cancel);
    if (!request) {
        // Nothing was asked: no cache row, and the run does not try again.
        if (run) run->cells.emplace(key, std::nullopt);
        return std::nullopt;
    }
    // A cancel says nothing about the place, so neither the run nor the table remembers it.
    if (request->cancelled) return std::nullopt;
    // Stays empty when the request failed or named no place. The row is then written without a
    // name, which query_cached_location_name reads as not cached: this run leaves the cell alone,
    // a later one asks again.
    std::optional<std::string> name;
    if (request->answer) name = metadata_detail::coarse_name_from_answer(*request->answer);
    (void)db.execute(
        "INSERT OR REPLACE INTO location_cache(lat_key, lon_key, location_name, updated_at) VALUES(?1, ?2, ?3, ?4)",
        sql_params(key.first, key.second, name, now_unix_seconds()));
    if (run) run->cells.emplace(key, name);
    return name;
}

}  // namespace lumarko
