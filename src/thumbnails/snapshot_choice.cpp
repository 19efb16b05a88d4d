// The choice of the newest Affinity snapshot picture beside a document.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "thumbnails/internal.h"

namespace lumarko::thumbnails_detail {

namespace {

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> snapshot_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // Leading zeros are accepted, so "007" reads as 7; a minus sign, a space or a second plus
    // gives no number.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Walks one folder without descending into subfolders and returns the highest numbered picture, or
// the given best if nothing matches or the folder cannot be opened.
std::optional<AfSnapshot> pick_latest_af_snapshot(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::optional<AfSnapshot> best) {
    constexpr std::string_view kSuffix = ".af.jpg";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return best;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!is_valid_utf8(name) || name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(kSuffix))
            continue;
        // Cuts out what lies between prefix and suffix: "plan_12.af.jpg" with prefix "plan_" has
        // 14 - 5 - 7 = 2 characters left, "12". An empty middle part is refused by
        // snapshot_number.
        auto number = snapshot_number(
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
        if (!number) continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        // "<stem>_<n>.af" beside it means this picture is that document's preview.
        std::filesystem::path document = it->path();
        // Drops just the last extension, turning "plan_12.af.jpg" into "plan_12.af".
        document.replace_extension();
        if (std::filesystem::exists(document, fe)) continue;
        // The directory order is unspecified, so each candidate is compared with the best so far.
        if (!best || *number >= best->number) best = AfSnapshot{*number, it->path()};
    }
    return best;
}

}  // namespace lumarko::thumbnails_detail
