// Editor data that follows a reassigned source folder, and the list of relocated sources
// ("pending-relocations.json") that the server synchronisation works off.
#include "editor_data/editor_data.h"
#include "base/failure_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "editor_data/internal.h"
#include "platform/process.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Copies prepared editor data to new entries when a source folder is reassigned, and records each
// such move in a JSON list on disk. relocate_editor_data takes every known entry, lets
// relocated_path find its new place, copies the files with carry_files and only then adds the move
// to the list, so a newly listed move already has its data. The old entries stay untouched. Access
// to the list goes through one mutex, held across reading, changing and storing.
constexpr std::uint64_t kCarriedFileLimit = 20000000;

// Every read-modify-write of "pending-relocations.json" in this process holds it, so a
// reassignment beside a synchronisation pass loses no element.
std::mutex& pending_relocations_mutex() {
    // A local static is created on first use, and the language guarantees that this happens once
    // even with several threads.
    static std::mutex m;
    return m;
}

bool is_carried_name(std::string_view name) {
    static constexpr std::string_view kFixed[] = {"waveform.bin", "cutpoints.bin", "video-info.json",
                                                  "waveform-partial.bin"};
    for (auto fixed : kFixed)
        if (name == fixed) return true;
    if (!name.starts_with("frame-") || !name.ends_with(".jpg")) return false;
    // The prefix has 6 characters and the ending 4, and they cannot overlap, so the length is at
    // least 10 and the subtraction cannot wrap. For "frame-12.jpg" it leaves the two characters
    // "12".
    const std::string_view digits = name.substr(6, name.size() - 10);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<std::string, std::string> read_whole_file(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging if the path turns out to be a pipe without a writer.
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(fmt::format("{}: {}", file.native(), platform::system_error_text(errno)));
    std::string out;
    std::size_t done = 0;
    for (;;) {
        // The buffer grows by one block ahead of each read, but `done` advances only by what
        // arrived, so short reads leave no gaps. The final resize cuts off the unused rest.
        out.resize(done + 65536);
        auto n = platform::read_some(fd.get(), out.data() + done, 65536);
        if (!n) return std::unexpected(fmt::format("{}: {}", file.native(), n.error()));
        if (*n == 0) break;
        done += *n;
    }
    out.resize(done);
    return out;
}

// The caller holds the mutex; this function does not lock. A missing file and a value that is no
// array both count as an empty list, so callers can rely on getting an array.
nlohmann::json read_pending_list(const fs::path& root) {
    auto bytes = read_capped_file(root, kPendingRelocationsName, kNoReadCap);
    if (!bytes) return nlohmann::json::array();
    auto value = jsonio::parse_json_bounded(*bytes);
    return value.is_array() ? value : nlohmann::json::array();
}

// The file's relocation of one entry: the new path when the source lies at or below the old
// folder and the file there is the same (size and whole second).
std::optional<std::string> relocated_path(const EditorDataEntry& entry, const PathKey& old_folder,
                                          const PathKey& new_folder) {
    const PathKey source = PathKey(entry.source.native());
    if (!source.is_within(old_folder)) return std::nullopt;
    const std::string &source_key = source.text(), &old_key = old_folder.text();
    std::string target = new_folder.text();
    // With the old folder "/a/old", the new one "/b/new" and the source "/a/old/x/c.mp4", the rest
    // is "/x/c.mp4" and the target "/b/new/x/c.mp4". When the source is the old folder path
    // itself, nothing is appended and the target is the new path.
    if (source_key.size() > old_key.size()) {
        std::string_view rest = std::string_view(source_key).substr(old_key.size());
        if (rest.starts_with('/')) rest.remove_prefix(1);
        // Slash form, so the entry is the one the editors find under the catalogue's new path.
        if (!target.ends_with('/')) target += '/';
        target += rest;
    }
    struct stat st {};
    // A time before the epoch is refused here because the comparison below casts the seconds to an
    // unsigned type.
    if (::stat(target.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    auto recorded = parse_editor_fingerprint(entry.fingerprint);
    if (!recorded) return std::nullopt;
    if (recorded->size != static_cast<std::uint64_t>(st.st_size)) return std::nullopt;
    if (recorded->mtime_ns / 1000000000u != static_cast<unsigned __int128>(st.st_mtim.tv_sec)) return std::nullopt;
    return target;
}

// Copies only files with known names, and skips whatever is not a regular file or exceeds the
// limit. A failed read or write stops the copying, and what was written until then stays in the
// new entry.
std::expected<void, std::string> carry_files(const EditorDataEntry& from, const EditorDataEntry& to) {
    std::error_code ec;
    fs::directory_iterator it(from.folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", from.folder.native(), error_code_cause_text(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!is_carried_name(name)) continue;
        // Errors of a single item get their own variable, so they skip that item without ending
        // the loop through `ec`.
        std::error_code item_ec;
        if (!it->is_regular_file(item_ec) || item_ec) continue;
        const auto size = it->file_size(item_ec);
        if (item_ec || size > kCarriedFileLimit) continue;
        if (read_capped_file(to.folder, name, kCarriedFileLimit)) continue;  // the new entry keeps its own
        auto bytes = read_whole_file(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        if (auto w = write_editor_data_file(to, name, *bytes); !w) return w;
    }
    return {};
}

}  // namespace

// `change` receives its own copy of the list and returns the new one, or nothing to leave the file
// alone. It runs while the mutex is held, and the mutex is not recursive, so it must not call this
// function or read_pending_relocations.
std::expected<void, std::string> update_pending_relocations(
    const fs::path& root, const std::function<std::optional<nlohmann::json>(nlohmann::json)>& change) {
    std::lock_guard lock(pending_relocations_mutex());
    auto changed = change(read_pending_list(root));
    if (!changed) return {};
    std::string text;
    try {
        // Invalid UTF-8 is replaced while writing instead of raising an exception; other failures
        // are turned into an error text.
        text = changed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    std::error_code ec;
    // An existing folder is no error. It is created only here, so a call without a change leaves
    // no empty folder behind.
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", root.native(), error_code_cause_text(ec)));
    return editor_data_detail::store_file(root, kPendingRelocationsName, text, true);
}

// The result is a snapshot that may be outdated once the lock is released; changes based on it
// belong in update_pending_relocations.
nlohmann::json read_pending_relocations(const fs::path& root) {
    std::lock_guard lock(pending_relocations_mutex());
    return read_pending_list(root);
}

// Returns how many entries were handled, including those whose move was already listed. An error
// ends the call without a count, but the entries finished before it stay carried and listed.
// Repeating the call is possible: files that the new entry already has are kept, and the same move
// is not listed twice.
std::expected<std::uint64_t, std::string> relocate_editor_data(const fs::path& root, std::string_view old_folder,
                                                               std::string_view new_folder) {
    const PathKey old_key(old_folder), new_key(new_folder);
    std::uint64_t carried = 0;
    for (const auto& entry : collect_editor_data_sources(root)) {
        auto target = relocated_path(entry, old_key, new_key);
        if (!target) continue;
        auto moved = editor_data_key(root, *target);
        if (!moved) return std::unexpected(moved.error());
        // When both paths lead to the same folder, the data is already in place and there is no
        // move to record.
        if (moved->folder == entry.folder) continue;
        if (auto r = carry_files(entry, *moved); !r) return std::unexpected(r.error());

        // JSON text has to be UTF-8 while a path may hold arbitrary bytes, so both paths are
        // converted first.
        nlohmann::json element = {{"replacement", utf8_lossy(*target)}, {"source", utf8_lossy(entry.source.native())}};
        auto recorded = update_pending_relocations(root, [&](nlohmann::json list) -> std::optional<nlohmann::json> {
            // Two elements are equal only if both paths agree, so one source can be listed with
            // several replacements.
            for (const auto& e : list)
                if (e == element) return std::nullopt;
            list.push_back(element);
            return list;
        });
        if (!recorded) return std::unexpected(recorded.error());
        ++carried;
    }
    return carried;
}

// Keeps the values whose "source" is exactly the path of an existing entry, in their order and
// with repeated ones. Anything that is no object or has no text as its source is dropped. The
// entries are collected anew for each value, so the cost grows with both numbers.
std::vector<nlohmann::json> keep_relocations_with_editor_data(const std::vector<nlohmann::json>& values,
                                                              const fs::path& root) {
    std::vector<nlohmann::json> kept;
    for (const auto& v : values) {
        if (!v.is_object()) continue;
        auto source = v.find("source");
        if (source == v.end() || !source->is_string()) continue;
        const auto& text = source->get_ref<const std::string&>();
        for (const auto& entry : collect_editor_data_sources(root))
            if (entry.source.native() == text) {
                kept.push_back(v);
                break;
            }
    }
    return kept;
}

std::vector<EditorDataEntry> collect_current_editor_entries(const std::vector<EditorDataEntry>& entries,
                                                            const std::function<bool(const EditorDataEntry&)>& test) {
    std::vector<EditorDataEntry> out;
    for (const auto& e : entries)
        if (test(e)) out.push_back(e);
    return out;
}

}  // namespace lumarko
