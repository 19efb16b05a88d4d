// The catalogue-data cache: a fetched server package is checked against the local file and kept
// as "catalogue-v1.json" in the file's entry; readers take a record only for the file as it is.
#include <sys/stat.h>

#include <mutex>

#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "base/image_library.h"
#include "base/json/json.h"
#include "base/failure_text.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue_data/catalogue_data.h"
#include "editor_data/editor_data.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Turns a server's package into a stored record and gives that record back later.
// accept_catalogue_result works from cheap to costly checks: the job block against the local file,
// the file names, the two JSON documents, then the Exif block and the preview picture. The first
// failure that is not forgiven returns its text, and the write is the last statement, so a refused
// package leaves no trace. read_remote_catalogue_entry derives the entry with the same
// editor_data_key call, so both functions must be given the same caches folder. Its failures all
// look like a file without a record.
constexpr std::string_view kRecordName = "catalogue-v1.json";
constexpr std::string_view kCatalogueFormat = "lk-catalogue-1";
// Limits per package entry. They don't replace the limit on the finished record, since Base64 adds
// a third: 1000000 bytes of Exif become about 1.33 million characters.
constexpr std::size_t kProbeLimit = 1000000;
constexpr std::size_t kFlagsLimit = 1024;
constexpr std::size_t kExifLimit = 1000000;
constexpr std::size_t kPreviewLimit = 1000000;
constexpr std::uint32_t kPreviewEdge = 640;

constexpr std::string_view kNotTheSource = "Katalogdaten passen nicht zur Quelle";
constexpr std::string_view kNoFiles = "Katalogdaten fehlen";
constexpr std::string_view kUnknownFile = "Unbekannte Katalogdatei";
constexpr std::string_view kNoImageFlag = "Bildart fehlt";
constexpr std::string_view kNoCoverFlag = "Coverzustand fehlt";
constexpr std::string_view kWrongKind = "Katalog-Medienart ungültig";
constexpr std::string_view kBadPreview = "Ungültige Katalogvorschau";
constexpr std::string_view kNoDimensions = "Originalabmessungen fehlen";
constexpr std::string_view kTooLarge = "Katalogpaket zu groß";

// The parser stores non-negative integers as unsigned, but JSON built in code from signed values
// is not, hence the second test. Negative numbers and floats such as 12.0 give none.
std::optional<std::uint64_t> whole_number(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::uint64_t> member_number(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    return it == object.end() ? std::nullopt : whole_number(*it);
}

std::expected<nlohmann::json, std::string> parse_document(std::string_view bytes) { return jsonio::parse_json_text(bytes); }

// A value of another type, such as 1 or "true", counts as missing, so no default is ever assumed
// for a flag.
std::expected<bool, std::string> flag(const nlohmann::json& doc, const char* name, std::string_view missing) {
    if (doc.is_object())
        if (auto it = doc.find(name); it != doc.end() && it->is_boolean()) return it->get<bool>();
    return std::unexpected(std::string(missing));
}

// A raw TIFF-structured block that Exiv2 reads whole; anything else is dropped.
bool reads_as_exif(std::string_view block) {
    // The Exiv2 log level holds for the whole process; call_once keeps parallel calls from setting
    // it at the same time.
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        Exiv2::ExifData data;
        auto order = Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                               static_cast<std::uint32_t>(block.size()));
        // Exiv2 reports a block without a TIFF header through this return value and other damage
        // by throwing, so both ways must lead to false.
        return order != Exiv2::invalidByteOrder;
    } catch (...) {
        return false;
    }
}

std::expected<void, std::string> check_preview(const std::string& bytes) {
    ensure_image_library();
    // The copy belongs to this function and must be released on the error path as well as on the
    // normal one.
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    std::uint32_t w = 0, h = 0;
    try {
        // Without "fail", libvips tolerates damaged JPEG data and the decode below would succeed
        // on a truncated picture.
        auto image = vips::VImage::jpegload_buffer(blob, vips::VImage::option()->set("fail", true));
        (void)image.avg();  // decode the pixels, so a cut-off picture fails here
        w = static_cast<std::uint32_t>(image.width());
        h = static_cast<std::uint32_t>(image.height());
    } catch (const vips::VError& e) {
        vips_area_unref(VIPS_AREA(blob));
        std::string text(trim_ascii(e.what()));
        // Empties the libvips error buffer, so this message does not turn up in the text of a
        // later failure.
        vips_error_clear();
        if (text.empty()) return std::unexpected(std::string(kBadPreview));
        log_raw_failure("libvips", text);
        return std::unexpected(vips_cause_text(text));
    }
    vips_area_unref(VIPS_AREA(blob));
    // The limit applies to the longer side: 640 x 480 passes, 641 x 10 does not.
    if (w < 1 || h < 1 || std::max(w, h) > kPreviewEdge) return std::unexpected(std::string(kBadPreview));
    return {};
}

// The server's flags must agree with the local file name. The image flag is compared both ways, so
// "a.png" sent as no image is refused just like "a.mp3" sent as one; a missing cover is accepted
// only for audio.
bool kind_fits(const fs::path& local, bool image, bool no_cover) {
    const std::string name = local.filename().native();
    auto ext = path_extension(name);
    // File names may hold arbitrary bytes, so an extension that is not valid UTF-8 counts as no
    // picture.
    const bool picture = ext && check_utf8(*ext).valid && is_jpeg_or_png_extension(*ext);
    if (image != picture) return false;
    return !no_cover || is_audio_path(local.native());
}

}  // namespace

