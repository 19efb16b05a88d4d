// The uninstall plan: the program folders with the catalogue copies they name, the desktop
// entries, the program file and its pages, the Affinity folder; and the slot of the latest plan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <sqlite3.h>

#include "base/job_context.h"
#include "base/json/json.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "uninstall/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using uninstall::Plan;

namespace {

// Builds two lists, what goes to the trash and what is kept, from the state of the disk at the
// time of the preview. Folders named after the program are searched for catalogue databases, whose
// stored paths lead to copies elsewhere; the options then decide which list each find joins. Both
// lists pass through PathList, which drops missing entries, duplicates and nested paths. Building
// changes no stored state: uninstall_plan puts the result in the slot only after it has proved
// writable as JSON, and its token then ties a later execution to this preview.
constexpr std::string_view kBareName = "lumarko";
constexpr std::string_view kInvalidCatalog = "Katalog nicht mehr verfügbar oder ungültig: ";
constexpr std::string_view kNotACatalog = "Kein eindeutig erkennbarer Lumarko-Katalog: ";
constexpr std::string_view kNoInstallFolder = "Installationsordner fehlt";
constexpr std::string_view kLinuxNote =
    "Linux: Die Desktop-Einträge des Programms werden ebenfalls in den Papierkorb verschoben. Programmordner werden "
    "nur entfernt, wenn sie anschließend leer sind. Programmdateien in Systemordnern bleiben erhalten.";

// Inside a program folder that stays: what the program made there and may go.
constexpr std::string_view kProgramFolderItems[] = {"catalog-caches", "previews", "thumbnails", "media-tools.json",
                                                    "sonolink-sync.json"};
// SQLite keeps these files beside a database under its full name plus the suffix, as in
// "x.sqlite3-wal".
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kDesktopEntries[] = {"de.tovi.lumarko.desktop", "Lumarko.desktop"};
constexpr std::string_view kResourcePages[] = {"Handbuch-Linux.html", "Shortcuts-Linux.html", "Erste-Schritte-Linux.html",
                                               "FFmpeg-Installation.html", "LICENSE.txt"};

bool plan_entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A list that takes a path only when its entry exists and it is not listed yet.
struct PathList {
    std::vector<fs::path> paths;
    // Missing entries are dropped silently, so callers can offer every name that might exist
    // without checking first. The order of adding is kept until final_form sorts.
    void add(const fs::path& p) {
        if (plan_entry_exists(p) && std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    }
    // Sorted by components, without duplicates and without paths inside another listed path.
    std::vector<fs::path> final_form() const {
        std::vector<fs::path> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        const std::set<fs::path> all(sorted.begin(), sorted.end());
        std::vector<fs::path> out;
        for (const auto& p : sorted) {
            bool nested = false;
            // Climbs from the parent towards the root until a listed path turns up. With "/a/b"
            // listed, "/a/b/c/d" is dropped, because moving "/a/b" takes it along and a second
            // move would find nothing.
            for (fs::path up = p.parent_path(); !nested && up != p && !up.empty(); up = up.parent_path()) {
                nested = all.contains(up);
                // The root is its own parent, so the climb would never end without this. A
                // relative path ends with an empty parent instead.
                if (up == up.parent_path()) break;
            }
            if (!nested) out.push_back(p);
        }
        return out;
    }
};

// Text is appended to the name itself; the path operator "/" would look for the suffix inside the
// file as if it were a folder.
fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

// Read-only and without leaving anything behind: a file without its WAL pair is opened as
// immutable, since a read-only open would otherwise create "-wal" and "-shm".
std::expected<SqlConnection, std::string> open_read_only(const fs::path& path) {
    auto name = sqlite_file_name(path);
    if (!name) return std::unexpected(name.error());
    const bool wal = plan_entry_exists(with_suffix(path, "-wal")) && plan_entry_exists(with_suffix(path, "-shm"));
    std::string uri = sqlite_existing_file_uri(*name, "ro");
    if (!wal) uri += "&immutable=1";
    auto db = SqlConnection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(sql_error_text(db.error()));
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With the schema untrusted, views and triggers stored in the file cannot call SQL functions
    // that are not marked as harmless.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A database locked by another connection is retried for up to 2 seconds before the query
    // fails.
    sqlite3_busy_timeout(db->handle(), 2000);
    return std::move(*db);
}

// Every "*.sqlite3" file below `root` (links not followed, unreadable folders skipped),
// walked with file types from the directory entries so large cache trees stay cheap.
void find_catalog_files(const fs::path& root, std::vector<fs::path>& out) {
    // A list of folders still to visit replaces recursion, so deep trees use no extra call stack
    // and only one folder is open at a time.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            continue;
        }
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // Some file systems do not report a type with the entry, so it is asked for
            // separately, again without following links.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // Everything that is neither folder nor regular file, sockets included, is
                // labelled a link here, because neither branch below takes that type.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            // The ending has 8 characters, so a file called just ".sqlite3" is not taken.
            if (type == DT_DIR) pending.push_back(dir / e->d_name);
            else if (type == DT_REG && name.size() > 8 && name.ends_with(".sqlite3")) out.push_back(dir / e->d_name);
        }
        ::closedir(d);
    }
}

