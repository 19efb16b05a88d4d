// Quarter turns in place: a JPEG's coded picture turned without loss where its blocks allow, else
// its EXIF orientation turned; any other picture decoded upright and turned; written to a hidden file beside the source with the
// source's mode, owner and modification time, and moved over it in one step once the row says
// so. One turn of a file at a time; a crash in between is settled by the next start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <turbojpeg.h>

#include "base/crash_point.h"
#include "base/path_locks.h"
#include "base/text.h"
#include "base/uuid.h"
#include "file_journal/file_journal.h"
#include "image_edit/internal.h"

namespace lumarko {

namespace fs = std::filesystem;
using namespace image_edit_detail;

namespace {

constexpr std::string_view kBadDirection = "Drehrichtung muss left oder right sein";
constexpr std::string_view kCannotRotate = "Dieses Bildformat kann unter Linux nicht gedreht werden";
// The two ends a failed turn can have, said in its answer.
constexpr std::string_view kNotTurned = "Das Bild wurde nicht gedreht, die Originaldatei ist unverändert: {}";
constexpr std::string_view kNotInCatalog = "Bild nicht im Katalog gefunden";
constexpr std::string_view kPathChanged = "Katalogpfad hat sich geändert; bitte Ansicht aktualisieren";
constexpr std::string_view kTurnAtNextStart = "Die Drehung wird beim nächsten Start abgeschlossen: {}";
constexpr int kWebpQuality = 90;

enum class Format { jpeg, png, tiff, bmp, gif, webp };

std::optional<Format> format_for(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return Format::jpeg;
    if (ext == "png") return Format::png;
    if (ext == "tif" || ext == "tiff") return Format::tiff;
    if (ext == "bmp") return Format::bmp;
    if (ext == "gif") return Format::gif;
    if (ext == "webp") return Format::webp;
    return std::nullopt;
}

std::string rotate_errno_text() { return io_error_text(std::error_code(errno, std::generic_category())); }

std::expected<std::string, std::string> encode(Format format, const vips::VImage& image) {
    void* data = nullptr;
    std::size_t size = 0;
    try {
        switch (format) {
        case Format::jpeg:
            image.write_to_buffer(".jpg", &data, &size, vips::VImage::option()->set("Q", kEditJpegQuality)->set("strip", true));
            break;
        case Format::png: image.write_to_buffer(".png", &data, &size, vips::VImage::option()->set("strip", true)); break;
        case Format::tiff: image.write_to_buffer(".tif", &data, &size, vips::VImage::option()->set("strip", true)); break;
        case Format::gif: image.write_to_buffer(".gif", &data, &size, vips::VImage::option()->set("strip", true)); break;
        case Format::webp:
            image.write_to_buffer(".webp", &data, &size, vips::VImage::option()->set("Q", kWebpQuality)->set("strip", true));
            break;
        case Format::bmp:
            // libvips writes BMP only through ImageMagick, which has no file suffix of its own.
            if (vips_magicksave_buffer(image.get_image(), &data, &size, "format", "bmp", "strip", TRUE, nullptr) != 0)
                throw vips::VError();
            break;
        }
    } catch (const vips::VError& e) {
        return std::unexpected(image_error_text(e));
    }
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

// The source's Exif and colour-profile segments, in file order, the orientation reset.
std::string kept_metadata(const std::string& source) {
    std::string kept;
    if (source.size() < 6) return kept;
    walk_jpeg_header(source, [&](const JpegSegment& s) {
        const bool exif = is_exif_segment(source, s);
        if (!exif && !is_icc_segment(source, s)) return;
        std::string seg = source.substr(s.begin, s.end - s.begin);
        if (exif) (void)set_orientation_entry(seg, s.payload - s.begin, 1, false);
        kept += seg;
    });
    return kept;
}

std::expected<void, std::string> write_version(const fs::path& temp, const std::string& bytes,
                                               const struct stat& source_stat);

// A turn of the stored picture: `quarters` clockwise after a mirror left to right where `mirrored`.
struct Turn {
    int quarters = 0;
    bool mirrored = false;
};

// What brings the stored picture upright for each EXIF orientation.
Turn upright_turn(std::uint32_t orientation) {
    switch (orientation) {
    case 2: return {0, true};
    case 3: return {2, false};
    case 4: return {2, true};
    case 5: return {3, true};
    case 6: return {1, false};
    case 7: return {1, true};
    case 8: return {3, false};
    default: return {0, false};
    }
}

// The orientation that shows the stored picture turned by `t`.
std::uint16_t orientation_of(Turn t) {
    static constexpr std::uint16_t plain[] = {1, 6, 3, 8};
    static constexpr std::uint16_t mirrored[] = {2, 7, 4, 5};
    return t.mirrored ? mirrored[t.quarters] : plain[t.quarters];
}

Turn turned_further(std::optional<std::uint32_t> orientation, bool right) {
    Turn turn = upright_turn(orientation.value_or(1));
    turn.quarters = (turn.quarters + (right ? 1 : 3)) % 4;
    return turn;
}

int transform_op(Turn t) {
    static constexpr int plain[] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
    static constexpr int mirrored[] = {TJXOP_HFLIP, TJXOP_TRANSVERSE, TJXOP_VFLIP, TJXOP_TRANSPOSE};
    return t.mirrored ? mirrored[t.quarters] : plain[t.quarters];
}

bool is_progressive(std::string_view jpeg) {
    bool progressive = false;
    walk_jpeg_header(jpeg, [&](const JpegSegment& s) { progressive = progressive || s.marker == 0xC2; });
    return progressive;
}

struct TurnedJpeg {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// The coded picture turned upright and then a quarter further, every marker segment kept; nothing
// when the picture is no whole number of coding blocks in a direction the turn moves.
std::optional<TurnedJpeg> turn_jpeg_losslessly(const std::string& source, Turn turn) {
    tjhandle handle = tjInitTransform();
    if (handle == nullptr) return std::nullopt;
    tjtransform transform{};
    transform.op = transform_op(turn);
    transform.options = TJXOPT_PERFECT | (is_progressive(source) ? TJXOPT_PROGRESSIVE : 0);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // A damaged file is left to the decoder, which names the fault.
    const int failed = tjTransform(handle, reinterpret_cast<const unsigned char*>(source.data()), source.size(), 1, &out,
                                   &out_size, &transform, TJFLAG_STOPONWARNING);
    std::optional<TurnedJpeg> turned;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (failed == 0 && out != nullptr &&
        tjDecompressHeader3(handle, out, out_size, &width, &height, &subsampling, &colourspace) == 0)
        turned = TurnedJpeg{std::string(reinterpret_cast<const char*>(out), out_size), width, height};
    tjFree(out);
    tjDestroy(handle);
    // The transform writes standard Huffman tables; a progressive file has its own already.
    if (turned && !(transform.options & TJXOPT_PROGRESSIVE))
        if (auto optimal = with_optimal_huffman_tables(turned->bytes)) turned->bytes = std::move(*optimal);
    return turned;
}

bool is_readable_jpeg(const std::string& bytes) {
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const bool ok = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &width,
                                        &height, &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    return ok;
}

// A JPEG is never coded again: its blocks are moved where they turn whole, and where they do not
// (or the coded data does not read cleanly) only the EXIF orientation says the turn.
std::expected<std::string, std::string> turned_jpeg(const std::string& source, const fs::path& path, bool right) {
    const Turn turn = turned_further(read_exif_orientation(path), right);
    // Back to the stored picture: nothing to move.
    if (turn.quarters == 0 && !turn.mirrored) return with_exif_orientation(source, 1);
    if (auto lossless = turn_jpeg_losslessly(source, turn))
        if (auto settled = settle_turned_exif(lossless->bytes, lossless->width, lossless->height)) return std::move(*settled);
    return with_exif_orientation(source, orientation_of(turn));
}

std::expected<void, std::string> write_rotated_image(Format format, const fs::path& temp, const vips::VImage& turned,
                                                     const std::string& source_bytes, const struct stat& source_stat) {
    auto encoded = encode(format, turned);
    if (!encoded) return std::unexpected(encoded.error());
    std::string bytes = format == Format::jpeg ? insert_after_soi(*encoded, kept_metadata(source_bytes))
                                               : std::move(*encoded);
    // EXIF the library cannot rewrite keeps its orientation reset above; only the size entries stay old.
    if (format == Format::jpeg)
        if (auto settled = settle_turned_exif(bytes, turned.width(), turned.height())) bytes = std::move(*settled);
    return write_version(temp, bytes, source_stat);
}

// The new version of the file, whole, beside it: the source's owner, mode and modification time.
std::expected<void, std::string> write_version(const fs::path& temp, const std::string& bytes,
                                               const struct stat& source_stat) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(rotate_errno_text());
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        ::close(fd);
        return std::unexpected(std::move(text));
    };
    if (auto written = write_all(fd, bytes); !written) return fail(written.error());
    // Owner first: a change of owner clears set-id bits that the mode then restores. Another
    // user's file keeps its owner only where the process may give it away; the mode still holds.
    (void)::fchown(fd, source_stat.st_uid, source_stat.st_gid);
    if (::fchmod(fd, source_stat.st_mode & 07777) != 0) return fail(rotate_errno_text());
    const struct timespec times[2] = {{0, UTIME_OMIT}, source_stat.st_mtim};
    if (::futimens(fd, times) != 0) return fail(rotate_errno_text());
    if (::close(fd) != 0) return std::unexpected(rotate_errno_text());
    return {};
}

std::string lowered_extension(const fs::path& path) {
    std::string ext;
    if (path.has_extension())
        if (auto text = utf8_text_or_none(path.extension().string().substr(1))) ext = ascii_lower(*text);
    return ext;
}

fs::path rotate_temp_path(const fs::path& path) {
    return path.parent_path() / fmt::format(".lumarko-rotate-{}.{}", new_uuid_v4(), lowered_extension(path));
}

// The turned picture of `path` written whole to `temp`; the source stays as it is. A failure
// leaves no temporary file. Errors before any write (`touched` false) are the Part's own texts.
std::expected<void, std::string> write_turned_copy(const fs::path& path, std::string_view direction, const fs::path& temp,
                                                   bool* touched = nullptr) {
    auto source_bytes = read_file_bytes(path);
    if (!source_bytes) return std::unexpected(source_bytes.error());
    auto format = format_for(lowered_extension(path));

    // What the decoder cannot read at all is left to it, which names the fault.
    if (format == Format::jpeg && (direction == "left" || direction == "right") && is_readable_jpeg(*source_bytes)) {
        auto turned = turned_jpeg(*source_bytes, path, direction == "right");
        if (!turned) return std::unexpected(turned.error());
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(rotate_errno_text());
        if (touched) *touched = true;
        auto written = write_version(temp, *turned, st);
        if (!written) ::unlink(temp.c_str());
        return written;
    }

    auto upright = decode_upright(path);
    if (!upright) return std::unexpected(upright.error());
    if (direction != "left" && direction != "right") return std::unexpected(std::string(kBadDirection));
    vips::VImage turned = upright->rot(direction == "right" ? VIPS_ANGLE_D90 : VIPS_ANGLE_D270);
    if (!format) return std::unexpected(std::string(kCannotRotate));

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(rotate_errno_text());
    if (touched) *touched = true;
    auto written = write_rotated_image(*format, temp, turned, *source_bytes, st);
    if (!written) ::unlink(temp.c_str());
    return written;
}

struct RotateRow {
    std::string path;
    std::optional<std::string> thumb_path;
    std::int64_t file_size = 0;
    std::optional<std::int64_t> width, height;
    std::int64_t thumbnail_version = 0;
};

// How a turn that failed ended: refused before anything was written (the Part's own texts), the
// original left as it was, or the row committed and the file's step left to the next start.
enum class TurnEnd { refused, not_turned, at_next_start };
using TurnFailure = Failure<TurnEnd>;

std::unexpected<TurnFailure> refused(std::string text) { return std::unexpected(TurnFailure{TurnEnd::refused, std::move(text)}); }
std::unexpected<TurnFailure> not_turned(std::string text) {
    return std::unexpected(TurnFailure{TurnEnd::not_turned, std::move(text)});
}

std::expected<RotateRow, TurnFailure> read_rotate_row(SqlConnection& db, std::int64_t asset_id) {
    auto row = db.query_row("SELECT path, thumb_path, file_size, width, height, thumbnail_version FROM assets WHERE id=?1",
                            sql_params(asset_id), [](const Row& r) -> SqlResult<RotateRow> {
                                RotateRow row;
                                row.path = LK_TRY(r.text(0));
                                row.thumb_path = LK_TRY(r.opt_text(1));
                                row.file_size = LK_TRY(r.integer(2));
                                row.width = LK_TRY(r.opt_integer(3));
                                row.height = LK_TRY(r.opt_integer(4));
                                row.thumbnail_version = LK_TRY(r.integer(5));
                                return row;
                            });
    if (row) return std::move(*row);
    if (row.error().is_no_row()) return refused(std::string(kNotInCatalog));
    return not_turned(sql_error_text(row.error()));
}

std::expected<void, TurnFailure> turn_asset(const CatalogPaths& paths, std::int64_t asset_id, std::string_view direction) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return not_turned(db.error());
    // Turns of one file one after another, each on the file as the one before left it; the row
    // is read again under the lock, a move may have come first.
    std::optional<RotateRow> row;
    std::optional<PathLock> lock;
    for (int attempt = 0; attempt < 3 && !row; ++attempt) {
        auto seen = LK_TRY(read_rotate_row(*db, asset_id));
        PathLock held = lock_paths({PathKey(seen.path)});
        auto now = LK_TRY(read_rotate_row(*db, asset_id));
        if (now.path != seen.path) continue;
        row = std::move(now);
        lock.emplace(std::move(held));
    }
    if (!row) return refused(std::string(kPathChanged));
    const fs::path path = row->path;
    if (auto picture = require_picture_path(path); !picture) return refused(picture.error());

