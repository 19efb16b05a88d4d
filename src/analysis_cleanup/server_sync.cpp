// The synchronisation pass behind the "Serveranalysen" panel: local packages go to their server,
// relocated sources lose their old packages (at most once a minute), and every analysis server's
// jobs are listed with ready analyses taken into the local cache.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "analysis_cleanup/analysis_cleanup.h"
#include "analysis_cleanup/catalogue_reads.h"
#include "base/job_context.h"
#include "base/json/nesting.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "editor_prep/editor_prep.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRelocationInterval{60};

// When the context's last relocation pass began; read and set under its lock only, never held
// while a pass works, so overlapping calls start at most one pass per interval.
struct RelocationClock {
    std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> last_pass;
};

bool relocation_pass_due(JobContext& context) {
    auto& clock = context.area_state<RelocationClock>();
    std::lock_guard g(clock.lock);
    const auto now = std::chrono::steady_clock::now();
    if (clock.last_pass && now - *clock.last_pass < kRelocationInterval) return false;
    clock.last_pass = now;
    return true;
}

std::string connection_key(const remote::Server& s) {
    return s.host + ":" + std::to_string(s.port) + ":" + s.user + ":" + s.analysisRoot;
}

// One job of a "list" answer with the server path it was asked for (empty when not recorded).
struct ListedJob {
    worker::Job job;
    std::string requested;
};

// A "list" answer as jobs, or the reader's message.
std::expected<std::vector<ListedJob>, std::string> read_jobs(const nlohmann::json& answer) {
    if (!answer.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
    std::vector<ListedJob> jobs;
    for (const auto& element : answer) {
        auto job = read_job_from_value(element);
        if (!job) return std::unexpected(job.error());
        std::string requested;
        if (element.is_object())
            if (auto r = element.find("requested"); r != element.end() && r->is_string()) requested = r->get<std::string>();
        jobs.push_back({std::move(*job), std::move(requested)});
    }
    return jobs;
}

using ReadyOrError = std::variant<std::set<std::string>, std::string>;

// What the hand-over pass learnt of one job store.
struct StoreListing {
    ReadyOrError ready;
    std::optional<nlohmann::json> answer;  // the whole "list" answer
    std::set<std::string> sources;         // the "sources" that list was asked with
    bool handed_over = false;              // the store may have changed since
};
using ListingCache = std::map<std::string, StoreListing>;

// The worker's list rule: its newest jobs, those of the named sources, and every unfinished or
// failed job, in the store's order.
constexpr std::size_t kWorkerListLimit = 100;

bool listed_for_sources(const nlohmann::json& element, const std::set<std::string>& sources) {
    if (!element.is_object()) return false;
    auto named = [&](const nlohmann::json* v) { return v && v->is_string() && sources.contains(v->get<std::string>()); };
    auto member = [](const nlohmann::json& o, const char* name) -> const nlohmann::json* {
        auto it = o.find(name);
        return it == o.end() ? nullptr : &*it;
    };
    const nlohmann::json* identity = member(element, "identity");
    if (identity && identity->is_object() && named(member(*identity, "source"))) return true;
    if (named(member(element, "requested"))) return true;
    const nlohmann::json* state = member(element, "state");
    return state && state->is_string() && (*state == "queued" || *state == "running" || *state == "failed");
}

// What a "list" with `wanted` as sources would answer, cut from an answer to a list asked with
// more sources: every newest job is in both, the rest only where the rule names it.
nlohmann::json answer_for_sources(const nlohmann::json& answer, const std::set<std::string>& wanted) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < answer.size(); ++i)
        if (i < kWorkerListLimit || listed_for_sources(answer[i], wanted)) out.push_back(answer[i]);
    return out;
}

// Which of the mapped packages are complete, read on a helper thread while the pass waits for
// the servers: reading a package and its frames' JPEG headers costs about a millisecond, a
// hundred of them a quarter of one "list" over ssh. Only a folder found complete is taken from
// here (it stays so unless a relocation pass removes it); one not read yet, being read or found
// incomplete is read again by the caller, which never waits for the helper.
class PackageChecks {
public:
    ~PackageChecks() {
        stop_ = true;
        if (helper_.joinable()) helper_.join();
    }