fs::path catalogue_data_folder(const fs::path& catalog_caches_dir) {
    fs::path caches = catalog_caches_dir;
    // A trailing slash leaves an empty last part: for "/data/caches/" parent_path would only give
    // "/data/caches", and the folder would land inside the caches instead of beside them.
    if (!caches.has_filename() && caches.has_relative_path()) caches = caches.parent_path();
    const fs::path parent = caches.parent_path();
    // A bare name such as "caches" has no parent, and the root is its own parent; in both cases
    // the folder goes inside the given path.
    return (parent.empty() || parent == caches ? caches : parent) / "catalogue-data";
}

bool catalogue_identity_matches(const fs::path& local_file, const nlohmann::json& identity) {
    struct stat st {};
    if (::stat(local_file.c_str(), &st) != 0) return false;
    auto size = member_number(identity, "size");
    if (!size || *size != static_cast<std::uint64_t>(st.st_size)) return false;
    // A time before 1970 becomes none and then equals an "mtimeSec" that is absent or not a whole
    // non-negative number. For later times a missing "mtimeSec" is a mismatch.
    const std::optional<std::uint64_t> seconds =
        st.st_mtim.tv_sec < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    return member_number(identity, "mtimeSec") == seconds;
}

std::expected<void, std::string> accept_catalogue_result(const fs::path& catalog_caches_dir, const fs::path& local_file,
                                                         std::string_view job_key, const nlohmann::json& answer) {
    const nlohmann::json* job = answer.is_object() && answer.contains("job") ? &answer["job"] : nullptr;
    // Answers false for a missing job, a job that is no object and a value that is no string, so
    // callers need no checks of their own.
    auto text_is = [&](const char* name, std::string_view want) {
        if (!job || !job->is_object()) return false;
        auto it = job->find(name);
        return it != job->end() && it->is_string() && it->get_ref<const std::string&>() == want;
    };
    // The order matters: once the first text_is has succeeded, job is known to point to an object,
    // and only then may it be dereferenced.
    if (!text_is("key", job_key) || !text_is("format", kCatalogueFormat) || !text_is("state", "ready") ||
        !job->contains("identity") || !catalogue_identity_matches(local_file, (*job)["identity"]))
        return std::unexpected(std::string(kNotTheSource));

    auto files_it = answer.find("files");
    if (files_it == answer.end() || !files_it->is_object()) return std::unexpected(std::string(kNoFiles));
    const nlohmann::json& files = *files_it;
    // One unknown name refuses the whole package, before anything is decoded.
    for (const auto& [name, value] : files.items())
        if (name != "probe.json" && name != "exif.bin" && name != "catalogue.json" && name != "preview.jpg")
            return std::unexpected(std::string(kUnknownFile));

    auto probe_bytes = decode_package_file(files, "probe.json", kProbeLimit);
    if (!probe_bytes) return std::unexpected(probe_bytes.error());
    auto probe = parse_document(*probe_bytes);
    if (!probe) return std::unexpected(probe.error());
    auto flags_bytes = decode_package_file(files, "catalogue.json", kFlagsLimit);
    if (!flags_bytes) return std::unexpected(flags_bytes.error());
    auto flags = parse_document(*flags_bytes);
    if (!flags) return std::unexpected(flags.error());
    auto image = flag(*flags, "image", kNoImageFlag);
    if (!image) return std::unexpected(image.error());
    auto no_cover = flag(*flags, "noCover", kNoCoverFlag);
    if (!no_cover) return std::unexpected(no_cover.error());
    if (!kind_fits(local_file, *image, *no_cover)) return std::unexpected(std::string(kWrongKind));

    auto exif = decode_package_file(files, "exif.bin", kExifLimit);
    if (!exif) return std::unexpected(exif.error());
    // Unreadable Exif does not refuse the package; it is stored as if the file had none. Only a
    // failed decode of the entry itself ends the call.
    if (!exif->empty() && !reads_as_exif(*exif)) exif->clear();

    worker::Prepared record;
    record.key = std::string(job_key);
    record.probe = std::move(*probe);
    record.exif = exif->empty() ? std::string() : encode_base64(*exif);
    record.image = *image;
    record.no_cover = *no_cover;
    // With noCover set, a "preview.jpg" in the package is not looked at and the dimensions are not
    // required.
    if (!*no_cover) {
        auto preview = decode_package_file(files, "preview.jpg", kPreviewLimit);
        if (!preview) return std::unexpected(preview.error());
        if (auto ok = check_preview(*preview); !ok) return ok;
        record.jpeg = encode_base64(*preview);
        // Gets the whole record, so this call must stay after the fields above have been filled.
        if (!catalogue_result_dimensions(record)) return std::unexpected(std::string(kNoDimensions));
    }

    auto entry = editor_data_key(catalogue_data_folder(catalog_caches_dir), local_file);
    if (!entry) return std::unexpected(entry.error());
    auto text = to_compact_json(record);
    if (!text) return std::unexpected(text.error());
    // The reader passes the same limit to read_capped_file, so raising it for one side only would
    // store records that can't be read back.
    if (text->size() > worker::kPreparedFileLimit) return std::unexpected(std::string(kTooLarge));
    return write_editor_data_file(*entry, kRecordName, *text);
}

// An unreadable or damaged record is answered like an absent one, so callers can't tell the cases
// apart.
std::optional<worker::Prepared> read_remote_catalogue_entry(const fs::path& catalog_caches_dir, const fs::path& local_file) {
    auto entry = editor_data_key(catalogue_data_folder(catalog_caches_dir), local_file);
    if (!entry) return std::nullopt;
    auto bytes = read_capped_file(entry->folder, kRecordName, worker::kPreparedFileLimit);
    // Only text that begins like a JSON object goes to the parser; an array or a bare value is no
    // record.
    if (!bytes || !trim_ascii(*bytes).starts_with('{')) return std::nullopt;
    auto record = from_json_text<worker::Prepared>(*bytes);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace lumarko
