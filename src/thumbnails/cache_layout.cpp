// Where thumbnails and viewer previews live, what a thumbnail must be made with, and the
// fingerprint that keeps hopeless files from being tried again.
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/internal.h"

namespace lumarko {

namespace {

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::optional<std::string_view> extension_of(const std::string& text) { return path_extension(text); }

// Formats that can carry an alpha channel: their thumbnails were made with it dropped before
// transparent parts were laid over the tile colour, and are made again once.
bool may_carry_alpha(std::string_view ext) {
    for (std::string_view e : {"png", "webp", "gif", "tif", "tiff", "avif", "psd", "bmp"})
        if (ascii_iequals(ext, e)) return true;
    return false;
}

// The extension is compared without its dot and without regard to ASCII case, so "psd" matches
// both a.psd and A.PSD.
bool has_extension(const std::filesystem::path& p, std::string_view ext) {
    std::string text = p.native();
    auto e = extension_of(text);
    return e && ascii_iequals(*e, ext);
}

// Nanoseconds since 1970 (following links); none before 1970 or when unreadable.
std::optional<__int128> modified_nanos(const std::filesystem::path& p, std::uint64_t* size = nullptr) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    // Written only once the time is known to be usable; on a none result the caller's value stays
    // as it was.
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    // Widened before the multiplication, since nanoseconds since 1970 outgrow 64 signed bits in
    // the year 2262. 1 s and 500,000,000 ns give 1,500,000,000.
    return static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Written by hand because std::to_string has no overload for 128-bit integers. Digits come out
// lowest first and are put in front: 120 yields 0, then 20, then 120.
std::string decimal(__int128 v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    // Adding 1 before the negation keeps the smallest value from overflowing, as it has no
    // positive counterpart. For -5: -(-4) is 4, plus 1 is 5.
    unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
    std::string out;
    while (u) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    return negative ? "-" + out : out;
}

// The debug form of a path: quoted, with backslash escapes for quotes, backslashes and
// control characters; other characters as they are.
std::string quoted_path(const std::string& utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        // The lead byte gives the length and the first bits of the character. The code point is
        // needed only to find control characters: C2 85 gives (2 << 6) | 5 = 0x85 and is escaped,
        // C3 A9 gives 0xE9 and is copied byte for byte.
        if (c >= 0xF0) cp = c & 0x07, len = 4;
        else if (c >= 0xE0) cp = c & 0x0F, len = 3;
        else if (c >= 0xC0) cp = c & 0x1F, len = 2;
        // The bound on i + k stops a sequence cut off at the end of the text from reading past it;
        // append below likewise takes no more than is left.
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) out += fmt::format("\\u{{{:x}}}", cp);
            else out.append(utf8, i, len);
        }
        i += len;
    }
    return out + "\"";
}

// Names a tool by its path and modification time. Installing, moving or updating it changes this
// text and so the fingerprint, and files that failed with the former tool are tried again. A time
// that cannot be read counts as 0.
std::string tool_part(std::string_view tool) {
    auto command = ffmpeg_tool_command(tool);
    if (!command) return "None:0";
    std::string text = "Some(" + quoted_path(path_text(command->program)) + ")";
    auto time = modified_nanos(command->program);
    return text + ":" + decimal(time.value_or(0));
}

// Only for these formats do the tools enter the fingerprint; a changed ffmpeg leaves the recorded
// failures of other images in force.
bool needs_media_tools(const std::filesystem::path& p) {
    std::string text = p.native();
    auto ext = extension_of(text);
    return is_video_path(text) || (ext && is_audio_extension(*ext)) || has_extension(p, "psd");
}

// The data folder's own cache folders, and the catalogue folders below the cache root.
bool is_cache_folder(const std::filesystem::path& cache_root, const std::filesystem::path& folder) {
    // With the cache root /data/cache, /data/thumbnails and /data/cache/main/previews are
    // accepted. /data/cache/previews is not, as it lacks the catalogue folder between, nor is
    // anything nested deeper.
    const std::string kind = folder.filename().string();
    if (kind != "thumbnails" && kind != "previews") return false;
    const std::filesystem::path above = folder.parent_path();
    if (above == cache_root.parent_path()) return true;
    return above.parent_path() == cache_root && is_safe_cache_key(above.filename().string());
}

bool is_heic_path(std::string_view path) {
    auto ext = path_extension(path);
    return ext && (ascii_iequals(*ext, "heic") || ascii_iequals(*ext, "heif"));
}

}  // namespace