    // Once, before any call of complete().
    void start(std::vector<std::pair<fs::path, bool>> folders) {
        folders_ = std::move(folders);
        states_ = std::make_unique<std::atomic<State>[]>(folders_.size());
        for (std::size_t i = 0; i < folders_.size(); ++i) index_.emplace(folders_[i].first, i);
        try {
            helper_ = std::thread([this] {
                for (std::size_t i = 0; i < folders_.size() && !stop_; ++i) {
                    State pending = State::pending;
                    if (!states_[i].compare_exchange_strong(pending, State::claimed)) continue;
                    bool complete = false;
                    try {
                        complete = load_prepared_package(folders_[i].first, folders_[i].second).has_value();
                    } catch (...) {
                        // Left as not complete; the caller's own read meets the same fault.
                    }
                    states_[i] = complete ? State::complete : State::incomplete;
                }
            });
        } catch (const std::system_error&) {
            // No helper: the caller reads every package itself.
        }
    }
    // Yes only for a folder the helper has found complete; a folder it has not begun is left
    // to the caller.
    bool complete(const fs::path& folder) {
        auto it = index_.find(folder);
        if (it == index_.end()) return false;
        State pending = State::pending;
        return !states_[it->second].compare_exchange_strong(pending, State::claimed) &&
               states_[it->second] == State::complete;
    }

private:
    enum class State : unsigned char { pending, claimed, complete, incomplete };
    std::vector<std::pair<fs::path, bool>> folders_;
    std::map<fs::path, std::size_t> index_;
    std::unique_ptr<std::atomic<State>[]> states_;
    std::atomic<bool> stop_{false};
    std::thread helper_;
};

// A package of the editor-data folder that a server's mapping covers.
struct MappedPackage {
    EditorDataSource package;
    ServerForPath target;
    std::string recorded;  // the key of its last hand-over, if any
};

// Hand-over pass; answers the pass error, if any.
std::optional<std::string> hand_over_pass(const fs::path& settings_path, const fs::path& root,
                                          const FileServerRequest& request, ListingCache& cache,
                                          PackageChecks& checks) {
    std::vector<MappedPackage> mapped;
    // The packages handed over before are named in each store's list: the worker lists only its
    // newest jobs otherwise, and an older ready job would be handed over again on every pass.
    std::map<std::string, std::set<std::string>> recorded_paths;
    std::optional<remote::Settings> settings;  // read once, at the first package
    for (auto& package : collect_editor_data_sources(root)) {
        if (!settings) {
            auto loaded = load_server_settings(settings_path);
            if (!loaded) return loaded.error();
            settings = std::move(*loaded);
        }
        auto found = find_server_for_path(*settings, package.source);
        if (!found) return found.error();
        if (!*found) continue;
        MappedPackage m{std::move(package), std::move(**found), {}};
        m.recorded = read_capped_file(m.package.folder, server_sync_file_name(m.target.server, m.target.server_path), 4096)
                         .value_or(std::string());
        auto& paths = recorded_paths[connection_key(m.target.server)];
        if (!m.recorded.empty()) paths.insert(m.target.server_path);
        mapped.push_back(std::move(m));
    }

    std::vector<std::pair<fs::path, bool>> folders;
    for (const auto& m : mapped) folders.emplace_back(m.package.folder, is_video_path(m.package.source.native()));
    checks.start(std::move(folders));

    std::optional<std::string> pass_error;
    for (const auto& [package, target, recorded] : mapped) {
        const std::string conn = connection_key(target.server);
        auto cached = cache.find(conn);
        if (cached == cache.end()) {
            StoreListing listing;
            listing.sources = std::move(recorded_paths[conn]);
            nlohmann::json list = {{"action", "list"}};
            if (!listing.sources.empty()) list["sources"] = listing.sources;
            auto listed = request(target.server, list);
            if (!listed) listing.ready = listed.error();
            else if (auto jobs = read_jobs(*listed); !jobs) listing.ready = jobs.error();
            else {
                std::vector<std::pair<std::string, std::string>> key_and_state;
                for (auto& j : *jobs) key_and_state.emplace_back(std::move(j.job.key), std::move(j.job.state));
                listing.ready = collect_ready_remote_jobs(key_and_state);
                listing.answer = std::move(*listed);
            }
            cached = cache.emplace(conn, std::move(listing)).first;
        }
        if (auto* message = std::get_if<std::string>(&cached->second.ready)) {
            pass_error = *message;
            continue;
        }
        const auto& ready = std::get<std::set<std::string>>(cached->second.ready);
        if (ready.contains(recorded)) continue;
        std::error_code ec;
        if (!load_prepared_package(package.folder, is_video_path(package.source.native())) ||
            !fs::is_regular_file(package.source, ec))
            continue;
        auto current = editor_data_key(root, package.source);
        if (!current) return current.error();
        if (current->folder != package.folder) continue;
        cached->second.handed_over = true;
        if (auto r = hand_over_to_file_server(target.server, target.server_path, package.source, root); !r)
            pass_error = r.error();
    }
    return pass_error;
}

