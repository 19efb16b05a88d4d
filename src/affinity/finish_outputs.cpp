// What a finish leaves beside the source file: the export script that has Affinity save and
// export the job's document, and the placing of the Affinity file and the next JPEG snapshot.
#include <cerrno>
#include <charconv>
#include <limits>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "affinity/internal.h"
#include "base/failure_text.h"
#include "base/json/json.h"
#include "base/text.h"
#include "base/uuid.h"
#include "sql/sqlite.h"
#include "platform/process.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoSourceFolder = "Originalordner fehlt";
constexpr std::string_view kBadName = "Dateiname ungültig";
constexpr std::string_view kBadAfName = "AF-Dateiname ungültig";
constexpr std::string_view kNoAfName = "Kein freier AF-Dateiname gefunden";
constexpr std::string_view kNoSnapshotName = "Kein freier JPEG-Schnappschussname gefunden";
// The snapshot counter stops at this value instead of wrapping round to 0.
constexpr std::uint32_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();

// Must be called before any cleanup that could change errno.
std::string finish_outputs_errno_text() { return platform::os_error_text(errno); }

// Closes its descriptor at the end of the scope; a negative one stands for nothing open. Copying
// is deleted because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A file this call made, deleted again unless kept.
struct Created {
    // An empty path means there is nothing to delete. It may name only a file this call really
    // created, or the destructor would remove somebody else's.
    fs::path path;
    // Set once the file has its final place; every return before that deletes it.
    bool keep = false;
    ~Created() {
        if (!path.empty() && !keep) ::unlink(path.c_str());
    }
};

// Copies from the current position of one descriptor to that of the other until the end of the
// input, so it can also take over a copy that has already begun.
std::expected<void, std::string> copy_bytes(int from, int to) {
    char buf[8192];
    while (true) {
        ssize_t n = ::read(from, buf, sizeof buf);
        // An interrupted read delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(finish_outputs_errno_text());
        if (n == 0) return {};
        // A write may accept less than it was given: if 5000 of 8192 bytes go out, the next round
        // sends the other 3192 from offset 5000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(finish_outputs_errno_text());
            done += w;
        }
    }
}

// The kernel's copy of a whole file (no user-space buffer).
std::expected<void, std::string> copy_file_contents(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return std::unexpected(finish_outputs_errno_text());
    off_t left = st.st_size;
    while (left > 0) {
        // Null offsets make the call use and advance both files' own positions, which is what lets
        // copy_bytes continue from the same point.
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors say the kernel cannot copy between this pair of files, for example across
        // file systems, so the plain loop does it instead.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copy_bytes(from, to);
        if (n < 0) return std::unexpected(finish_outputs_errno_text());
        // The input ended before the size measured above, so without this stop the loop would
        // never finish.
        if (n == 0) break;
        left -= n;
    }
    return {};
}

// The stem becomes part of new file names, so an empty one or one that is not valid UTF-8 gives
// nothing and the caller reports a bad name.
std::optional<std::string> utf8_stem(const fs::path& p) {
    std::string stem = p.stem().string();
    if (stem.empty() || !check_utf8(stem).valid) return std::nullopt;
    return stem;
}

// For the stem IMG, IMG_12.af.jpg gives 12, while IMG_12x.af.jpg and IMG_.af.jpg give nothing. The
// 7 is the length of ".af.jpg".
std::optional<std::uint32_t> snapshot_number(const fs::path& snapshot, std::string_view af_stem) {
    const std::string name = snapshot.filename().string();
    const std::string prefix = std::string(af_stem) + "_";
    if (!name.starts_with(prefix) || !name.ends_with(".af.jpg")) return std::nullopt;
    std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 7);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text must be digits and fit in 32 bits; 4294967296 is rejected as out of range.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// The first six characters of a new UUID without its hyphens: 1b9d6bcd-... gives 1b9d6b.
std::string random_suffix() {
    std::string out;
    for (char c : new_uuid_v4())
        if (c != '-' && out.size() < 6) out += c;
    return out;
}