    // Read, written and replaced only in the folder reached below the root, never through a link.
    auto place = reach_catalog_file(*db, row->path);
    if (!place) {
        if (place.error().kind == ReachEnd::refused) return refused(std::move(place.error().text));
        return not_turned(io_error_text(std::error_code(ENOENT, std::generic_category())));
    }
    const fs::path reached = place->through();
    struct stat before {};
    if (::fstatat(place->folder.get(), place->name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return not_turned(rotate_errno_text());
    const std::int64_t modified_at = before.st_mtim.tv_sec < 0 ? 0 : before.st_mtim.tv_sec;
    if (direction != "left" && direction != "right") return refused(std::string(kBadDirection));

    // The new version is written beside the file and the row committed before it takes the
    // file's place, so a full disk or a crash leaves either both turned or the original as it was.
    const fs::path temp = rotate_temp_path(path);
    const std::string temp_name = temp.filename().string();
    const fs::path temp_reached = fs::path(place->folder_through()) / temp_name;
    auto journal = begin_journal_batch(*db, {{JournalKind::in_place, asset_id, path.string(), temp.string()}});
    if (!journal) return not_turned(journal.error());
    auto untouched = [&](std::string cause) {
        ::unlinkat(place->folder.get(), temp_name.c_str(), 0);
        (void)clear_journal_batch(*db, journal->id);
        return not_turned(std::move(cause));
    };
    bool touched = false;
    if (auto written = write_turned_copy(reached, direction, temp_reached, &touched); !written) {
        (void)clear_journal_batch(*db, journal->id);
        return touched ? not_turned(written.error()) : refused(written.error());
    }
    crash_point("rotate.written");

    struct stat after {};
    if (::fstatat(place->folder.get(), temp_name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0)
        return untouched(rotate_errno_text());
    auto rendered = render_thumbnail_ahead(*db, paths, temp_reached);
    if (!rendered) return untouched(rendered.error());
    const std::int64_t version = thumbnail_version_for_path(path);
    auto committed = [&]() -> SqlResult<void> {
        auto tx = LK_TRY(Transaction::begin_immediate(*db));
        LK_TRY(db->execute("UPDATE assets SET file_size=?1, modified_at=?2, width=?3, height=?4, thumbnail_version=?5 "
                           "WHERE id=?6",
                           sql_params(static_cast<std::int64_t>(after.st_size), modified_at,
                                      static_cast<std::int64_t>(rendered->width),
                                      static_cast<std::int64_t>(rendered->height), version, asset_id)));
        LK_TRY(mark_journal_batch(*db, journal->id, kJournalCommitted));
        return tx.commit();
    }();
    if (!committed) return untouched(sql_error_text(committed.error()));
    crash_point("rotate.committed");

    if (::renameat(place->folder.get(), temp_name.c_str(), place->folder.get(), place->name.c_str()) != 0) {
        const std::string cause = rotate_errno_text();
        // The row goes back to the file as it still is.
        auto reverted = [&]() -> SqlResult<void> {
            auto tx = LK_TRY(Transaction::begin_immediate(*db));
            LK_TRY(db->execute(
                "UPDATE assets SET file_size=?1, width=?2, height=?3, thumbnail_version=?4 WHERE id=?5",
                sql_params(row->file_size, row->width, row->height, row->thumbnail_version, asset_id)));
            LK_TRY(clear_journal_batch(*db, journal->id));
            return tx.commit();
        }();
        if (!reverted) return std::unexpected(TurnFailure{TurnEnd::at_next_start, cause});
        ::unlinkat(place->folder.get(), temp_name.c_str(), 0);
        return not_turned(cause);
    }
    std::optional<fs::path> old_thumb;
    if (row->thumb_path) old_thumb = fs::path(*row->thumb_path);
    // File and row are turned; a thumbnail that cannot be put in place now is made by the next pass.
    if (auto installed = install_rendered_thumbnail(*db, paths, asset_id, path, old_thumb, *rendered))
        (void)save_asset_analysis(*db, asset_id, rendered->hashes);
    (void)clear_journal_batch(*db, journal->id);
    return {};
}

}  // namespace

std::expected<void, std::string> rotate_image_file(const fs::path& path, std::string_view direction) {
    const fs::path temp = rotate_temp_path(path);
    if (auto written = write_turned_copy(path, direction, temp); !written) return written;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto failed = rotate_errno_text();
        ::unlink(temp.c_str());
        return std::unexpected(failed);
    }
    return {};
}

std::expected<void, std::string> run_rotate_asset(const CatalogPaths& paths, std::int64_t asset_id,
                                                  std::string_view direction) {
    auto turned = turn_asset(paths, asset_id, direction);
    if (turned) return {};
    switch (turned.error().kind) {
    case TurnEnd::refused: return std::unexpected(std::move(turned.error().text));
    case TurnEnd::not_turned: return std::unexpected(fmt::format(kNotTurned, turned.error().text));
    case TurnEnd::at_next_start: return std::unexpected(fmt::format(kTurnAtNextStart, turned.error().text));
    }
    return std::unexpected(std::move(turned.error().text));
}

}  // namespace lumarko
