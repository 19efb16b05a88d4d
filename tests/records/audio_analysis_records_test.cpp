// Audio analysis replies and the external analysis document with its two shapes and its key
// spellings.
#include <cmath>

#include "base/records/audio_analysis_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Checks how audio analysis replies are written and how an external analysis document is read.
// Replies are compared as exact text, with unset and non-finite numbers both becoming null. The
// document is read from a bare list or from an object with a "results" list, and both end up in
// the same entries. Reading an entry on its own gives a precise error, while the document replaces
// such errors with one general text, so the two are checked separately.
TEST(AudioAnalysisRecords, RepliesWriteEveryMemberAndNonFiniteAsNull) {
    AudioAnalysis a;
    a.asset_id = 7;
    a.bpm = std::numeric_limits<double>::infinity();
    a.musical_key = "A";
    a.analyzed_at = 1700000000;
    EXPECT_EQ(compact(a), R"({"asset_id":7,"bpm":null,"tempo_confidence":null,"musical_key":"A","musical_scale":null,)"
                          R"("key_strength":null,"danceability":null,"genre_labels":null,"mood_labels":null,)"
                          R"("analyzed_at":1700000000,"basic_analyzed_at":null,"genre_mood_analyzed_at":null,)"
                          R"("engine_version":null,"error":null})");
    EXPECT_EQ(compact(AudioTechnicalInfo{"mp3", "mp3", 44100, 320000}), R"({"format":"mp3","codec":"mp3","sample_rate":44100,"bit_rate":320000})");
    EXPECT_EQ(compact(VideoTechnicalInfo{}), R"({"duration_seconds":null,"container":null,"codec":null})");
    EXPECT_EQ(compact(std::optional<AudioAnalysis>{}), "null");
}

TEST(AudioAnalysisRecords, DocumentReadsBothShapesAndEverySpelling) {
    // The bare list form. "file", "tempoConfidence", "key" and "scale" are alternative spellings,
    // and comparing whole entries also proves that the members not given stay unset.
    auto doc = must_read<ExternalAudioAnalysisDocument>(R"([{"file":"/m/a.mp3","tempoConfidence":0.5,"key":"C","scale":"major"}])");
    ASSERT_EQ(doc.entries.size(), 1u);
    ExternalAudioAnalysisEntry want;
    want.path = "/m/a.mp3";
    want.tempo_confidence = 0.5;
    want.musical_key = "C";
    want.musical_scale = "major";
    EXPECT_EQ(doc.entries[0], want);

    // The wrapped form. The unknown "tool" key is skipped, and the whole number 120 is accepted
    // for a floating point member.
    auto wrapped = must_read<ExternalAudioAnalysisDocument>(
        R"({"tool":"x","results":[{"filepath":"/m/b.mp3","bpm":120,"keyStrength":0.7,"genre":"Jazz","moodLabels":"ruhig","engineVersion":"e2","danceability":1}]})");
    ASSERT_EQ(wrapped.entries.size(), 1u);
    EXPECT_EQ(wrapped.entries[0].bpm, 120.0);
    EXPECT_EQ(wrapped.entries[0].genre_labels, "Jazz");
    EXPECT_EQ(wrapped.entries[0].engine_version, "e2");
    EXPECT_TRUE(must_read<ExternalAudioAnalysisDocument>("[]").entries.empty());
    EXPECT_TRUE(must_read<ExternalAudioAnalysisDocument>(R"({"results":[]})").entries.empty());
    // An entry may also be an array in member order, path first and bpm second. It needs all ten
    // elements, so unset ones are written as null.
    EXPECT_EQ(must_read<ExternalAudioAnalysisDocument>(R"([["/m/c.mp3",120,null,null,null,null,null,null,null,null]])").entries[0].bpm, 120.0);

    const std::string none(kExternalAnalysisNoVariant);
    // Each input fails for a different reason, such as two spellings of the path, a wrong letter
    // case or nine elements instead of ten, yet all give the same text because neither shape
    // matched.
    const ReadCase failing[] = {
        {R"({"items":[{"path":"/a"}]})", none},
        {R"([{"bpm":120}])", none},
        {R"([{"path":"/a","file":"/b"}])", none},
        {R"([{"Path":"/a"}])", none},
        {R"([["/m/c.mp3",120,null,null,null,null,null,null,null]])", none},
        {R"([{"path":"/a","bpm":"120"}])", none},
        {R"("x")", none},
    };
    for (const auto& c : failing) {
        EXPECT_EQ(value_read<ExternalAudioAnalysisDocument>(c.input), c.result) << c.input;
        // Reading from text adds a position to the message; the column itself is left open here.
        EXPECT_TRUE(text_read<ExternalAudioAnalysisDocument>(c.input).starts_with(c.result + " at line 1 column ")) << c.input;
    }
    // Only the text shows a key given twice; a value tree keeps the later one.
    EXPECT_TRUE(text_read<ExternalAudioAnalysisDocument>(R"({"results":[{"path":"/a"}],"results":[]})").starts_with(none));
    EXPECT_EQ(value_read<ExternalAudioAnalysisDocument>(R"({"results":[{"path":"/a"}],"results":[]})"), "read");
    // A syntax error is reported as such, not as the untagged text.
    EXPECT_EQ(text_read<ExternalAudioAnalysisDocument>("[{]"), "key must be a string at line 1 column 3");
}

TEST(AudioAnalysisRecords, EntryDuplicatesNameTheMemberByItsFirstKey) {
    EXPECT_EQ(value_read<ExternalAudioAnalysisEntry>(R"({"path":"/a","file":"/b"})"), "duplicate field `path`");
    // Both spellings fill one member, so together they count as a duplicate. The message says
    // musical_key although neither input key is spelled that way.
    EXPECT_EQ(value_read<ExternalAudioAnalysisEntry>(R"({"path":"/a","key":"C","musicalKey":"D"})"), "duplicate field `musical_key`");
    EXPECT_EQ(value_read<ExternalAudioAnalysisEntry>(R"({"bpm":1})"), "missing field `path`");
    EXPECT_EQ(value_read<ExternalAudioAnalysisEntry>(R"(["/a",1])"),
              "invalid length 2, expected struct ExternalAudioAnalysisEntry with 10 elements");
}

}  // namespace
}  // namespace lumarko
