// The freedesktop trash: which trash a file goes to, its ".trashinfo", and the renames in and out.
#include "platform/trash.h"
#include "base/failure_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>
#include <optional>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crash_point.h"
#include "base/path_key.h"
#include "platform/paths.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return system_cause_text(err); }

std::string failed(int err) { return "Datei konnte nicht in den Papierkorb gelegt werden (" + system_text(err) + ")"; }

std::optional<fs::path> home_trash() {
    auto data = user_data_dir();
    if (!data) return std::nullopt;
    return *data / "Trash";
}

// The device of a path, or of its nearest existing ancestor.
std::optional<dev_t> device_of(fs::path p) {
    struct stat st{};
    while (true) {
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
}

// The mount point holding `folder`: the highest ancestor on the same device.
fs::path top_dir(const fs::path& folder, dev_t dev) {
    fs::path top = folder;
    while (top.has_parent_path() && top.parent_path() != top) {
        struct stat st{};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
        top = top.parent_path();
    }
    return top;
}

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A real folder of this user, never a link; with `private_only` also writable by nobody else.
bool is_own_folder(const struct stat& st, bool private_only) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (!private_only || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// A trash folder that is a real folder of this user, made 0700 when missing; never a link. A
// trash at the top of a device is one other users could have made: it must be writable by
// nobody else.
std::expected<void, std::string> own_folder(const fs::path& p, bool private_only = false) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failed(errno));
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(failed(errno));
    if (!is_own_folder(st, private_only)) return std::unexpected(failed(EPERM));
    return {};
}

// "$topdir/.Trash" is shared only as a real sticky folder, never through a link.
bool shared_trash_usable(const fs::path& top) {
    struct stat shared{};
    return ::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX);
}

// Whether an existing folder is a trash of this user: "$topdir/.Trash-$uid" or
// "$topdir/.Trash/$uid" below a usable ".Trash" (`shared`), or the home trash; its "files" and
// "info" real folders where they exist.
bool valid_trash(const fs::path& root, bool topdir, bool shared) {
    struct stat st{};
    if (::lstat(root.c_str(), &st) != 0 || !is_own_folder(st, topdir)) return false;
    if (shared && !shared_trash_usable(root.parent_path().parent_path())) return false;
    for (const char* sub : {"files", "info"}) {
        struct stat inner{};
        if (::lstat((root / sub).c_str(), &inner) == 0 ? !S_ISDIR(inner.st_mode) : errno != ENOENT) return false;
    }
    return true;
}

struct TrashPlace {
    fs::path root;      // holds files/ and info/
    fs::path base;      // Path= is relative to it; empty for absolute paths
};

std::expected<TrashPlace, std::string> trash_for(const fs::path& file) {
    const fs::path folder = file.parent_path();
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(failed(errno));
    auto home = home_trash();
    if (home && device_of(*home) == st.st_dev) {
        std::error_code ec;
        fs::create_directories(home->parent_path(), ec);
        if (auto r = own_folder(*home); !r) return std::unexpected(r.error());
        return TrashPlace{*home, {}};
    }
    const fs::path top = top_dir(folder, st.st_dev);
    const std::string uid = std::to_string(::getuid());
    if (shared_trash_usable(top) && own_folder(top / ".Trash" / uid, true)) return TrashPlace{top / ".Trash" / uid, top};
    if (auto r = own_folder(top / (".Trash-" + uid), true); !r) return std::unexpected(r.error());
    return TrashPlace{top / (".Trash-" + uid), top};
}

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

