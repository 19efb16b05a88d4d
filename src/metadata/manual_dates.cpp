// Manual capture dates: a year, a month of a year or a day, kept as the text the user typed.
#include "metadata/metadata.h"

#include <algorithm>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "metadata/internal.h"

namespace lumarko {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to `most` ASCII digits at `pos` (at least one) as a number; pos moves past them.
std::optional<int> take_number(std::string_view s, std::size_t& pos, std::size_t most) {
    int value = 0;
    std::size_t taken = 0;
    while (pos < s.size() && taken < most && is_digit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    return value;
}

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// "D.M.Y": day and month of one or two digits, a year of up to four, the whole text consumed,
// and a day that exists in the Gregorian calendar.
bool is_day_month_year(std::string_view s) {
    std::size_t pos = 0;
    auto day = take_number(s, pos, 2);
    if (!day || pos >= s.size() || s[pos++] != '.') return false;
    auto month = take_number(s, pos, 2);
    if (!month || pos >= s.size() || s[pos++] != '.') return false;
    auto year = take_number(s, pos, 4);
    if (!year || pos != s.size()) return false;
    return *month >= 1 && *month <= 12 && *day >= 1 && *day <= days_in_month(*year, *month);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> validate_manual_date(std::string_view text) {
    std::string_view t = trim_unicode(text);
    bool accepted = false;
    switch (t.size()) {
        case 0: return std::optional<std::string>{};
        case 4: accepted = std::all_of(t.begin(), t.end(), is_digit); break;
        case 7: accepted = is_day_month_year("01." + std::string(t)); break;
        case 10: accepted = is_day_month_year(t); break;
        default: break;
    }
    if (!accepted) return std::unexpected(std::string(kManualDateText));
    return std::optional<std::string>(t);
}

std::expected<void, std::string> set_asset_manual_date(const std::filesystem::path& catalog,
                                                       const std::vector<std::int64_t>& asset_ids, std::string_view date) {
    auto value = validate_manual_date(date);
    if (!value) return std::unexpected(value.error());
    return metadata_detail::edit_in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        auto update = metadata_detail::prepare_write(db, "UPDATE assets SET manual_captured_date=?1 WHERE id=?2");
        if (!update) return std::unexpected(update.error());
        for (std::int64_t id : asset_ids)
            if (auto w = metadata_detail::run_write(*update, sql_params(*value, id)); !w) return w;
        return {};
    });
}

}  // namespace lumarko