// The work file's copy, flushed and moved over the Affinity file.
std::expected<void, std::string> replace_with_copy(const fs::path& work, const fs::path& af_file) {
    // The copy is written under a temporary name in the same folder, because rename replaces a
    // file in one step only within a file system. Until then the old Affinity file stays whole.
    Fd from(::open(work.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.fd < 0) return std::unexpected(finish_outputs_errno_text());
    Created temp;
    int fd = -1;
    // O_EXCL never opens an existing file; a taken name leads to another try, any other error ends
    // the search.
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp.path = af_file.parent_path() / (".tmp" + random_suffix());
        fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            std::string e = finish_outputs_errno_text();
            // Nothing was created under this name, so the path is cleared to keep the destructor
            // from deleting a file that is not ours.
            temp.path.clear();
            return std::unexpected(e);
        }
    }
    // All hundred names were taken, so the last one belongs to someone else and must not be
    // deleted either.
    if (fd < 0) {
        temp.path.clear();
        return std::unexpected(platform::os_error_text(EEXIST));
    }
    Fd to(fd);
    if (auto copied = copy_file_contents(from.fd, to.fd); !copied) return copied;
    // Flushed before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (::fsync(to.fd) != 0) return std::unexpected(finish_outputs_errno_text());
    if (::rename(temp.path.c_str(), af_file.c_str()) != 0) return std::unexpected(std::string(kPersistFailedPrefix) + finish_outputs_errno_text());
    // After the rename the temporary name no longer belongs to this call, so there is nothing left
    // to unlink.
    temp.keep = true;
    return {};
}

}  // namespace

// Each quality has a German and an English preset name, since the presets are looked up by the
// name Affinity shows; the script compares them without regard to case.
std::vector<std::string_view> affinity_preset_names(AffinityQuality quality) {
    switch (quality) {
        case AffinityQuality::highest: return {"JPEG (Höchste Qualität)", "JPEG (Best Quality)"};
        case AffinityQuality::high: return {"JPEG (Hohe Qualität)", "JPEG (High Quality)"};
        case AffinityQuality::medium: return {"JPEG (Mittlere Qualität)", "JPEG (Medium Quality)"};
        case AffinityQuality::low: break;
    }
    return {"JPEG (Niedrige Qualität)", "JPEG (Low Quality)"};
}

// The script needs exactly one open document among input and work; none or two print
// LK_DOCUMENT_CLOSED. It saves to the work path before exporting, so the JPEG and the work file
// show the same state. The marker comes last, after the export records report success, so its
// presence means both steps went through.
std::string build_affinity_export_script(const AffinityJob& job, const fs::path& export_path, std::string_view marker,
                                         AffinityQuality quality, bool require_current) {
    std::vector<std::string> names;
    for (auto n : affinity_preset_names(quality)) names.emplace_back(n);
    const std::string lines[] = {
        "const {Document,FileExportOptions,FileExportArea}=require('/document.js');",
        "const input=" + affinity_path_literal(job.input) + "; const work=" + affinity_path_literal(job.work) + ";",
        "const docs=Document.all.filter(d=>d.path===input||d.path===work);",
        std::string("if(docs.length!==1) { console.log('LK_DOCUMENT_CLOSED'); } else if(") +
            (require_current ? "true" : "false") +
            "&&(!Document.current||Document.current.path!==docs[0].path)) {console.log('LK_DOCUMENT_NOT_CURRENT');} else {",
        "const names=" + to_compact_json(names).value_or("[]") + ";",
        "const preset=FileExportOptions.allPresetNames.find(n=>names.some(wanted=>n.toLowerCase()===wanted.toLowerCase()));",
        "if(!preset) throw Error('Gewählte JPEG-Exportvorgabe fehlt: '+names.join(' / '));",
        "const d=docs[0]; d.saveAs(work);",
        "const records=d.export(" + affinity_path_literal(export_path) +
            ",FileExportOptions.createWithPresetName(preset),FileExportArea.createForWholeDocument());",
        "if(records.count!==1||!records.all.every(r=>r.isSuccess)) throw Error('JPEG-Export fehlgeschlagen');",
        "console.log(" + to_compact_json(std::string(marker)).value_or("\"\"") + "); }",
    };
    std::string script;
    for (const std::string& line : lines) {
        if (!script.empty()) script += '\n';
        script += line;
    }
    return script;
}

