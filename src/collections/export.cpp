// Writing a collection tree out as a folder: "manifest.json", the order file and, when every
// member is an audio file, the playlist document relative to the player folder.
#include "collections/collections.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/shell.h"
#include "base/text.h"
#include "file_journal/file_journal.h"
#include "collections/internal.h"
#include "platform/document_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_settings.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace collections_detail;

namespace {

SqlResult<std::string> query_collection_name(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT name FROM nodes WHERE id=?1", sql_params(id), [](const Row& r) { return r.text(0); });
}

constexpr std::string_view kPlaylistFormat = "de.tovi.lumarko.playlist";

SqlResult<std::vector<ExportedCollectionAsset>> load_members(SqlConnection& db, std::int64_t node_id) {
    return db.query_rows(
        "SELECT a.id, a.path, a.filename, a.width, a.height, a.file_size, a.modified_at, a.captured_at, a.rating, "
        "na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE na.node_id=?1 "
        "ORDER BY na.position ASC, a.id ASC",
        sql_params(node_id), [](const Row& r) -> SqlResult<ExportedCollectionAsset> {
            ExportedCollectionAsset a;
            a.asset_id = LK_TRY(r.integer(0));
            a.path = LK_TRY(r.text(1));
            a.filename = LK_TRY(r.text(2));
            a.width = LK_TRY(r.opt_integer(3));
            a.height = LK_TRY(r.opt_integer(4));
            a.file_size = LK_TRY(r.integer(5));
            a.modified_at = LK_TRY(r.integer(6));
            a.captured_at = LK_TRY(r.opt_integer(7));
            a.rating = LK_TRY(r.integer(8));
            a.position = LK_TRY(r.integer(9));
            return a;
        });
}

bool path_taken(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// The export folder made by this call alone: the first name when nothing lies there, else the
// name with the seconds; an existing second name is refused rather than written into.
std::expected<fs::path, std::string> make_export_folder(const fs::path& parent, const std::string& safe_name,
                                                        std::string_view extension) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    fs::path folder = parent / fmt::format("{}.{}", safe_name, extension);
    if (path_taken(folder)) folder = parent / fmt::format("{}-{}.{}", safe_name, now_unix_seconds(), extension);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(platform::os_error_text(errno));
    return folder;
}

std::expected<fs::path, std::string> music_library_root(const fs::path& data_dir) {
    auto setting = platform::player_folder_setting(data_dir);
    if (!setting) return std::unexpected(setting.error());
    if (*setting) return **setting;
    return platform::music_dir();
}

// About the length of the pretty manifest of a tree: the text is then made in one piece, not
// grown and copied step by step onto fresh pages (on large trees that cost as much as the rest).
std::size_t pretty_size_estimate(const ExportedCollectionNode& node, std::size_t depth) {
    constexpr std::size_t kLinesPerAsset = 11, kFixedPerAsset = 240;
    std::size_t n = 128 + 2 * node.name.size() + 8 * depth;
    const std::size_t indent = 2 * (depth + 3) + 1;
    for (const ExportedCollectionAsset& a : node.assets)
        n += kLinesPerAsset * indent + kFixedPerAsset + 2 * (a.path.size() + a.filename.size());
    for (const ExportedCollectionNode& child : node.children) n += pretty_size_estimate(child, depth + 2);
    return n;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::expected<ExportedCollectionNode, std::string> load_collection_tree(SqlConnection& db, std::int64_t node_id) {
    ExportedCollectionNode node;
    node.name = LK_TRY(query_collection_name(db, node_id));
    node.assets = LK_TRY(load_members(db, node_id));
    auto children = LK_TRY(collect_ids(
        db, "SELECT id FROM nodes WHERE parent_id IS ?1 ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC",
        sql_params(node_id)));
    node.children.reserve(children.size());
    for (std::int64_t child : children) node.children.push_back(LK_TRY(load_collection_tree(db, child)));
    return node;
}

namespace {

// The tree with its top's sub-collections read side by side, each on a connection of its own
// (a sub-collection whose connection does not open is read on the caller's). Without a
// transaction each read sees its own state anyway, so the tree is the one read in turn.
std::expected<ExportedCollectionNode, std::string> load_tree_side_by_side(SqlConnection& db, const fs::path& catalog,
                                                                          std::int64_t node_id) {
    constexpr std::size_t kReaders = 4;
    ExportedCollectionNode node;
    node.name = LK_TRY(query_collection_name(db, node_id));
    node.assets = LK_TRY(load_members(db, node_id));
    auto children = LK_TRY(collect_ids(
        db, "SELECT id FROM nodes WHERE parent_id IS ?1 ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC",
        sql_params(node_id)));
    using Loaded = std::optional<std::expected<ExportedCollectionNode, std::string>>;
    std::vector<Loaded> loaded(children.size());
    std::atomic<std::size_t> next{0};
    auto reader = [&] {
        auto own = open_catalog_connection(catalog);
        if (!own) return;
        for (std::size_t i = next++; i < children.size(); i = next++) loaded[i] = load_collection_tree(*own, children[i]);
    };
    {
        std::vector<std::jthread> readers;
        for (std::size_t k = 0; k < std::min(kReaders, children.size()); ++k) readers.emplace_back(reader);
    }
    node.children.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!loaded[i]) loaded[i] = load_collection_tree(db, children[i]);
        if (!*loaded[i]) return std::unexpected(loaded[i]->error());
        node.children.push_back(std::move(**loaded[i]));
    }
    return node;
}

}  // namespace

