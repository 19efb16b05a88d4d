// Playlists pulled from the fake service into collections below "Sonolink": names, track order,
// key mapping, matching, and pulls that run again over what an earlier one made.
#include <memory>

#include "sonolink_fixture.h"

namespace sonofx {
namespace {

// Pulls playlists from the scripted service and checks the collections, members and counts they
// leave in the catalogue. Track keys are first mapped to paths in the player folder, then matched
// to asset rows, and the matches become members of a collection below the root "Sonolink". The
// first two tests check key mapping and document reading alone, and the rest run whole pulls. In
// this document "audio/c.mp3" and "audio/fehlt.mp3" are tagged but not ordered, and the latter has
// no asset in the tests that use it.
const json kEvening = json::parse(R"({
  "playlistOrder": [" Abend ", "favs"],
  "tagOrder": {"Abend": ["audio/Live%20Set/b.mp3", "audio/a.mp3"]},
  "trackTags": {"audio/a.mp3": ["Abend"], "audio/Live%20Set/b.mp3": ["Abend"],
                "audio/c.mp3": ["Abend", "favs"], "audio/fehlt.mp3": ["Abend"]}
})");

// The result lists candidate paths in order, and an empty list means that the key leads nowhere.
// "Sub/music/audio/a.mp3" has two readings: the literal path comes first, then the part after
// "/music/". Decoding takes only a percent sign with two hex digits, so "%zz" and "%4" stay as
// they are, and "+" does not become a space. An invalid byte such as %FF turns into the
// replacement character.
TEST(SonolinkTrackKeys, MapToThePlayerFolderInBothForms) {
    // The slash at the end must not show up doubled in the expected paths.
    const fs::path folder = "/srv/Musik/";
    using Paths = std::vector<std::string>;
    struct Case {
        const char* key;
        Paths paths;
    } cases[] = {
        {"audio/a.mp3", {"/srv/Musik/audio/a.mp3"}},
        {"https://host/x/music/audio/a.mp3", {"/srv/Musik/audio/a.mp3"}},
        {"/music/audio/a.mp3", {"/srv/Musik/audio/a.mp3"}},
        {"  //audio/a.mp3 ", {"/srv/Musik/audio/a.mp3"}},
        // As publish writes them: relative to the player folder, whatever the first folder.
        {"Musik/01%20Intro.flac", {"/srv/Musik/Musik/01 Intro.flac"}},
        {"Audio/a.mp3", {"/srv/Musik/Audio/a.mp3"}},
        {"music/audio/a.mp3", {"/srv/Musik/music/audio/a.mp3"}},
        {"Sub/music/audio/a.mp3", {"/srv/Musik/Sub/music/audio/a.mp3", "/srv/Musik/audio/a.mp3"}},
        {"/music/video/a.mp4", {}},
        {"https://host/music/Musik/a.mp3", {}},
        {"../a.mp3", {}},
        {"Musik//a.mp3", {}},
        {"", {}},
        {"audio/Live%20Set/%C3%84%2f%2Fx+y%zz%4.mp3", {"/srv/Musik/audio/Live Set/Ä//x+y%zz%4.mp3"}},
        {"audio/a%5Cb.mp3", {"/srv/Musik/audio/a\\b.mp3"}},
        {"audio/%FF.mp3", {"/srv/Musik/audio/\xEF\xBF\xBD.mp3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lumarko::map_sonolink_track_path(c.key, folder), c.paths) << c.key;
}

// Feeds one document with blanks, repeats and wrong types to both readers. The number 3, the empty
// name and "favs" give no playlist, and k0 does not count as tagged because its tags are a plain
// string and not an array.
TEST(SonolinkPlaylistDocument, NamesAndTracksInThePlayersOrder) {
    // Names with blanks around them are the trimmed name, wherever they stand.
    auto doc = json::parse(R"({
      "playlistOrder": [" Abend ", "favs", 3, "", "Abend"],
      "tagOrder": {"Zweite": [], "Abend": ["k3", "nicht-getaggt", "k1", "k3"], "favs": [], " Abend": ["k2"],
                   " Dritte": ["k4"], " ": []},
      "trackTags": {"k2": ["Abend"], "k1": ["Abend"], "k3": ["Abend", "favs"], "nicht-getaggt": ["Zweite"],
                    "k0": "Abend", "k4": ["Dritte "], "k5": [" Abend"]}
    })");
    // The order list comes first and keeps its repeat, hence "Abend" twice. Names found only in
    // "tagOrder" follow in byte order of their keys, where " Dritte" sorts before "Zweite".
    EXPECT_EQ(lumarko::sonolink_playlist_names(doc), (std::vector<std::string>{"Abend", "Abend", "Dritte", "Zweite"}));
    // The list under "Abend" gives k3, k1, k3: the repeat stays and "nicht-getaggt" drops out
    // because it lacks the tag. k2 and k5, tagged but not in that list, follow.
    EXPECT_EQ(lumarko::sonolink_playlist_tracks(doc, "Abend"),
              (std::vector<std::string>{"k3", "k1", "k3", "k2", "k5"}));
    // The order key " Dritte" and the tag "Dritte " differ as text and meet only after both are
    // trimmed.
    EXPECT_EQ(lumarko::sonolink_playlist_tracks(doc, "Dritte"), (std::vector<std::string>{"k4"}));
    EXPECT_EQ(lumarko::sonolink_playlist_tracks(doc, "Zweite"), (std::vector<std::string>{"nicht-getaggt"}));
    EXPECT_TRUE(lumarko::sonolink_playlist_names(json::array()).empty());
}

TEST_F(Sonolink, PullMirrorsPlaylistsAndASecondPullCreatesNothing) {
    paired();
    auto a = add_asset("audio/a.mp3");
    auto b = add_asset("audio/Live Set/b.mp3");
    // The document says "audio/c.mp3", so this asset is found only when case is ignored.
    auto c = add_asset("audio/C.MP3");  // differs in case only
    document(kEvening);
    auto first = lumarko::sonolink_pull_playlists(places);
    ASSERT_TRUE(first) << first.error();
    // Four tracks carry the tag "Abend": three have an asset and "audio/fehlt.mp3" has none.
    // "favs" is not counted as a playlist.
    EXPECT_EQ(lumarko::to_compact_json(*first).value(), R"({"playlists":1,"matched_tracks":3,"missing_tracks":1})");
    EXPECT_EQ(collections(), (std::vector<std::string>{"Sonolink:", "Abend:Sonolink"}));
    auto evening = ints("SELECT id FROM nodes WHERE name='Abend'").at(0);
    // b and a follow the order list; c is tagged but unlisted and comes after them.
    EXPECT_EQ(members_of(evening), (std::vector<std::int64_t>{b, a, c}));
    EXPECT_EQ(service.requests().at(0).body, R"({"action":"pull"})");
    EXPECT_EQ(service.requests().at(0).header("X-Sync-Token"), "geraet-1");

    ASSERT_TRUE(lumarko::sonolink_pull_playlists(places));
    EXPECT_EQ(collections(), (std::vector<std::string>{"Sonolink:", "Abend:Sonolink"}));
    // Uses the id from the first pull, so a collection deleted and made again would fail here even
    // with equal names.
    EXPECT_EQ(members_of(evening), (std::vector<std::int64_t>{b, a, c}));

    // A playlist gone at the player keeps its collection and members; the root keeps none.
    document(json::object());
    EXPECT_EQ(lumarko::to_compact_json(lumarko::sonolink_pull_playlists(places).value()).value(),
              R"({"playlists":0,"matched_tracks":0,"missing_tracks":0})");
    EXPECT_EQ(members_of(evening), (std::vector<std::int64_t>{b, a, c}));
}

// Starts from a root and a playlist collection in lower case. The pull has to adopt both with
// their spelling and replace the member b, which the playlist does not hold, by a.
TEST_F(Sonolink, PullReusesCollectionsThatDifferOnlyInCaseAndSkipsRepeatedAssets) {
    paired();
    auto other = node("Andere");
    auto root = node("sonolink", std::nullopt, 3);
    auto evening = node("abend", root, 0);
    auto a = add_asset("audio/a.mp3");
    auto b = add_asset("audio/b.mp3");
    member(evening, b, 0);
    // Two keys leading to one asset, and a repeated key.
    document(json::parse(R"({"tagOrder": {"Abend": ["audio/a.mp3", "audio/A.mp3", "audio/a.mp3"], "Neu": []},
                            "trackTags": {"audio/a.mp3": ["Abend"], "audio/A.mp3": ["Abend"]}})"));
    auto r = lumarko::sonolink_pull_playlists(places);
    ASSERT_TRUE(r) << r.error();
    // Matches are counted per key, not per asset: three keys lead to a, although it becomes a
    // member once. "Neu" has no tracks and still counts as a playlist.
    EXPECT_EQ(lumarko::to_compact_json(*r).value(), R"({"playlists":2,"matched_tracks":3,"missing_tracks":0})");
    EXPECT_EQ(collections(), (std::vector<std::string>{"Andere:", "sonolink:", "abend:sonolink", "Neu:sonolink"}));
    EXPECT_EQ(members_of(evening), (std::vector<std::int64_t>{a}));
    // "abend" holds position 0 below the root, so the new collection is placed after it at 1.
    EXPECT_EQ(ints("SELECT position FROM nodes WHERE name='Neu'"), (std::vector<std::int64_t>{1}));
    (void)other;
}

TEST_F(Sonolink, APublishedCollectionPullsBackWithItsTracks) {
    paired();
    // The service keeps what is pushed and serves it to the next pull. The player named the
    // playlist with blanks around it.
    auto state = std::make_shared<json>(json{{"revision", 3}, {"data", json::parse(R"({
      "playlistOrder": [" Ruhige Abende "], "tagOrder": {" Ruhige Abende ": ["Musik/alt.mp3"]},
      "trackTags": {"Musik/alt.mp3": [" Ruhige Abende "]}})")}});
    auto state_mutex = std::make_shared<std::mutex>();
    // Answers in place of the scripted route from SetUp, so reply() and document() have no effect
    // in this test.
    service.route("/music/sync.php", [state, state_mutex](const FakeRequest& r) {
        auto body = json::parse(r.body);
        // The test body reads the same state further down, so both sides take the mutex.
        std::lock_guard g(*state_mutex);
        if (body.at("action") == "push") {
            // Accepts a push only on the current revision: 3 is taken and becomes 4, and a second
            // push on 3 would be turned down.
            if (body.at("baseRevision") != state->at("revision")) return json_reply({{"ok", false}, {"error", "veraltet"}});
            *state = {{"revision", state->at("revision").get<int>() + 1}, {"data", body.at("data")}};
            return json_reply({{"ok", true}});
        }
        return json_reply({{"ok", true}, {"state", *state}});
    });
    fs::create_directories(player / "Musik" / "Live Set");
    auto a = add_asset("Musik/01 Intro.mp3");
    auto b = add_asset("Musik/Live Set/02 Ärger.mp3");
    auto c = add_asset("Musik/03.mp3");
    // The blanks stay in the local name. Publishing trims them, so the pull later makes a separate
    // "Ruhige Abende" below "Sonolink" and leaves this collection alone.
    auto evenings = node(" Ruhige Abende ");
    member(evenings, c, 0);
    member(evenings, a, 1);
    member(evenings, b, 2);

    auto published = lumarko::sonolink_publish_collection(places, evenings);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(lumarko::to_compact_json(*published).value(), R"({"name":"Ruhige Abende","tracks":3})");
    {
        std::lock_guard g(*state_mutex);
        const json& data = state->at("data");
        // The player's name with blanks and the published one are the same playlist, so the
        // trimmed form replaces it and no second entry appears.
        EXPECT_EQ(data.at("playlistOrder"), json({"Ruhige Abende"}));
        EXPECT_EQ(data.at("tagOrder"),
                  json({{"Ruhige Abende", {"Musik/03.mp3", "Musik/01%20Intro.mp3", "Musik/Live%20Set/02%20%C3%84rger.mp3"}}}));
    }

    // The second round runs over the mirror made by the first and must find it again instead of
    // adding another.
    for (int round = 0; round < 2; ++round) {
        auto pulled = lumarko::sonolink_pull_playlists(places);
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(lumarko::to_compact_json(*pulled).value(), R"({"playlists":1,"matched_tracks":3,"missing_tracks":0})");
        EXPECT_EQ(collections(),
                  (std::vector<std::string>{" Ruhige Abende :", "Sonolink:", "Ruhige Abende:Sonolink"}));
        // The exact comparison leaves out the local collection, whose name has blanks around it,
        // so only the mirror is found.
        auto mirrored = ints("SELECT id FROM nodes WHERE name='Ruhige Abende'");
        ASSERT_EQ(mirrored.size(), 1u);
        // c, a, b is the published order and differs from the order of the ids, which shows that
        // it survived the way out and back.
        EXPECT_EQ(members_of(mirrored[0]), (std::vector<std::int64_t>{c, a, b}));
    }
}

TEST_F(Sonolink, PullRefusesWithoutPairingFolderOrPlaylistState) {
    // Scripted before pairing, so a pull that skipped the token check would succeed and be
    // noticed.
    document(kEvening);
    EXPECT_EQ(lumarko::sonolink_pull_playlists(places).error(), "Sonolink zuerst in den Einstellungen koppeln");
    paired();
    settings({{"sonolink_url", service.base_url()}});
    EXPECT_EQ(lumarko::sonolink_pull_playlists(places).error(), "Bitte zuerst den Player-Ordner einrichten");
    EXPECT_EQ(service.request_count(), 0u);

    settings({{"sonolink_url", service.base_url()}, {"player_folder", player.string()}});
    // Three replies with "ok" true but no usable document: no state, a state without data, and a
    // state that is not an object.
    for (const json& body : {json{{"ok", true}}, json{{"ok", true}, {"state", {{"revision", 1}}}},
                             json{{"ok", true}, {"state", "x"}}}) {
        reply("pull", json_reply(body));
        EXPECT_EQ(lumarko::sonolink_pull_playlists(places).error(), "Sonolink lieferte keinen Playlist-Stand") << body;
    }
    // The root is not created either when a pull is refused.
    EXPECT_TRUE(collections().empty());
    // Any value is a document; one that is no object names no playlists.
    document(json::array({1}));
    EXPECT_TRUE(lumarko::sonolink_pull_playlists(places));
    // An accepted pull creates the root even when it brings no playlists.
    EXPECT_EQ(collections(), (std::vector<std::string>{"Sonolink:"}));
}

}  // namespace
}  // namespace sonofx