// Relocation pass; answers the pass error, if any.
std::optional<std::string> relocation_pass(JobContext& context, const fs::path& settings_path, const fs::path& root,
                                           const FileServerRequest& request, bool& ran) {
    const nlohmann::json pending = read_pending_relocations(root);
    if (pending.empty() || editor_preparation_status(context).running || !relocation_pass_due(context))
        return std::nullopt;
    ran = true;

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& element : pending) {
        if (!element.is_object()) continue;
        auto source = element.find("source"), replacement = element.find("replacement");
        if (source == element.end() || replacement == element.end() || !source->is_string() ||
            !replacement->is_string())
            continue;
        pairs.emplace_back(source->get<std::string>(), replacement->get<std::string>());
        auto from = find_server_for_path(settings_path, source->get<std::string>());
        auto to = find_server_for_path(settings_path, replacement->get<std::string>());
        if (from && to && *from && *to && (*from)->server.id == (*to)->server.id)
            pairs.emplace_back(utf8_lossy((*from)->server_path), utf8_lossy((*to)->server_path));
    }
    auto candidates = run_analysis_cleanup(context, settings_path, root, {}, request);
    if (!candidates) return candidates.error();
    const auto keys = collect_matched_job_keys(candidates->items, pairs);
    if (keys.empty()) return std::nullopt;
    auto removed = run_analysis_cleanup(context, settings_path, root, keys, request);
    if (!removed) return removed.error();
    if (!removed->errors.empty()) {
        std::string joined;
        for (const auto& e : removed->errors) joined += (joined.empty() ? "" : "\n") + e;
        return joined;
    }
    // The list is read again under its lock: a relocation recorded meanwhile stays.
    auto written = update_pending_relocations(root, [&](nlohmann::json current) -> std::optional<nlohmann::json> {
        std::vector<nlohmann::json> values(current.begin(), current.end());
        return nlohmann::json(keep_relocations_with_editor_data(values, root));
    });
    if (!written) return written.error();
    return std::nullopt;
}

RemoteEditorJob synthetic(std::string id, std::string name, std::string state, std::string stage, std::string error) {
    RemoteEditorJob e;
    e.serverId = std::move(id);
    e.serverName = std::move(name);
    e.state = std::move(state);
    e.stage = std::move(stage);
    e.createdAt = 0.0;
    e.error = std::move(error);
    return e;
}

std::string last_component(const std::string& server_path) {
    auto name = path_final_name(server_path);
    return name ? utf8_lossy(*name) : std::string();
}

