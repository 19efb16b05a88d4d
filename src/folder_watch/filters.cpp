// Which paths a watch cares about, the scans of a watched folder, new pending files and the
// admission test against excluded folders and removed catalogue rows.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "editor_data/editor_data.h"
#include "folder_watch/folder_watch.h"
#include "folder_watch/internal.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

namespace {

// The extension is checked for valid UTF-8 before it is looked up, since file names can hold any
// bytes.
bool has_media_extension(std::string_view path) {
    auto ext = path_extension(path);
    return ext && is_valid_utf8(*ext) && is_supported_media_extension(*ext);
}

// Steps of the filter that look at names only: no component below the folder hidden, a media
// extension.
bool relevant_name(std::string_view rest, std::string_view path) {
    // Walks the parts between slashes: "2024/.tmp/a.jpg" passes "2024" and is refused at ".tmp".
    // The file name itself is the last part, so hidden files are refused too. The watched folder
    // is not part of the text, so it may lie below a hidden one.
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start).starts_with('.')) return false;
        start = end + 1;
    }
    return has_media_extension(path);
}

// Looks at the entry itself and not at its target. A path that cannot be read counts as no link.
bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

namespace folder_watch_detail {

// Gives the rest of the path without a leading slash, empty for the folder itself and nothing for
// a path outside. The slash after the folder is required, so "/photos2/a.jpg" is not below
// "/photos". The result points into the given path and must not outlive it.
std::optional<std::string_view> part_below(std::string_view path, std::string_view folder) {
    if (path == folder) return std::string_view();
    // The root already ends in its slash, so the general test, which expects one after the
    // folder's name, would miss everything below it.
    if (folder == "/") {
        if (!path.starts_with('/')) return std::nullopt;
        return path.substr(1);
    }
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
        return path.substr(folder.size() + 1);
    return std::nullopt;
}

// "/a/b.jpg" gives "/a" and "/b.jpg" gives "/". "/" itself and a name without a slash give an
// empty text, which callers use as the sign that there is no parent.
std::string parent_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.size() > 1 ? "/" : "";
    return std::string(path.substr(0, slash));
}

// Follows links, so a link to a folder counts as a folder, unlike in the scans below.
bool is_existing_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tells whether the entry can be looked up, not whether its content may be opened for reading.
bool metadata_readable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace folder_watch_detail

using namespace folder_watch_detail;

// Size and modification time together stand for the content. No value means that the file could
// not be observed, which callers must not take for "unchanged".
std::optional<FileSignature> read_file_signature(const std::string& path) {
    auto seen = observe_pending_file(path);
    if (!seen) return std::nullopt;
    return FileSignature{seen->size, static_cast<std::int64_t>(seen->modified.count())};
}

// A file that cannot be observed yet still gets an entry, without a signature. Both times start at
// now, so the wait for the file to settle begins with this call.
PendingFile new_pending_file(const std::string& path, std::chrono::steady_clock::time_point now) {
    PendingFile entry;
    if (auto seen = observe_pending_file(path)) {
        entry.signature_present = true;
        entry.size = seen->size;
        entry.modified = seen->modified;
    }
    entry.stable_since = entry.last_event = now;
    return entry;
}

// Compares the parent as text, so the folder must be given without a trailing slash: "/p/a.jpg"
// fits "/p" but not "/p/".
bool is_direct_child_media(std::string_view path, std::string_view folder) {
    std::string parent = parent_of(path);
    if (parent.empty() || parent != folder) return false;
    auto name = path_final_name(path);
    if (!name || name->starts_with('.')) return false;
    return has_media_extension(path);
}

bool is_relevant_watch_path(std::string_view path, std::string_view folder, bool recursive) {
    if (!recursive) return is_direct_child_media(path, folder);
    auto rest = part_below(path, folder);
    if (!rest || rest->empty()) return false;
    // The names are tested first because that needs no disk access; only paths that pass cost an
    // lstat for each folder above them.
    if (!relevant_name(*rest, path)) return false;
    // A file reached through a linked folder belongs to another tree.
    for (std::string dir = parent_of(path); !dir.empty() && dir != folder; dir = parent_of(dir)) {
        if (is_link(dir)) return false;
        if (dir == "/") break;
    }
    return true;
}

// Walks the tree with a list of open folders instead of recursion; the order of the result is not
// sorted. A folder that cannot be opened ends the whole scan with an error, except a subfolder
// that has vanished, so a result is never silently short because of missing rights.
std::expected<std::vector<std::string>, std::string> scan_watched_folder(const std::string& folder, bool recursive) {
    std::vector<std::string> found;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string dir_path = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(dir_path.c_str());
        if (!dir) {
            // Saved at once, since later calls may overwrite errno.
            int err = errno;
            // A subfolder removed while the walk ran is no error of the walk.
            if (err == ENOENT && dir_path != folder) continue;
            return std::unexpected(fmt::format("{}: {}", utf8_lossy(dir_path), platform::os_error_text(err)));
        }
        while (const dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || name.starts_with('.')) continue;
            std::string path = dir_path == "/" ? "/" + std::string(name) : dir_path + "/" + std::string(name);
            unsigned char type = e->d_type;
            // Some file systems do not report the type with the name; it is then asked for without
            // following a link. An entry that vanished in between is skipped.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) continue;
            if (type == DT_DIR) {
                // Hidden folders were already skipped by name, so nothing below them is ever
                // visited.
                if (recursive) pending.push_back(std::move(path));
                continue;
            }
            // The walk follows no link, so only the names remain to be checked.
            auto rest = part_below(path, folder);
            if (rest && relevant_name(*rest, path) && (recursive || is_direct_child_media(path, folder)))
                found.push_back(std::move(path));
        }
        ::closedir(dir);
    }
    return found;
}

// Adds files that no event has announced. If the folder cannot be read, the pending map stays as
// it was; entries are never removed here.
void rescan_watched_folder(const std::string& folder, bool recursive, PendingMap& pending,
                           std::chrono::steady_clock::time_point now) {
    std::vector<std::string> paths;
    if (recursive) {
        auto scanned = scan_watched_folder(folder, true);
        if (!scanned) return;
        paths = std::move(*scanned);
    } else {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
            if (is_direct_child_media(path, folder)) paths.push_back(std::move(path));
        }
        ::closedir(dir);
    }
    // A file already pending keeps its entry, because a fresh one would start its waiting time
    // anew with every rescan.
    for (std::string& p : paths)
        if (!pending.contains(p)) {
            // Built before the path is moved into the map, as it still needs the text.
            PendingFile entry = new_pending_file(p, now);
            pending.emplace(std::move(p), entry);
        }
}

std::unordered_set<std::string> collect_watch_path_set(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// True lets the file in, false leaves it out without an error. The excluded folders are read from
// the database on every call, so a newly excluded folder takes effect with the next file.
std::expected<bool, std::string> check_watch_exclusions(SqlConnection& db, const std::string& path,
                                                        const std::unordered_set<std::string>& known) {
    auto excluded = db.query_rows("SELECT path FROM excluded_folders", {},
                                  [](const Row& r) -> SqlResult<std::string> { return r.text(0); });
    if (!excluded) return std::unexpected(sql_error_text(excluded.error()));
    if (path_is_within_any(path, *excluded)) return false;
    // A path outside the known set is new and is let in. A known one is let in only while its row
    // exists; otherwise a file whose row was removed from the catalogue would come back with its
    // next change.
    if (!known.contains(path)) return true;
    auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)",
                                sql_params(PathKey(path).text()));
    if (!present) return std::unexpected(sql_error_text(present.error()));
    return *present != 0;
}

}  // namespace lumarko
