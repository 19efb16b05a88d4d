// The Affinity job store: job files in "catalog-caches/affinity-jobs", their job-order copies in
// the working folders, the file hash, path literals for scripts and the sweep of closed jobs.
#include <algorithm>
#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "affinity/affinity.h"
#include "affinity/internal.h"
#include "affinity/mcp.h"
#include "base/json/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "platform/user_document.h"

namespace lumarko {

namespace fs = std::filesystem;
using affinity::document_inside;
using affinity::same_document_path;

namespace {

// This name is also on the list in known_working_file, so the copy that save_affinity_job leaves
// in the folder does not cause the job to be retained.
constexpr std::string_view kJobOrderFile = "lumarko-auftrag.json";
constexpr std::string_view kJobOrderTemp = "lumarko-auftrag.tmp";
constexpr std::size_t kHashPiece = 65536;

std::string job_store_errno_text() { return platform::os_error_text(errno); }
std::string ec_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Writes the text to `temp` and renames it over `target`.
std::expected<void, std::string> write_replacing(const fs::path& temp, const fs::path& target, std::string_view text) {
    // Callers give a temp name in the target's own folder, so the rename stays on one file system
    // and readers see either the old file or the whole new one. O_TRUNC clears what an interrupted
    // run left; a failure before the rename leaves the target untouched.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(job_store_errno_text());
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`; an interrupted
        // call is repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is taken before close, which may overwrite errno.
            std::string e = job_store_errno_text();
            ::close(fd);
            return std::unexpected(e);
        }
        done += static_cast<std::size_t>(n);
    }
    // A close can still report a failed write, so it is checked before the old file is replaced.
    if (::close(fd) != 0) return std::unexpected(job_store_errno_text());
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(job_store_errno_text());
    return {};
}

// Accepts 32 bare hex digits or the 36-character hyphenated form, either of them after
// "urn:uuid:"; braces are allowed only around the hyphenated form, which makes 38 characters.
bool is_uuid_text(std::string_view s) {
    auto hex = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return hex_value(c) >= 0; });
    };
    if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
    else if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() == 32) return hex(s);
    if (s.size() != 36) return false;
    // The groups are 8-4-4-4-12 digits, which puts the hyphens at 8, 13, 18 and 23.
    for (std::size_t i : {8u, 13u, 18u, 23u})
        if (s[i] != '-') return false;
    return hex(s.substr(0, 8)) && hex(s.substr(9, 4)) && hex(s.substr(14, 4)) && hex(s.substr(19, 4)) &&
           hex(s.substr(24, 12));
}

bool known_working_file(const AffinityJob& job, const fs::path& entry) {
    if (same_document_path(entry.string(), job.input.string()) || same_document_path(entry.string(), job.work.string()))
        return true;
    const std::string name = utf8_lossy(entry.filename().string());
    if (name == ".DS_Store" || name == kJobOrderFile) return true;
    if (name == utf8_lossy(job.work.filename().string()) + "~lock~") return true;
    // "Export-" has 7 characters and ".jpg" 4, so a 47-character name leaves 36 for the id. The
    // two parts cannot overlap, so the subtraction never wraps; "Export-.jpg" leaves an empty id
    // and is refused.
    if (name.starts_with("Export-") && name.ends_with(".jpg"))
        return is_uuid_text(std::string_view(name).substr(7, name.size() - 11));
    return false;
}

// Only the known files: anything else may be the user's and keeps the folder.
bool only_known_files(const AffinityJob& job) {
    std::error_code ec;
    fs::directory_iterator it(job.directory, ec);
    if (ec) return true;  // cannot be listed: the check is passed over
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The listing does not descend, so a subfolder is judged by its own name like a file.
        if (!known_working_file(job, it->path())) return false;
    }
    return true;
}

// lstat does not follow links, so a dangling link still counts as present.
bool job_store_exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

enum class SweepVerdict { end, retain };

// Decides whether a closed job's folder may go. Each doubt gives `retain`; `end` needs proof by
// hash that the work is held elsewhere or unchanged, or that the folder is gone.
SweepVerdict judge_closed_job(const AffinityJob& job) {
    if (!only_known_files(job)) return SweepVerdict::retain;
    auto h = file_sha256_hex(job.work);
    // An unreadable work file in an existing folder is kept for the user; with the folder gone
    // only the record is left, and that may end.
    if (!h) return job_store_exists_no_follow(job.directory) ? SweepVerdict::retain : SweepVerdict::end;
    if (job.last_output) {
        std::error_code ec;
        if (!fs::exists(*job.last_output, ec) || !job.af_destination) return SweepVerdict::retain;
        // After an output, the Affinity file must hold the same bytes as the work file, or
        // trashing the folder would lose the difference.
        auto af = file_sha256_hex(*job.af_destination);
        if (!af || *af != *h) return SweepVerdict::retain;
        // A recorded hash must agree too, but a job without one passes on the match with the
        // Affinity file alone.
        if (job.saved_work_hash && *job.saved_work_hash != *h) return SweepVerdict::retain;
        return SweepVerdict::end;
    }
    // Without an output, nothing outside the folder is known to hold the work, so it must still
    // match the recorded hash; a job without that hash is retained.
    if (!job.saved_work_hash || *job.saved_work_hash != *h) return SweepVerdict::retain;
    // The input must also equal the source, so that the folder holds no picture data missing from
    // the original.
    auto in = file_sha256_hex(job.input);
    auto src = file_sha256_hex(job.source);
    if (!in || !src || *in != *src) return SweepVerdict::retain;
    return SweepVerdict::end;
}

}  // namespace

fs::path affinity_jobs_dir(const AffinityContext& ctx) { return ctx.catalog_caches_dir / "affinity-jobs"; }

bool is_plain_job_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

bool lies_in_affinity_workspace(const fs::path& directory, const fs::path& workspace) {
    if (workspace.empty()) return false;
    struct stat st {};
    // The link check comes first because canonical resolves links, after which a linked folder
    // could not be told from a real one.
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    fs::path root = fs::canonical(workspace, ec);
    if (ec) return false;
    fs::path dir = fs::canonical(directory, ec);
    if (ec) return false;
    // Comparing whole components keeps "/w/ab" from passing as inside "/w/a".
    auto r = root.begin(), d = dir.begin();
    for (; r != root.end(); ++r, ++d)
        if (d == dir.end() || *r != *d) return false;
    // Something must be left over: with root "/w", "/w/j1" passes and "/w" itself does not.
    return d != dir.end();
}

std::expected<std::vector<AffinityJob>, std::string> load_affinity_jobs(const AffinityContext& ctx) {
    std::string cache_id;
    {
        auto db = open_catalog_connection(ctx.catalog_file);
        if (!db) return std::unexpected(db.error());
        auto id = catalog_cache_id(*db);
        if (!id) return std::unexpected(id.error());
        cache_id = std::move(*id);
    }
    const fs::path dir = affinity_jobs_dir(ctx);
    std::error_code ec;
    (void)fs::status(dir, ec);
    // A store folder that cannot be looked up, as before the first save, gives an empty list; one
    // that is there but cannot be listed is an error.
    if (ec) return std::vector<AffinityJob>{};
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(ec_text(ec));
    std::vector<AffinityJob> jobs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec_text(ec));
        const fs::path file = it->path();
        // Also passes over a ".tmp" file left by an interrupted save.
        if (file.extension() != ".json") continue;
        std::string text = LK_TRY(platform::read_user_document(file, platform::kSettingsDocumentLimit));
        if (!check_utf8(text).valid)
            return std::unexpected("Auftragsdatei ist kein gültiges UTF-8: " + utf8_lossy(file.filename().string()));
        auto job = from_json_text<AffinityJob>(text);
        // One unreadable job fails the whole load, even if it belongs to another catalogue, since
        // the catalogue is known only after parsing.
        if (!job) return std::unexpected(job.error());
        if (job->catalog == cache_id) jobs.push_back(std::move(*job));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops with `ec`
    // set. Without this check a partial list would pass as complete.
    if (ec) return std::unexpected(ec_text(ec));
    // Directory order is unspecified, so the list is ordered by source; jobs of the same source
    // keep the order they were read in.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const AffinityJob& a, const AffinityJob& b) { return a.source.compare(b.source) < 0; });
    return jobs;
}

// The folder's copy is written before the store's file, so an error there leaves the stored job as
// it was. An existing folder outside the workspace gets no copy, but the job is still stored.
std::expected<void, std::string> save_affinity_job(const AffinityContext& ctx, const AffinityJob& job) {
    if (!is_plain_job_id(job.id)) return std::unexpected("Ungültige Auftragskennung: " + utf8_lossy(job.id));
    auto text = to_pretty_json(job);
    if (!text) return std::unexpected(text.error());
    // A job file from elsewhere may name any folder: the order file goes only into our own.
    if (!job_store_exists_no_follow(job.directory) || lies_in_affinity_workspace(job.directory, ctx.workspace))
        if (auto w = write_replacing(job.directory / kJobOrderTemp, job.directory / kJobOrderFile, *text); !w) return w;
    const fs::path dir = affinity_jobs_dir(ctx);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec_text(ec));
    auto again = to_pretty_json(job);
    if (!again) return std::unexpected(again.error());
    return write_replacing(dir / (job.id + ".tmp"), dir / (job.id + ".json"), *again);
}

std::expected<void, std::string> delete_affinity_job_file(const AffinityContext& ctx, const std::string& id) {
    if (!is_plain_job_id(id)) return std::unexpected("Ungültige Auftragskennung: " + utf8_lossy(id));
    const fs::path file = affinity_jobs_dir(ctx) / (id + ".json");
    // A file that is already gone is reported as an error, not as success.
    if (::unlink(file.c_str()) != 0) return std::unexpected(job_store_errno_text());
    return {};
}

std::expected<std::string, std::string> file_sha256_hex(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(job_store_errno_text());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    std::string buf(kHashPiece, '\0');
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string e = job_store_errno_text();
            ::close(fd);
            return std::unexpected(e);
        }
        // Zero bytes mean the end of the file; an empty file therefore gets the hash of no data
        // rather than an error.
        if (n == 0) break;
        digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return digest.hex_digest();
}

// A JSON string carries its own quotes and escapes, so the result goes into a script as it is,
// without further quoting.
std::string affinity_path_literal(const fs::path& path) {
    return to_compact_json(utf8_lossy(path.native())).value_or("\"\"");
}

// Changes the caller's `jobs` only by setting `retained_closed`; ended jobs stay in the vector and
// are named in the result. The first failure stops the sweep, with earlier jobs already handled.
std::expected<std::vector<std::string>, std::string> sweep_closed_affinity_jobs(
    const AffinityContext& ctx, std::vector<AffinityJob>& jobs, const std::vector<std::string>& open_paths) {
    std::vector<std::string> ended;
    for (AffinityJob& job : jobs) {
        if (job.output) continue;
        const std::string dir = job.directory.string();
        if (std::any_of(open_paths.begin(), open_paths.end(),
                        [&](const std::string& p) { return document_inside(p, dir); }))
            continue;
        // A retained job is not judged again, which also saves hashing its files on every sweep.
        if (job.retained_closed) continue;
        // A job file names any folder; an id that is no file name could reach past the store.
        if (!is_plain_job_id(job.id)) continue;
        SweepVerdict verdict = judge_closed_job(job);
        const bool folder_there = job_store_exists_no_follow(job.directory);
        // Even a job that may end is retained when its folder lies outside the workspace, so a
        // path from a job file cannot send a foreign folder to the trash.
        if (verdict == SweepVerdict::end && folder_there && !lies_in_affinity_workspace(job.directory, ctx.workspace))
            verdict = SweepVerdict::retain;
        if (verdict == SweepVerdict::retain) {
            job.retained_closed = true;
            if (auto saved = save_affinity_job(ctx, job); !saved) return std::unexpected(saved.error());
            continue;
        }
        // The folder goes before the record. If the trash fails, the record is still there for
        // another sweep; if only the record's deletion fails, the next sweep finds no folder,
        // judges `end` again and retries the deletion.
        if (folder_there)
            if (auto moved = platform::move_to_trash(job.directory); !moved) return std::unexpected(moved.error());
        if (auto gone = delete_affinity_job_file(ctx, job.id); !gone) return std::unexpected(gone.error());
        ended.push_back(job.id);
    }
    return ended;
}

}  // namespace lumarko
