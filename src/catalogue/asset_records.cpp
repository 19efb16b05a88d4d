// Reading the asset record from a row of the asset statement.
#include "catalogue/asset_records.h"

#include <filesystem>

#include "catalogue/catalogue.h"

namespace lumarko {

namespace {

// Reads one asset by id and turns its row into a record. The statement is built from the record's
// own column list, and from_row consumes those columns strictly by position, so the list and the
// reading order must change together. An SQL or column failure travels back as an error, whereas
// an id without a row becomes an empty optional. Only the single read then asks the disk about the
// file.
template <class F>
auto query_asset_list_row(SqlConnection& db, std::int64_t id, F&& mapper) {
    // The LEFT JOIN keeps an asset that has no audio_metadata row; its audio columns then arrive
    // as NULL, which the optional audio fields accept.
    return absent_when_missing(db.query_row(
        std::string("SELECT ") + std::string(AssetListItem::kColumns) +
            " FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1",
        sql_params(id), std::forward<F>(mapper)));
}

// Each read fails the whole row with the column-type failure; nothing is defaulted.
template <class T>
bool take(SqlResult<T> r, T& out, SqlError& error) {
    if (!r) {
        error = std::move(r).error();
        return false;
    }
    out = std::move(*r);
    return true;
}

}  // namespace

SqlResult<AssetListItem> AssetListItem::from_row(const Row& row) {
    AssetListItem a;
    SqlError e;
    // Shared by all the lambdas below: each call reads the current column and moves on by one, so
    // a.id takes column 0 and a.width column 4.
    int i = 0;
    auto integer = [&](std::int64_t& out) { return take(row.integer(i++), out, e); };
    auto opt_integer = [&](std::optional<std::int64_t>& out) { return take(row.opt_integer(i++), out, e); };
    auto text = [&](std::string& out) { return take(row.text(i++), out, e); };
    auto opt_text = [&](std::optional<std::string>& out) { return take(row.opt_text(i++), out, e); };
    auto opt_real = [&](std::optional<double>& out) { return take(row.opt_real(i++), out, e); };
    auto flag = [&](bool& out) { return take(row.flag(i++), out, e); };
    // The && chain runs left to right and stops at the first failure, which keeps the columns in
    // step and leaves that first error in e. The order follows kColumns, not the member order of
    // the struct: ai_prompt comes before ai_model here.
    const bool ok = integer(a.id) && text(a.filename) && text(a.path) && text(a.extension) && opt_integer(a.width) &&
                    opt_integer(a.height) && integer(a.file_size) && integer(a.modified_at) &&
                    opt_integer(a.captured_at) && integer(a.rating) && opt_text(a.camera_make) &&
                    opt_text(a.camera_model) && opt_text(a.lens) && opt_text(a.iso) && opt_text(a.aperture) &&
                    opt_text(a.shutter) && opt_text(a.focal_length) && opt_real(a.gps_latitude) &&
                    opt_real(a.gps_longitude) && opt_text(a.gps_area) && opt_text(a.location_name) &&
                    opt_text(a.location_address) && opt_text(a.manual_location_name) && opt_text(a.keywords) &&
                    opt_text(a.manual_captured_date) && opt_real(a.crop_zoom) && opt_real(a.crop_offset_x) &&
                    opt_real(a.crop_offset_y) && opt_real(a.crop_rotation) && opt_text(a.audio_artist) &&
                    opt_text(a.audio_album) && opt_text(a.audio_title) && opt_text(a.audio_album_artist) &&
                    opt_text(a.audio_track) && opt_text(a.audio_disc) && opt_text(a.audio_date) &&
                    opt_text(a.audio_genre) && opt_text(a.audio_composer) && opt_text(a.audio_comment) &&
                    opt_text(a.audio_duration) && flag(a.silence_analyzed) && flag(a.loudness_analyzed) &&
                    flag(a.is_trashed) && opt_text(a.ai_prompt) && opt_text(a.ai_model) && opt_text(a.panorama_sources) &&
                    flag(a.size_unknown);
    if (!ok) return std::unexpected(std::move(e));
    return a;
}

SqlResult<std::optional<AssetListItem>> load_asset_item(SqlConnection& db, std::int64_t id) {
    auto item = query_asset_list_row(db, id, AssetListItem::from_row);
    // Two separate checks: the read may have failed, or it may have succeeded without finding a
    // row. In both cases the result is returned untouched.
    if (item && *item) {
        std::error_code ec;
        // A folder in its place or a path that cannot be examined counts as missing too.
        (*item)->is_missing = !std::filesystem::is_regular_file((*item)->path, ec);
    }
    return item;
}

}  // namespace lumarko
