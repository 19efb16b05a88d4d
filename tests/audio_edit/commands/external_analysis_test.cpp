// The external analysis import through the file dialog: matching by exact path, merging over
// stored rows, and files that are refused or fail part way leaving nothing written.
#include <gtest/gtest.h>

#include "support/audio_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AudioWorld;

// Three catalogued assets, two of them audio. The members are initialised after the base, so its
// folders exist by then, and the constructor body runs last, so its update reaches all three rows.
struct ImportWorld : AudioWorld {
    std::int64_t q = add(music / "quiet.wav", "00000000-0000-4000-8000-000000000001");
    std::int64_t r = add(music / "rock.mp3", "00000000-0000-4000-8000-000000000002");
    std::int64_t photo = add(music / "photo.jpg", "00000000-0000-4000-8000-000000000003");
    ImportWorld() { EXPECT_TRUE(db().execute("UPDATE assets SET extension=ltrim(extension, '.')")); }

    // The command takes no path; it asks the file dialog, so the answer has to be queued before
    // the call. The stream is a temporary that closes at the end of its statement, which puts the
    // text on disk before the import reads it.
    testing::Answer import_text(const std::string& text) {
        const auto file = home / "analysis.json";
        std::ofstream(file, std::ios::trunc) << text;
        h.shell().queue_dialog_answer(std::vector<std::string>{file.string()});
        return h.call("import_external_audio_analysis");
    }
    json analysis(std::int64_t id) { return h.call("audio_analysis", {{"assetId", id}}).reply; }
    std::string path(const std::string& name) { return (music / name).string(); }
};

TEST(ExternalAnalysis, ImportsByExactPathAndMergesOverStoredRows) {
    ImportWorld w;
    EXPECT_TRUE(w.analysis(w.q).is_null());
    // An object with a results list is accepted and its extra key ignored. An entry may name its
    // path "file" and its key "key". The other three are skipped: an unknown path, a path
    // differing only in case, and a photo.
    const json doc = {{"tool", "x"},
                      {"results",
                       {{{"file", w.path("quiet.wav")}, {"bpm", 120}, {"key", "A"}, {"mood", "ruhig"}},
                        {{"path", "/x/y.mp3"}},
                        {{"path", w.path("QUIET.wav")}, {"bpm", 1}},
                        {{"path", w.path("photo.jpg")}, {"bpm", 1}}}}};
    auto first = w.import_text(doc.dump());
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, R"({"imported":1,"skipped":3})");
    auto a = w.analysis(w.q);
    EXPECT_EQ(a["bpm"], 120.0);
    EXPECT_EQ(a["musical_key"], "A");
    EXPECT_EQ(a["mood_labels"], "ruhig");
    EXPECT_EQ(a["engine_version"], "extern");
    // The first entry brought basic and mood values, so both groups get a time.
    EXPECT_FALSE(a["basic_analyzed_at"].is_null());
    EXPECT_EQ(a["genre_mood_analyzed_at"], a["analyzed_at"]);
    EXPECT_TRUE(w.analysis(w.photo).is_null());

    // Only danceability: the basic values and their time stay, the error is cleared.
    ASSERT_TRUE(w.db().execute("UPDATE audio_analysis SET basic_analyzed_at=5, engine_version='e1', error='alt'"));
    // An entry may also be an array of ten values by position, with the path first and
    // danceability seventh. A null means not given and leaves the stored value alone.
    auto second = w.import_text(json::array({json::array({w.path("quiet.wav"), nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, 0.75, nullptr, nullptr, nullptr})})
                                    .dump());
    EXPECT_EQ(second.text, R"({"imported":1,"skipped":0})");
    a = w.analysis(w.q);
    EXPECT_EQ(a["bpm"], 120.0);
    EXPECT_EQ(a["danceability"], 0.75);
    EXPECT_EQ(a["basic_analyzed_at"], 5);
    EXPECT_EQ(a["engine_version"], "extern");
    EXPECT_TRUE(a["error"].is_null());

    EXPECT_EQ(w.import_text("[]").text, R"({"imported":0,"skipped":0})");
    // An empty dialog answer stands for cancelling, which is a success with a null reply and not
    // an error.
    w.h.shell().queue_dialog_answer(std::nullopt);
    auto cancelled = w.h.call("import_external_audio_analysis");
    EXPECT_TRUE(cancelled.ok && cancelled.reply.is_null());
}

TEST(ExternalAnalysis, RefusedOrFailingFilesWriteNothing) {
    ImportWorld w;
    const std::string rock = w.path("rock.mp3"), quiet = w.path("quiet.wav");
    // In turn: a tempo given as text after a valid entry, a genre given as a list, both names of
    // the key at once, an array of nine values instead of ten, an object without results, and
    // broken JSON.
    for (const std::string& bad :
         {json::array({{{"path", rock}, {"bpm", 100}}, {{"path", quiet}, {"bpm", "120"}}}).dump(),
          json::array({{{"path", rock}, {"genre", json::array({"Jazz"})}}}).dump(),
          json::array({{{"path", rock}, {"key", "C"}, {"musical_key", "D"}}}).dump(),
          json::array({json::array({rock, 1, 2, 3, 4, 5, 6, 7, 8})}).dump(),
          std::string(R"({"items":[]})"), std::string("[{]")}) {
        auto a = w.import_text(bad);
        EXPECT_FALSE(a.ok) << bad;
        EXPECT_TRUE(a.reply.get<std::string>().starts_with("Analyse-Datei ist kein gültiges JSON: ")) << a.text;
    }
    // The first bad file began with a valid entry for the other track, so an empty table shows
    // that one bad entry rejects the whole file.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM audio_analysis"), 0);

    // This file is never created, and failing to read it has a message of its own, separate from
    // bad content.
    w.h.shell().queue_dialog_answer(std::vector<std::string>{(w.home / "none.json").string()});
    auto missing = w.h.call("import_external_audio_analysis");
    EXPECT_TRUE(missing.reply.get<std::string>().starts_with("Analyse-Datei konnte nicht gelesen werden: ")) << missing.text;

    // A database failure on the last entry takes back the earlier ones.
    ASSERT_TRUE(w.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON audio_analysis WHEN NEW.asset_id=" +
                               std::to_string(w.q) + " BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END"));
    auto failed = w.import_text(json::array({{{"path", rock}, {"bpm", 90}}, {{"path", quiet}, {"bpm", 91}}}).dump());
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.text.find("abgelehnt"), std::string::npos) << failed.text;
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM audio_analysis"), 0);
}

}  // namespace
}  // namespace lumarko
