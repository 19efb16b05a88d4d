// Preparing the data folder and registering the application state.
#include "app/app_data.h"
#include "base/failure_text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "catalog_files/catalog_files.h"
#include "catalogue/catalogue.h"
#include "file_ops/file_ops.h"
#include "media_server/media_server.h"
#include "app/app.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/source_scope.h"
#include "platform/paths.h"
#include "platform/temp_folder.h"

namespace lumarko {

namespace {

constexpr std::string_view kInitLocked = "App-Initialisierung ist gesperrt.";

// One initialisation at a time per process; a call that ended abnormally while holding it
// breaks it for good, because the state it left behind is unknown.
std::mutex g_init_mutex;
std::atomic<bool> g_init_broken{false};

constexpr std::string_view kCatalogNotOpened = "Katalog konnte nicht geöffnet werden: {}";
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// The errors a data folder meets, in German; any other keeps the system's text beside its number.
std::string errno_text(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return "Keine Berechtigung";
    case EROFS: return "Das Dateisystem ist schreibgeschützt";
    case ENOSPC: return "Kein Speicherplatz mehr auf dem Datenträger";
    case EDQUOT: return "Das Speicherkontingent ist erschöpft";
    case EEXIST:
    case ENOTDIR: return "Dort liegt eine Datei statt eines Ordners";
    case ENOENT: return "Der Ordner fehlt";
    case ENAMETOOLONG: return "Der Pfad ist zu lang";
    case ELOOP: return "Zu viele symbolische Verknüpfungen";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    default: return system_failure_text(err);
    }
}

std::expected<void, std::string> create_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && !std::filesystem::is_directory(dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return std::unexpected(fmt::format("Ordner {} konnte nicht angelegt werden: {}", dir.string(), errno_text(ec.value())));
    return {};
}

// Whether one block can be written into `dir`: the errno of the first step that fails.
std::optional<int> write_probe_error(const std::filesystem::path& dir) {
    std::string name = (dir / ".schreibprobe-XXXXXX").string();
    int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    static const char block[4096] = {};
    int err = 0;
    ssize_t written = ::write(fd, block, sizeof block);
    if (written != static_cast<ssize_t>(sizeof block)) err = written < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && err == 0) err = errno;
    ::unlink(name.c_str());
    if (err != 0) return err;
    return std::nullopt;
}

// SQLite names what failed, not why; the usual causes are the folder (read-only or full) and
// the file (read-only, or no database at all), so those are looked at and said in German.
std::string catalog_open_cause(const std::filesystem::path& data_dir, const std::filesystem::path& catalog,
                               const std::string& catalog_text) {
    if (auto err = write_probe_error(data_dir))
        return fmt::format("Im Datenordner {} kann nicht geschrieben werden: {}", data_dir.string(), errno_text(*err));
    std::error_code ec;
    if (!std::filesystem::exists(catalog, ec)) return catalog_text;
    if (::access(catalog.c_str(), R_OK | W_OK) != 0)
        return fmt::format("Die Katalogdatei {} ist nicht les- und schreibbar: {}", catalog.string(), errno_text(errno));
    // An empty file is a new database to SQLite; anything else must begin with its header.
    char head[16] = {};
    std::ifstream in(catalog, std::ios::binary);
    in.read(head, sizeof head);
    if (in.gcount() > 0 && std::string_view(head, static_cast<std::size_t>(in.gcount())) != kSqliteHeader)
        return fmt::format("Die Datei {} ist keine SQLite-Datenbank", catalog.string());
    return catalog_text;
}

}  // namespace

void settle_catalog_file_journal(const CatalogPaths& paths) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return;
    // What cannot be settled now stays in the journal and is tried again at the next start.
    for (const std::string& problem : settle_file_journal(*db, paths))
        std::fprintf(stderr, "Dateiprotokoll: %s\n", problem.c_str());
}

std::expected<std::filesystem::path, std::string> resolve_data_dir() { return platform::app_data_dir(kAppIdentifier); }

std::expected<void, std::string> initialize_app_state(App& app) {
    auto fail = [](std::string cause) { return std::unexpected(fmt::format(kCatalogNotOpened, cause)); };
    // A data folder that cannot be found or made is said as it is: no catalogue was tried yet.
    auto data_dir = resolve_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    for (const char* name : kDataSubfolders)
        if (auto r = create_folder(*data_dir / name); !r) return std::unexpected(r.error());

    auto catalog = *data_dir / "catalog.sqlite3";
    // Held while this process lives, beside the catalogue: another start on it leaves what this
    // one journals and the copies it writes alone, whatever either's temporary folder.
    if (auto r = platform::use_run_locks_in(*data_dir); !r) std::fprintf(stderr, "Laufsperre: %s\n", r.error().c_str());
    // The copies of a catalogue being added, replaced or backed up, and the playback copies being
    // made, may be another running core's.
    if (!platform::other_run_lock_held()) {
        remove_catalog_leftovers(catalog, *data_dir / "backups");
        remove_playback_leftovers(*data_dir / "catalog-caches");
    }
    if (auto r = open_and_migrate_catalog(catalog); !r) return fail(catalog_open_cause(*data_dir, catalog, r.error()));
    settle_catalog_file_journal({catalog, *data_dir / "catalog-caches", *data_dir / "backups"});
    // The lock files of killed runs, and the frames and covers they were rendering.
    platform::sweep_stale_run_locks();
    platform::sweep_stale_temp_folders();
    set_scope_from_catalog(catalog);

    auto state = std::make_shared<AppState>();
    state->data_dir = *data_dir;
    state->catalog_path = catalog;
    state->catalog_caches_dir = *data_dir / "catalog-caches";
    state->backups_dir = *data_dir / "backups";
    state->sonolink_sync_path = *data_dir / "sonolink-sync.json";
    app.register_state(std::move(state));
    return {};
}

std::expected<void, std::string> initialize_app(App& app) {
    if (g_init_broken.load()) return std::unexpected(std::string(kInitLocked));
    std::unique_lock lock(g_init_mutex);
    if (g_init_broken.load()) return std::unexpected(std::string(kInitLocked));
    if (app.state()) return {};
    try {
        return initialize_app_state(app);
    } catch (const std::exception& e) {
        g_init_broken = true;
        return std::unexpected(fmt::format("App-Initialisierung fehlgeschlagen: {}", exception_cause_text(e)));
    } catch (...) {
        g_init_broken = true;
        return std::unexpected(std::string("App-Initialisierung fehlgeschlagen"));
    }
}

}  // namespace lumarko