// Settles the Affinity file first, then claims a free snapshot number, writes the JPEG and finally
// replaces the Affinity file. Both new files are kept only at the very end, so an error on the way
// removes what this call created.
std::expected<AffinityFinishOutputs, std::string> plan_affinity_finish_outputs(
    const fs::path& source, const fs::path& work, const fs::path& exported, const std::optional<fs::path>& af_destination,
    std::uint32_t next_snapshot) {
    const fs::path folder = source.parent_path();
    if (folder.empty()) return std::unexpected(std::string(kNoSourceFolder));

    fs::path af_file;
    Created made_af;  // set only when this call created the Affinity file
    if (af_destination) {
        // A known destination must still lie beside the source; the extension may be in any case,
        // so .AF passes too.
        if (af_destination->parent_path() != folder || ascii_lower(af_destination->extension().string()) != ".af")
            return std::unexpected(std::string(kAfMoved));
        struct stat st {};
        // A destination that has disappeared is an error and is not created again. A link is
        // refused below, since the rename would replace the link and not the file it leads to.
        if (::lstat(af_destination->c_str(), &st) != 0) return std::unexpected(finish_outputs_errno_text());
        if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(kAfMoved));
        af_file = *af_destination;
    } else {
        auto stem = utf8_stem(source);
        if (!stem) return std::unexpected(std::string(kBadName));
        // Tries IMG.af, then IMG_1.af up to IMG_9999.af. Creating with O_EXCL tests and claims the
        // name in one step, so another program cannot take it in between.
        for (int i = 0; i <= 9999 && af_file.empty(); ++i) {
            fs::path candidate = folder / (i == 0 ? *stem + ".af" : fmt::format("{}_{}.af", *stem, i));
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return std::unexpected(finish_outputs_errno_text());
            ::close(fd);
            af_file = candidate;
            // Set only after the open succeeded, so a later failure deletes this empty file but
            // never one that was there before.
            made_af.path = candidate;
        }
        if (af_file.empty()) return std::unexpected(std::string(kNoAfName));
    }

    auto af_stem = utf8_stem(af_file);
    if (!af_stem) return std::unexpected(std::string(kBadAfName));
    std::uint32_t first = 1;
    if (auto latest = find_latest_af_snapshot(af_file))
        if (auto l = snapshot_number(*latest, *af_stem)) first = *l == kMaxNumber ? kMaxNumber : *l + 1;
    // With a latest snapshot 7 on disk and next_snapshot 12, numbering starts at 12; the stored
    // counter keeps the numbers of deleted snapshots from being used again.
    first = std::max(first, next_snapshot);
    // Computed in 64 bits, because adding 10000 near the top of the 32-bit range would wrap. The
    // end is exclusive: starting at 8, the numbers 8 to 10007 are tried.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + 10000, kMaxNumber);

    for (std::uint64_t n = first; n < end; ++n) {
        struct stat st {};
        // If IMG_3.af exists, IMG_3.af.jpg would read as a picture of that file and not as
        // snapshot 3 of IMG.af, so the number is skipped.
        if (::lstat((folder / fmt::format("{}_{}.af", *af_stem, n)).c_str(), &st) == 0) continue;
        const fs::path snapshot = folder / fmt::format("{}_{}.af.jpg", *af_stem, n);
        int fd = ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::unexpected(finish_outputs_errno_text());
        Fd out(fd);
        // Owns the new JPEG from its creation on, so a failed copy, flush or replacement does not
        // leave a partial snapshot behind.
        Created made_snapshot{snapshot};
        {
            Fd in(::open(exported.c_str(), O_RDONLY | O_CLOEXEC));
            if (in.fd < 0) return std::unexpected(finish_outputs_errno_text());
            if (auto copied = copy_bytes(in.fd, out.fd); !copied) return std::unexpected(copied.error());
        }
        if (::fsync(out.fd) != 0) return std::unexpected(finish_outputs_errno_text());
        // The last step that can fail. It comes after the JPEG is complete and flushed, so any
        // earlier error leaves the previous Affinity file as it was.
        if (auto replaced = replace_with_copy(work, af_file); !replaced) return std::unexpected(replaced.error());
        made_snapshot.keep = true;
        made_af.keep = true;
        const std::uint32_t used = static_cast<std::uint32_t>(n);
        // The caller stores the following number in the job: after snapshot 12 that is 13.
        return AffinityFinishOutputs{af_file, snapshot, used == kMaxNumber ? kMaxNumber : used + 1};
    }
    return std::unexpected(std::string(kNoSnapshotName));
}

// The outer result carries a database error; an empty inner value means the column is NULL, so the
// asset has no thumbnail path yet.
std::expected<std::optional<std::string>, std::string> read_affinity_thumb_path(SqlConnection& db, std::int64_t asset_id) {
    auto st = db.prepare("SELECT thumb_path FROM assets WHERE id=?1");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    auto path = read_single_row(*st, sql_params(asset_id), [](const Row& r) { return r.opt_text(0); });
    if (!path) return std::unexpected(sql_error_text(path.error()));
    return std::move(*path);
}

}  // namespace lumarko
