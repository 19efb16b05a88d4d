// Ending a job (its document closed in Affinity, its working folder to the trash, its file
// deleted) and reopening one (Affinity started with its document, the retained mark cleared).
#include <sys/stat.h>

#include "affinity/internal.h"
#include "platform/trash.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace affinity;

namespace {

// This text and kEnded are success answers of affinity_end; the other texts of this group come
// back as errors.
constexpr std::string_view kAlreadyEnded = "Affinity-Auftrag ist bereits beendet.";
constexpr std::string_view kEnded =
    "Auftrag beendet: Affinity-Arbeitsdokument geschlossen und Arbeitsordner in den Papierkorb verschoben. Der "
    "zuletzt übernommene AF-/JPEG-Stand bleibt erhalten. Es wurde nichts erneut gespeichert oder exportiert.";
constexpr std::string_view kIntakePending =
    "Bitte zuerst die ausstehende Katalogaufnahme mit Übernehmen abschließen; danach Auftrag beenden.";
constexpr std::string_view kOtherDocumentOpen =
    "Ein weiteres Dokument aus dem Arbeitsordner ist noch geöffnet. Bitte dieses schließen und Auftrag beenden "
    "erneut wählen.";
constexpr std::string_view kOutsideWorkspace =
    "Der Arbeitsordner liegt nicht im Affinity-Arbeitsbereich und wird nicht verschoben.";
constexpr std::string_view kJobNotFound = "Auftrag nicht gefunden";

// Returns a copy of the first job with this id, so a caller can change it without touching the
// loaded list; the change lasts only once it is saved.
std::optional<AffinityJob> find_job(const std::vector<AffinityJob>& jobs, const std::string& id) {
    for (const AffinityJob& j : jobs)
        if (j.id == id) return j;
    return std::nullopt;
}

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A symbolic link answers false here, even one that leads to a regular file.
bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The script closes the documents at either path, then searches the list again and throws if one
// is left, so the marker is printed only once both are gone. With neither open the loop does
// nothing and the marker still appears, which lets a job end after its document was closed by
// hand.
std::string build_affinity_close_script(const AffinityJob& job) {
    const std::string in = affinity_path_literal(job.input), work = affinity_path_literal(job.work);
    return "const {Document}=require('/document.js');const docs=Document.all.filter(d=>d.path===" + in +
           "||d.path===" + work + ");for(const d of docs)d.close();if(Document.all.some(d=>d.path===" + in +
           "||d.path===" + work +
           "))throw Error('Arbeitsdokument konnte nicht geschlossen werden');console.log('LK_END_CLOSED');";
}

// A document already open under either path is reused; otherwise the work file is loaded, or the
// input while no regular work file exists.
std::string build_affinity_reopen_script(const AffinityJob& job, const std::string& marker) {
    const fs::path target = regular_file_at(job.work) ? job.work : job.input;
    return "const {Document}=require('/document.js');const input=" + affinity_path_literal(job.input) +
           ";const work=" + affinity_path_literal(job.work) +
           ";const d=Document.all.find(d=>d.path===work||d.path===input)||Document.load(" + affinity_path_literal(target) +
           ");if(!d||!d.isOpen)throw Error('Arbeitskopie konnte nicht geöffnet werden');console.log(" +
           affinity_path_literal(marker) + ");";
}

// The checks that need no Affinity come first, then closing, then the trash, and the job file goes
// last. An error before that last step leaves the job listed, so the call can be repeated.
std::expected<std::string, std::string> affinity_end(const AffinityContext& ctx, const std::string& id) {
    auto lock = affinity_operation_lock();
    auto jobs = load_affinity_jobs(ctx);
    if (!jobs) return std::unexpected(std::move(jobs).error());
    auto job = find_job(*jobs, id);
    // An unknown id counts as success, so ending the same job twice is no error and needs no
    // connection.
    if (!job) return std::string(kAlreadyEnded);
    // A set output means files were placed but not yet catalogued. Deleting the job file now would
    // lose the only record from which affinity_finish resumes.
    if (job->output) return std::unexpected(std::string(kIntakePending));
    // A job file may name any folder: only one of our own workspace goes to the trash.
    const bool folder_there = exists_no_follow(job->directory);
    // A folder that is already gone skips this check, since there is nothing to move.
    if (folder_there && !lies_in_affinity_workspace(job->directory, ctx.workspace))
        return std::unexpected(std::string(kOutsideWorkspace));

    auto session = connect_affinity();
    if (!session) return std::unexpected(std::move(session).error().text);
    if (auto closed = run_affinity_marker_script(*session, build_affinity_close_script(*job), "LK_END_CLOSED"); !closed)
        return std::unexpected(std::move(closed).error());
    // The close script touches only input and work. This fresh list finds other documents, such as
    // a copy saved into the same folder, that would lose their file if it moved.
    auto status = query_affinity_document_status(*session);
    if (!status) return std::unexpected(std::move(status).error().text);
    const std::string dir = job->directory.string();
    for (const std::string& p : status->paths)
        if (document_inside(p, dir)) return std::unexpected(std::string(kOtherDocumentOpen));

    // A repeated call after the folder was moved but the job file stayed passes over this step and
    // only deletes the file.
    if (exists_no_follow(job->directory))
        if (auto moved = platform::move_to_trash(job->directory); !moved) return std::unexpected(moved.error());
    if (auto gone = delete_affinity_job_file(ctx, job->id); !gone) return std::unexpected(gone.error());
    return std::string(kEnded);
}

// The opener, connection options and wait limits are parameters here; the shorter overload fills
// in the platform's opener and defaults.
std::expected<void, std::string> affinity_reopen(const AffinityContext& ctx, const std::string& id,
                                                 const std::string& app_name, const AffinityOpener& opener,
                                                 const ConnectOptions& connect, const LaunchWaitLimits& limits) {
    auto lock = affinity_operation_lock();
    auto jobs = load_affinity_jobs(ctx);
    if (!jobs) return std::unexpected(std::move(jobs).error());
    auto job = find_job(*jobs, id);
    if (!job) return std::unexpected(std::string(kJobNotFound));
    auto session = launch_affinity_and_wait(app_name, *job, opener, connect, limits);
    if (!session) return std::unexpected(std::move(session).error());
    // The script prints exactly the string the runner waits for, so both must get the same marker:
    // id ab12 gives LK_REOPEN:ab12.
    const std::string marker = "LK_REOPEN:" + job->id;
    if (auto ran = run_affinity_marker_script(*session, build_affinity_reopen_script(*job, marker), marker); !ran)
        return std::unexpected(std::move(ran).error());
    // Cleared only after the marker arrived, so a failed launch or load leaves the stored job as
    // it was.
    job->retained_closed = false;
    return save_affinity_job(ctx, *job);
}

std::expected<void, std::string> affinity_reopen(const AffinityContext& ctx, const std::string& id,
                                                 const std::string& app_name) {
    return affinity_reopen(ctx, id, app_name, platform_affinity_opener, {}, {});
}

}  // namespace lumarko
