// Small stateless helpers other areas share: path-key sets, Affinity snapshot choice, frame
// times of a listing and percent-encoded track paths.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> snapshot_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // A single plus has been dropped by now, so "+7" gives 7 while "++7" is refused here.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits alone are not enough: 4294967295 still fits, 4294967296 is out of range and gives no
    // number.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Reads every row of assets, those in the trash included, and stores each path with normalized
// slashes. Paths that become equal share one key.
std::expected<std::unordered_set<std::string>, std::string> collect_catalog_path_keys(SqlConnection& db) {
    auto st = db.prepare("SELECT path FROM assets");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    auto rows = collect_rows(*st, {}, [](const Row& r) { return r.text(0); });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    std::unordered_set<std::string> keys;
    for (const std::string& p : *rows) keys.insert(normalize_path_slashes(p));
    return keys;
}

// The file's path goes through the same normalization as the keys; with keys built another way, a
// catalogued file would look new.
bool is_path_not_catalogued(const std::unordered_set<std::string>& keys, const std::filesystem::path& file) {
    return !keys.contains(normalize_path_slashes(utf8_lossy(file.native())));
}

// True for an empty list; the first path inside the folder settles the answer as false.
bool holds_none_of_paths(const std::vector<std::filesystem::path>& paths, std::string_view folder) {
    for (const auto& p : paths)
        if (path_is_within(utf8_lossy(p.native()), folder)) return false;
    return true;
}

// The incoming best is the score to beat, so calls for several folders or prefixes can be chained.
// An unreadable folder hands it back unchanged.
std::optional<AfSnapshot> pick_latest_af_snapshot(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::optional<AfSnapshot> best) {
    constexpr std::string_view kSuffix = ".af.jpg";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return best;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        // The length test keeps prefix and suffix from overlapping. With prefix "x.af", the name
        // "x.af.jpg" passes both text tests, but 8 - 4 - 7 would wrap around in the substr below.
        if (!is_valid_utf8(name) || name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(kSuffix))
            continue;
        auto number = snapshot_number(
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
        if (!number) continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        // "<stem>_<n>.af" beside it means this picture is that document's preview.
        std::filesystem::path document = it->path();
        document.replace_extension();
        if (std::filesystem::exists(document, fe)) continue;
        // Numbers are compared as values, so 10 beats 9. On a tie, such as "7" and "07", the one
        // visited later wins, and it also replaces an equal incoming best.
        if (!best || *number >= best->number) best = AfSnapshot{*number, it->path()};
    }
    return best;
}

// Consumes the listing up to and including the line it answers from, so repeated calls walk
// through it. With interval_start 10, the lines "9.0" and "12.5,I" give 2.5: the first lies before
// the start and is skipped.
std::optional<double> next_frame_time(std::string_view& listing, double interval_start) {
    while (!listing.empty()) {
        std::size_t nl = listing.find('\n');
        std::string_view line = listing.substr(0, nl);
        // The line is removed before it is parsed, so an unreadable line cannot stall the loop.
        listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
        std::string_view field = trim_ascii(line.substr(0, line.find(',')));
        // from_chars does not accept a leading plus.
        if (!field.empty() && field.front() == '+') field.remove_prefix(1);
        double v = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) continue;
        double d = v - interval_start;
        // from_chars also reads "inf" and "nan", which must not pass as times.
        if (std::isfinite(d) && d >= 0) return d;
    }
    return std::nullopt;
}

std::string percent_encode_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes are taken as unsigned so that those above 127 format as two hex digits: "é" in UTF-8
    // becomes "%C3%A9". A percent sign is itself encoded, as "%25", which keeps the result
    // reversible.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace lumarko