// The saved copies named by the catalogues of one program folder, in the order found.
void collect_saved_copies(const fs::path& folder, std::vector<fs::path>& copies) {
    std::vector<fs::path> files;
    find_catalog_files(folder, files);
    // Directory order is arbitrary; sorting makes the copies come out in the same order each time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto db = open_read_only(file);
        if (!db) continue;
        auto saved = get_catalog_meta(*db, "saved_path");
        // Three cases end here alike: the value could not be read, it is not there, or it is
        // empty. One such catalogue does not stop the search through the others.
        if (!saved || !*saved || (*saved)->empty()) continue;
        fs::path copy(**saved);
        // A relative value would depend on the folder we happen to run in.
        if (!copy.is_absolute() || !plan_entry_exists(copy)) continue;
        if (std::find(copies.begin(), copies.end(), copy) == copies.end()) copies.push_back(copy);
    }
}

// The companions are offered along with the database, so that no leftover journal stays behind
// when it is moved; those that do not exist are dropped by the list.
void add_catalog_with_companions(PathList& targets, const fs::path& file) {
    targets.add(file);
    for (auto suffix : kCompanionSuffixes) targets.add(with_suffix(file, suffix));
}

std::expected<fs::path, std::string> running_program() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    return exe;
}

// The program's own folder may go only when it is a folder of the user's own below $HOME.
bool is_private_install_folder(const fs::path& folder) {
    auto home = platform::home_dir();
    if (!home) return false;
    std::error_code ec;
    const fs::path resolved_home = fs::weakly_canonical(*home, ec);
    // $HOME may itself be reached through a link, so the folder is compared with it as given and
    // as resolved; lying below either is enough. $HOME itself does not count as below.
    const bool below = (folder != *home && uninstall::is_same_or_inside(folder, *home)) ||
                       (!ec && folder != resolved_home && uninstall::is_same_or_inside(folder, resolved_home));
    if (!below) return false;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    // Shared folders are excluded although they lie below $HOME: for a program in ~/.local/bin
    // this gives false, and build_plan then keeps the program file. If resolving the folder
    // failed, only the path as written is compared.
    for (const auto& base : uninstall::base_folders())
        if (folder == base || (!ec && resolved == base)) return false;
    return true;
}

}  // namespace

bool is_app_named_entry(const fs::path& entry) {
    const std::string name = utf8_lossy(entry.filename().native());
    // The identifier also matches with a dot and at least one more character after it. The
    // identifier plus ".x" is accepted, while a bare trailing dot or a "-old" is not.
    return name == kAppIdentifier || name == kBareName ||
           (name.size() > kAppIdentifier.size() + 1 && name.starts_with(kAppIdentifier) &&
            name[kAppIdentifier.size()] == '.');
}

std::vector<fs::path> collect_app_named_paths(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing: the list is then empty,
    // or holds what was found before the error.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (is_app_named_entry(it->path())) out.push_back(it->path());
    return out;
}

bool is_catalog_database(const fs::path& path) {
    struct stat st {};
    // Links and folders are turned away before SQLite opens anything, so a chosen link does not
    // count as a catalogue even if it leads to one.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) return false;
    auto db = open_read_only(path);
    if (!db) return false;
    auto count = db->query_row(
        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('assets','catalog_meta','collections')",
        SqlParams{}, [](const Row& r) { return r.integer(0); });
    // Two of the three tables are enough, so a catalogue that lacks one still counts, while a
    // database with just one table of such a name does not.
    return count && *count >= 2;
}

