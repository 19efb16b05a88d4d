// Obsolete editor packages: a package whose file is gone from a reachable volume while exactly one
// other, verified package holds the same file elsewhere. Deleted only when named in the call.
#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "analysis_cleanup/analysis_cleanup.h"
#include "analysis_cleanup/catalogue_reads.h"
#include "base/failure_text.h"
#include "base/job_context.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "editor_prep/editor_prep.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Finds editor packages that have lost their file and deletes the ones the caller named, first in
// the local folder, then through the analysis servers. local_candidate puts a local entry through
// checks on disk, then through a lookup and fetch on a server, and yields an item if all hold.
// run_analysis_cleanup matches the item against the keys and checks the source again just before
// removing the folder. Servers receive their own keys without the prefix, and read_server_items
// appends what they report. A failed local removal ends the call, while a failed server request is
// noted and the next server follows.
constexpr std::string_view kLocal = "Lokal";

// True for an empty text as well; the caller checks the length itself.
bool is_hex_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The names an entry may hold and still be removed whole.
bool is_removable_name(std::string_view name) {
    static constexpr std::string_view kFixed[] = {"source.json",          "waveform.bin",         "cutpoints.bin",
                                                  "video-info.json",      "server-analysis.txt",  "waveform-partial.bin",
                                                  "relocation-pending.json"};
    for (auto fixed : kFixed)
        if (name == fixed) return true;
    if (name.starts_with("server-sync-") && name.ends_with(".txt")) {
        // The prefix has 12 characters and ".txt" has 4, so the digest lies between them and the
        // whole name must be 80 long. Both ends have matched by now, so the subtraction cannot go
        // below zero.
        const auto digest = name.substr(12, name.size() - 16);
        return name.size() == 12 + 64 + 4 && is_hex_digits(digest);
    }
    // More than 10 characters means at least one digit: "frame-.jpg" has exactly 10 and is
    // refused, "frame-7.jpg" passes.
    if (name.starts_with("frame-") && name.ends_with(".jpg") && name.size() > 10) {
        const auto digits = name.substr(6, name.size() - 10);
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Gone: not even a link is left, and the file itself is reported as not found.
bool source_is_gone(const fs::path& source) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0) return false;
    // ENOENT alone counts as gone. After a denied access or a read error the file may still exist,
    // so the package stays.
    return ::stat(source.c_str(), &st) != 0 && errno == ENOENT;
}

bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The sum of the entry's file sizes when it holds only files it may lose.
std::optional<std::uint64_t> removable_bytes(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be read gives none, not zero bytes, and so is never offered for
    // removal.
    if (ec) return std::nullopt;
    std::uint64_t bytes = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        // symlink_status does not follow links, so a link counts as foreign, as does a subfolder.
        // One such entry, or a single "notes.txt", rules out the whole folder, because remove_all
        // would take it along.
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status) || !is_removable_name(it->path().filename().native())) return std::nullopt;
        bytes += it->file_size(ec);
        if (ec) return std::nullopt;
    }
    return bytes;
}

// The server's verified package of the replacement, looked up and fetched afresh.
bool server_holds_verified_package(const fs::path& settings_path, const fs::path& replacement,
                                   const FileServerRequest& request) {
    auto found = find_server_for_path(settings_path, replacement);
    // A failed search and a path without a server both mean no. Here every doubt does, since a yes
    // allows the deletion of another package.
    if (!found || !*found) return false;
    const ServerForPath& target = **found;
    auto expected = local_file_identity(replacement);
    if (!expected) return false;
    // Sends the identity of the replacement as it is on disk now, so the server can compare its
    // package with the present file.
    auto looked_up = request(target.server, {{"action", "lookup"}, {"source", target.server_path}, {"expected", *expected}});
    if (!looked_up || !looked_up->is_object()) return false;
    auto state = looked_up->find("state");
    auto key = looked_up->find("key");
    if (state == looked_up->end() || *state != "ready" || key == looked_up->end() || !key->is_string()) return false;
    auto fetched = request(target.server, {{"action", "fetch"}, {"key", *key}});
    if (!fetched) return false;
    auto package = read_package_from_value(*fetched);
    // The fetch names just the key, so the package's own identity is compared with the local file
    // once more.
    if (!package || !matches_server_identity(replacement, package->job.identity)) return false;
    // The files are decoded in memory and nothing is written. One that is not valid base64 fails
    // the whole package.
    std::map<std::string, std::string> files;
    for (const auto& [name, base64] : package->files) {
        auto bytes = decode_base64(base64);
        if (!bytes) return false;
        files.emplace(name, std::move(*bytes));
    }
    return validate_editor_package(is_video_path(replacement.native()), files).has_value();
}

