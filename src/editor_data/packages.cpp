// Prepared packages: when an entry holds a complete one, reading it as one set of files, which
// catalogue videos have one, and whether another entry is a current copy of a moved file.
#include "editor_data/editor_data.h"

#include <unordered_map>

#include "catalogue/catalogue.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Finds out whether prepared editor data on disk can be used for a given file.
// load_prepared_package is the centre: it reads the files of one folder and returns them only when
// the set as a whole passes validation. find_prepared_assets and has_current_editor_data first
// compare paths and fingerprints, which is cheap, and read a package only for what remains. No
// result is cached, so each call sees the folders as they are at that moment.
constexpr std::size_t kMaxRequestedIds = 1000;
constexpr std::uint64_t kNanosPerSecond = 1000000000;

// A local path as compared here: only "/" separates; repeated and trailing separators and "."
// components do not count; names stay byte for byte.
std::string path_key(std::string_view path) {
    // "/a//b/./c/" becomes "/a/b/c", and "/" stays "/". Components of ".." are kept and links are
    // not resolved, so two keys can differ although they lead to the same file.
    std::string key;
    key.reserve(path.size());
    if (path.starts_with('/')) key.push_back('/');
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") {
            // After the leading "/" of an absolute path no second separator may follow.
            if (!key.empty() && key.back() != '/') key.push_back('/');
            key.append(part);
        }
        i = end + 1;
    }
    return key;
}

// The fingerprint holds nanoseconds and the other side whole seconds, so the fraction is cut off:
// 5900000000 ns matches second 5, not 6. Negative values are refused before the casts, which would
// turn them into huge unsigned numbers. A fingerprint that cannot be parsed matches nothing.
bool fingerprint_matches(const std::string& fingerprint, std::int64_t size, std::int64_t seconds) {
    auto fp = parse_editor_fingerprint(fingerprint);
    return fp && size >= 0 && seconds >= 0 && fp->size == static_cast<std::uint64_t>(size) &&
           fp->mtime_ns / kNanosPerSecond == static_cast<unsigned __int128>(seconds);
}

struct AssetFile {
    std::string path;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
};

}  // namespace

// The order of reading matters for a video: its info comes first, because the duration determines
// the frame names and the audio flag decides whether a waveform is required. One missing file ends
// the loading with no result, so callers never get a partial set.
std::optional<EditorPackageFiles> load_prepared_package(const fs::path& folder, bool is_video) {
    EditorPackageFiles files;
    // The name is moved into the map only after the read has used it.
    auto take = [&](std::string name, std::size_t cap) {
        auto bytes = read_capped_file(folder, name, cap);
        if (bytes) files.emplace(std::move(name), std::move(*bytes));
        return bytes.has_value();
    };
    bool with_waveform = true;
    if (is_video) {
        if (!take("video-info.json", kVideoInfoReadCap)) return std::nullopt;
        auto info = parse_video_info(files["video-info.json"]);
        // The duration has to be known as finite and positive before frame names are computed from
        // it.
        if (!info || !video_edit_info_valid(*info)) return std::nullopt;
        if (!take("cutpoints.bin", kCutpointsReadCap)) return std::nullopt;
        for (std::string& name : editor_frame_names(info->duration))
            if (!take(std::move(name), kPreviewFrameReadCap)) return std::nullopt;
        with_waveform = info->has_audio;
    }
    if (with_waveform && !take("waveform.bin", kWaveformReadCap)) return std::nullopt;
    // The caps above only limit how much is read; whether the contents belong together is decided
    // here.
    if (!validate_editor_package(is_video, files)) return std::nullopt;
    return files;
}

// This reads and checks the whole package, so it costs far more than a test for existing files.
bool has_complete_package(const EditorDataEntry& entry) {
    return load_prepared_package(entry.folder, is_video_path(entry.source.native())).has_value();
}

