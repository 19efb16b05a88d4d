// Slideshow projects: the active order and its curation, and the project's settings.
#include "show_world.h"

using namespace showfx;

namespace {

// Drives the project commands on one collection of three pictures and a song, and checks both the
// answers and the stored rows. Reading the order with order() is what opens a collection as a
// slideshow and creates its project; until then, setting an order or reading or writing settings
// is refused. The fixture does not open the show itself, so each test decides when that happens.
// The settings tests compare with kDefaults, the state of a fresh project.
struct Projects : ShowWorld {
    std::int64_t show = 0, p0 = 0, p1 = 0, p2 = 0, a = 0;
    void SetUp() override {
        show = collection("Urlaub");
        p0 = row(home / "p0.jpg");
        p1 = row(home / "p1.jpg");
        p2 = row(home / "p2.jpg");
        a = row(home / "lied.MP3");  // upper-case extension: still audio
        member(show, p0, 0);
        member(show, p1, 1);
        member(show, p2, 2);
        // Shares position 1 with p1, yet the tests expect it after p2, because audio comes behind
        // all pictures whatever its position.
        member(show, a, 1);
    }
};

TEST_F(Projects, FirstOpeningCopiesTheCollectionAndLaterOnlyAudioFollows) {
    EXPECT_FALSE(ok("slideshow_project_exists", {{"collectionId", show}}));
    // This read creates the project, which is why the same question is answered differently before
    // and after it.
    EXPECT_EQ(order(show), json({p0, p1, p2, a}));
    EXPECT_TRUE(ok("slideshow_project_exists", {{"collectionId", show}}));

    auto p3 = row(home / "p3.jpg"), a2 = row(home / "zwei.flac");
    member(show, p3, 0);
    member(show, a2, 0);
    // Removes p2 from the collection only. The project's own list is not touched here; the next
    // read has to notice.
    exec("DELETE FROM node_assets WHERE asset_id=?1", sql_params(p2));
    EXPECT_EQ(order(show), json({p0, p1, a, a2}));  // p3 is not added, p2 leaves
}

TEST_F(Projects, EqualPositionsComeInAssetIdOrder) {
    auto later = row(home / "later.jpg");
    member(show, later, 0);
    // p0 and later both have position 0, and p0 was catalogued first. Position still comes before
    // id, so later stays ahead of p1.
    EXPECT_EQ(order(show), json({p0, later, p1, p2, a}));
}

TEST_F(Projects, SetOrderDropsRepeatsAndPutsAudioLast) {
    // Opens the show; without a project the command below would be refused.
    order(show);
    auto a2 = row(home / "zwei.m4a");
    member(show, a2, 9);
    // a2 joined the collection after the opening and is accepted, since membership in the
    // collection is what counts. The second p1 is dropped and a moves behind the pictures, which
    // gives p1, p0, a, a2.
    EXPECT_EQ(ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {a, p1, p0, p1, a2}}}), json(nullptr));
    EXPECT_EQ(order(show), json({p1, p0, a, a2}));
    // Positions are numbered afresh without gaps, so neither the dropped repeat nor the moved song
    // leaves a hole.
    EXPECT_EQ(ints("SELECT position FROM slideshow_project_assets WHERE collection_id=?1 ORDER BY position", sql_params(show)),
              (std::vector<std::int64_t>{0, 1, 2, 3}));

    // An empty list leaves no pictures; the collection's audio files come back on the next read.
    ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", json::array()}});
    EXPECT_EQ(order(show), json({a, a2}));
}

