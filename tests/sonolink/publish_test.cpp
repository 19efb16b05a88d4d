// Publishing an audio collection: the pulled document changed and pushed on its revision, and
// every refusal that sends no push.
#include "sonolink_fixture.h"

namespace sonofx {
namespace {

// Publishes collections against the scripted service and checks the pushed body or the refusal
// text. The fixture stores three tracks in the collection "Abend" and answers "pull" with the
// document below. Publishing then merges the collection into that document and sends it back with
// the pulled revision as baseRevision. Tests script a different pull reply before publishing when
// they need another starting document. One test calls apply_sonolink_playlist directly and needs
// neither service nor catalogue.
const char* kPulled = R"({
  "playlistOrder": [" Abend ", "favs"],
  "tagOrder": {"Abend": ["audio/Live%20Set/b.mp3", "audio/a.mp3"], "favs": ["audio/c.mp3"]},
  "trackTags": {"audio/a.mp3": ["Abend"], "audio/Live%20Set/b.mp3": ["Abend"],
                "audio/c.mp3": ["Abend", "favs"], "audio/fehlt.mp3": ["Abend"]},
  "zEinstellungen": {"b": [1.5, null], "A": "x"}
})";

struct Published : Sonolink {
    std::int64_t a = 0, b = 0, c = 0, evening = 0;
    void SetUp() override {
        // The base SetUp creates the folders and opens the catalogue, so it has to run before the
        // token file and the rows are written.
        Sonolink::SetUp();
        paired();
        a = add_asset("audio/a.mp3");
        b = add_asset("audio/Live Set/b.mp3");
        c = add_asset("audio/c.mp3");
        evening = node("Abend");
        // The positions give b, a, c while the ids rise as a, b, c, so a publish that ordered by
        // id would be noticed.
        member(evening, b, 0);
        member(evening, a, 1);
        member(evening, c, 2);
        document(json::parse(kPulled));
        // The push is scripted to succeed in every test here, so a refusal has to come from the
        // publishing code and not from the service.
        reply("push", json_reply({{"ok", true}}));
    }
    // Finds the first push in the request log. After two publishes in one test it would still
    // return the earlier one.
    json pushed() {
        for (const auto& r : service.requests())
            if (r.body.find(R"("action":"push")") != std::string::npos) return json::parse(r.body);
        // Becomes a JSON null, which RefusalsSendNoPush checks to prove that no push went out.
        return nullptr;
    }
};

TEST_F(Published, PushCarriesTheChangedDocumentOnThePulledRevision) {
    auto r = lumarko::sonolink_publish_collection(places, evening);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lumarko::to_compact_json(*r).value(), R"({"name":"Abend","tracks":3})");
    EXPECT_EQ(actions(), (std::vector<std::string>{"pull", "push"}));
    auto push = service.requests().back();
    EXPECT_EQ(push.header("X-Sync-Token"), "geraet-1");
    // Whole body, compact, members in byte order at every level.
    EXPECT_EQ(push.body,
              R"({"action":"push","baseRevision":7,"data":{"playlistOrder":["Abend","favs"],)"
              R"("tagOrder":{"Abend":["audio/Live%20Set/b.mp3","audio/a.mp3","audio/c.mp3"],"favs":["audio/c.mp3"]},)"
              R"("trackCuePoints":{},"trackLoudness":{},)"
              R"("trackTags":{"audio/Live%20Set/b.mp3":["Abend"],"audio/a.mp3":["Abend"],"audio/c.mp3":["favs","Abend"]},)"
              R"("zEinstellungen":{"A":"x","b":[1.5,null]}}})");
}

