// The show package: media copied or rendered into "pic" and "mp3", the collection document,
// the running order, the settings file and the show document.
#include <sys/stat.h>

#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/shell.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "file_journal/file_journal.h"
#include "collections/collections.h"
#include "import/import.h"
#include "platform/process.h"
#include "slideshow/catalogue_reads.h"
#include "slideshow/internal.h"
#include "slideshow/slideshow.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace slideshow_detail;

namespace {

// Writes a collection as a show folder: it picks the target, creates the subfolders, copies or
// renders the media, and then writes the text and JSON files that describe them. The catalogue
// supplies the collection tree, the project's member order and its settings. Media come before the
// running order and the show document because both are built from the names the copy step settled
// on. The target path is stored in the catalogue last, so an export that fails earlier leaves the
// stored path as it was, though files already written stay in the folder.
constexpr std::string_view kExportCancelled = "Export abgebrochen";
constexpr std::string_view kDialogTitle = "Zielort und Namen für Diaschau wählen";
// Limit for the longer side, in pixels. A picture of exactly 2400 is still copied as it is; one of
// 2401 is rendered.
constexpr std::uint32_t kLargePicture = 2400;

// The shortest text that reads back as the same double, never in exponent form: 1.08, 1, 0.5.
std::string plain_decimal(double value) {
    // Fixed notation needs at most 309 digits before the point or about 325 after it, so 400
    // characters hold every finite double and the error code need not be checked. to_chars ignores
    // the locale, so the decimal sign is a point on any system.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The size of a regular file itself (a link there has none).
std::optional<std::int64_t> regular_file_size(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool something_at(const fs::path& p) {
    // lstat does not follow links, so even a link to nothing counts as something. A path that
    // cannot be examined counts as nothing there.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Name and extension of a file name: "a.jpg" -> ("a", "jpg"); "Makefile" -> ("Makefile", none).
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
    auto ext = path_extension(name);
    if (!ext) return {name.empty() ? std::string("Bild") : name, std::nullopt};
    // The extra 1 takes off the dot: "a.jpg" has 5 characters, less 3 for "jpg" and 1 for the dot,
    // which leaves "a".
    std::string stem = name.substr(0, name.size() - ext->size() - 1);
    if (stem.empty()) stem = "Bild";
    return {stem, std::string(*ext)};
}

std::string with_extension(const std::string& stem, const std::optional<std::string>& ext) {
    return ext ? stem + "." + *ext : stem;
}

// The first name of this run that no other entry of either folder has (ASCII case ignored).
std::string free_name(const std::string& name, std::set<std::string>& used) {
    // The set holds lower-case names, while the returned name keeps its own spelling. After
    // "A.jpg", the name "a.jpg" counts as taken and becomes "a-1.jpg". Insertion both tests and
    // reserves the name, so a caller must use what it gets.
    if (used.insert(ascii_lower(name)).second) return name;
    auto [stem, ext] = split_name(name);
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate = with_extension(fmt::format("{}-{}", stem, n), ext);
        if (used.insert(ascii_lower(candidate)).second) return candidate;
    }
    std::string last = with_extension(fmt::format("{}-{}", stem, now_unix_seconds()), ext);
    used.insert(ascii_lower(last));
    return last;
}

// "<stem>.2400.jpg" for a picture whose header says it is larger than 2400 px. A picture the
// catalogue knows to be small, while its file is the one catalogued, is not opened at all.
std::optional<std::string> rendered_name(const ExportedCollectionAsset& record, const struct stat& file) {
    // Missing or zero dimensions count as unknown, and a differing size or modification second
    // means the catalogued dimensions may be out of date. In these cases the header is read below.
    const bool known_small = record.width && record.height && *record.width > 0 && *record.height > 0 &&
                             std::max(*record.width, *record.height) <= kLargePicture && record.file_size == file.st_size &&
                             record.modified_at == file.st_mtim.tv_sec;
    if (known_small) return std::nullopt;
    auto size = read_image_dimensions(record.path);
    // A file whose dimensions cannot be read gets no rendered name and is therefore copied
    // unchanged instead of stopping the export.
    if (!size || std::max(size->first, size->second) <= kLargePicture) return std::nullopt;
    // The stem comes from the path on disk, not from the catalogued file name: "/x/See.png"
    // becomes "See.2400.jpg".
    std::string stem = fs::path(record.path).stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "Bild";
    return stem + ".2400.jpg";
}

SqlResult<std::vector<std::int64_t>> project_member_ids(SqlConnection& db, std::int64_t collection_id) {
    // The asset id settles equal positions, so repeated exports of an unchanged project run in the
    // same order and hand out the same numbered names.
    return db.query_rows("SELECT asset_id FROM slideshow_project_assets WHERE collection_id=?1 "
                         "ORDER BY position ASC, asset_id ASC",
                         sql_params(collection_id), [](const Row& r) { return r.integer(0); });
}

std::vector<ExportedCollectionAsset> collect_slideshow_export_assets(
    const std::vector<std::int64_t>& ids, const std::unordered_map<std::int64_t, const ExportedCollectionAsset*>& records) {
    std::vector<ExportedCollectionAsset> out;
    // The order is that of the ids. A project member without a record in the exported collection
    // is left out silently and is not counted as missing.
    for (std::int64_t id : ids)
        if (auto it = records.find(id); it != records.end()) out.push_back(*it->second);
    return out;
}

// Puts a line break between entries but none after the last one; no entries give an empty text.
std::string join_lines(const std::vector<SlidePackageEntry>& entries) {
    std::string out;
    for (const auto& [file, source] : entries) {
        if (!out.empty()) out += '\n';
        out += file;
    }
    return out;
}

}  // namespace

std::string format_slideconfig_text(const SlideshowSettings& s) {
    // One key and value per line, with flags as 1 or 0 and the three real numbers through
    // plain_decimal, so a start scale of 1.08 gives "ScaleStart=1.08". The export_2400 setting is
    // not part of this text.
    return fmt::format("Standzeit={}\nBlendendauer={}\nScaleStart={}\nScaleEnde={}\nBewegung={}\nStartbild={}\n"
                       "Blendzeit={}\nBildLoop={}\nAudioLoop={}\nAudio={}\n",
                       s.standzeit, s.blendendauer, plain_decimal(s.scale_start), plain_decimal(s.scale_ende),
                       plain_decimal(s.bewegung), s.startbild, s.blendzeit, s.bild_loop ? 1 : 0, s.audio_loop ? 1 : 0,
                       s.audio ? 1 : 0);
}

// Handles the records in the given order and returns one entry for each source it found. A missing
// source is counted and skipped, but a failed copy or rendering ends the run with its error,
// leaving earlier files in place.
std::expected<SlideMediaResult, std::string> copy_slide_media(const std::vector<ExportedCollectionAsset>& records,
                                                              const fs::path& pic, const fs::path& mp3,
                                                              std::set<std::string>& used_names, bool refresh,
                                                              bool export_2400) {
    SlideMediaResult result;
    for (const ExportedCollectionAsset& record : records) {
        const fs::path source(record.path);
        struct stat source_file {};
        // stat follows links, so a linked source is judged by the file it points to. A source left
        // here takes no name from used_names and gets no entry.
        if (::stat(source.c_str(), &source_file) != 0) {
            ++result.missing;
            continue;
        }
        const std::int64_t source_size = source_file.st_size;
        const bool audio = is_audio_path(record.path);
        // Audio is never rendered, and without the 2400 mark pictures are not even checked for
        // their size.
        std::optional<std::string> rendered = export_2400 && !audio ? rendered_name(record, source_file) : std::nullopt;
        std::string name = free_name(export_file_name(rendered ? *rendered : record.filename), used_names);
        const fs::path& folder = audio ? mp3 : pic;
        const fs::path target = folder / name;

        // Unchanged files are known by their size alone, without reading them.
        const bool unchanged = refresh && regular_file_size(target) == source_size;
        // A target that is missing or is a link has no size, which equals no number, so it is
        // written. With a refresh, a source of 5000 bytes is skipped when its target also has
        // 5000, and written when the target has 4000.
        if (!unchanged) {
            auto written = rendered ? replace_file_with_rendering(source, target) : replace_file_with_copy(source, target);
            if (!written) return std::unexpected(written.error());
            ++result.written;
        }
        // Added for unchanged files too, so the lists describe the whole package and not just what
        // this run wrote. The source stays the original path even when the target is a rendering.
        result.entries.emplace_back((audio ? "mp3/" : "pic/") + name, record.path);
    }
    return result;
}

std::expected<CollectionTransferResult, std::string> export_slideshow_package(Shell& shell, const fs::path& catalog,
                                                                              std::int64_t collection_id, bool sync) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    ExportedCollectionManifest manifest;
    manifest.exported_at = now_unix_seconds();
    manifest.collection = LK_TRY(load_collection_tree(db, collection_id));
    const ExportedCollectionNode& tree = manifest.collection;