// Tests only whether the text can serve as a single file name, not whether it has the form of a
// uuid. Refusing a leading dot rules out "." and ".." along with hidden names.
bool is_safe_cache_key(std::string_view uuid) {
    if (uuid.empty() || uuid.front() == '.') return false;
    for (char c : uuid)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Decides whether a path stored in the catalogue may be treated as a cache file;
// delete_asset_cache_files removes an old thumbnail only on a true result. The extension must be
// exactly ".jpg" in lower case.
bool is_cache_file_path(const std::filesystem::path& cache_root, const std::filesystem::path& file) {
    if (!file.is_absolute() || file.extension() != ".jpg") return false;
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(cache_root, ec);
    if (ec) return false;
    // Links and ".." are resolved in the folder before it is compared, so a path that merely looks
    // as if it lay in the cache is refused. The file name is left out, because resolving it would
    // hide a link from the check at the end.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(file.parent_path(), ec);
    if (ec || !is_cache_folder(root, folder)) return false;
    const std::string name = file.filename().string();
    if (name.empty() || name == ".jpg") return false;
    // Looks at the entry itself, not at what it links to. When no status can be had, as for a file
    // that does not exist, the place alone decides and the answer is true.
    auto st = std::filesystem::symlink_status(file, ec);
    return ec || st.type() != std::filesystem::file_type::symlink;
}

// Returns the thumbnails folder first and the previews folder second, both created if needed;
// existing folders are no error, so it can be called again at will. A catalogue without a cache_id
// uses the folder "main".
std::expected<CacheDirs, std::string> ensure_catalog_cache_dirs(const CatalogPaths& paths, SqlConnection& db) {
    auto id = get_catalog_meta(db, "cache_id");
    if (!id) return std::unexpected(id.error());
    const std::filesystem::path folder = paths.cache_root / sanitize_catalog_file_name(id->value_or("main"));
    CacheDirs dirs{folder / "thumbnails", folder / "previews"};
    for (const auto& d : {dirs.first, dirs.second}) {
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        if (ec) return std::unexpected(thumbnails_detail::system_error_text(ec.value()));
    }
    return dirs;
}

namespace thumbnails_detail {

// These words are compared with the kind column of thumbnail_failures. Changing one would make
// rows already stored with it unrecognisable to failure_kind_lasts.
std::string_view stored_failure_kind(PreviewFailure kind) {
    switch (kind) {
    case PreviewFailure::lasting: return "lasting";
    case PreviewFailure::cancelled: return "cancelled";
    case PreviewFailure::timed_out: return "timed_out";
    case PreviewFailure::tool_missing: return "tool_missing";
    case PreviewFailure::storage: return "storage";
    case PreviewFailure::no_album_cover: return "no_album_cover";
    }
    return "lasting";
}

// Only these two kinds keep a file from being tried again. Timeouts, cancels, missing tools,
// storage trouble and unknown words all allow another attempt.
bool failure_kind_lasts(std::string_view stored) {
    return stored == stored_failure_kind(PreviewFailure::lasting) ||
           stored == stored_failure_kind(PreviewFailure::no_album_cover);
}

// Falls back to the asset's number when the uuid cannot name a file. Writing and deleting previews
// must both go through this key, or old previews would not be found.
std::string viewer_preview_key(std::string_view uuid, std::int64_t asset_id) {
    return is_safe_cache_key(uuid) ? std::string(uuid) : std::to_string(asset_id);
}
}  // namespace thumbnails_detail

using thumbnails_detail::viewer_preview_key;

// Gives the name a preview must have and creates the folders, but does not check that the file
// exists. Uuid "ab12" with modified_at 1700 gives "ab12-1700.jpg"; once modified_at changes the
// name does too, so the old preview no longer counts.
std::expected<std::filesystem::path, std::string> viewer_preview_path(SqlConnection& db, const CatalogPaths& paths,
                                                                      std::int64_t asset_id) {
    auto row = query_asset_identity(db, asset_id);
    if (!row) return std::unexpected(sql_error_text(row.error()));
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    return dirs->second / (viewer_preview_key(row->asset_uuid, asset_id) + "-" + std::to_string(row->modified_at) + ".jpg");
}

// The first match wins: a PNG gets 3, a JPEG falls through to 2. Raising a number has two effects:
// thumbnail_backfill_jobs remakes thumbnails stored with a lower one, and the changed fingerprint
// lets failed files of that kind be tried again.
std::uint32_t thumbnail_version_for_path(const std::filesystem::path& path) {
    const std::string text = path.native();
    auto ext = extension_of(text);
    if (ext && is_audio_extension(*ext)) return 5;
    if (is_video_path(text)) return 4;
    if (is_heic_path(text)) return 8;
    if (ext && ascii_iequals(*ext, "avif")) return 9;  // libheif turns it by its own properties
    if (ext && ascii_iequals(*ext, "af")) return 6;  // shown by a PNG, which may carry alpha
    if (ext && may_carry_alpha(*ext)) return 3;
    return 2;
}

// Joins all that could change the outcome of an attempt. A JPEG of 1000 bytes modified 1.5 s after
// 1970 gives "attempt-v1:/a/b.jpg:1000:1500000000:2". Any change to this format makes recorded
// failures stop matching. None when the file's time cannot be read.
std::optional<std::string> thumbnail_fingerprint(const std::filesystem::path& path) {
    std::uint64_t size = 0;
    auto time = modified_nanos(path, &size);
    if (!time) return std::nullopt;
    std::string fp = "attempt-v1:" + path_text(path) + ":" + std::to_string(size) + ":" + decimal(*time) + ":" +
                     std::to_string(thumbnail_version_for_path(path));
    if (needs_media_tools(path)) fp += ":" + tool_part("ffmpeg") + ":" + tool_part("ffprobe");
    // The extra part sets large JPEGs apart, so failures recorded under a fingerprint without it
    // do not hold them back.
    if (large_jpeg_dimensions(path)) fp += ":jpeg-reduced-idct-v1";
    return fp;
}

// False for files with nothing to gain from an attempt: hidden, missing, empty or not regular, and
// those whose lasting failure was recorded under the present fingerprint. An edited file has a new
// fingerprint and is due again.
bool thumbnail_attempt_due(SqlConnection& db, std::int64_t asset_id, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!name.empty() && name.front() == '.') return false;
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || st.type() != std::filesystem::file_type::regular) return false;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return false;
    auto fp = thumbnail_fingerprint(path);
    if (!fp) return false;
    // A row counts only with the kind it was written with: rows of earlier versions, which kept
    // no kind, were judged by wordings that have changed since, so their files are tried again.
    // A read error never blocks an attempt.
    auto kind = db.query_row("SELECT kind FROM thumbnail_failures WHERE asset_id=?1 AND fingerprint=?2 AND error IS NOT NULL",
                             sql_params(asset_id, *fp), [](const Row& r) { return r.opt_text(0); });
    if (!kind || !*kind) return true;
    return !thumbnails_detail::failure_kind_lasts(**kind);
}

