// Command functions of the catalogue files: new, save, save as, replace, add, backups,
// comparison, statistics and clean-up.
#include "catalog_files/catalog_files.h"
#include "catalogue/catalogue.h"
#include "app/jobs.h"
#include "app/app.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/source_scope.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

fs::path backups_dir(const AppState& st) { return st.backups_dir; }
fs::path catalog_caches_dir(const AppState& st) { return st.catalog_caches_dir; }

// One file from the open dialog; nullopt when the user closed it.
std::optional<fs::path> choose_file(Shell& shell, std::string title, DialogFilter filter, std::string start = {}) {
    DialogRequest request;
    request.kind = DialogKind::open_file;
    request.title = std::move(title);
    request.filters = {std::move(filter)};
    request.default_path = std::move(start);
    // A failed dialog and an empty selection both become nullopt, so callers cannot tell them
    // apart and report either one as cancelled.
    auto chosen = shell.dialog(request);
    if (!chosen || chosen->empty()) return std::nullopt;
    return fs::path(chosen->front());
}

DialogFilter catalogue_filter() { return {"Lumarko Katalog", {"sqlite3", "sqlite", "db"}}; }
// Narrower than the catalogue filter: backups are offered with the sqlite3 extension alone.
DialogFilter backup_filter() { return {"Lumarko Sicherheitskopie", {"sqlite3"}}; }

// Shared path for replacing the catalogue with another one or with a backup. All checks that can
// refuse the file come first, then the guard stops running work, the file is exchanged, the scope
// is read again and the switch is finished. from_backup changes the dialog, the texts and one
// check.
CommandOutcome replace_with(Invocation& inv, bool from_backup) {
    AppState* st = LK_TRY(inv.state());
    auto chosen = from_backup ? choose_file(inv.app().shell(), "Sicherheitskopie öffnen", backup_filter(),
                                            backups_dir(*st).string())
                              : choose_file(inv.app().shell(), "Katalog ersetzen", catalogue_filter());
    if (!chosen) return std::unexpected(std::string(from_backup ? "Öffnen abgebrochen" : "Ersetzen abgebrochen"));
    // Choosing the active file is refused early, before it could become both source and target of
    // the replacement.
    if (is_same_catalog_file(*chosen, st->catalog_path))
        return std::unexpected(std::string(from_backup ? "Die gewählte Sicherheitskopie ist bereits aktiv"
                                                       : "Der gewählte Katalog ist bereits aktiv"));
    // Refused before the guard stops any work: the file must be a catalogue that can be kept.
    if (auto r = check_lumarko_catalog_file(*chosen); !r) return std::unexpected(r.error());
    // Applies to a chosen catalogue only; a backup skips this check.
    if (!from_backup)
        if (auto r = check_remembered_path(*chosen); !r) return std::unexpected(r.error());
    // From here on finish_catalog_switch has to run, whether the replacement works or not. That is
    // why no return stands between the two calls and the result is examined afterwards.
    if (auto guard = prepare_catalog_switch(inv.app(), *st); !guard) return std::unexpected(guard.error());
    // Kept apart from the result because the two can differ: the new file may already be in place
    // when a later step fails. In that case installed is true while result holds an error.
    bool installed = false;
    auto result = replace_catalog_file(st->catalog_path, *chosen, from_backup, catalog_caches_dir(*st),
                                       inv.app().services().reconcile_trashed_assets, &installed);
    // The journal is settled only when the new file is in place.
    if (installed) settle_catalog_file_journal({st->catalog_path, catalog_caches_dir(*st), backups_dir(*st)});
    // Follows the file now at the catalogue's path. If nothing was installed and the call failed,
    // the old scope is still right and stays.
    if (installed || result) set_scope_from_catalog(st->catalog_path);
    finish_catalog_switch(inv.app());
    if (!result) {
        // The new catalogue stands although a later step failed: the interface must reload.
        if (installed) inv.app().emit("catalog-changed", "null");
        return std::unexpected(result.error());
    }
    return reply_record(*result);
}

// Serves "save" and "save as". With ask_always false the remembered path is used, and the dialog
// opens just when there is none; with true the remembered path is not even read.
CommandOutcome save_to(Invocation& inv, bool ask_always) {
    AppState* st = LK_TRY(inv.state());
    std::optional<fs::path> target;
    if (!ask_always) {
        auto db = open_catalog_connection(st->catalog_path);
        if (!db) return std::unexpected(db.error());
        auto saved = LK_TRY(get_catalog_meta(*db, "saved_path"));
        // A path of nothing but white space counts as missing: for two blanks find_first_not_of
        // gives npos, target stays empty and the dialog opens.
        if (saved && saved->find_first_not_of(" \t\r\n\f\v") != std::string::npos) target = fs::path(*saved);
    }
    if (!target) {
        // LK_TRY passes on a real error; an empty optional after it means that the user closed the
        // dialog.
        auto chosen = LK_TRY(choose_catalog_save_path(inv.app().shell(), st->catalog_path));
        if (!chosen) return std::unexpected(std::string("Speichern abgebrochen"));
        target = *chosen;
    }
    return reply_record(LK_TRY(save_catalog_copy(st->catalog_path, *target)));
}

}  // namespace

