// The file server's step of a folder import: new media files below a server with catalogue
// preparation are submitted in batches, polled to their end and their results stored.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/job_context.h"
#include "base/progress.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "remote_catalogue/remote_catalogue.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Hands new media files to the file servers that can see them and stores what the servers prepare.
// Files are assigned to a server by their deepest fitting mapping, grouped per server and sent in
// batches. A batch is submitted and then polled until its jobs have ended before the next one
// starts. Failures of single files gather in the shared Run under their local path, while an
// answer that breaks the protocol ends the whole step with an error.
constexpr std::size_t kBatchSize = 32;
// Six hours for one batch, counted from the start of its polling and not from the start of the
// import.
constexpr std::chrono::seconds kBatchLimit{21600};
constexpr std::chrono::milliseconds kPollPause{500};

constexpr std::string_view kBadSubmitList = "Ungültige Katalogauftragsliste";
constexpr std::string_view kForeignSubmit = "Fremder Katalogauftrag in Serverantwort";
constexpr std::string_view kJobMissing = "Katalogauftrag fehlt";
constexpr std::string_view kNotConfirmed = "Server hat Auftrag nicht bestätigt";
constexpr std::string_view kTimedOut = "Zeitlimit für Servervorbereitung überschritten";
constexpr std::string_view kBadStatus = "Ungültiger Katalogstatus";
constexpr std::string_view kKeyMissing = "Auftragskennung fehlt";
constexpr std::string_view kForeignStatus = "Fremder Katalogstatus";
constexpr std::string_view kEndedOnServer = "Servervorbereitung abgebrochen";
constexpr std::string_view kBefore1970 = "Änderungszeit der Datei liegt vor dem 1. Januar 1970";

// One file under both of its names: the server knows it by server_path, while failures and results
// are recorded under local.
struct BatchItem {
    std::string local;
    std::string server_path;
};

// The files bound for one server, with a copy of its settings, so the group does not depend on the
// loaded settings staying alive.
struct Group {
    remote::Server server;
    std::vector<BatchItem> items;
};