TEST_F(Projects, SetOrderRefusesAnAssetOutsideTheCollectionAndKeepsTheOldOrder) {
    order(show);
    auto stranger = row(home / "fremd.mp3");
    // p2 is valid and comes first, so this would show up a command that stored entries before
    // checking the whole list.
    EXPECT_EQ(fails("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {p2, stranger}}}),
              "Ein Bild gehört nicht mehr zu dieser Sammlung");
    EXPECT_EQ(order(show), json({p0, p1, p2, a}));
}

TEST_F(Projects, CollectionsNeverOpenedGetNoProject) {
    auto other = collection("Neu");
    member(other, p0, 0);
    // Setting an order does not open a show, even if the collection exists and contains the
    // picture.
    EXPECT_EQ(fails("set_slideshow_active_asset_order", {{"collectionId", other}, {"assetIds", {p0}}}), "Diaschau zuerst öffnen");
    EXPECT_EQ(fails("slideshow_active_asset_order", {{"collectionId", 4242}}), "Sammlung nicht gefunden");
    // An unknown collection is an error for the order but a plain "no" for this question.
    EXPECT_FALSE(ok("slideshow_project_exists", {{"collectionId", 4242}}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_project_assets"), 0);
}

TEST_F(Projects, ProjectGoesWithItsCollection) {
    order(show);
    // Deleted by plain SQL and not by a command, so the database itself has to remove the project
    // and its entries.
    exec("DELETE FROM nodes WHERE id=?1", sql_params(show));
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_project_assets"), 0);
}

// ---- settings ----

const json kDefaults = json::parse(R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,)"
                                   R"("bewegung":1.0,"startbild":300,"blendzeit":0,"bild_loop":false,"audio_loop":true,)"
                                   R"("audio":true,"export_2400":true})");

TEST_F(Projects, FreshProjectAnswersTheDefaultsInWriterForm) {
    // Reading the settings does not open the show either.
    EXPECT_EQ(fails("slideshow_settings", {{"collectionId", show}}), "Diese Sammlung wurde noch nicht als Diaschau geöffnet");
    order(show);
    auto answer = call("slideshow_settings", {{"collectionId", show}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // Compared as text because parsing would hide the order of the keys and the decimal point in
    // 1.0.
    EXPECT_EQ(answer.text, R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1.0,)"
                      R"("startbild":300,"blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true,"export_2400":true})");
}

TEST_F(Projects, SettingsAreCheckedBeforeAnythingIsStored) {
    order(show);
    struct Case {
        const char* key;
        json value;
        bool accepted;
    };
    // Values on both sides of each limit: standzeit starts at 100, the other times at 0, and
    // bewegung runs from 0 to 1 with both ends allowed. The scales have no such lower limit, so
    // even -2.5 passes.
    const Case cases[] = {
        {"standzeit", 99, false},       {"standzeit", 100, true},        {"blendendauer", 0, true},
        {"blendendauer", -1, false},    {"startbild", 0, true},          {"startbild", -1, false},
        {"blendzeit", 0, true},         {"blendzeit", -1, false},        {"bewegung", 0, true},
        {"bewegung", 1, true},          {"bewegung", 1.0000001, false},  {"bewegung", -0.0001, false},
        {"scale_start", -2.5, true},    {"scale_ende", 0, true},
    };
    for (const Case& c : cases) {
        // Each case starts from valid defaults, so a refusal can only come from the one changed
        // key.
        json s = kDefaults;
        s[c.key] = c.value;
        auto answer = call("set_slideshow_settings", {{"collectionId", show}, {"settings", s}});
        EXPECT_EQ(answer.ok, c.accepted) << c.key << "=" << c.value.dump() << ": " << answer.text;
        if (!c.accepted) {
            EXPECT_EQ(answer.reply, "Ungültige Diaschau-Einstellung");
            continue;
        }
        auto stored = ok("slideshow_settings", {{"collectionId", show}});
        // Compared as doubles because a value sent as the integer 0 may come back as 0.0.
        EXPECT_EQ(stored[c.key].get<double>(), c.value.get<double>()) << c.key;
    }
    // Invalid values are refused before the project is looked for.
    json bad = kDefaults;
    bad["standzeit"] = 99;
    auto other = collection("Ohne");
    EXPECT_EQ(fails("set_slideshow_settings", {{"collectionId", other}, {"settings", bad}}), "Ungültige Diaschau-Einstellung");
    EXPECT_EQ(fails("set_slideshow_settings", {{"collectionId", other}, {"settings", kDefaults}}), "Diaschau zuerst öffnen");
}

TEST_F(Projects, SettingsReaderTakesBothFormsAndRefusesWrongTypes) {
    order(show);
    json changed = kDefaults;
    changed["standzeit"] = 2500;
    changed["scale_start"] = 1;  // an integer is read as 1.0
    changed["bewegung"] = 0.5;
    changed["bild_loop"] = true;
    changed["export_2400"] = false;
    changed["export_path"] = "/x";  // unknown keys have no effect
    ok("set_slideshow_settings", {{"collectionId", show}, {"settings", changed}});
    auto stored = call("slideshow_settings", {{"collectionId", show}});
    EXPECT_EQ(stored.text, R"({"standzeit":2500,"blendendauer":1000,"scale_start":1.0,"scale_ende":1.16,"bewegung":0.5,)"
                           R"("startbild":300,"blendzeit":0,"bild_loop":true,"audio_loop":true,"audio":true,"export_2400":false})");
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects WHERE export_path IS NULL"), 1);

    // The same record as a plain array, with the values in the order in which the writer puts the
    // keys. It also brings back the defaults, which the last check of this test needs.
    ok("set_slideshow_settings",
       {{"collectionId", show}, {"settings", json::parse("[6000, 1000, 1.08, 1.16, 1, 300, 0, false, true, true, true]")}});
    EXPECT_EQ(ok("slideshow_settings", {{"collectionId", show}}), kDefaults);

    json fraction = kDefaults, flag = kDefaults;
    fraction["standzeit"] = 6000.5;
    // A whole number is accepted for a decimal field, as scale_start showed, but 1 is not accepted
    // for a flag, nor 6000.5 for a whole-number field. The arrays below have 10 and 12 values
    // instead of 11.
    flag["bild_loop"] = 1;
    // Every refusal names the record exactly once, whether the reader's own text does or not.
    for (const json& bad : {fraction, flag, json::parse("[6000, 1000, 1.08, 1.16, 1, 300, 0, false, true, true]"),
                            json::parse("[6000, 1000, 1.08, 1.16, 1, 300, 0, false, true, true, true, 1]"), json("x")}) {
        std::string text = fails("set_slideshow_settings", {{"collectionId", show}, {"settings", bad}});
        const std::string record = "struct SlideshowSettings with 11 elements";
        const auto first = text.find(record);
        EXPECT_NE(first, std::string::npos) << bad.dump() << ": " << text;
        // Searching from one past the first hit finds only a second mention. If there was no first
        // hit, npos + 1 wraps to 0 and the whole text is searched again, so only the check above
        // fails.
        EXPECT_EQ(text.find(record, first + 1), std::string::npos) << bad.dump() << ": " << text;
    }
    // None of the five refused records has changed a stored value.
    EXPECT_EQ(ok("slideshow_settings", {{"collectionId", show}}), kDefaults);
}

}  // namespace
