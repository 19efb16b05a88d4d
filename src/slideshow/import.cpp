// Reading a show package back as a new top-level collection with its slideshow project: the
// show document first, the older running order, "mp3" folder and collection document after.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "base/json/json.h"
#include "base/shell.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"
#include "platform/user_document.h"
#include "slideshow/catalogue_reads.h"
#include "slideshow/internal.h"
#include "slideshow/slideshow.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace slideshow_detail;

namespace {

// Turns a picked folder into a new top-level collection with its slideshow project.
// import_slideshow_package first gathers settings, a list of entries and a name from the folder's
// files, and opens the catalogue after that, so a file that is refused ends the import before the
// catalogue is touched. write_imported_show then matches the entries to assets already catalogued
// and stores the collection, its members and the show order in one transaction. No asset is
// created on the way: an entry without a match is counted as missing and skipped.
constexpr std::string_view kImportCancelled = "Import abgebrochen";
constexpr std::string_view kImportDialogTitle = "Bestehende Diaschau importieren";
constexpr std::string_view kDefaultName = "Importierte Diaschau";

// One wanted member. by_path selects the lookup in match_entry, so text must hold a catalogue path
// when it is true and a bare file name otherwise.
struct ImportEntry {
    bool by_path = false;  // else by file name
    std::string text;
};

// A package file's text; missing, unreadable or not UTF-8 counts as absent. What is no regular
// file (a FIFO would block, a device never ends) or is too large is refused.
std::expected<std::optional<std::string>, std::string> read_text_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    // A refusal here is passed up as an error and ends the import, while a failed read below
    // merely makes the file absent. The check has to come first, because opening a FIFO could
    // already block.
    LK_TRY(platform::check_user_document(p, platform::kPackageDocumentLimit));
    auto text = platform::read_user_document(p, platform::kPackageDocumentLimit);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// The lines are views into text, so the caller must keep that string alive while it uses them.
// "a\r\n\nb" gives "a", "" and "b"; a newline at the very end adds no empty last line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Sort key for the audio names: ASCII letters compare without case, so "B.mp3" falls between
// "a.mp3" and "c.mp3". Other characters compare by their UTF-8 bytes and come after the ASCII
// ones.
std::string byte_key(std::string_view name) { return ascii_lower(name); }

// The names the older files give: the running order's lines, then the "mp3" folder's files.
std::expected<std::vector<std::string>, std::string> older_package_names(const fs::path& folder) {
    std::vector<std::string> names;
    // The string lives until the end of this if statement, which keeps the line views valid; the
    // names themselves are copied out.
    if (auto order = LK_TRY(read_text_file(folder / "slideorder.txt")))
        for (std::string_view line : text_lines(*order))
            if (auto name = slideorder_line_file_name(line)) names.push_back(std::move(*name));
    std::vector<std::string> audio;
    std::error_code ec;
    // A missing or unreadable "mp3" folder is no error: ec ends the loop and the names found so
    // far stand.
    for (fs::directory_iterator it(folder / "mp3", ec), end; !ec && it != end; it.increment(ec))
        if (auto name = mp3_folder_entry_name(*it)) audio.push_back(std::move(*name));
    // Directory iteration has no defined order, so without the sort the same package could give a
    // different audio order on another disk.
    std::sort(audio.begin(), audio.end(),
              [](const std::string& a, const std::string& b) { return byte_key(a) < byte_key(b); });
    names.insert(names.end(), audio.begin(), audio.end());
    return names;
}

std::expected<std::vector<ImportEntry>, std::string> entries_from_names(const fs::path& folder,
                                                                       const std::vector<std::string>& names) {
    std::vector<ExportedCollectionAsset> manifest_assets;
    // The manifest merely improves the matching. When it is absent or does not parse, the list
    // stays empty and the entries below go by file name.
    if (auto text = LK_TRY(read_text_file(folder / "manifest.json")))
        if (auto manifest = from_json_text<ExportedCollectionManifest>(*text))
            manifest_assets = collect_manifest_assets(manifest->collection);
    std::vector<ImportEntry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        // Compares without ASCII case, and the first hit in the manifest's depth-first order
        // decides the path when several assets share a file name.
        auto known = std::find_if(manifest_assets.begin(), manifest_assets.end(),
                                  [&](const ExportedCollectionAsset& a) { return ascii_iequals(a.filename, name); });
        if (known != manifest_assets.end()) entries.push_back({true, known->path});
        else entries.push_back({false, name});
    }
    return entries;
}