TEST_F(Published, CachedAnalysesTravelAndChildTracksFollowInTreeOrder) {
    // The silence and gain rows match the asset's size and time; a stale one is not used.
    auto cache = [&](std::int64_t id, std::int64_t size) {
        ASSERT_TRUE(db.execute("INSERT INTO party_silence VALUES(?1, 0.5, 1.25, ?2, 5, ?3, 0)",
                               lumarko::sql_params(id, size, lumarko::kPartySilenceAnalyzerVersion)));
        ASSERT_TRUE(db.execute("INSERT INTO audio_loudness VALUES(?1, -14, -1, -2.5, ?2, 5, ?3, 0)",
                               lumarko::sql_params(id, size, lumarko::kLoudnessAnalyzerVersion)));
    };
    // add_asset_at stores size 100 and time 5, and both cached rows carry time 5. Only the size
    // decides: 100 fits a, while 99 makes the rows of b stale.
    cache(a, 100);
    cache(b, 99);
    auto outer = node("  Party mit Ä  ");
    auto inner = node("Teil", outer);
    auto umlaut = add_asset("audio/Ä ü.mp3");
    member(inner, a, 0);
    member(inner, umlaut, 1);
    // Added last, yet expected first: a collection's own tracks come before those of its children,
    // which gives b, a, umlaut.
    member(outer, b, 0);
    // Revision 0 has to count as a real revision and come back as baseRevision, not be taken for a
    // missing one.
    document(json::parse(R"({"trackCuePoints": {"alt": {"x": 1}}, "trackTags": {"leer": [], "kein": 3}})"), 0);
    auto r = lumarko::sonolink_publish_collection(places, outer);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "Party mit Ä");
    auto data = pushed().at("data");
    EXPECT_EQ(pushed().at("baseRevision"), 0);
    // Keys are percent-encoded byte by byte from UTF-8 with the slashes kept: "Ä" becomes %C3%84
    // and a space %20.
    EXPECT_EQ(data.at("tagOrder").at("Party mit Ä"),
              json::parse(R"(["audio/Live%20Set/b.mp3","audio/a.mp3","audio/%C3%84%20%C3%BC.mp3"])"));
    // The entry "alt" belongs to no published track and stays. Only a gains cue points, since the
    // cached row for b is stale.
    EXPECT_EQ(data.at("trackCuePoints"),
              json::parse(R"({"alt":{"x":1},"audio/a.mp3":{"leadingSilenceSeconds":0.5,"trailingSilenceSeconds":1.25}})"));
    EXPECT_EQ(data.at("trackLoudness"), json::parse(R"({"audio/a.mp3":{"gainDb":-2.5}})"));
    EXPECT_EQ(data.at("trackTags").size(), 3u);  // the empty and the malformed member are gone
    EXPECT_EQ(data.at("playlistOrder"), json::parse(R"(["Party mit Ä"])"));
}

// Publishes "Abend" with y alone after it held x and y. x loses its only tag and with it its
// entry, while y keeps "B" and has "Abend" once, at the end.
TEST(SonolinkPlaylistDocument, RepublishingDropsTheTagOfTracksThatLeft) {
    auto doc = json::parse(R"({"playlistOrder": ["B", "Abend"], "tagOrder": {"Abend": ["x", "y"]},
        "trackTags": {"x": ["Abend"], "y": ["B", "Abend"]},
        "trackCuePoints": {"x": {"leadingSilenceSeconds": 1, "trailingSilenceSeconds": 2}},
        "trackLoudness": {"x": {"gainDb": 1}}})");
    std::vector<lumarko::PlaylistTrack> tracks(1);
    tracks[0].url = "y";
    ASSERT_TRUE(lumarko::apply_sonolink_playlist(doc, "Abend", tracks));
    // The published name moves to the front, so ["B","Abend"] becomes ["Abend","B"].
    EXPECT_EQ(doc.at("playlistOrder"), json::parse(R"(["Abend","B"])"));
    EXPECT_EQ(doc.at("trackTags"), json::parse(R"({"y":["B","Abend"]})"));
    // Leaving the playlist takes only the tag: the cue points and loudness of x stay, and y adds
    // none because the track passed in carries no analysis.
    EXPECT_EQ(doc.at("trackCuePoints").size(), 1u);
    EXPECT_EQ(doc.at("trackLoudness").size(), 1u);
}

