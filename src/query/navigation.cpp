// The trees of the source and target panes: the folder tree with recursive counts, the
// capture-time tree, and single assets found by their stored path.
#include "query/query.h"
#include "query/folder_tree.h"
#include "query/statement_parts.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "catalogue/catalogue.h"

namespace lumarko {

std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots) {
    std::vector<FolderEntry> out;
    out.reserve(folder_counts.size());
    for (const auto& [path, count] : folder_counts) {
        FolderEntry e = folder_entry_of(path, roots);
        e.asset_count = count;
        if (e.parent_path) {
            bool keep = known_folders.count(*e.parent_path) > 0;
            for (const auto& root : roots)
                if (!keep && root != path && path_is_within(*e.parent_path, root)) keep = true;
            if (!keep) e.parent_path.reset();
        }
        out.push_back(std::move(e));
    }
    return out;
}

FolderNode catalog_trash_node(std::int64_t trashed_assets) {
    FolderNode node;
    node.path = std::string(kCatalogTrashKey);
    node.name = "Papierkorb";
    node.asset_count = trashed_assets;
    node.is_trash = true;
    return node;
}

namespace {

constexpr std::array<std::string_view, 12> kEnglishMonths{"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// The folder holding a slash-form path; absent for "/" and for texts without a "/".
std::optional<std::string_view> parent_folder(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return std::nullopt;
    if (slash == 0) return std::string_view("/");
    return path.substr(0, slash);
}

// Both texts are keys (read through read_paths or cut from one).
const std::string* first_root_holding(const std::vector<std::string>& roots, std::string_view key) {
    for (const auto& r : roots)
        if (PathKey::key_is_within(key, r)) return &r;
    return nullptr;
}

SqlResult<std::vector<std::string>> read_paths(SqlConnection& db, std::string_view sql) {
    return db.query_rows(sql, {}, [](const Row& r) -> SqlResult<std::string> {
        return PathKey::of_text(LK_TRY(r.text(0))).text();
    });
}

// 9999-12-31 23:59:59 UTC, the last time date() writes with four year digits.
constexpr std::int64_t kLastWholeSecondOfYear9999 = 253402300799;

// Days since 1970-01-01 (not negative) as date() writes them: "%Y-%m-%d", proleptic Gregorian.
std::string civil_date_text(std::int64_t days) {
    days += 719468;  // from 0000-03-01, so a leap day ends its year
    const std::int64_t era = days / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

bool two_digits_between(std::string_view text, int low, int high) {
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    int v = (text[0] - '0') * 10 + (text[1] - '0');
    return v >= low && v <= high;
}

}  // namespace

SqlResult<std::vector<FolderNode>> collect_known_folders(SqlConnection& db, std::vector<std::int64_t>* live_asset_ids) {
    auto roots = read_paths(db, "SELECT path FROM roots ORDER BY path COLLATE NOCASE");
    if (!roots) return std::unexpected(std::move(roots).error());
    // Outer roots first, so the outermost root that holds a path is found first.
    std::stable_sort(roots->begin(), roots->end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });

    // Each asset counts in every folder between its file and its outermost root. The assets
    // are first gathered per folder, so each chain of folders is walked once per folder.
    // Files of one folder mostly follow each other in rowid order, so a run of them is counted
    // before it goes into the map.
    std::unordered_map<std::string, std::int64_t> per_folder;
    std::string run_folder;
    std::int64_t run_count = 0;
    auto end_run = [&] {
        if (run_count) per_folder[run_folder] += run_count;
        run_count = 0;
    };
    if (live_asset_ids) live_asset_ids->clear();
    // "+" keeps the planner off the trash/name index: seeking every row through it reads the
    // table in random order, about twice the time of one scan.
    // Stored paths are keys already and are looked at where they lie; another text is made a key.
    std::string made_key;
    auto assets = db.query_rows("SELECT id, path FROM assets WHERE +trash_original_path IS NULL ORDER BY id", {},
                                [&](const Row& r) -> SqlResult<bool> {
                                    if (live_asset_ids) live_asset_ids->push_back(LK_TRY(r.integer(0)));
                                    std::string_view key = LK_TRY(r.text_view(1));
                                    if (!PathKey::is_key(key)) key = made_key = PathKey(key).text();
                                    auto folder = parent_folder(key);
                                    if (!folder) return true;
                                    if (!run_count || *folder != run_folder) {
                                        end_run();
                                        run_folder.assign(*folder);
                                    }
                                    ++run_count;
                                    return true;
                                });
    if (!assets) return std::unexpected(std::move(assets).error());
    end_run();
    std::map<std::string, std::int64_t> counts;
    for (const auto& [folder, n] : per_folder) {
        const std::string* root = first_root_holding(*roots, folder);
        if (!root) continue;
        for (std::optional<std::string_view> f = folder; f && !f->empty() && PathKey::key_is_within(*f, *root);
             f = parent_folder(*f))
            counts[std::string(*f)] += n;
    }

    auto recorded = read_paths(db, "SELECT path FROM catalog_folders");
    if (!recorded) return std::unexpected(std::move(recorded).error());
    for (const auto& folder : *recorded) {
        if (!first_root_holding(*roots, folder)) continue;
        for (std::optional<std::string_view> f = folder; f; f = parent_folder(*f))
            if (!f->empty() && first_root_holding(*roots, *f)) counts.try_emplace(std::string(*f), 0);
    }

    // Every root stands in the tree, an empty one too (a new memory card), so files can be dropped on it.
    for (const auto& root : *roots)
        for (std::optional<std::string_view> f = root; f; f = parent_folder(*f))
            if (!f->empty() && first_root_holding(*roots, *f)) counts.try_emplace(std::string(*f), 0);

    // Every asset in the app trash, wherever its file lies.
    auto trashed = db.query_int("SELECT COUNT(*) FROM assets WHERE trash_original_path IS NOT NULL");
    if (!trashed) return std::unexpected(std::move(trashed).error());

    std::set<std::string> known;
    for (const auto& [path, n] : counts) known.insert(path);
    auto nodes = collect_folder_tree_entries(counts, known, *roots);
    nodes.push_back(catalog_trash_node(*trashed));
    return nodes;
}

SqlResult<std::vector<TimeBucket>> collect_time_buckets(SqlConnection& db) {
    // One wall-clock date per asset, the date() of the time filter. The database's grouping sorts
    // every row; most times are whole seconds between 1970 and 9999, whose day number is counted
    // here instead and written as date() writes it once per day. Any other time (before 1970, a
    // fraction, a text) keeps its date() text. A time the date functions cannot place (after the
    // year 9999, a text) has no day: such assets stay out of the tree instead of failing it.
    std::unordered_map<std::int64_t, std::int64_t> per_day_number;
    std::map<std::string, std::int64_t> per_day_text;
    auto rows = db.query_rows(
        fmt::format("SELECT d, CASE WHEN d IS NULL THEN date(w, 'unixepoch') END FROM (SELECT w, CASE WHEN "
                    "typeof(w)='integer' AND w BETWEEN 0 AND {} THEN w / 86400 END AS d FROM (SELECT {} AS w FROM "
                    "assets a WHERE a.trash_original_path IS NULL))",
                    kLastWholeSecondOfYear9999, kAssetWallClock),
        {}, [&](const Row& r) -> SqlResult<bool> {
            if (auto number = LK_TRY(r.opt_integer(0))) ++per_day_number[*number];
            else if (auto text = LK_TRY(r.opt_text(1))) ++per_day_text[*text];
            return true;
        });
    if (!rows) return std::unexpected(std::move(rows).error());
    for (const auto& [number, n] : per_day_number) per_day_text[civil_date_text(number)] += n;

    std::map<std::string, std::int64_t, std::greater<>> years, months, days;
    for (const auto& [day, n] : per_day_text) {
        years[day.substr(0, 4)] += n;
        months[day.substr(0, 7)] += n;
        days[day] += n;
    }
    std::vector<TimeBucket> out;
    for (const auto& [key, n] : years) out.push_back({key, std::nullopt, key, "year", n});
    for (const auto& [key, n] : months) {
        std::string_view month = std::string_view(key).substr(5);
        std::string label = key.size() == 7 && two_digits_between(month, 1, 12)
                                ? fmt::format("{} {}", kEnglishMonths[static_cast<std::size_t>((month[0] - '0') * 10 +
                                                                                             (month[1] - '0') - 1)],
                                              key.substr(0, 4))
                                : key;
        out.push_back({key, key.substr(0, 4), std::move(label), "month", n});
    }
    for (const auto& [key, n] : days) {
        std::string label = key.size() == 10 && two_digits_between(std::string_view(key).substr(5, 2), 1, 12) &&
                                    two_digits_between(std::string_view(key).substr(8, 2), 1, 31)
                                ? fmt::format("{}.{}.{}", key.substr(8, 2), key.substr(5, 2), key.substr(0, 4))
                                : key;
        out.push_back({key, key.substr(0, 7), std::move(label), "day", n});
    }
    return out;
}

SqlResult<std::optional<AssetListItem>> load_asset_item_by_path(SqlConnection& db, std::string_view path) {
    auto id = absent_when_missing(query_asset_id_by_path(db, PathKey(path)));
    if (!id) return std::unexpected(std::move(id).error());
    if (!*id) return std::optional<AssetListItem>{};
    return load_asset_item(db, **id);
}

}  // namespace lumarko