// The folder's own name ("/t/Show/" -> "Show"), when it is text.
std::optional<std::string> folder_name(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    auto name = path_final_name(folder);
    if (!name || name->empty() || !is_valid_utf8(*name)) return std::nullopt;
    return std::string(*name);
}

// An asset that is not found comes back as an empty optional, not as an error, so that
// write_imported_show can count it and go on with the next entry.
SqlResult<std::optional<std::int64_t>> match_entry(SqlConnection& db, const ImportEntry& e) {
    return absent_when_missing(e.by_path ? query_asset_id_by_path(db, PathKey(e.text)) : query_unique_filename_asset_id(db, e.text));
}

// matched counts distinct assets, missing counts entries: an audio file named twice in an older
// package adds one to matched when it is found, but two to missing when it is not.
struct ImportCounts {
    std::uint64_t matched = 0;
    std::uint64_t missing = 0;
};

std::expected<ImportCounts, std::string> write_imported_show(SqlConnection& db, const std::string& name,
                                                              const std::vector<ImportEntry>& entries,
                                                              const SlideshowSettings& s) {
    // Takes SQLite's write lock before the first read, so the position and the free name
    // determined below still hold when the node is inserted.
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    const std::int64_t now = now_unix_seconds();
    // Appends after the last top-level node: positions 0, 1 and 4 give 5. Without such nodes MAX
    // is NULL, and COALESCE turns that into 0.
    const std::int64_t position =
        LK_TRY(db.query_int("SELECT COALESCE(MAX(position) + 1, 0) FROM nodes WHERE parent_id IS NULL"));
    // Importing one's own export while its collection still exists gives "Urlaub 2008 (1)", as the
    // collection import does, instead of failing on the name.
    const std::string free_name = LK_TRY(unique_collection_name(db, std::nullopt, name));
    LK_TRY(db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, ?2, ?3)",
                      sql_params(free_name, position, now)));
    // Must be read before the member inserts below, which would replace the connection's last row
    // id.
    const std::int64_t collection_id = db.last_insert_rowid();

    ImportCounts counts;
    std::vector<std::int64_t> show;
    std::unordered_set<std::int64_t> taken;
    auto member = LK_TRY(
        db.prepare("INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)"));
    for (const ImportEntry& e : entries) {
        auto id = LK_TRY(match_entry(db, e));
        if (!id) {
            ++counts.missing;
            continue;
        }
        // Older packages name each audio file twice (running order and "mp3"): one member.
        if (!taken.insert(*id).second) continue;
        // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
        // comes before each bind.
        member.reset();
        // matched serves as the next position because it is raised after the insert. Found,
        // missing, found therefore gives positions 0 and 1, without a gap.
        LK_TRY(member.bind(sql_params(collection_id, *id, now, static_cast<std::int64_t>(counts.matched))));
        LK_TRY(member.step());
        ++counts.matched;
        show.push_back(*id);
    }

    // ?2 fills both created_at and updated_at, hence twelve parameters for thirteen columns.
    // export_2400 is not listed, so the row takes the table's own default for it.
    LK_TRY(db.execute(
        "INSERT INTO slideshow_projects(collection_id, created_at, updated_at, standzeit, blendendauer, scale_start, "
        "scale_ende, bewegung, startbild, blendzeit, bild_loop, audio_loop, audio) "
        "VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        sql_params(collection_id, now, s.standzeit, s.blendendauer, s.scale_start, s.scale_ende, s.bewegung, s.startbild,
                   s.blendzeit, s.bild_loop, s.audio_loop, s.audio)));
    // The order has to be stored here, pictures included: slideshow_active_asset_order will find
    // the project row present and then adds just audio by itself.
    auto order = LK_TRY(
        db.prepare("INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)"));
    for (std::size_t i = 0; i < show.size(); ++i) {
        order.reset();
        LK_TRY(order.bind(sql_params(collection_id, show[i], static_cast<std::int64_t>(i))));
        LK_TRY(order.step());
    }
    LK_TRY(tx.commit());
    return counts;
}

}  // namespace

