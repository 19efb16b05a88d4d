// Command functions of missing and relocated files: the missing-files search and its cancel,
// the relocated-files search and applying its plan.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/source_scope.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "platform/asset_scope.h"
#include "relink/relink.h"

namespace lumarko {

namespace {

// Looks for catalogued files that are gone and for the new places of moved ones, then applies the
// moves. The relocated-files search answers with a plan, the page sends it back, and the apply
// command accepts it only for the catalogue it was made from. Search and apply share one busy flag
// and one cancel flag through FileSearchTurn, so they exclude each other. The missing-files search
// stands outside that turn and has its own cancel flag. The parents of the mount roots listed here
// go into all three.
VolumeParents volume_parents() {
    VolumeParents parents;
    for (const auto& root : platform::mount_roots()) parents.push_back(root.string());
    return parents;
}

// The running flag of the relocated-files search and apply, taken with one exchange and given
// back on every outcome.
class FileSearchTurn {
public:
    static std::expected<FileSearchTurn, std::string> take(AppState& st) {
        // exchange returns the old value. If it was true, another search or apply holds the turn
        // and this one is refused; if it was false, the flag is now set and the turn is ours, with
        // no gap between test and set.
        if (st.relink_search.busy.exchange(true)) return std::unexpected(std::string(kFileSearchRunningText));
        // Cleared only once the turn is held. Clearing it earlier would wipe out a cancel meant
        // for the run still in progress.
        st.relink_search.cancel.store(false);
        return FileSearchTurn(st);
    }
    // Handing the turn out of take moves it. The source is set to null so that its destructor does
    // not release the flag while the new owner still works.
    FileSearchTurn(FileSearchTurn&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    FileSearchTurn& operator=(FileSearchTurn&&) = delete;
    ~FileSearchTurn() {
        if (st_) st_->relink_search.busy.store(false);
    }

private:
    explicit FileSearchTurn(AppState& st) : st_(&st) {}
    AppState* st_;
};

}  // namespace

CommandOutcome cmd_find_missing_assets(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    auto report = LK_TRY(opt_arg<bool>(inv, "reportProgress")).value_or(false);
    AppState* st = LK_TRY(inv.state());
    // Only a reported search can be cancelled; an unreported one gets a flag nobody else sees.
    std::atomic<bool> own_flag{false};
    // Clears a cancel left from an earlier search, which would otherwise end this one at once. It
    // has to happen before the search starts, so that a later cancel is kept.
    if (report) st->missing_search_cancel.store(false);
    // Bound by reference, since an atomic cannot be copied and the search has to see changes made
    // while it runs.
    const std::atomic<bool>& cancel = report ? st->missing_search_cancel : own_flag;
    MissingSearch search{cancel, volume_parents(), {}};
    if (report)
        search.progress = [&app = inv.app()](const MissingSearchProgress& p) {
            emit_progress_event(app, "missing-search-progress", p);
        };
    std::filesystem::path catalog = st->catalog_path;
    auto missing = inv.app().runtime().run_blocking([&]() -> std::expected<std::vector<std::int64_t>, std::string> {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        return find_missing_assets(*db, ids, search);
    });
    return reply_record(LK_TRY(std::move(missing)));
}

// Reaches a reported search only, and leaves the relocated-files search alone.
CommandOutcome cmd_cancel_missing_search(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    st->missing_search_cancel.store(true);
    return reply_null();
}

CommandOutcome cmd_search_relocated_files(Invocation& inv) {
    auto folder = LK_TRY(arg<std::string>(inv, "folder"));
    auto search_folder = LK_TRY(arg<std::string>(inv, "searchFolder"));
    AppState* st = LK_TRY(inv.state());
    // Held until the function returns, so the flag covers the whole search and is released on
    // errors too.
    auto turn = LK_TRY(FileSearchTurn::take(*st));
    std::filesystem::path catalog = st->catalog_path;
    auto plan = inv.app().runtime().run_blocking([&]() -> std::expected<relink::Plan, std::string> {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        auto found = search_folder_for_relocated(*db, folder, search_folder, st->relink_search.cancel, volume_parents());
        // Notes the catalogue in the plan; cmd_apply_relocated_files compares this text with the
        // active catalogue's path.
        if (found) found->database = catalog.string();
        return found;
    });
    return reply_record(LK_TRY(std::move(plan)));
}

CommandOutcome cmd_apply_relocated_files(Invocation& inv) {
    auto plan = LK_TRY(arg<relink::Plan>(inv, "plan"));
    AppState* st = LK_TRY(inv.state());
    auto turn = LK_TRY(FileSearchTurn::take(*st));
    std::filesystem::path catalog = st->catalog_path;
    // A plan made for one catalogue is refused once another is active, before any connection is
    // opened.
    if (plan.database != catalog.string()) return std::unexpected(std::string(kActiveCatalogChangedText));
    auto moved = inv.app().runtime().run_blocking([&]() -> std::expected<std::uint64_t, std::string> {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        SourceRootsChange roots(catalog);
        auto applied = apply_relocation_plan(*db, plan, st->relink_search.cancel, volume_parents());
        // applied is not tested first, so this step also runs after a plan that failed, and the
        // plan's own result is still what is returned.
        roots.apply();
        return applied;
    });
    return reply_record(LK_TRY(std::move(moved)));
}

}  // namespace lumarko