std::string export_file_name(std::string_view text) {
    std::string safe = replace_forbidden_name_chars(text);
    std::string trimmed(trim_unicode(safe));
    return trimmed.empty() ? std::string("Sammlung") : trimmed;
}

void collect_export_file_names(const ExportedCollectionNode& node, std::vector<std::string>& names) {
    for (const ExportedCollectionAsset& a : node.assets) names.push_back(a.filename);
    for (const ExportedCollectionNode& child : node.children) collect_export_file_names(child, names);
}

CollectionAudioCheck check_collection_all_audio(const ExportedCollectionNode& node) {
    CollectionAudioCheck check{!node.assets.empty(), true};
    for (const ExportedCollectionAsset& a : node.assets) {
        auto ext = path_extension(a.filename);
        if (!ext || !is_valid_utf8(*ext) || !is_audio_extension(*ext)) check.all_audio = false;
    }
    for (const ExportedCollectionNode& child : node.children) {
        CollectionAudioCheck c = check_collection_all_audio(child);
        check.has_assets = check.has_assets || c.has_assets;
        check.all_audio = check.all_audio && c.all_audio;
    }
    return check;
}

std::expected<CollectionTransferResult, std::string> export_collection(Shell& shell, const fs::path& catalog,
                                                                       const fs::path& data_dir, std::int64_t node_id,
                                                                       const std::optional<std::string>& export_name) {
    DialogRequest request;
    request.kind = DialogKind::pick_folder;
    request.title = "Sammlung exportieren";
    auto picked = shell.dialog(request);
    if (!picked || picked->empty()) return std::unexpected(std::string("Export abgebrochen"));
    fs::path parent(picked->front());

    auto db = LK_TRY(open_catalog_connection(catalog));
    ExportedCollectionManifest manifest;
    manifest.exported_at = now_unix_seconds();
    manifest.collection = LK_TRY(load_tree_side_by_side(db, catalog, node_id));

    CollectionAudioCheck audio = check_collection_all_audio(manifest.collection);
    bool audio_export = audio.has_assets && audio.all_audio;

    std::string name(export_name ? trim_unicode(*export_name) : std::string_view{});
    if (name.empty()) name = manifest.collection.name;
    std::string safe_name = export_file_name(name);

    std::optional<PlaylistExportDocument> playlist;
    if (audio_export) {
        fs::path root = LK_TRY(music_library_root(data_dir));
        PlaylistExportDocument doc;
        doc.format = std::string(kPlaylistFormat);
        doc.exportedAt = playlist_exported_at(std::chrono::system_clock::now());
        doc.playlist.name = name;
        if (auto r = build_playlist_tracks(db, manifest.collection, root, doc.playlist.tracks); !r)
            return std::unexpected(r.error());
        playlist = std::move(doc);
    }

    // Both documents are built before the folder exists, so a failure leaves nothing behind.
    jsonio::Writer manifest_writer(true, pretty_size_estimate(manifest.collection, 1));
    jsonio::write_value(manifest_writer, manifest);
    if (manifest_writer.failed()) return std::unexpected(manifest_writer.error());
    const std::string& manifest_text = manifest_writer.text();
    std::optional<std::string> playlist_text;
    if (playlist) playlist_text = LK_TRY(to_pretty_json(*playlist));

    fs::path folder = LK_TRY(make_export_folder(parent, safe_name, audio_export ? kPlaylistFolderExtension : kCollectionFolderExtension));
    // A crash while a document is written leaves its temporary file; the next start removes it.
    const auto leftovers = JournalLeftovers::begin(db, {folder.string()}, kPartFileForm);
    // Each document appears under its name only when whole; a folder without its manifest is
    // no export and goes again.
    if (auto written = platform::write_document(folder / std::string(kManifestFileName), manifest_text, false); !written) {
        ::rmdir(folder.c_str());
        return std::unexpected(written.error());
    }
    std::vector<std::string> names;
    collect_export_file_names(manifest.collection, names);
    LK_TRY(platform::write_document(folder / (audio_export ? "playorder.txt" : "slideorder.txt"), join_lines(names),
                                    false));
    if (playlist_text) LK_TRY(platform::write_document(folder / fmt::format("{}.json", safe_name), *playlist_text, false));

    ExportTreeCounts counts = count_export_tree(manifest.collection);
    return CollectionTransferResult{folder.string(), counts.collections, counts.assets, 0};
}

}  // namespace lumarko