// Both kinds of slash separate, whatever system wrote the line: "C:\show\a.mp3" gives "a.mp3" and
// "pic/b.jpg/" gives "b.jpg". Blank lines, lines starting with "#", and lines that come down to
// "/", "." or ".." give nothing.
std::optional<std::string> slideorder_line_file_name(std::string_view line) {
    std::string_view t = trim_unicode(line);
    if (t.empty() || t.front() == '#') return std::nullopt;
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
    auto cut = t.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? t : t.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

std::optional<std::string> mp3_folder_entry_name(const fs::directory_entry& entry) {
    std::error_code ec;
    // is_regular_file follows links, so the link test is needed to keep out a link to a regular
    // file. If the status can't be read, both calls return false and the entry is skipped.
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) return std::nullopt;
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
}

// Recurses once per level. Because a node's own assets precede those below it, they win over
// assets of the same name in its descendants when entries_from_names searches the list.
std::vector<ExportedCollectionAsset> collect_manifest_assets(const ExportedCollectionNode& node) {
    std::vector<ExportedCollectionAsset> out(node.assets);
    for (const ExportedCollectionNode& child : node.children) {
        auto below = collect_manifest_assets(child);
        out.insert(out.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
    return out;
}

std::expected<CollectionTransferResult, std::string> import_slideshow_package(Shell& shell, const fs::path& catalog) {
    DialogRequest request;
    request.kind = DialogKind::pick_folder;
    request.title = std::string(kImportDialogTitle);
    auto picked = shell.dialog(request);
    // A closed dialog, an empty selection and an empty path all end with the same message.
    if (!picked || picked->empty() || picked->front().empty()) return std::unexpected(std::string(kImportCancelled));
    const std::string folder_text = picked->front();
    const fs::path folder(folder_text);

    SlideshowSettings settings;
    // Read before show.json because the result is handed to read_slideshow_package. Without the
    // file the default settings are passed on.
    if (auto config = LK_TRY(read_text_file(folder / "slideconfig.txt"))) settings = read_slideconfig_text(*config, settings);
    std::optional<ImportedSlideshowPackage> show;
    if (auto text = LK_TRY(read_text_file(folder / "show.json"))) show = read_slideshow_package(*text, settings);

    std::vector<ImportEntry> entries;
    if (show) {
        settings = show->settings;
        for (const std::string& path : show->source_paths) entries.push_back({true, path});
    }
    // Tests the entries, not show: a show.json without source paths still supplies settings and
    // name, while the members come from the older files.
    if (entries.empty()) {
        auto names = LK_TRY(older_package_names(folder));
        entries = LK_TRY(entries_from_names(folder, names));
    }

    std::string name;
    if (show && show->name) name = std::string(trim_unicode(*show->name));
    // The fallbacks test the trimmed text, so a show name of blanks in the folder "/t/Show/" gives
    // "Show", and a folder name of blanks gives the default.
    if (name.empty()) name = std::string(trim_unicode(folder_name(folder_text).value_or(std::string(kDefaultName))));
    if (name.empty()) name = std::string(kDefaultName);

    auto db = LK_TRY(open_catalog_connection(catalog));
    auto counts = LK_TRY(write_imported_show(db, name, entries, settings));
    return CollectionTransferResult{folder_text, 1, counts.matched, counts.missing};
}

}  // namespace lumarko