CommandOutcome cmd_new_catalog(Invocation& inv) {
    auto name = LK_TRY(arg<std::string>(inv, "name"));
    AppState* st = LK_TRY(inv.state());
    // Checked before the guard, so a blank name stops no running work. The name is not trimmed: "
    // A " passes and is handed on with its blanks.
    if (name.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
        return std::unexpected(std::string("Der Katalogname darf nicht leer sein"));
    if (auto guard = prepare_catalog_switch(inv.app(), *st); !guard) return std::unexpected(guard.error());
    // The result is kept, not unwrapped at once, because an early return here would skip the scope
    // update and leave the switch unfinished.
    auto created = new_catalog_file(st->catalog_path, name);
    // Whatever the outcome, the file at the catalogue's path is what the scope must follow now.
    set_scope_from_catalog(st->catalog_path);
    finish_catalog_switch(inv.app());
    return reply_record(LK_TRY(std::move(created)));
}

CommandOutcome cmd_save_catalog(Invocation& inv) { return save_to(inv, false); }
CommandOutcome cmd_save_catalog_as(Invocation& inv) { return save_to(inv, true); }
CommandOutcome cmd_replace_catalog(Invocation& inv) { return replace_with(inv, false); }
CommandOutcome cmd_replace_catalog_from_backup(Invocation& inv) { return replace_with(inv, true); }

// The open catalogue stays in place and receives the chosen one, so no catalogue switch is
// prepared or finished here.
CommandOutcome cmd_add_catalog(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto chosen = choose_file(inv.app().shell(), "Katalog hinzufügen", catalogue_filter());
    if (!chosen) return std::unexpected(std::string("Hinzufügen abgebrochen"));
    // Must be created before the catalogue is added and applied after it, since it brackets the
    // change. apply() also runs when adding failed, because the result is unwrapped last.
    SourceRootsChange roots(st->catalog_path);
    auto added = add_catalog_file(st->catalog_path, *chosen);
    roots.apply();
    return reply_record(LK_TRY(std::move(added)));
}

CommandOutcome cmd_catalog_backup_status(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(catalog_backup_status_of(st->catalog_path, backups_dir(*st))));
}

CommandOutcome cmd_create_catalog_backup(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto path = LK_TRY(create_catalog_backup_file(st->catalog_path, backups_dir(*st)));
    // The path is made valid UTF-8 for the reply, so the returned text can differ from the real
    // file name if that holds other bytes.
    return reply_record(utf8_lossy(path.string()));
}

// The prefix and the backup directory are handed over together; this function sets no number of
// copies itself.
CommandOutcome cmd_prune_catalog_backups_to_three(Invocation& inv) {
    auto prefix = LK_TRY(arg<std::string>(inv, "backupPrefix"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(prune_catalog_backups(backups_dir(*st), prefix)));
}

// The dialog opens in the backup directory. Closing it gives an error text, not a null reply, as
// in the other catalogue commands with a dialog.
CommandOutcome cmd_compare_catalog_backup(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto chosen = choose_file(inv.app().shell(), "Sicherheitskopie vergleichen", backup_filter(), backups_dir(*st).string());
    if (!chosen) return std::unexpected(std::string("Vergleich abgebrochen"));
    return reply_record(LK_TRY(compare_with_backup(st->catalog_path, *chosen)));
}

// catalog_stats_json already returns JSON text, so it is wrapped directly; reply_record would be
// the wrong step for it.
CommandOutcome cmd_catalog_stats(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    return JsonText{LK_TRY(
        catalog_stats_json(st->catalog_path, catalog_caches_dir(*st), inv.app().services().reconcile_trashed_assets))};
}

// Lists the candidates of the given kind and removes nothing itself; kind is passed on as text
// without a check here.
CommandOutcome cmd_catalog_cleanup(Invocation& inv) {
    auto kind = LK_TRY(arg<std::string>(inv, "kind"));
    AppState* st = LK_TRY(inv.state());
    fs::path catalog = st->catalog_path;
    // The return type is spelled out because the two returns have different types. The connection
    // is opened inside the work, so it is used and closed there as well.
    auto result = inv.app().runtime().run_blocking([&]() -> std::expected<CatalogCleanupResult, std::string> {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        return list_cleanup_candidates(*db, kind);
    });
    return reply_record(LK_TRY(std::move(result)));
}

}  // namespace lumarko