// Newest first by the total order of doubles (none sorts as NaN would); then server, then key.
std::int64_t total_order_key(const std::optional<double>& v) {
    const double d = v.value_or(std::numeric_limits<double>::quiet_NaN());
    auto bits = std::bit_cast<std::int64_t>(d);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::vector<std::string> collect_mapped_server_paths(const nlohmann::json* sources, const remote::Server& server) {
    std::vector<std::string> out;
    if (!sources || !sources->is_array()) return out;
    for (const auto& v : *sources)
        if (v.is_string())
            if (auto mapped = map_to_server_path(server, fs::path(v.get<std::string>()))) out.push_back(std::move(*mapped));
    return out;
}

std::expected<std::vector<RemoteEditorJob>, std::string> sync_server_analyses(JobContext& context,
                                                                              const fs::path& settings_path,
                                                                              const fs::path& editor_root,
                                                                              const FileServerRequest& request) {
    ListingCache listings;
    PackageChecks checks;
    std::optional<std::string> pass_error = hand_over_pass(settings_path, editor_root, request, listings, checks);
    bool relocated = false;
    if (!pass_error) pass_error = relocation_pass(context, settings_path, editor_root, request, relocated);

    auto settings = load_server_settings(settings_path);
    if (!settings) return std::unexpected(settings.error());
    std::vector<RemoteEditorJob> out;
    for (const auto& server : settings->servers) {
        if (!server.enabled || !server.analysisEnabled) continue;
        nlohmann::json run = nlohmann::json::object();
        if (auto bytes = read_capped_file(editor_root, "current-run.json", kNoReadCap))
            run = jsonio::parse_json_bounded(*bytes);
        const nlohmann::json* sources = run.is_object() && run.contains("sources") ? &run["sources"] : nullptr;
        const auto wanted = collect_mapped_server_paths(sources, server);
        const std::set<std::string> wanted_set(wanted.begin(), wanted.end());
        // A store listed this call for these sources (or more) and untouched since answers the same
        // again, less the jobs only the extra sources brought in.
        std::expected<nlohmann::json, std::string> listed = std::unexpected(std::string());
        auto earlier = listings.find(connection_key(server));
        if (earlier != listings.end() && earlier->second.answer && !earlier->second.handed_over && !relocated &&
            std::includes(earlier->second.sources.begin(), earlier->second.sources.end(), wanted_set.begin(),
                          wanted_set.end()))
            listed = earlier->second.sources == wanted_set ? *earlier->second.answer
                                                           : answer_for_sources(*earlier->second.answer, wanted_set);
        else
            listed = request(server, {{"action", "list"}, {"sources", wanted}});
        if (!listed) {
            out.push_back(synthetic(server.id, server.name, "offline", "Nicht erreichbar", listed.error()));
            continue;
        }
        auto jobs = read_jobs(*listed);
        if (!jobs) return std::unexpected(jobs.error());
        for (const auto& [job, requested] : *jobs) {
            RemoteEditorJob e;
            e.error = job.error;
            const auto local = local_path_for_server_source(server, job.identity, requested);
            if (job.state == "ready" && local) {
                auto entry = editor_data_key(editor_root, *local);
                if (!entry) return std::unexpected(entry.error());
                // A package not seen complete is read again: it may have come since, from an
                // earlier job of this list or from elsewhere.
                if ((!relocated && checks.complete(entry->folder)) ||
                    load_prepared_package(entry->folder, is_video_path(local->native()))) {
                    e.imported = true;
                } else {
                    auto fetched = request(server, {{"action", "fetch"}, {"key", job.key}});
                    std::expected<void, std::string> imported = std::unexpected(std::string());
                    if (!fetched) imported = std::unexpected(fetched.error());
                    else if (auto package = read_package_from_value(*fetched); !package)
                        imported = std::unexpected(package.error());
                    else imported = import_server_analysis(editor_root, *local, *package);
                    if (imported) e.imported = true;
                    else e.error = imported.error();
                }
            }
            if (local) e.sourcePath = utf8_lossy(local->native());
            e.serverId = server.id;
            e.serverName = server.name;
            e.key = job.key;
            e.filename = last_component(job.identity.source);
            e.serverPath = job.identity.source;
            e.state = job.state;
            e.stage = job.stage;
            e.percent = job.percent;
            if (std::isfinite(job.created)) e.createdAt = job.created;
            out.push_back(std::move(e));
        }
    }
    if (pass_error)
        out.push_back(synthetic("sync", "Analysesynchronisierung", "failed", "Wird erneut versucht", *pass_error));
    std::stable_sort(out.begin(), out.end(), [](const RemoteEditorJob& a, const RemoteEditorJob& b) {
        const auto ka = total_order_key(a.createdAt), kb = total_order_key(b.createdAt);
        if (ka != kb) return ka > kb;
        if (a.serverId != b.serverId) return a.serverId < b.serverId;
        return a.key < b.key;
    });
    return out;
}

std::expected<std::vector<RemoteEditorJob>, std::string> sync_server_analyses(JobContext& context,
                                                                              const fs::path& settings_path,
                                                                              const fs::path& editor_root) {
    return sync_server_analyses(context, settings_path, editor_root, file_server_request);
}

}  // namespace lumarko