// Covers two kinds of refusal: those found in the pull reply, where one request has gone out, and
// those found locally, where none has. A revision has to be an integer that fits 64 signed bits,
// so 7.5, "7" and 9223372036854775808, one above the maximum, are all turned down.
TEST_F(Published, RefusalsSendNoPush) {
    struct Case {
        const char* pulled;  // the reply to "pull"
        std::string error;
    } cases[] = {
        {R"({"ok":true})", "Sonolink lieferte keine Revision"},
        {R"({"ok":true,"state":{"revision":7.5,"data":{}}})", "Sonolink lieferte keine Revision"},
        {R"({"ok":true,"state":{"revision":"7","data":{}}})", "Sonolink lieferte keine Revision"},
        {R"({"ok":true,"state":{"revision":9223372036854775808,"data":{}}})", "Sonolink lieferte keine Revision"},
        {R"({"ok":true,"state":{"revision":7}})", "Sonolink lieferte keinen Playlist-Stand"},
        {R"({"ok":true,"state":{"revision":7,"data":[]}})", "Ungültiger Sonolink-Playlist-Stand"},
        {R"({"ok":true,"state":{"revision":7,"data":{"playlistOrder":{}}}})", "Ungültige Sonolink-Playlist-Reihenfolge"},
        {R"({"ok":true,"state":{"revision":7,"data":{"tagOrder":[]}}})", "Ungültige Sonolink-Playlist-Reihenfolge"},
        {R"({"ok":true,"state":{"revision":7,"data":{"trackTags":[]}}})", "Ungültige Sonolink-Playlist-Tags"},
        {R"({"ok":true,"state":{"revision":7,"data":{"trackCuePoints":[]}}})", "Ungültige Sonolink-Cue-Punkte"},
        {R"({"ok":true,"state":{"revision":7,"data":{"trackLoudness":1}}})", "Ungültige Sonolink-Lautheit"},
        {R"({"ok":false,"error":"Dienst gesperrt"})", "Dienst gesperrt"},
    };
    for (const auto& c : cases) {
        FakeReply r;
        r.body = c.pulled;
        // Replaces the reply of the previous case; the evening collection itself is valid, so the
        // pulled text alone causes the error.
        reply("pull", r);
        auto published = lumarko::sonolink_publish_collection(places, evening);
        ASSERT_FALSE(published) << c.pulled;
        EXPECT_EQ(published.error(), c.error) << c.pulled;
    }
    // Looks at the log of the whole loop, so one push from any case would fail here.
    EXPECT_TRUE(pushed().is_null());

    // Refused before anything is sent.
    auto mixed = node("Gemischt");
    // A single picture among the audio files is enough to refuse the whole collection.
    member(mixed, a, 0);
    member(mixed, add_asset("audio/bild.jpg", "jpg"), 1);
    auto blank = node("   ");
    member(blank, a, 0);
    auto outside = node("Draußen");
    // The file lies beside the player folder, not below it, so no relative address can be formed
    // for it.
    member(outside, add_asset_at(tmp / "anderswo.mp3"), 0);
    // The loop above has already sent its pulls, so the local refusals are measured against this
    // count and not against zero.
    const std::size_t before = service.request_count();
    const std::string audio_only = "Nur Sammlungen mit Audiodateien können als Sonolink-Playlist veröffentlicht werden";
    EXPECT_EQ(lumarko::sonolink_publish_collection(places, mixed).error(), audio_only);
    // An empty collection gets the same text as a mixed one.
    EXPECT_EQ(lumarko::sonolink_publish_collection(places, node("Nichts")).error(), audio_only);
    EXPECT_EQ(lumarko::sonolink_publish_collection(places, blank).error(), "Die Sammlung braucht einen Namen");
    EXPECT_TRUE(lumarko::sonolink_publish_collection(places, outside).error().find("liegt nicht unter dem ausgewählten "
                                                                                   "Player-Ordner") != std::string::npos);
    EXPECT_FALSE(lumarko::sonolink_publish_collection(places, 9999));
    // settings() rewrites the whole file, so leaving out "player_folder" removes it.
    settings({{"sonolink_url", service.base_url()}});
    EXPECT_EQ(lumarko::sonolink_publish_collection(places, evening).error(), "Bitte zuerst den Player-Ordner einrichten");
    // The player folder is still unset at this point, yet the answer speaks of pairing: the token
    // is checked before the folder.
    fs::remove(places.sync_file);
    EXPECT_EQ(lumarko::sonolink_publish_collection(places, evening).error(), "Sonolink zuerst in den Einstellungen koppeln");
    EXPECT_EQ(service.request_count(), before);
}

}  // namespace
}  // namespace sonofx
