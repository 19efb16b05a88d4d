// The start-up settling of the file journal: each batch a killed process left is reversed or
// finished from what lies on disk, so that every row names the place where its file is, and the
// temporary files of the program's own forms in the folders the batch names are removed.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "file_ops/file_ops.h"
#include "base/uuid.h"
#include "file_ops/internal.h"
#include "platform/document_file.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace file_ops_detail;

namespace {

using Step = std::expected<void, std::string>;

bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `prefix` and then `n` letters or digits, and `tail` (which may be any text after a dot when
// `any_extension`).
bool random_name(std::string_view name, std::string_view prefix, std::size_t n, bool any_extension) {
    if (!name.starts_with(prefix) || name.size() < prefix.size() + n) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + n; ++i)
        if (!is_alnum(name[i])) return false;
    std::string_view rest = name.substr(prefix.size() + n);
    if (!any_extension) return rest.empty();
    return rest.size() > 1 && rest.front() == '.' && rest.find('/') == std::string_view::npos;
}

bool matches_form(std::string_view name, std::string_view form) {
    if (form == kPartFileForm) return platform::is_document_temp_name(name);
    if (form == kMoveTempForm) return random_name(name, ".tmp", 6, false);
    if (form == kAudioCutTempForm) return random_name(name, ".audio-schnitt-", 6, true);
    if (form == kVideoCutTempForm) return random_name(name, ".video-schnitt-", 6, true);
    if (form == kM4aTempForm) return name.ends_with(".m4a") && random_name(name, ".m4a-", 6, true) && name.size() == 15;
    if (form == kMp4TempForm)
        return name.starts_with(".mp4-") && name.ends_with(".mp4") && name.size() == 45 && is_uuid_text(name.substr(5, 36));
    return false;
}

// Removes the regular files of the form in the folder. The random forms are also names a user
// could give, so of those only files made since `since` (their inode change time) go.
void sweep(const std::string& folder, std::string_view form, std::int64_t since) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!matches_form(name, form)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (form != kPartFileForm && st.st_ctim.tv_sec < since) continue;
        ::unlink(it->path().c_str());
    }
}

bool same_content(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (sa.st_size != sb.st_size) return false;
    platform::Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0) return false;
        if (na == 0) return true;
        for (ssize_t got = 0; got < na;) {
            ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na - got));
            if (nb <= 0) return false;
            got += nb;
        }
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
    }
}

SqlResult<std::optional<std::string>> asset_path(SqlConnection& db, std::int64_t id) {
    return absent_when_missing(db.query_row("SELECT path FROM assets WHERE id=?1", sql_params(id),
                                            [](const Row& r) { return r.text(0); }));
}