    fs::path folder;
    bool refresh = false;
    if (sync) {
        // Syncing a show that has no stored path ends here with the message from the query, before
        // any folder or file is touched.
        folder = fs::path(LK_TRY(query_slideshow_export_path(db, collection_id)));
        refresh = true;
    } else {
        DialogRequest request;
        request.kind = DialogKind::save_file;
        request.title = std::string(kDialogTitle);
        request.suggested_name = export_file_name(tree.name);
        auto picked = shell.dialog(request);
        // A closed dialog, an empty selection and an empty path all count as cancelling; nothing
        // has been written by then.
        if (!picked || picked->empty() || picked->front().empty()) return std::unexpected(std::string(kExportCancelled));
        folder = fs::path(picked->front());
        // Choosing an existing folder works like a sync, so media with matching sizes are kept.
        // For a new path the comparison is skipped.
        refresh = something_at(folder);
    }

    const fs::path pic = folder / "pic", mp3 = folder / "mp3";
    for (const fs::path& sub : {pic, mp3}) {
        std::error_code ec;
        // Also creates the show folder itself as the parent, which the files written directly into
        // it need. Folders that already exist are no error.
        fs::create_directories(sub, ec);
        if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    }
    // A crash while a file is written leaves its temporary file; the next start removes it.
    const auto leftovers = JournalLeftovers::begin(db, {folder.string(), pic.string(), mp3.string()}, kPartFileForm);
    LK_TRY(replace_file_with_text(folder / "manifest.json", LK_TRY(to_pretty_json(manifest))));