std::string candidate_name(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

bool trash_write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

namespace {

// `from_dir` and `from_name` are what the rename moves; `absolute` is where that lies, for the note.
std::expected<fs::path, std::string> move_to_trash_from(int from_dir, const char* from_name, const fs::path& absolute) {
    auto place = trash_for(absolute);
    if (!place) return std::unexpected(place.error());
    for (const char* sub : {"files", "info"})
        if (auto r = own_folder(place->root / sub); !r) return std::unexpected(r.error());

    const std::string recorded = place->base.empty() ? absolute.string() : absolute.lexically_relative(place->base).string();
    const std::string info = "[Trash Info]\nPath=" + percent_encoded(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
    const std::string name = absolute.filename().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = candidate_name(name, n);
        const fs::path info_path = place->root / "info" / (candidate + ".trashinfo");
        int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(failed(errno));
        }
        // Not synced, like other trash writers: a crash can cost the restore note, never the file.
        const bool written = trash_write_all(fd, info);
        const int write_err = errno;
        ::close(fd);
        if (!written) {
            ::unlink(info_path.c_str());
            return std::unexpected(failed(write_err));
        }
        crash_point("trash.noted");
        const fs::path target = place->root / "files" / candidate;
        if (::renameat2(from_dir, from_name, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        const int err = errno;
        ::unlink(info_path.c_str());
        if (err != EEXIST) return std::unexpected(failed(err));
    }
    return std::unexpected(failed(EEXIST));
}

}  // namespace

std::expected<fs::path, std::string> move_to_trash(const fs::path& file) {
    const fs::path absolute = file.is_absolute() ? file : fs::absolute(file);
    return move_to_trash_from(AT_FDCWD, absolute.c_str(), absolute);
}

std::expected<fs::path, std::string> move_to_trash(const PlaceBeneath& source, const fs::path& file) {
    return move_to_trash_from(source.folder.get(), source.name.c_str(), file);
}

std::expected<void, std::string> move_out_of_trash(const fs::path& trashed, const fs::path& original) {
    if (::renameat2(AT_FDCWD, trashed.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(system_text(errno));
    return {};
}

std::expected<void, std::string> restore_from_trash(const fs::path& trashed, const fs::path& original) {
    if (auto moved = move_out_of_trash(trashed, original); !moved) return moved;
    // Without this the trash would list a ghost entry.
    (void)remove_trash_info(trashed);
    return {};
}

bool remove_trash_info(const fs::path& trashed) {
    if (trashed.parent_path().filename() != "files") return true;
    const fs::path info = trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
    return ::unlink(info.c_str()) == 0 || errno == ENOENT;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A note as the trash holds it: a small regular file. Anything else of a note's name (a pipe, a
// link, a huge file) is not read.
std::optional<std::string> read_small_note(const fs::path& path) {
    constexpr off_t kMaxNote = 64 * 1024;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxNote) {
        std::string buffer(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        buffer.resize(got);
        text = std::move(buffer);
    }
    ::close(fd);
    return text;
}

// The trashes a file of this folder's device may have gone to, as move_to_trash chooses them;
// nothing is created.
std::vector<TrashPlace> trashes_for(const fs::path& folder) {
    std::vector<TrashPlace> out;
    auto dev = device_of(folder);
    if (!dev) return out;
    if (auto home = home_trash(); home && device_of(*home) == *dev && valid_trash(*home, false, false))
        out.push_back({*home, {}});
    const fs::path top = top_dir(folder, *dev);
    const std::string uid = std::to_string(::getuid());
    if (valid_trash(top / ".Trash" / uid, true, true)) out.push_back({top / ".Trash" / uid, top});
    if (valid_trash(top / (".Trash-" + uid), true, false)) out.push_back({top / (".Trash-" + uid), top});
    return out;
}

// Whether `trashed` is a name move_to_trash gives a file of the name `name`: the name itself, or
// with a number before its extension.
bool trash_name_of(std::string_view trashed, std::string_view name) {
    if (trashed == name) return true;
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    if (trashed.size() <= stem.size() + 1 + extension.size() || !trashed.starts_with(stem) ||
        trashed[stem.size()] != '.' || !trashed.ends_with(extension))
        return false;
    const std::string_view number = trashed.substr(stem.size() + 1, trashed.size() - stem.size() - 1 - extension.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const std::vector<TrashIndex::Entry>& TrashIndex::entries_of(const fs::path& trash, const fs::path& base) {
    auto [it, fresh] = read_.try_emplace(trash);
    if (!fresh) return it->second;
    std::error_code ec;
    for (fs::directory_iterator d(trash / "info", ec), end; !ec && d != end; d.increment(ec)) {
        const std::string name = d->path().filename().string();
        constexpr std::string_view kSuffix = ".trashinfo";
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        auto text = read_small_note(d->path());
        if (!text) continue;
        std::istringstream in(*text);
        Entry e;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Path=")) e.original = percent_decoded(std::string_view(line).substr(5));
            else if (line.starts_with("DeletionDate=")) e.deleted_at = line.substr(13);
        }
        // A note cut off before its text (a crash) keeps its name alone.
        if (!e.original.empty() && !base.empty() && e.original.front() != '/') e.original = (base / e.original).string();
        e.info = d->path();
        e.file = trash / "files" / name.substr(0, name.size() - kSuffix.size());
        struct stat st {};
        e.file_present = ::lstat(e.file.c_str(), &st) == 0;
        it->second.push_back(std::move(e));
    }
    std::sort(it->second.begin(), it->second.end(),
              [](const Entry& a, const Entry& b) { return a.deleted_at > b.deleted_at; });
    return it->second;
}

TrashedCopies TrashIndex::find(const fs::path& original) {
    const fs::path absolute = original.is_absolute() ? original : fs::absolute(original);
    TrashedCopies out;
    const std::string name = absolute.filename().string();
    for (const TrashPlace& place : trashes_for(absolute.parent_path())) {
        for (const Entry& e : entries_of(place.root, place.base)) {
            if (e.original.empty()) {
                if (!e.file_present && trash_name_of(e.file.filename().string(), name)) out.orphan_infos.push_back(e.info);
                continue;
            }
            if (e.original != absolute.string()) continue;
            if (e.file_present) out.files.push_back(e.file);
            else out.orphan_infos.push_back(e.info);
        }
    }
    return out;
}

namespace {

// Where a path lies in a trash's "files" folder: the trash, the folder its notes' relative
// paths start from (empty for the home trash) and the names below "files".
struct TrashSpot {
    fs::path root;
    fs::path base;
    bool topdir = false, shared = false;
    std::vector<std::string> below;
};

// Read as its key, so "." and ".." never lead out of "files".
std::optional<TrashSpot> trash_spot(std::string_view path) {
    const PathKey key(path);
    if (!key.is_absolute()) return std::nullopt;
    std::vector<std::string> parts;
    const std::string& text = key.text();
    for (std::size_t start = 1; start < text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    auto spot_at = [&](std::size_t files_at, TrashSpot spot) -> std::optional<TrashSpot> {
        spot.below.assign(parts.begin() + static_cast<std::ptrdiff_t>(files_at) + 1, parts.end());
        if (spot.below.empty()) return std::nullopt;
        return spot;
    };
    auto joined = [&](std::size_t count) {
        fs::path p = "/";
        for (std::size_t i = 0; i < count; ++i) p /= parts[i];
        return p;
    };
    if (auto home = home_trash()) {
        const PathKey files = PathKey::of(*home / "files");
        if (key != files && key.is_within(files)) {
            TrashSpot spot{*home, {}, false, false, {}};
            const std::size_t depth = std::count(files.text().begin(), files.text().end(), '/');
            if (depth > parts.size()) return std::nullopt;
            return spot_at(depth - 1, std::move(spot));
        }
    }
    const std::string uid = std::to_string(::getuid());
    // Component by component: ".Trash-$uid/files/…" or ".Trash/$uid/files/…".
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i] != "files") continue;
        if (parts[i - 1] == ".Trash-" + uid) return spot_at(i, {joined(i), joined(i - 1), true, false, {}});
        if (i >= 2 && parts[i - 2] == ".Trash" && parts[i - 1] == uid)
            return spot_at(i, {joined(i), joined(i - 2), true, true, {}});
    }
    return std::nullopt;
}

// The spot of a path in a trash that is this user's own, with every name below "files" a real
// folder or the file itself, none a link; a name that is missing ends the check. A trash that is
// not there at all (a drive taken away, a trash never made) holds nothing to misuse: judged by
// the path alone.
std::optional<TrashSpot> checked_trash_spot(std::string_view path) {
    auto spot = trash_spot(path);
    if (!spot) return std::nullopt;
    struct stat root{};
    if (::lstat(spot->root.c_str(), &root) != 0 && (errno == ENOENT || errno == ENOTDIR)) return spot;
    if (!valid_trash(spot->root, spot->topdir, spot->shared)) return std::nullopt;
    struct stat files{};
    if (::lstat((spot->root / "files").c_str(), &files) != 0 || !S_ISDIR(files.st_mode)) return std::nullopt;
    fs::path at = spot->root / "files";
    for (std::size_t i = 0; i < spot->below.size(); ++i) {
        at /= spot->below[i];
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode) || (i + 1 < spot->below.size() && !S_ISDIR(st.st_mode))) return std::nullopt;
    }
    return spot;
}

}  // namespace

bool lies_in_trash_files(std::string_view path) { return checked_trash_spot(path).has_value(); }

std::optional<std::string> noted_original_of(std::string_view trashed) {
    auto spot = checked_trash_spot(trashed);
    if (!spot || spot->below.size() != 1 || !valid_trash(spot->root, spot->topdir, spot->shared)) return std::nullopt;
    struct stat info{};
    if (::lstat((spot->root / "info").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    auto text = read_small_note(spot->root / "info" / (spot->below.front() + ".trashinfo"));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    bool in_group = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) in_group = line == "[Trash Info]";
        else if (in_group && line.starts_with("Path=")) {
            std::string original = percent_decoded(std::string_view(line).substr(5));
            if (original.empty()) return std::nullopt;
            if (original.front() != '/') {
                if (spot->base.empty()) return std::nullopt;
                original = (spot->base / original).string();
            }
            return original;
        }
    }
    return std::nullopt;
}

}  // namespace lumarko::platform
