// How much music a show has: its audio members' durations, less the silence at both ends of
// each track, with the silence and loudness caches brought up to date on the way.
#include <algorithm>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "catalogue/catalogue.h"
#include "slideshow/internal.h"
#include "slideshow/slideshow.h"

namespace lumarko {

using namespace slideshow_detail;

namespace {

struct AudioMember {
    std::int64_t asset_id = 0;
    std::string path;
};

SqlResult<std::vector<AudioMember>> audio_members(SqlConnection& db, std::int64_t collection_id) {
    return db.query_rows(fmt::format("SELECT a.id, a.path FROM slideshow_project_assets m JOIN assets a ON a.id=m.asset_id "
                                     "WHERE m.collection_id=?1 AND {} ORDER BY m.position ASC, m.asset_id ASC",
                                     kAudioMemberSql),
                         sql_params(collection_id), [](const Row& r) -> SqlResult<AudioMember> {
                             return AudioMember{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
                         });
}

}  // namespace

std::expected<SlideshowAudioSummary, std::string> summarize_slideshow_audio(const std::filesystem::path& catalog,
                                                                            std::int64_t collection_id) {
    std::vector<AudioMember> members;
    {
        auto db = LK_TRY(open_catalog_connection(catalog));
        members = LK_TRY(audio_members(db, collection_id));
    }
    SlideshowAudioSummary summary;
    for (const AudioMember& m : members) {
        const double duration = LK_TRY(probe_track_duration(m.path, nullptr));
        const PartySilence silence = LK_TRY(analyze_track_silence(m.asset_id, catalog));
        // Not part of the answer; the summary leaves the loudness cache current as well.
        LK_TRY(analyze_track_loudness(m.asset_id, catalog));
        summary.duration_seconds += duration;
        summary.playable_seconds += std::max(0.0, duration - silence.leading_seconds - silence.trailing_seconds);
        ++summary.tracks;
    }
    return summary;
}

}  // namespace lumarko