// State shared by the batches of one call. The references belong to the caller and must outlive
// it; failures, done and total carry over from batch to batch.
struct Run {
    JobContext& context;
    const fs::path& caches;
    ProgressSlot& progress;
    const std::atomic<bool>& cancel;
    const FileServerRequest& request;
    CatalogueFailures failures;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

bool is_candidate(const std::string& path) {
    // Videos are accepted by path. Audio and the three image extensions are decided by the
    // extension, which has to be valid UTF-8 before it is compared; for images, case does not
    // matter.
    if (is_video_path(path)) return true;
    auto ext = path_extension(path);
    if (!ext || !check_utf8(*ext).valid) return false;
    if (is_audio_extension(*ext)) return true;
    const std::string lower = ascii_lower(*ext);
    return lower == "jpeg" || lower == "jpg" || lower == "png";
}

// Whole components of the local root lead the file's; the count when they do.
std::optional<std::size_t> fitting_depth(const remote::Mapping& mapping, const std::vector<std::string>& file) {
    auto root = split_server_path_components(mapping.localRoot);
    // Comparing components instead of text keeps the root /srv/photo from taking
    // /srv/photos/a.jpg.
    if (!root || root->size() > file.size() || !std::equal(root->begin(), root->end(), file.begin())) return std::nullopt;
    return root->size();
}

// Takes the request by value so that the namespace can be added here. Sending through this
// function keeps the actions of this step in the same namespace.
std::expected<nlohmann::json, std::string> catalogue_server_request(const Run& run, const remote::Server& server,
                                                                    nlohmann::json req) {
    req["namespace"] = "catalogue-v1";
    return run.request(server, req);
}

// A failure to report is passed up by the callers and ends the whole step, unlike the failure of a
// single file.
std::expected<void, std::string> report(Run& run) {
    if (auto r = report_server_catalogue_progress(run.context, run.progress, run.done, run.total, true); !r)
        return std::unexpected(r.error());
    return {};
}

// Reads a text member from server data of unknown shape: a value that is no object, a missing name
// and a member of another type all give null. The pointer leads into v and is valid only as long
// as v is.
const std::string* text_member(const nlohmann::json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Polls the batch's pending jobs to their end; true when the run was cancelled.
std::expected<bool, std::string> poll(Run& run, const remote::Server& server, std::map<std::string, std::string>& pending) {
    // A steady clock keeps the limit independent of changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    while (!pending.empty()) {
        if (run.cancel.load()) {
            // Cancels the jobs one by one as far as the server can be reached. The answers are
            // ignored because the run ends either way.
            for (const auto& [key, local] : pending)
                (void)catalogue_server_request(run, server, {{"action", "cancel"}, {"key", key}});
            return true;
        }
        if (std::chrono::steady_clock::now() - started > kBatchLimit) {
            // The jobs still pending become failures of their files, and returning false lets the
            // next batch go on.
            for (const auto& [key, local] : pending) run.failures[local] = std::string(kTimedOut);
            return false;
        }
        nlohmann::json keys = nlohmann::json::array();
        for (const auto& [key, local] : pending) keys.push_back(key);
        auto status = catalogue_server_request(run, server, {{"action", "status_catalogue_batch"}, {"keys", keys}});
        // A failed status request gives up on the pending files of this batch, but not on the run.
        if (!status) {
            for (const auto& [key, local] : pending) run.failures[local] = status.error();
            return false;
        }
        // From here on, an answer of the wrong shape or for a job not pending ends the step with
        // an error, because it can no longer be tied reliably to a file.
        if (!status->is_array()) return std::unexpected(std::string(kBadStatus));
        for (const auto& element : *status) {
            const std::string* key = text_member(element, "key");
            if (!key) return std::unexpected(std::string(kKeyMissing));
            auto it = pending.find(*key);
            if (it == pending.end()) return std::unexpected(std::string(kForeignStatus));
            const std::string* state = text_member(element, "state");
            if (state && (*state == "failed" || *state == "cancelled")) {
                const std::string* error = text_member(element, "error");
                // The server's own text is preferred; the fixed one stands in when it sends none.
                run.failures[it->second] = error ? *error : std::string(kEndedOnServer);
            } else if (state && *state == "ready") {
                // The result is fetched and stored while the local path is still in pending. A
                // failure in either step concerns this file alone.
                auto fetched = catalogue_server_request(run, server, {{"action", "fetch"}, {"key", *key}});
                if (!fetched) run.failures[it->second] = fetched.error();
                else if (auto ok = accept_catalogue_result(run.caches, it->second, *key, *fetched); !ok)
                    run.failures[it->second] = ok.error();
            } else {
                // Other states, or none at all, leave the job pending for the next round.
                continue;
            }
            // Erased only after the last use of it->second. A key repeated within the same answer
            // is then no longer pending and counts as foreign.
            pending.erase(it);
            ++run.done;
        }
        if (auto r = report(run); !r) return std::unexpected(r.error());
        // The pause is skipped once nothing is pending, so a finished batch returns at once. A
        // cancellation during the pause is noticed in the next round.
        if (!pending.empty()) std::this_thread::sleep_for(kPollPause);
    }
    return false;
}

// One batch; true when the run was cancelled.
std::expected<bool, std::string> run_batch(Run& run, const Group& group, std::span<const BatchItem> batch) {
    if (auto r = report(run); !r) return std::unexpected(r.error());
    nlohmann::json items = nlohmann::json::array();
    std::map<std::string, std::string> unanswered;  // server path -> local file
    for (const auto& item : batch) {
        struct stat st {};
        // A file that cannot be read is recorded and left out of the request, so it does not hold
        // up the others.
        if (::stat(item.local.c_str(), &st) != 0) {
            run.failures[item.local] = platform::system_error_text(errno);
            continue;
        }
        // The time is sent unsigned, and -1 would turn into 18446744073709551615.
        if (st.st_mtim.tv_sec < 0) {
            run.failures[item.local] = std::string(kBefore1970);
            continue;
        }
        // Size and modification time describe the file as seen from here. The time is cut to whole
        // seconds.
        items.push_back({{"source", item.server_path},
                         {"expected",
                          {{"size", static_cast<std::uint64_t>(st.st_size)},
                           {"mtimeSec", static_cast<std::uint64_t>(st.st_mtim.tv_sec)}}}});
        unanswered[item.server_path] = item.local;
    }
    auto answer = catalogue_server_request(run, group.server,
                                           {{"action", "submit_catalogue_batch"},
                                            {"items", items},
                                            {"ffmpeg", utf8_lossy(group.server.ffmpeg.native())},
                                            {"ffprobe", utf8_lossy(group.server.ffprobe.native())}});
    // If the submission itself fails, the batch's files are marked with its error and the run
    // continues with the next batch.
    if (!answer) {
        for (const auto& item : batch) run.failures[item.local] = answer.error();
        return false;
    }
    if (!answer->is_array()) return std::unexpected(std::string(kBadSubmitList));
    std::map<std::string, std::string> pending;  // job key -> local file
    for (const auto& element : *answer) {
        const std::string* source = text_member(element, "source");
        // An element without a source and one with an unknown source end in the same error.
        auto it = source ? unanswered.find(*source) : unanswered.end();
        if (it == unanswered.end()) return std::unexpected(std::string(kForeignSubmit));
        // Copied before the erase, which destroys the string it comes from.
        const std::string local = it->second;
        // What is left in unanswered after the loop was not confirmed by the server, and a second
        // answer for the same path counts as foreign.
        unanswered.erase(it);
        // The lookup of "job" on a constant JSON value requires the member to exist, so contains
        // has to come first.
        const std::string* key = element.contains("job") ? text_member(element["job"], "key") : nullptr;
        if (key) {
            pending[*key] = local;
        } else {
            const std::string* error = text_member(element, "error");
            run.failures[local] = error ? *error : std::string(kJobMissing);
        }
    }
    for (const auto& [server_path, local] : unanswered) run.failures[local] = std::string(kNotConfirmed);
    return poll(run, group.server, pending);
}

}  // namespace

