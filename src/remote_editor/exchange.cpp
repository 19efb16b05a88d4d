// Editor packages between the local cache and a server's job store: which server holds a file,
// the hand-over of a local package, the import of a server package and the editors' fetch.
#include "remote_editor/remote_editor.h"

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/progress.h"
#include "base/sha256.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "media_tools/media_tools.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Moves editor packages between the local cache entry of a file and a server's job store, in both
// directions. A file is first matched to the server whose mapping covers it most deeply; an
// identity of size, modification second and sample then ties a server job to the file's present
// content. Packages that come in all pass through import_server_analysis, which checks the whole
// set before it writes and records the job key last. The editors' fetch also runs under a throttle
// whose lock stays held through its server requests.
constexpr std::string_view kMismatchText = "Analyse passt nicht zur aktuellen Quelldatei";
constexpr std::string_view kUnknownFileText = "Unbekannte Analysedatei";
constexpr std::string_view kTooLargeText = "Analysedaten zu groß";
constexpr std::string_view kChangedDuringImportText = "Quelle während Übernahme geändert";
constexpr std::string_view kMissingKeyText = "Serverkennung fehlt";
// Bounds the decoded bytes of all files of one package together, and also caps each local file
// read for a merge.
constexpr std::size_t kPackageLimit = 20'000'000;
constexpr std::size_t kFetchMapLimit = 256;
constexpr auto kFetchInterval = std::chrono::seconds(15);

// Path components as std::filesystem splits them, without the empty name of a trailing "/"
// and without ".", so "/a/b/" covers "/a/b/c".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& c : p) {
        std::string s = c.string();
        if (s.empty() || s == ".") continue;
        // A leading "/" is a component of its own and ".." stays as written, so nothing is
        // resolved here; "/a/b" gives "/", "a", "b".
        out.push_back(std::move(s));
    }
    return out;
}

bool covers(const std::vector<std::string>& root, const std::vector<std::string>& file) {
    // The size test has to come first, because std::equal with three iterators would read past the
    // end of a shorter file path. "/a/b" covers "/a/b/c" but not "/a/bc".
    return root.size() <= file.size() && std::equal(root.begin(), root.end(), file.begin());
}

