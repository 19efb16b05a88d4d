// The video editor's read of the stored video facts.
#include "video_edit/catalogue_reads.h"

namespace lumarko {

// Fetches one asset's extension, container, codec and duration text as a single row. The left join
// keeps assets without audio metadata, whose duration is then absent. An asset that was never
// indexed, or has neither codec nor container, gives an empty optional, not an error.
SqlResult<std::optional<VideoCodecRow>> query_video_codec_info(SqlConnection& db, std::int64_t id) {
    return absent_when_missing(db.query_row(
        "SELECT a.extension, a.video_container, a.video_codec, am.duration FROM assets a LEFT JOIN audio_metadata am "
        "ON am.asset_id=a.id WHERE a.id=?1 AND a.video_codec_indexed_at IS NOT NULL AND (a.video_codec IS NOT NULL OR "
        "a.video_container IS NOT NULL)",
        sql_params(id), [](const Row& r) -> SqlResult<VideoCodecRow> {
            VideoCodecRow v;
            v.extension = LK_TRY(r.text(0));
            v.container = LK_TRY(r.opt_text(1));
            v.duration = LK_TRY(r.opt_text(3));
            v.codec = LK_TRY(r.opt_text(2));
            return v;
        }));
}

}  // namespace lumarko