// Sorts the files by server first and talks to the servers afterwards, so an error in the settings
// or in a server path shows before anything is submitted. The result holds the failed files with
// their texts. A cancelled run also returns the failures gathered so far and not an error.
std::expected<CatalogueFailures, std::string> prepare_remote_catalogue_data(
    JobContext& context, const fs::path& catalog_caches_dir, const std::vector<std::string>& new_files,
    ProgressSlot& progress, const std::atomic<bool>& cancel, const FileServerRequest& request) {
    auto settings_path = get_server_settings_path();
    if (!settings_path) return std::unexpected(settings_path.error());
    auto settings = load_server_settings(*settings_path);
    if (!settings) return std::unexpected(settings.error());

    std::map<std::string, Group> groups;
    // The map is ordered by server id; this list keeps the order in which the servers first appear
    // among the files.
    std::vector<std::string> group_order;
    for (const auto& file : new_files) {
        // Files that are no candidates, fit no mapping or already have an entry are passed over
        // without a failure.
        if (!is_candidate(file)) continue;
        auto components = split_server_path_components(fs::path(file));
        if (!components) continue;
        const remote::Server* chosen_server = nullptr;
        const remote::Mapping* chosen = nullptr;
        std::size_t best = 0;
        for (const auto& server : settings->servers) {
            if (!server.enabled || !server.catalogueEnabled) continue;
            for (const auto& mapping : server.mappings) {
                auto depth = fitting_depth(mapping, *components);
                // The deepest root wins: one of three components beats one of two. On a tie the
                // earlier mapping stays, and testing chosen first lets even a depth of 0 be taken.
                if (depth && (!chosen || *depth > best)) {
                    chosen_server = &server;
                    chosen = &mapping;
                    best = *depth;
                }
            }
        }
        if (!chosen) continue;
        auto server_path = resolve_server_path(remote::connection_for_mapping(*chosen_server, *chosen), file);
        if (!server_path) return std::unexpected(server_path.error());
        if (read_remote_catalogue_entry(catalog_caches_dir, file)) continue;
        // The first file of a server creates its group; later ones find it and leave the order
        // list alone.
        auto [it, created] = groups.try_emplace(chosen_server->id, Group{*chosen_server, {}});
        if (created) group_order.push_back(chosen_server->id);
        it->second.items.push_back({file, std::move(*server_path)});
    }

    Run run{context, catalog_caches_dir, progress, cancel, request, {}, 0, 0};
    // The total has to be complete before the first batch reports progress.
    for (const auto& [id, group] : groups) run.total += group.items.size();
    for (const auto& id : group_order) {
        const Group& group = groups.at(id);
        // A group of 70 files goes out as batches of 32, 32 and 6. The span refers to the group's
        // own items, which do not change any more.
        for (std::size_t first = 0; first < group.items.size(); first += kBatchSize) {
            if (cancel.load()) return std::move(run.failures);
            const std::size_t count = std::min(kBatchSize, group.items.size() - first);
            auto cancelled = run_batch(run, group, std::span<const BatchItem>(group.items).subspan(first, count));
            if (!cancelled) return std::unexpected(cancelled.error());
            if (*cancelled) return std::move(run.failures);
        }
    }
    return std::move(run.failures);
}

}  // namespace lumarko