    // The map points into the tree inside manifest, so the manifest must stay unchanged and alive
    // while the map is in use.
    std::unordered_map<std::int64_t, const ExportedCollectionAsset*> by_id;
    for (const ExportedCollectionAsset& a : tree.assets) by_id.emplace(a.asset_id, &a);
    auto member_ids = LK_TRY(project_member_ids(db, collection_id));
    // Without project members the collection's own assets are exported in their tree order.
    std::vector<ExportedCollectionAsset> order =
        member_ids.empty() ? tree.assets : collect_slideshow_export_assets(member_ids, by_id);
    std::vector<ExportedCollectionAsset> sequence;
    sequence.reserve(order.size());
    // Two passes put the pictures before the audio and keep the order within each: a.jpg, x.mp3,
    // b.jpg becomes a.jpg, b.jpg, x.mp3. Pictures therefore also get first choice of names.
    for (bool audio : {false, true})
        for (const ExportedCollectionAsset& a : order)
            if (is_audio_path(a.path) == audio) sequence.push_back(a);

    // A missing project and an unset mark both mean on; only a stored 0 turns rendering off.
    const bool export_2400 = LK_TRY(query_slideshow_export_2400(db, collection_id)).value_or(1) != 0;
    std::set<std::string> used_names;
    auto media = LK_TRY(copy_slide_media(sequence, pic, mp3, used_names, refresh, export_2400));

    LK_TRY(replace_file_with_text(folder / "slideorder.txt", join_lines(media.entries)));
    const SlideshowSettings settings = LK_TRY(query_slideshow_export_settings(db, collection_id)).value_or(SlideshowSettings{});
    LK_TRY(replace_file_with_text(folder / "slideconfig.txt", format_slideconfig_text(settings)));

    SlideshowPackageDocument show;
    show.name = tree.name;
    show.settings = package_settings(settings);
    show.slides = collect_show_slide_entries(media.entries);
    show.audio = collect_show_audio_entries(media.entries);
    LK_TRY(replace_file_with_text(folder / "show.json", LK_TRY(to_pretty_json(show))));

    // Later syncs read this path. A collection without a project matches no row, so nothing is
    // stored although the export succeeds.
    LK_TRY(db.execute("UPDATE slideshow_projects SET export_path=?2, updated_at=?3 WHERE collection_id=?1",
                           sql_params(collection_id, folder.string(), now_unix_seconds())));
    // The written count leaves out media kept as unchanged, and it does not include the text and
    // JSON files.
    return CollectionTransferResult{folder.string(), count_export_tree(tree).collections, media.written, media.missing};
}

}  // namespace lumarko