// Serves PSD files only. An empty optional means there is nothing to do: another format, no live
// asset at this path, or thumbnail and preview both present. An error means that this could not be
// found out.
std::expected<std::optional<ThumbnailJob>, std::string> thumbnail_target_for_path(SqlConnection& db,
                                                                                  const CatalogPaths& paths,
                                                                                  const std::filesystem::path& path) {
    if (!has_extension(path, "psd")) return std::optional<ThumbnailJob>{};
    const PathKey key(path_text(path));
    auto row = query_live_asset_thumb_by_path(db, key);
    if (!row) return std::unexpected(sql_error_text(row.error()));
    if (!*row) return std::optional<ThumbnailJob>{};
    LiveAssetThumb asset = std::move(**row);

    // A stored thumbnail path outside the cache folders counts as no thumbnail, so a new one is
    // made in its proper place.
    if (asset.thumb_path && !asset.thumb_path->empty() && is_cache_file_path(paths.cache_root, *asset.thumb_path)) {
        std::error_code ec;
        if (std::filesystem::exists(*asset.thumb_path, ec)) {
            auto preview = viewer_preview_path(db, paths, asset.id);
            if (!preview) return std::unexpected(preview.error());
            if (std::filesystem::exists(*preview, ec)) return std::optional<ThumbnailJob>{};
        }
    }
    // A missing identity, or one that is no plain file name, gets a new one before it names files.
    if (!is_safe_cache_key(asset.asset_uuid)) {
        asset.asset_uuid = new_uuid_v4();
        // Must succeed before the job is built, or the file would be made under a name the asset's
        // row does not hold.
        auto set = db.execute("UPDATE assets SET asset_uuid=?1 WHERE id=?2", sql_params(asset.asset_uuid, asset.id));
        if (!set) return std::unexpected(sql_error_text(set.error()));
    }
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    return std::optional<ThumbnailJob>(
        ThumbnailJob{path_text(path), (dirs->first / (asset.asset_uuid + ".jpg")).string(), asset.id, false});
}

// Removes what it can and reports nothing; files already gone are no error. It needs the uuid the
// files were named with, so it must be given the value from before any change.
void delete_asset_cache_files(const std::filesystem::path& thumbnails_dir, const std::filesystem::path& previews_dir,
                              std::int64_t asset_id, std::string_view asset_uuid,
                              const std::optional<std::filesystem::path>& old_thumb_path) {
    std::error_code ec;
    const bool safe_uuid = is_safe_cache_key(asset_uuid);
    if (safe_uuid) std::filesystem::remove(thumbnails_dir / (std::string(asset_uuid) + ".jpg"), ec);
    // The thumbnails folder is <cache root>/<catalogue>/thumbnails.
    const std::filesystem::path cache_root = thumbnails_dir.parent_path().parent_path();
    // The old path comes from stored data and may lie anywhere; the check keeps a file outside the
    // cache folders from being deleted.
    if (old_thumb_path && is_cache_file_path(cache_root, *old_thumb_path)) std::filesystem::remove(*old_thumb_path, ec);

    // The dash ends the key, so asset 12 does not also take "123-1700.jpg". Previews from every
    // earlier modified_at share the prefix and go together.
    const std::string prefix = viewer_preview_key(asset_uuid, asset_id) + "-";
    std::filesystem::directory_iterator it(previews_dir, ec), end;
    if (ec) return;
    // Stepping with an error code ends the sweep quietly where a range-based for would throw. A
    // preview that cannot be removed does not stop the others.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        if (name.starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

bool is_missing_cover_error(std::string_view path, PreviewFailure failure) {
    return is_audio_path(path) && failure == PreviewFailure::no_album_cover;
}

}  // namespace lumarko
