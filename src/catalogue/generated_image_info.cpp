// One-off repair: images derived from a catalogued image (crops, retouches, upscales, maps)
// take the source's descriptive fields where their own are empty. Pairs are found by name.
#include "catalogue/catalogue.h"

#include <algorithm>

#include "base/text.h"
#include "catalogue/internal.h"

namespace lumarko {

namespace {

// Fills empty descriptive columns of derived images from the catalogued image they were made from.
// The repair runs only while its catalogue flag is unset: it reads the image rows into memory,
// sorts them by id and indexes them by folder and stem. Each row's stem is then reduced to that of
// its source, which is looked up in the same folder, and one update copies the fields. Updates and
// flag share a transaction or savepoint, so a failed run leaves neither and can be repeated.
constexpr std::string_view kDerivedSuffixes[] = {"-proc", ".ki", "-topaz-2x", "-rect", "-stitch",
                                                "-n5",   "-n10", "-n20",     "-specular"};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct NameParts {
    std::string folder, stem, ext;  // ASCII lower case
};

// Only the last extension is split off, so "photo.ki.png" has the stem "photo.ki" and its suffix
// can still be found. Lowering is ASCII only: "IMG.JPG" and "img.jpg" share a key, "Ä" and "ä" do
// not.
std::optional<NameParts> name_parts(const std::string& path) {
    std::filesystem::path p(path);
    std::string folder = p.parent_path().string(), stem = p.stem().string(), ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (folder.empty() || stem.empty() || ext.empty() || !check_utf8(stem).valid || !check_utf8(ext).valid)
        return std::nullopt;
    return NameParts{ascii_lower(utf8_lossy(folder)), ascii_lower(stem), ascii_lower(ext)};
}

// The stem of the image a derived name was made from; none when the name is no derived name.
std::optional<std::string> source_stem(const std::string& stem) {
    // "img_crop_12" gives "img"; a tail that is empty or not all digits falls through to the
    // suffixes.
    if (std::size_t crop = stem.rfind("_crop_"); crop != std::string::npos && crop > 0 && all_digits(stem.substr(crop + 6)))
        return stem.substr(0, crop);
    std::string base = stem;
    // A trailing number goes before the suffix test, so "photo-proc-2" becomes "photo-proc" and
    // then "photo". A number alone does not mark a derived image: "photo-2" ends with none.
    if (std::size_t dash = base.rfind('-'); dash != std::string::npos && all_digits(std::string_view(base).substr(dash + 1)))
        base.erase(dash);
    // One suffix is removed per call, so "a-proc-rect" names "a-proc" as its source, not "a". A
    // stem that is nothing but a suffix is passed over, since it would leave an empty source name.
    for (std::string_view suffix : kDerivedSuffixes)
        if (base.size() > suffix.size() && base.ends_with(suffix)) return base.substr(0, base.size() - suffix.size());
    return std::nullopt;
}

// Text counts as empty when NULL or '', the rating when 0, but captured_at and the coordinates
// only when NULL, so a coordinate of 0 is kept.
constexpr std::string_view kInheritStatement = R"SQL(UPDATE assets AS generated SET
  captured_at = COALESCE(generated.captured_at, source.captured_at),
  manual_captured_date = CASE WHEN COALESCE(generated.manual_captured_date, '') = '' THEN source.manual_captured_date ELSE generated.manual_captured_date END,
  rating = CASE WHEN generated.rating = 0 THEN source.rating ELSE generated.rating END,
  camera_make = CASE WHEN COALESCE(generated.camera_make, '') = '' THEN source.camera_make ELSE generated.camera_make END,
  camera_model = CASE WHEN COALESCE(generated.camera_model, '') = '' THEN source.camera_model ELSE generated.camera_model END,
  lens = CASE WHEN COALESCE(generated.lens, '') = '' THEN source.lens ELSE generated.lens END,
  iso = CASE WHEN COALESCE(generated.iso, '') = '' THEN source.iso ELSE generated.iso END,
  aperture = CASE WHEN COALESCE(generated.aperture, '') = '' THEN source.aperture ELSE generated.aperture END,
  shutter = CASE WHEN COALESCE(generated.shutter, '') = '' THEN source.shutter ELSE generated.shutter END,
  focal_length = CASE WHEN COALESCE(generated.focal_length, '') = '' THEN source.focal_length ELSE generated.focal_length END,
  gps_latitude = COALESCE(generated.gps_latitude, source.gps_latitude),
  gps_longitude = COALESCE(generated.gps_longitude, source.gps_longitude),
  gps_area = CASE WHEN COALESCE(generated.gps_area, '') = '' THEN source.gps_area ELSE generated.gps_area END,
  location_name = CASE WHEN COALESCE(generated.location_name, '') = '' THEN source.location_name ELSE generated.location_name END,
  location_address = CASE WHEN COALESCE(generated.location_address, '') = '' THEN source.location_address ELSE generated.location_address END,
  keywords = CASE WHEN COALESCE(generated.keywords, '') = '' THEN source.keywords ELSE generated.keywords END,
  ai_prompt = CASE WHEN COALESCE(generated.ai_prompt, '') = '' THEN source.ai_prompt ELSE generated.ai_prompt END
FROM assets AS source WHERE generated.id=?1 AND source.id=?2)SQL";

}  // namespace