// A move whose rows were not committed goes back: the file returns to the place its row names.
Step settle_file_move(SqlConnection& db, const JournalEntry& e) {
    const std::string& from = e.step.from;
    const std::string& to = e.step.to;
    if (e.step.asset_id) {
        auto row = asset_path(db, *e.step.asset_id);
        if (!row) return std::unexpected(sql_error_text(row.error()));
        if (!*row || **row != from) return {};
    } else {
        auto known = db.query_int("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(PathKey(to).text()));
        if (!known) return std::unexpected(sql_error_text(known.error()));
        if (*known) return {};
    }
    if (!exists_no_follow(to)) return {};
    if (!exists_no_follow(from)) return move_file_without_replace(to, from);
    // At both places: the copy was complete, the source not yet removed.
    if (same_content(from, to) && ::unlink(to.c_str()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

Step settle_folder_move(SqlConnection& db, const JournalEntry& e) {
    const std::string& from = e.step.from;
    const std::string& to = e.step.to;
    auto rewritten = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM roots WHERE " + sql_path_in_folder("path", 1) + ") OR EXISTS(SELECT 1 FROM assets "
        "WHERE path > ?1 || '/' AND path < ?1 || '0') OR EXISTS(SELECT 1 FROM catalog_folders WHERE " +
            sql_path_in_folder("path", 1) + ")",
        sql_params(to));
    if (!rewritten) return std::unexpected(sql_error_text(rewritten.error()));
    if (*rewritten || !is_directory(to) || exists_no_follow(from)) return {};
    return rename_path(to, from);
}

// The file a replacing move set aside: back to its place unless the move was committed, when
// it goes for good with its folder.
Step settle_replace_backup(const JournalEntry& e) {
    const std::string& place = e.step.from;
    const std::string& folder = e.step.to;
    auto name = path_final_name(folder);
    if (!name || !random_name(*name, ".lumarko-ersetzen-", 6, false) || !is_directory(folder)) return {};
    std::error_code ec;
    if (e.state == kJournalCommitted) {
        fs::remove_all(folder, ec);
        return {};
    }
    const std::string original = folder + "/original";
    if (exists_no_follow(original)) {
        if (exists_no_follow(place))
            return std::unexpected(fmt::format("Sicherheitskopie bleibt erhalten: {}", folder));
        if (auto back = rename_path(original, place); !back) return back;
    }
    ::rmdir(folder.c_str());
    return {};
}

// A turn in place: the new version goes over the original once its row was committed, else it
// goes away and the original stays as it was.
Step settle_in_place(SqlConnection& db, const CatalogPaths& paths, const JournalEntry& e) {
    const std::string& original = e.step.from;
    const std::string& version = e.step.to;
    auto name = path_final_name(version);
    if (!name || !name->starts_with(".lumarko-")) return {};
    if (e.state != kJournalCommitted) {
        if (exists_no_follow(version) && ::unlink(version.c_str()) != 0)
            return std::unexpected(platform::os_error_text(errno));
        return {};
    }
    if (exists_no_follow(version) && ::rename(version.c_str(), original.c_str()) != 0)
        return std::unexpected(platform::os_error_text(errno));
    if (!e.step.asset_id) return {};
    // The thumbnail was still the old picture's.
    auto thumb = query_asset_thumb_path(db, *e.step.asset_id);
    if (!thumb) return {};
    std::optional<fs::path> old;
    if (*thumb) old = fs::path(**thumb);
    (void)regenerate_asset_thumbnail(db, paths, *e.step.asset_id, original, old);
    return {};
}

// An output that did not reach the catalogue is removed, whole or not.
Step settle_output(SqlConnection& db, const JournalEntry& e) {
    auto known = db.query_int("SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", sql_params(PathKey(e.step.to).text()));
    if (!known) return std::unexpected(sql_error_text(known.error()));
    if (*known || !exists_no_follow(e.step.to)) return {};
    if (::unlink(e.step.to.c_str()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

}  // namespace

std::vector<std::string> settle_file_journal(SqlConnection& db, const CatalogPaths& paths) {
    auto entries = read_journal(db);
    if (!entries) return {sql_error_text(entries.error())};
    struct Batch {
        std::string id;
        std::vector<JournalEntry> steps;
        bool live = false;
    };
    std::vector<Batch> batches;
    for (JournalEntry& e : *entries) {
        if (batches.empty() || batches.back().id != e.batch) batches.push_back({e.batch, {}, false});
        batches.back().steps.push_back(std::move(e));
    }

    // Only what a process left that has ended is settled: a running one (a second start on the
    // same catalogue) is still at work on its files. Batches that name no owner (older versions)
    // are taken for a running process's while any other process of the program is seen.
    std::optional<bool> others_running;
    // The temporary files a running batch may be writing: a sweep of the same form in the same
    // folder waits for a later start.
    std::set<std::pair<std::string, std::string>> busy;
    for (Batch& b : batches) {
        const auto owner = journal_batch_owner(b.id);
        const auto state = owner ? platform::run_lock_owner(*owner) : platform::RunOwner::unknown;
        if (state != platform::RunOwner::unknown) {
            b.live = state == platform::RunOwner::alive;
        } else {
            if (!others_running) others_running = platform::other_run_lock_held();
            b.live = *others_running;
        }
        if (!b.live) continue;
        for (const JournalEntry& e : b.steps) {
            if (e.step.kind == JournalKind::leftovers) busy.insert({e.step.from, e.step.to});
            if (e.step.kind == JournalKind::file_move) {
                busy.insert({folder_of(e.step.from), std::string(kMoveTempForm)});
                busy.insert({folder_of(e.step.to), std::string(kMoveTempForm)});
            }
        }
    }

    std::vector<std::string> problems;
    platform::TrashIndex trash;
    for (const Batch& b : batches) {
        if (b.live) continue;
        const auto& steps = b.steps;
        bool settled = true;
        auto note = [&](const Step& r) {
            if (r) return;
            settled = false;
            problems.push_back(r.error());
        };
        auto sweep_unless_busy = [&](const std::string& folder, std::string_view form, std::int64_t since) {
            if (busy.contains({folder, std::string(form)})) settled = false;
            else sweep(folder, form, since);
        };
        // The moves newest first, each back to where its row says; then what they set aside.
        std::set<std::pair<std::string, std::int64_t>> move_folders;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (!it->known) settled = false;
            else if (it->step.kind == JournalKind::file_move) {
                note(settle_file_move(db, *it));
                move_folders.insert({folder_of(it->step.from), it->created_at});
                move_folders.insert({folder_of(it->step.to), it->created_at});
            } else if (it->step.kind == JournalKind::folder_move) {
                note(settle_folder_move(db, *it));
            }
        }
        for (const JournalEntry& e : steps) {
            if (!e.known) continue;
            switch (e.step.kind) {
            case JournalKind::replace_backup: note(settle_replace_backup(e)); break;
            case JournalKind::trash:
            case JournalKind::restore: note(settle_trash_entry(db, paths, trash, e)); break;
            case JournalKind::in_place: note(settle_in_place(db, paths, e)); break;
            case JournalKind::output: note(settle_output(db, e)); break;
            case JournalKind::leftovers: sweep_unless_busy(e.step.from, e.step.to, e.created_at - 1); break;
            case JournalKind::file_move:
            case JournalKind::folder_move: break;
            }
        }
        // A copy across file systems that the crash cut short.
        for (const auto& [folder, since] : move_folders) sweep_unless_busy(folder, kMoveTempForm, since - 1);
        if (settled)
            if (auto r = clear_journal_batch(db, b.id); !r) problems.push_back(sql_error_text(r.error()));
    }
    return problems;
}

}  // namespace lumarko