// The names come from the server and become file names in the local entry, so just these exact
// forms pass and a name with a path separator fails. "frame-12.jpg" leaves the digits "12";
// "frame-.jpg" has 10 characters, no more than prefix and suffix together, and is refused by the
// length test.
bool accepted_name(std::string_view name) {
    if (name == "video-info.json" || name == "waveform.bin" || name == "cutpoints.bin") return true;
    constexpr std::string_view prefix = "frame-", suffix = ".jpg";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A member set to null counts as missing.
bool present(const nlohmann::json& doc, const char* member) {
    auto it = doc.find(member);
    return it != doc.end() && !it->is_null();
}

// The local bytes of a file the entry already holds win, except that a local "video-info.json"
// without a last frame time takes the server's.
std::expected<EditorPackageFiles, std::string> merge_with_local(const EditorDataEntry& entry,
                                                                 const EditorPackageFiles& decoded) {
    // Starting from the server's set fixes the names: the result has exactly the files of the
    // package, whatever else the entry holds.
    EditorPackageFiles merged = decoded;
    for (const auto& [name, server_bytes] : decoded) {
        auto local = read_capped_file(entry.folder, name, kPackageLimit);
        // A file that cannot be read locally leaves the server's bytes in place.
        if (!local) continue;
        if (name != "video-info.json") {
            merged[name] = std::move(*local);
            continue;
        }
        auto local_doc = jsonio::parse_json_text(*local);
        auto server_doc = jsonio::parse_json_text(server_bytes);
        // The local text stays byte for byte unless both sides are objects, the local one lacks
        // the time and the server has it. A local null with 12.5 on the server becomes 12.5, while
        // a local 12.4 stays.
        if (!local_doc || !server_doc || !local_doc->is_object() || present(*local_doc, "last_frame_time") ||
            !server_doc->is_object() || !present(*server_doc, "last_frame_time")) {
            merged[name] = std::move(*local);
            continue;
        }
        (*local_doc)["last_frame_time"] = (*server_doc)["last_frame_time"];
        try {
            // A strict dump throws on text that is not UTF-8, so the exception is turned into this
            // function's error.
            merged[name] = local_doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    }
    return merged;
}

std::expected<void, std::string> store_sync_file(const EditorDataEntry& entry, std::string_view sync_name,
                                                 const nlohmann::json& answer) {
    // A missing or non-text key fails before anything is written, so a sync file is not left with
    // an empty key.
    auto key = answer.find("key");
    if (key == answer.end() || !key->is_string()) return std::unexpected(std::string(kMissingKeyText));
    return write_editor_data_file(entry, sync_name, key->get_ref<const std::string&>());
}

// An answer of null, another type or without a text state gives an empty string, which
// hand_over_to_file_server treats like a state it does not know: it publishes.
std::string answer_state(const nlohmann::json& answer) {
    if (!answer.is_object()) return {};
    auto it = answer.find("state");
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json lookup_request(std::string_view server_path, const nlohmann::json& identity) {
    return {{"action", "lookup"}, {"source", server_path}, {"expected", identity}};
}

// The active server entry of an id, as both job commands pick it.
std::expected<remote::Server, std::string> active_server(const fs::path& settings_path, std::string_view id) {
    auto settings = load_server_settings(settings_path);
    if (!settings) return std::unexpected(settings.error());
    for (const remote::Server& server : settings->servers)
        if (server.id == id && server.enabled && server.analysisEnabled) return server;
    // The same text stands for an unknown id, a disabled entry and an entry with analyses switched
    // off.
    return std::unexpected(std::string("Dateiserver nicht aktiv"));
}

}  // namespace

// The file is not compared with the job before the download; import_server_analysis does that with
// the identity inside the package.
std::expected<void, std::string> fetch_server_analysis(const remote::Server& server, std::string_view key,
                                                       const fs::path& file, const fs::path& editor_root) {
    auto answer = file_server_request(server, nlohmann::json{{"action", "fetch"}, {"key", key}});
    if (!answer) return std::unexpected(answer.error());
    auto package = read_package_from_value(*answer);
    if (!package) return std::unexpected(package.error());
    return import_server_analysis(editor_root, file, *package);
}

std::expected<std::optional<ServerForPath>, std::string> find_server_for_path(const fs::path& settings_path,
                                                                              const fs::path& file) {
    auto settings = load_server_settings(settings_path);
    if (!settings) return std::unexpected(settings.error());
    return find_server_for_path(*settings, file);
}

std::expected<std::optional<ServerForPath>, std::string> find_server_for_path(const remote::Settings& settings,
                                                                              const fs::path& file) {
    const std::vector<std::string> file_parts = components(file);
    std::optional<ServerForPath> best;
    std::size_t best_depth = 0;
    for (const remote::Server& server : settings.servers) {
        if (!server.enabled || !server.analysisEnabled) continue;
        for (const remote::Mapping& mapping : server.mappings) {
            const std::vector<std::string> root = components(mapping.localRoot);
            // Only a strictly deeper root replaces the best one, which keeps the earlier mapping
            // on equal depth. For "/m/films/a.mkv" the root "/m" has depth 2 and "/m/films" depth
            // 3, so the second wins in either order.
            if (!covers(root, file_parts) || (best && root.size() <= best_depth)) continue;
            // A path that cannot be resolved ends the whole search with its error; the remaining
            // mappings are not tried.
            auto server_path = resolve_server_path(remote::connection_for_mapping(server, mapping), file);
            if (!server_path) return std::unexpected(server_path.error());
            best = ServerForPath{server, std::move(*server_path)};
            best_depth = root.size();
        }
    }
    return best;
}

std::string server_sync_file_name(const remote::Server& server, std::string_view server_path) {
    // The line breaks keep neighbouring fields apart. Any change to id, host, user, root, port or
    // path gives another name, so a key stored under the former settings is not taken for the new
    // ones.
    std::string text = server.id + '\n' + server.host + '\n' + server.user + '\n' + server.analysisRoot + ':' +
                       std::to_string(server.port) + '\n';
    text += server_path;
    return "server-sync-" + sha256_hex(text) + ".txt";
}

std::expected<bool, std::string> hand_over_to_file_server(const remote::Server& server, std::string_view server_path,
                                                          const fs::path& file, const fs::path& editor_root) {
    auto entry = editor_data_key(editor_root, file);
    if (!entry) return std::unexpected(entry.error());
    auto package = load_prepared_package(entry->folder, is_video_path(file.native()));
    // No complete local package is an answer, not an error, and is settled before any connection
    // is opened.
    if (!package) return false;
    const std::string sync_name = server_sync_file_name(server, server_path);
    auto identity = local_file_identity(file);
    if (!identity) return std::unexpected(identity.error());
    // Asking first spares sending the whole package when the server already has or makes one.
    auto found = file_server_request(server, lookup_request(server_path, *identity));
    if (!found) return std::unexpected(found.error());
    const std::string state = answer_state(*found);
    if (state == "ready") {
        if (auto stored = store_sync_file(*entry, sync_name, *found); !stored) return std::unexpected(stored.error());
        return true;
    }
    // A running job counts as handed over, but no sync file is written for it.
    if (state == "running") return true;

    // The lookup takes network time in which the file may change, so the identity is taken again
    // and the publish carries size, time and sample as they are now.
    identity = local_file_identity(file);
    if (!identity) return std::unexpected(identity.error());
    nlohmann::json files = nlohmann::json::object();
    // File bytes are not valid JSON text in general, so they travel as Base64, 4 characters for 3
    // bytes.
    for (const auto& [name, bytes] : *package) files[name] = encode_base64(bytes);
    package.reset();
    // The raw package has just been released and the encoded files are moved in, which keeps fewer
    // copies of up to many megabytes alive during the request.
    nlohmann::json publish{{"action", "publish"}, {"source", server_path}, {"expected", std::move(*identity)},
                           {"files", std::move(files)}};
    auto published = file_server_request(server, publish);
    if (!published) return std::unexpected(published.error());
    // Any other state still counts as success; just the sync file is left out.
    if (answer_state(*published) == "ready") {
        if (auto stored = store_sync_file(*entry, sync_name, *published); !stored)
            return std::unexpected(stored.error());
    }
    return true;
}

std::expected<void, std::string> import_server_analysis(const fs::path& editor_root, const fs::path& file,
                                                        const worker::Package& package) {
    const worker::Job& job = package.job;
    // The cheap refusals come before any decoding: wrong format, unfinished job, or a local file
    // that is no longer the one the job was made from.
    if (job.format != "lk-editor-1" || job.state != "ready" || !matches_server_identity(file, job.identity))
        return std::unexpected(std::string(kMismatchText));
    auto entry = editor_data_key(editor_root, file);
    if (!entry) return std::unexpected(entry.error());

    EditorPackageFiles decoded;
    std::size_t total = 0;
    for (const auto& [name, text] : package.files) {
        if (!accepted_name(name)) return std::unexpected(std::string(kUnknownFileText));
        auto bytes = decode_base64_strict(text);
        if (!bytes) return std::unexpected(bytes.error());
        total += bytes->size();
        // The sum is tested after each file, so a package stops at the file that crosses the
        // limit: 12,000,000 and then 9,000,000 bytes fail at the second, while exactly 20,000,000
        // pass.
        if (total > kPackageLimit) return std::unexpected(std::string(kTooLargeText));
        decoded.emplace(name, std::move(*bytes));
    }
    const bool is_video = is_video_path(file.native());
    // The decoded files are checked as a set while they are still only in memory, so a bad package
    // leaves the entry untouched.
    if (auto valid = validate_editor_package(is_video, decoded); !valid) return std::unexpected(valid.error());
    // Decoding takes time, so the source is compared once more right before the writes; otherwise
    // an analysis of former content could land in the entry.
    if (!is_source_unchanged(*entry) || !matches_server_identity(file, job.identity))
        return std::unexpected(std::string(kChangedDuringImportText));
    if (has_complete_package(*entry)) return {};

    auto merged = merge_with_local(*entry, decoded);
    if (!merged) return std::unexpected(merged.error());
    // Local and server files can each be fine and still not fit together. When the mixed set
    // fails, the server's own set is written, which has already passed, and it replaces the local
    // files of the same names.
    const EditorPackageFiles& to_write = validate_editor_package(is_video, *merged) ? *merged : decoded;
    for (const auto& [name, bytes] : to_write)
        if (auto written = write_editor_data_file(*entry, name, bytes); !written)
            return std::unexpected(written.error());
    // A failed write above returns before this point, so files may be left behind without the job
    // key that marks the import as finished.
    return write_editor_data_file(*entry, "server-analysis.txt", job.key);
}

std::expected<void, std::string> fetch_server_package(ServerFetchThrottle& throttle, const fs::path& settings_path,
                                                      const fs::path& file, const fs::path& editor_root) {
    auto found = find_server_for_path(settings_path, file);
    if (!found) return std::unexpected(found.error());
    // A file that no mapping covers is a success with nothing to do, and it leaves no trace in the
    // throttle.
    if (!*found) return {};
    const auto& [server, server_path] = **found;

    // fs::path compares by components.
    auto attempts = throttle.attempts.lock();
    if (!attempts) return std::unexpected(std::string(poisoned_lock_text));
    auto& last = **attempts;
    // Read after the lock, which may have waited for another attempt. A time from before the wait
    // could be older than the stored one and would wrongly count as within the interval.
    const auto now = std::chrono::steady_clock::now();
    // After an attempt at second 0, a call at second 10 returns at once and one at second 15 goes
    // through.
    if (auto it = last.find(file); it != last.end() && now - it->second < kFetchInterval) return {};
    // Bounds the map by forgetting everything: it may grow to 257 entries, and the next attempt
    // empties it. Files forgotten this way may be tried again early.
    if (last.size() > kFetchMapLimit) last.clear();
    // Noted before the requests, so a failed attempt also holds back the next one.
    last[file] = now;

    auto identity = local_file_identity(file);
    if (!identity) return std::unexpected(identity.error());
    auto answer = file_server_request(server, lookup_request(server_path, *identity));
    if (!answer) return std::unexpected(answer.error());
    // A null answer means that the server has no job for this file.
    if (answer->is_null()) return {};
    auto job = read_job_from_value(*answer);
    if (!job) return std::unexpected(job.error());
    // An unfinished job is not waited for; a later call after the interval asks again.
    if (job->state != "ready") return {};
    return fetch_server_analysis(server, job->key, file, editor_root);
}

ServerPackageFetch make_server_package_fetch() {
    // The shared pointer makes copies of this callable use one throttle. The first path is not
    // needed, and the settings path is asked for at each call.
    return [throttle = std::make_shared<ServerFetchThrottle>()](const fs::path&, const fs::path& source,
                                                                const fs::path& root) -> std::expected<void, std::string> {
        auto settings = get_server_settings_path();
        if (!settings) return std::unexpected(settings.error());
        return fetch_server_package(*throttle, *settings, source, root);
    };
}

std::expected<void, std::string> import_remote_editor_job(const fs::path& settings_path, const fs::path& editor_root,
                                                          std::string_view server_id, std::string_view key) {
    auto server = active_server(settings_path, server_id);
    if (!server) return std::unexpected(server.error());
    // The request is made here and not through fetch_server_analysis, because the local file is
    // known only once the job's identity has arrived.
    auto answer = file_server_request(*server, nlohmann::json{{"action", "fetch"}, {"key", key}});
    if (!answer) return std::unexpected(answer.error());
    auto package = read_package_from_value(*answer);
    if (!package) return std::unexpected(package.error());
    // The job record also keeps the path as it was asked for: a server root reached through a
    // link maps back only by that one.
    std::string requested;
    if (auto job = answer->find("job"); job != answer->end() && job->is_object())
        if (auto it = job->find("requested"); it != job->end() && it->is_string()) requested = it->get<std::string>();
    auto local = local_path_for_server_source(*server, package->job.identity, requested);
    if (!local) return std::unexpected(std::string("Quelle ist nicht eingebunden oder wurde geändert"));
    return import_server_analysis(editor_root, *local, *package);
}

std::expected<void, std::string> cancel_remote_editor_job(const fs::path& settings_path, std::string_view server_id,
                                                          std::string_view key) {
    auto server = active_server(settings_path, server_id);
    if (!server) return std::unexpected(server.error());
    // Only the failure of the request matters; the value the worker answers is not looked at.
    auto answer = file_server_request(*server, nlohmann::json{{"action", "cancel"}, {"key", key}});
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace lumarko