namespace uninstall {

namespace {
struct LatestPlan {
    PoisonLock<std::optional<Plan>> slot;
};
}  // namespace

PoisonLock<std::optional<Plan>>& plan_slot(JobContext& context) { return context.area_state<LatestPlan>().slot; }

std::expected<Plan, std::string> build_plan(bool catalogs, bool affinity, const std::vector<fs::path>& extra_catalogs,
                                            const fs::path& executable) {
    Plan plan;
    // The fixed notes come first and the Linux note is added later; the helper prints them in this
    // order.
    plan.notes.assign(kFixedNotes.begin(), kFixedNotes.end());
    auto data_base = platform::user_data_dir();
    if (!data_base) return std::unexpected(data_base.error());
    auto cache_base = platform::user_cache_dir();
    if (!cache_base) return std::unexpected(cache_base.error());

    std::vector<fs::path> folders{*data_base / kAppIdentifier, *cache_base / kAppIdentifier};
    for (const auto& base : {*data_base, *cache_base})
        for (auto& p : collect_app_named_paths(base)) folders.push_back(std::move(p));
    // The exact names are found a second time by the search of the base folders, and sorting
    // brings equal paths together so that unique can remove them.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

    PathList targets, retained;
    for (const auto& folder : folders) {
        if (!plan_entry_exists(folder)) continue;
        // A linked program folder is only listed as kept. Its contents may lie anywhere, so they
        // are neither searched nor moved.
        if (is_link(folder)) {
            retained.add(folder);
            continue;
        }
        std::vector<fs::path> copies;
        collect_saved_copies(folder, copies);
        for (const auto& copy : copies) {
            // A copy goes only when catalogues were asked for and the file still proves to be one.
            // The path comes from a database value, so another file may stand there by now, and
            // that is kept.
            if (catalogs && is_catalog_database(copy)) add_catalog_with_companions(targets, copy);
            else retained.add(copy);
        }
        // The web view's own folders hold no user data and always go.
        if (catalogs || folder.filename() == kBareName) {
            targets.add(folder);
        } else {
            // Without the catalogues only the named items go, and the folder is listed as kept
            // with the rest of its contents.
            for (auto item : kProgramFolderItems) targets.add(folder / item);
            retained.add(folder);
        }
    }
    if (catalogs) {
        for (const auto& extra : extra_catalogs) {
            // A file picked by hand fails the whole plan when it is no longer a catalogue, unlike
            // a saved copy, which is merely kept. The user thus learns of it before anything is
            // carried out.
            if (!is_catalog_database(extra)) return std::unexpected(std::string(kInvalidCatalog) + extra.string());
            add_catalog_with_companions(targets, extra);
        }
    }

    const fs::path folder = executable.parent_path();
    // A bare file name has an empty parent and the root is its own parent; neither gives an
    // install folder.
    if (folder.empty() || folder == executable) return std::unexpected(std::string(kNoInstallFolder));
    if (is_private_install_folder(folder)) {
        targets.add(executable);
        for (auto page : kResourcePages) targets.add(folder / "resources" / page);
        // The folders are not targets, since moving them whole would take along files that are not
        // the program's. They stand inner first, because the helper goes through them in this
        // order.
        plan.empty_directories = {folder / "resources", folder};
    } else {
        retained.add(executable);
    }

    auto desktop = platform::desktop_dir();
    for (auto entry : kDesktopEntries) {
        targets.add(*data_base / "applications" / entry);
        if (desktop) targets.add(*desktop / entry);
    }
    plan.notes.emplace_back(kLinuxNote);
    // The same path joins one list or the other depending on the option, and neither when the
    // folder does not exist.
    if (desktop) (affinity ? targets : retained).add(*desktop / "Lumarko-Affinity");

    // Each list is reduced by itself, so a kept folder and single targets inside it can stand side
    // by side. A catalogue copy inside a target folder disappears from the targets, as the folder
    // takes it along.
    plan.targets = targets.final_form();
    plan.retained = retained.final_form();
    plan.token = new_uuid_v4();
    plan.executable = executable;
    return plan;
}

}  // namespace uninstall

std::expected<Plan, std::string> uninstall_plan(JobContext& context, bool catalogs, bool affinity,
                                                const std::vector<fs::path>& extra_catalogs) {
    auto exe = running_program();
    if (!exe) return std::unexpected(exe.error());
    auto plan = uninstall::build_plan(catalogs, affinity, extra_catalogs, *exe);
    if (!plan) return plan;
    // A plan that cannot be written could never be carried out; keep the older one then.
    if (auto text = to_compact_json(*plan); !text) return std::unexpected(text.error());
    // The slot gets a copy, because the same plan, token included, also goes back to the caller.
    // From here on the token of the previous preview no longer matches.
    auto stored = uninstall::plan_slot(context).with([&](std::optional<Plan>& slot) { slot = *plan; });
    if (!stored) return std::unexpected(std::string(poisoned_lock_text));
    return plan;
}

std::expected<std::vector<fs::path>, std::string> uninstall_select_catalogs(Shell& shell) {
    DialogRequest request;
    request.kind = DialogKind::open_files;
    request.title = "Weitere Katalogdatenbanken zur Deinstallation auswählen";
    request.filters = {{"SQLite-Katalog", {"sqlite3", "sqlite", "db"}}};
    auto chosen = shell.dialog(request);
    std::vector<fs::path> out;
    // No choice gives an empty list and not an error, so the caller can go on without extra
    // catalogues.
    if (!chosen) return out;
    for (const auto& p : *chosen) {
        // The dialog filter goes by the file ending only, so the content is checked here. One
        // unsuitable file rejects the whole selection and is named in the message.
        if (!is_catalog_database(p)) return std::unexpected(std::string(kNotACatalog) + p);
        out.emplace_back(p);
    }
    return out;
}

}  // namespace lumarko