// The answer keeps the order of the request, and an id requested twice can appear twice. Ids
// beyond the first 1000 are not looked at. An unknown id or a file that is no video is skipped,
// whereas a database error ends the whole call.
std::expected<std::vector<std::int64_t>, std::string> find_prepared_assets(SqlConnection& db, const fs::path& root,
                                                                           std::span<const std::int64_t> asset_ids) {
    const std::vector<EditorDataSource> entries = collect_editor_data_sources(root);
    // Built once per call, so each requested video meets only the entries of its own path.
    std::unordered_map<std::string, std::vector<std::size_t>> by_path;
    by_path.reserve(entries.size());
    // The lists hold positions in `entries`, which does not change afterwards. Different spellings
    // of one path end up in the same list.
    for (std::size_t i = 0; i < entries.size(); ++i) by_path[path_key(entries[i].source.native())].push_back(i);

    auto statement = db.prepare("SELECT path,file_size,modified_at FROM assets WHERE id=?1");
    if (!statement) return std::unexpected(sql_error_text(statement.error()));
    std::vector<std::int64_t> found;
    // first() must not be asked for more elements than the span has, hence the minimum.
    for (std::int64_t id : asset_ids.first(std::min(asset_ids.size(), kMaxRequestedIds))) {
        auto row = absent_when_missing(read_single_row(*statement, sql_params(id), [](const Row& r) -> SqlResult<AssetFile> {
            auto path = r.text(0);
            if (!path) return std::unexpected(path.error());
            auto size = r.integer(1);
            if (!size) return std::unexpected(size.error());
            auto modified = r.integer(2);
            if (!modified) return std::unexpected(modified.error());
            return AssetFile{std::move(*path), *size, *modified};
        }));
        if (!row) return std::unexpected(sql_error_text(row.error()));
        if (!*row || !is_video_path((*row)->path)) continue;
        const AssetFile& asset = **row;
        auto candidates = by_path.find(path_key(asset.path));
        if (candidates == by_path.end()) continue;
        for (std::size_t index : candidates->second) {
            const EditorDataSource& entry = entries[index];
            // An entry made from an earlier state of the file drops out here, before any package
            // file is read.
            if (!fingerprint_matches(entry.fingerprint, asset.file_size, asset.modified_at)) continue;
            if (load_prepared_package(entry.folder, true)) {
                found.push_back(id);
                // One usable entry is enough; going on would add the id again for the next one.
                break;
            }
        }
    }
    return found;
}

std::expected<std::vector<std::int64_t>, std::string> editor_data_availability(const fs::path& catalog_file,
                                                                               const fs::path& catalog_caches_dir,
                                                                               std::span<const std::int64_t> asset_ids) {
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    return find_prepared_assets(*db, editor_data_dir(catalog_caches_dir), asset_ids);
}

// Tells whether `candidate` can stand in for `missing`. It must be a different entry whose source
// has the same final name, size and whole second; the directories may differ, as in "/a/x.mp4" and
// "/b/x.mp4".
bool has_current_editor_data(const EditorDataEntry& missing, std::uint64_t size, std::uint64_t mtime_sec,
                             const fs::path& root, const EditorDataEntry& candidate) {
    if (path_key(candidate.folder.native()) == path_key(missing.folder.native())) return false;
    const std::string candidate_key = path_key(candidate.source.native());
    const std::string missing_key = path_key(missing.source.native());
    if (path_final_name(candidate_key) != path_final_name(missing_key)) return false;
    auto fp = parse_editor_fingerprint(candidate.fingerprint);
    if (!fp || fp->size != size || fp->mtime_ns / kNanosPerSecond != mtime_sec) return false;
    // The key computed now from the candidate's source must still lead to the candidate's folder;
    // otherwise its data no longer belongs to the file at that path.
    auto now = editor_data_key(root, candidate.source);
    if (!now || path_key(now->folder.native()) != path_key(candidate.folder.native())) return false;
    return load_prepared_package(candidate.folder, is_video_path(candidate.source.native())).has_value();
}

std::expected<void, std::string> fetch_server_editor_package(const ServerPackageFetch& fetch,
                                                             const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& source,
                                                             const std::filesystem::path& root) {
    // Without a fetch function there is nothing to do, which counts as success, so the result
    // alone does not prove that a package arrived.
    if (!fetch) return {};
    return fetch(data_dir, source, root);
}

}  // namespace lumarko