std::optional<CleanupItem> local_candidate(const EditorDataEntry& entry, const std::vector<EditorDataEntry>& all,
                                           const fs::path& settings_path, const fs::path& root,
                                           const FileServerRequest& request) {
    // An unplugged drive makes all its files look gone, hence the test of the volume. An entry
    // whose folder is itself a link is left alone.
    if (!source_is_gone(entry.source) || !source_volume_reachable(entry.source) || is_link(entry.folder))
        return std::nullopt;
    auto fingerprint = parse_editor_fingerprint(entry.fingerprint);
    if (!fingerprint) return std::nullopt;
    // Cuts nanoseconds to whole seconds for the comparison: 1,700,000,000,900,000,000 becomes
    // 1,700,000,000.
    const auto seconds = static_cast<std::uint64_t>(fingerprint->mtime_ns / 1000000000u);
    auto current = collect_current_editor_entries(all, [&](const EditorDataEntry& candidate) {
        return has_current_editor_data(entry, fingerprint->size, seconds, root, candidate);
    });
    // With none there is no replacement, and with two or more it is unclear which one took the
    // file's place.
    if (current.size() != 1) return std::nullopt;
    const fs::path replacement = current.front().source;
    // Comes after the local checks because it transfers a whole package from the server.
    if (!server_holds_verified_package(settings_path, replacement, request)) return std::nullopt;
    auto bytes = removable_bytes(entry.folder);
    if (!bytes) return std::nullopt;
    // The key is the folder's name. The paths are made valid UTF-8 and may differ from the real
    // ones, so the removal uses the entry's own paths.
    return CleanupItem{entry.folder.filename().native(), std::string(kLocal), utf8_lossy(entry.source.native()),
                       utf8_lossy(replacement.native()), *bytes};
}

// A missing member and one of another type both give the empty string, so a malformed answer does
// not throw.
std::string text_or_empty(const nlohmann::json& v, const char* name) {
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Appends to the list, which may already hold local items and those of other servers. An answer
// without the named array adds nothing.
void read_server_items(const nlohmann::json& answer, const char* member, const std::string& location,
                       std::vector<CleanupItem>& out) {
    if (!answer.is_object()) return;
    auto list = answer.find(member);
    if (list == answer.end() || !list->is_array()) return;
    for (const auto& e : *list) {
        if (!e.is_object()) {
            // An element that is no object still becomes an item, so the list stays as long as the
            // server's.
            out.push_back(CleanupItem{"", location, "", "", 0});
            continue;
        }
        std::uint64_t bytes = 0;
        // Takes integers from zero up; -5, 1.5 or a text leave the size at 0.
        if (auto b = e.find("bytes"); b != e.end() && (b->is_number_unsigned() || (b->is_number_integer() && *b >= 0)))
            bytes = b->get<std::uint64_t>();
        out.push_back(CleanupItem{text_or_empty(e, "key"), location, text_or_empty(e, "source"),
                                  text_or_empty(e, "replacement"), bytes});
    }
}

}  // namespace

std::expected<CleanupResult, std::string> run_analysis_cleanup(JobContext& context, const fs::path& settings_path,
                                                               const fs::path& editor_root,
                                                               const std::vector<std::string>& keys,
                                                               const FileServerRequest& request) {
    // Refused before anything is read, since a running preparation may still be writing the
    // packages judged here.
    if (editor_preparation_status(context).running) return std::unexpected(std::string(kCleanupWhilePreparingText));
    CleanupResult result;
    const auto entries = collect_editor_data_sources(editor_root);
    for (const auto& entry : entries) {
        auto item = local_candidate(entry, entries, settings_path, editor_root, request);
        if (!item) continue;
        // The form the caller must use to name a local package, for example "Lokal:abc" for the
        // folder "abc".
        const std::string named = std::string(kLocal) + ":" + item->key;
        struct stat st {};
        // Checked once more right before the removal.
        if (std::find(keys.begin(), keys.end(), named) != keys.end() && ::stat(entry.source.c_str(), &st) != 0 &&
            source_volume_reachable(entry.source)) {
            std::error_code ec;
            fs::remove_all(entry.folder, ec);
            if (ec) return std::unexpected(entry.folder.native() + ": " + error_code_cause_text(ec));
            result.deleted.push_back(*item);
        }
        // A removed item appears in both lists; it was copied to `deleted` above, before this move
        // empties it.
        result.items.push_back(std::move(*item));
    }

    auto settings = load_server_settings(settings_path);
    if (!settings) return std::unexpected(settings.error());
    for (const auto& server : settings->servers) {
        if (!server.enabled || !server.analysisEnabled) continue;
        // With "nas1:abc" among the keys, server "nas1" gets ["abc"]. When none of its packages is
        // named it gets an empty array and is still asked, so that its obsolete packages are
        // listed.
        nlohmann::json server_keys = collect_prefixed_names(keys, server.id);
        auto answer = request(server, {{"action", "cleanup"}, {"keys", server_keys}});
        if (!answer) {
            result.errors.push_back(server.name + ": " + answer.error());
            // The other servers are still asked, and the items found so far stay in the result.
            continue;
        }
        read_server_items(*answer, "items", server.id, result.items);
        read_server_items(*answer, "deleted", server.id, result.deleted);
    }
    return result;
}

std::expected<CleanupResult, std::string> run_analysis_cleanup(JobContext& context, const fs::path& settings_path,
                                                               const fs::path& editor_root,
                                                               const std::vector<std::string>& keys) {
    // Same run with the real server request; the longer form lets the caller supply another one.
    return run_analysis_cleanup(context, settings_path, editor_root, keys, file_server_request);
}

}  // namespace lumarko