// Starts no transaction itself; the caller must hold one, or each update would commit on its own.
std::expected<void, std::string> inherit_generated_image_info(const std::vector<ImageRow>& rows,
                                                              const ImageSourceIndex& index, SqlConnection& db) {
    auto st = db.prepare(kInheritStatement);
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (const auto& row : rows) {
        auto parts = name_parts(row.path);
        if (!parts) continue;
        auto base = source_stem(parts->stem);
        if (!base) continue;
        auto it = index.find({parts->folder, *base});
        if (it == index.end()) continue;
        const auto& candidates = it->second;
        std::optional<std::int64_t> source;
        int same_ext = 0;
        for (const auto& [id, ext] : candidates)
            if (ext == parts->ext) {
                ++same_ext;
                source = id;
            }
        // Exactly one candidate with the row's own extension wins. Without one, a sole candidate
        // of another extension is taken: a png finds a lone jpg, but is skipped when jpg and tif
        // both exist. Two of the same extension are ambiguous and also skipped.
        if (same_ext != 1) source = (same_ext == 0 && candidates.size() == 1) ? std::optional(candidates.front().first) : std::nullopt;
        if (!source) continue;
        if (auto b = st->bind(sql_params(row.id, *source)); !b) return std::unexpected(sql_error_text(b.error()));
        auto s = st->step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset; the
        // step's outcome is already held in s.
        st->reset();
        if (!s) return std::unexpected(sql_error_text(s.error()));
    }
    // Written last, so the flag is set only after every row went through.
    return set_catalog_meta(db, "generated_image_info_v1", "1");
}

std::expected<void, std::string> repair_generated_image_info(SqlConnection& db) {
    auto flag = get_catalog_meta(db, "generated_image_info_v1");
    if (!flag) return std::unexpected(flag.error());
    // Any stored flag ends the repair here; deleting the key lets it run again.
    if (*flag) return {};
    std::vector<ImageRow> rows;
    {
        // This selection supplies the sources as well as the derived images, so a source with
        // another extension, such as psd, is not found.
        auto st = db.prepare("SELECT id, path FROM assets WHERE lower(extension) IN ('jpg','jpeg','png','webp','tif','tiff')");
        if (!st) return std::unexpected(sql_error_text(st.error()));
        while (true) {
            auto more = st->step();
            if (!more) return std::unexpected(sql_error_text(more.error()));
            if (!*more) break;
            auto id = st->integer(0);
            auto path = st->text(1);
            if (!id) return std::unexpected(sql_error_text(id.error()));
            if (!path) return std::unexpected(sql_error_text(path.error()));
            rows.push_back({*id, std::move(*path)});
        }
    }
    // The query promises no order. Ascending ids let a source that is itself derived be filled
    // before later rows copy from it.
    std::stable_sort(rows.begin(), rows.end(), [](const ImageRow& a, const ImageRow& b) { return a.id < b.id; });
    ImageSourceIndex index;
    for (const auto& row : rows)
        if (auto parts = name_parts(row.path)) index[{parts->folder, parts->stem}].emplace_back(row.id, parts->ext);
    // Inside the migration's transaction a savepoint keeps the repair whole; on its own it takes
    // the write lock before it writes.
    if (db.in_transaction()) {
        auto sp = Savepoint::begin(db, "generated_image_info");
        if (!sp) return std::unexpected(sql_error_text(sp.error()));
        if (auto r = inherit_generated_image_info(rows, index, db); !r) return r;  // rolled back by sp
        // Releasing does not commit: the enclosing transaction can still undo the repair.
        if (auto c = sp->release(); !c) return std::unexpected(sql_error_text(c.error()));
        return {};
    }
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    if (auto r = inherit_generated_image_info(rows, index, db); !r) return r;  // rolled back by tx
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return {};
}

}  // namespace lumarko
