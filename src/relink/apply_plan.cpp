// Applying a relocation plan: nothing of the handed-back plan is trusted; a new search and the
// disk confirm each match before all paths change in one guarded transaction.
#include <map>
#include <set>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "relink/internal.h"

namespace lumarko {

namespace {

constexpr std::string_view kPlanOutdated = "Dateibestand oder Katalog hat sich seit der Suche geändert. Bitte erneut suchen.";
constexpr std::string_view kFilesChanged = "Dateibestand hat sich geändert. Bitte erneut suchen.";
constexpr std::string_view kNoTargetFolder = "Zielordner fehlt";
constexpr std::string_view kRowChanged = "Katalog wurde inzwischen geändert. Bitte erneut suchen.";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Every match of the given plan is one the new search found too, and none repeats an asset or
// a target.
bool plan_confirmed(const relink::Plan& given, const relink::Plan& fresh) {
    // The pointers lead into `fresh.matches`, so the map holds only while `fresh` lives unchanged.
    std::map<std::int64_t, const relink::Match*> confirmed;
    for (const auto& m : fresh.matches) confirmed.emplace(m.asset_id, &m);
    std::set<std::int64_t> ids;
    std::set<std::string> targets;
    for (const auto& m : given.matches) {
        // The given plan may be a subset of the new one, but no asset or target may come twice:
        // with 7 to /a/x.jpg and 9 to /a/x.jpg, the second target insert fails and the plan is
        // refused.
        if (!ids.insert(m.asset_id).second || !targets.insert(m.new_path).second) return false;
        auto it = confirmed.find(m.asset_id);
        // Comparing the whole match, not just the id, refuses a plan whose asset would now go to a
        // different target.
        if (it == confirmed.end() || !(*it->second == m)) return false;
    }
    return true;
}

// The search folder becomes a root when no root holds it.
std::expected<void, std::string> ensure_search_folder_root(SqlConnection& db, const std::string& folder) {
    auto roots = db.query_rows("SELECT path FROM roots", {}, [](const Row& r) { return r.text(0); });
    if (!roots) return std::unexpected(sql_error_text(roots.error()));
    const PathKey key(folder);
    if (std::ranges::any_of(*roots, [&](const std::string& root) { return key.is_within(PathKey(root)); })) return {};
    auto name = path_final_name(folder);
    // The full path stands in as display name when the folder has no last part or that part is not
    // valid UTF-8.
    std::string display = name && is_valid_utf8(*name) ? std::string(*name) : folder;
    auto added = db.execute("INSERT INTO roots(path,display_name) VALUES(?1,?2)", sql_params(folder, display));
    if (!added) return std::unexpected(sql_error_text(added.error()));
    return {};
}

std::expected<void, std::string> move_one(SqlConnection& db, const relink::Match& m) {
    // Only a proven absence lets the asset move. Error 0 means the old file is there again, and an
    // error such as EACCES proves nothing, so both stop the plan.
    if (!relink_detail::is_not_found(relink_detail::read_file_facts(m.old_path).error)) return fail(kFilesChanged);
    auto found = relink_detail::read_file_facts(m.new_path);
    if (found.error != 0 || found.is_folder || found.size != m.file_size) return fail(kFilesChanged);
    auto parent = relink_detail::parent_folder(m.new_path);
    if (!parent) return fail(kNoTargetFolder);
    const std::string folder = PathKey(*parent).text();
    // Uses the same connection as ensure_search_folder_root, so a root inserted earlier in this
    // still open transaction is already visible here.
    auto root = root_for_destination(db, folder);
    if (!root) return std::unexpected(std::move(root).error().text);
    // The WHERE clause repeats what the plan assumed. A row whose path or size differs by now, or
    // which has a trash path, is not matched, and the count of 0 then ends the whole plan.
    auto changed = db.execute(
        "UPDATE assets SET path=?1,root_id=?2 WHERE id=?3 AND path=?4 AND file_size=?5 AND trash_original_path IS NULL",
        sql_params(m.new_path, *root, m.asset_id, m.old_path, m.file_size));
    if (!changed) return std::unexpected(sql_error_text(changed.error()));
    if (*changed != 1) return fail(kRowChanged);
    auto noted = db.execute("INSERT OR IGNORE INTO catalog_folders(path,created_at) VALUES(?1,?2)",
                            sql_params(folder, now_unix_seconds()));
    if (!noted) return std::unexpected(sql_error_text(noted.error()));
    return {};
}

}  // namespace

// Returns the number of moved assets. Every failure returns before the commit, so one match that
// no longer holds keeps the others from being applied too.
std::expected<std::uint64_t, std::string> apply_relocation_plan(SqlConnection& db, const relink::Plan& plan,
                                                                const std::atomic<bool>& cancel,
                                                                const VolumeParents& volume_parents) {
    auto cache_id = catalog_cache_id(db);
    if (!cache_id) return std::unexpected(cache_id.error());
    if (*cache_id != plan.catalog_id) return fail(kActiveCatalogChangedText);
    // The search runs before the transaction begins, so the write lock is not held during it;
    // move_one therefore tests each file again under the lock.
    auto fresh = search_folder_for_relocated(db, plan.folder, plan.search_folder, cancel, volume_parents);
    if (!fresh) return std::unexpected(fresh.error());
    if (!plan_confirmed(plan, *fresh)) return fail(kPlanOutdated);

    if (cancel.load()) return fail(kSearchCancelledText);
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // An empty plan must not add a root; it commits without changes and returns 0.
    if (!plan.matches.empty())
        if (auto root = ensure_search_folder_root(db, fresh->search_folder); !root) return std::unexpected(root.error());
    for (const auto& m : plan.matches) {
        if (cancel.load()) return fail(kSearchCancelledText);
        if (auto moved = move_one(db, m); !moved) return std::unexpected(moved.error());
    }
    // The last point at which a cancel still counts; once the commit is under way the flag is no
    // longer read.
    if (cancel.load()) return fail(kSearchCancelledText);
    if (auto done = tx->commit(); !done) return std::unexpected(sql_error_text(done.error()));
    return static_cast<std::uint64_t>(plan.matches.size());
}

}  // namespace lumarko
