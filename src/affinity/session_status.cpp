// The Affinity session status: which jobs have their document open, which one is current, and
// the sweep of jobs whose documents were closed.
#include "affinity/internal.h"

namespace lumarko {

using namespace affinity;

namespace {

// Compares the paths of the documents open in Affinity with those of the stored jobs.
// affinity_session_status holds the operation lock until it returns, loads the jobs, fetches the
// document status, has closed jobs swept and then builds the id lists from the loaded jobs.
constexpr milliseconds kStatusLimit{8000};
constexpr std::string_view kUnreachableMessage =
    "Affinity ist nicht erreichbar. Gespeicherte Aufträge bleiben erhalten; das automatische Beenden wartet auf "
    "einen bestätigten Dokumentstatus.";

// A job matches through its input file or its working copy.
bool job_has_path(const AffinityJob& job, std::string_view path) {
    return same_document_path(path, job.input.string()) || same_document_path(path, job.work.string());
}

}  // namespace

std::expected<AffinitySessionStatus, std::string> affinity_session_status(const AffinityContext& ctx) {
    auto lock = try_affinity_operation_lock();
    // Does not wait for a running operation: the caller gets a default status, not an error.
    if (!lock.owns_lock()) return AffinitySessionStatus{};
    auto jobs = load_affinity_jobs(ctx);
    if (!jobs) return std::unexpected(std::move(jobs).error());
    // Without jobs the answer is "available" and Affinity is not contacted at all.
    if (jobs->empty()) {
        AffinitySessionStatus empty;
        empty.available = true;
        return empty;
    }

    ConnectOptions options;
    // One deadline for connecting, handshake and status script together, not per step.
    options.deadline = Clock::now() + kStatusLimit;
    auto status = fetch_affinity_document_status(options);
    if (!status) {
        // Without a confirmed status nothing may be swept; the failure's own text is not shown.
        AffinitySessionStatus unreachable;
        unreachable.message = std::string(kUnreachableMessage);
        return unreachable;
    }

    auto ended = sweep_closed_affinity_jobs(ctx, *jobs, status->paths);
    if (!ended) return std::unexpected(std::move(ended).error());

    AffinitySessionStatus reply;
    reply.available = true;
    reply.ended_ids = *ended;
    auto is_ended = [&](const std::string& id) { return std::find(ended->begin(), ended->end(), id) != ended->end(); };
    for (const AffinityJob& job : *jobs) {
        if (std::any_of(status->paths.begin(), status->paths.end(), [&](const std::string& p) { return job_has_path(job, p); }))
            reply.open_ids.push_back(job.id);
        // The first matching job in list order becomes the current one; jobs the sweep has just
        // ended are passed over.
        if (status->current && !reply.current_id && !is_ended(job.id) && job_has_path(job, *status->current))
            reply.current_id = job.id;
        if (job.retained_closed) reply.retained_ids.push_back(job.id);
    }
    return reply;
}

}  // namespace lumarko
