// The search language: which rows a search text selects, its German failures and the number
// reading of durations.
#include <cmath>

#include <gtest/gtest.h>

#include "query/query.h"
#include "query/statement_parts.h"
#include "support/query_fixture.h"

namespace lumarko {
namespace {

using testing::QueryCatalogue;
using SearchLanguageIds = std::vector<std::int64_t>;

// The whole id vector is compared with a result sorted by ascending modification time, so expected
// must list rows in that order; in these tables it is the order in which they were added.
struct SearchCase {
    std::string search;
    SearchLanguageIds expected;
};

// Each text plainly, through the index while every row still waits for it, and through the index
// brought up to date.
void expect_every_way(QueryCatalogue& c, const std::vector<SearchCase>& cases) {
    // Pass 1 relies on no row having been indexed yet, and a refresh is not undone afterwards. The
    // passes must keep this order, and a catalogue handed in must not have had refresh_words
    // called on it, or pass 1 would only repeat pass 2.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) c.refresh_words();
        auto matching = pass == 0 ? SearchMatching::plain : SearchMatching::indexed;
        for (const auto& k : cases)
            EXPECT_EQ(c.ids(k.search, {}, AssetSortOrder::modified_asc, {}, "a.id", matching), k.expected)
                << k.search << " (pass " << pass << ")";
    }
}

// Five rows that differ in which fields are filled. song has no width or height, and a comparison
// on a missing field leaves the row out: "* breite =0" finds nothing. googletest makes a new
// fixture object, and with it a new catalogue, for each test.
class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Date searches read captured_at as a calendar day in the current zone: 1715904000 is
        // 2024-05-17 00:00 in UTC, and a zone west of it would make it 16 May and break the date
        // cases.
        testing::use_utc();
        beach = c.add("/f/Urlaub/strand_1.jpg",
                      "camera_make='Canon', camera_model='EOS R5', width=3840, height=2160, location_name='Rügen, "
                      "Deutschland', keywords='Meer, Sommer', captured_at=1715904000");
        holiday = c.add("/f/Ferien/berge.jpg", "camera_make='Nikon', width=1920, height=1080, lens='Zoom 24-70'");
        song = c.add("/f/Musik/lied.mp3");
        // Track data is keyed by asset_id, so the asset has to be added first. The duration is
        // stored as text: 3:25 is 3 * 60 + 25 = 205 seconds, which is why "dauer 205" and
        // "duration: 3:25" both find it.
        c.exec("INSERT INTO audio_metadata(asset_id, title, artist, duration, indexed_at) VALUES(" +
               std::to_string(song) + ", 'Sommernacht', 'Ärger & Co', '3:25', 0)");
        c.exec("INSERT INTO audio_analysis(asset_id, bpm, danceability) VALUES(" + std::to_string(song) + ", 124, 0.6)");
        // The container is a comma-separated list of which "container" compares whole entries:
        // "mp4" is one of them, "mp" only the start of one and finds nothing.
        clip = c.add("/f/Video/clip.mp4", "video_codec='h264', video_container='mov,mp4,m4a', width=1280, height=720");
        small = c.add("/f/other/klein_x.png", "width=640, height=480, manual_location_name='Berlin'");
    }
    QueryCatalogue c;
    std::int64_t beach = 0, holiday = 0, song = 0, clip = 0, small = 0;
};

TEST_F(SearchFixture, SearchTextsSelectTheExpectedRows) {
    struct Case {
        std::string search;
        std::vector<std::int64_t*> expected;
    };
    // The first "*" parts the text: words before it are looked for in file and folder names, words
    // after it in metadata, and a row must satisfy both parts, as in "strand*meer". "|" separates
    // alternatives; words side by side must all match, so "urlaub berge" finds nothing. A
    // comparison keyword joins the digits after it, so "breite 1 9 2 0" means 1920, and several
    // comparisons narrow a range: ">=1920 <3840" drops beach, which is exactly 3840 wide.
    std::vector<Case> cases{
        {"", {&beach, &holiday, &song, &clip, &small}},
        {"   |  * ", {&beach, &holiday, &song, &clip, &small}},
        {"urlaub", {&beach}},                        // folder names count
        {"urlaub | ferien", {&beach, &holiday}},
        {"urlaub strand", {&beach}},
        {"urlaub berge", {}},
        {"klein_", {&small}},
        {"strand_", {&beach}},
        {"s_rand", {&beach}},                       // "_" keeps its LIKE meaning
        {"strand * kamera canon", {&beach}},
        {"* kamera canon eos", {&beach}},
        {"* breite >=1920 <=3840", {&beach, &holiday}},
        {"* breite >= 1920 <3840", {&holiday}},
        {"* höhe 720", {&clip}},
        {"* HÖHE <1000", {&clip, &small}},
        {"* breite =0", {}},
        {"* breite 1 9 2 0", {&holiday}},
        {"* tempo.120-130", {&song}},
        {"* bpm.124", {&song}},
        {"* tanz.0,5-0,7", {&song}},
        {"* tempo.130-120", {}},                     // reversed: an ordinary word
        {"* Tempo.120-130", {}},
        {"* laufzeit >3:00 <5:00", {&song}},
        {"* dauer 205", {&song}},
        {"* duration: 3:25", {&song}},
        {"* duration 3:25", {}},                     // without ":" both are ordinary words
        {"* titel sommer", {&song}},
        {"* title: sommer", {&song}},
        {"* title sommer", {}},
        {"* sommer", {&beach, &song}},               // keywords and track title
        {"* titel:sommer", {}},
        {"* künstler Ärger", {&song}},
        {"* künstler ärger", {&song}},               // every letter's case is folded
        {"* artist: ÄRGER", {&song}},
        {"* ort rügen", {&beach}},
        {"* ORT berlin", {&small}},
        {"* ort:: deutschland kamera canon", {&beach}},
        {"* codec H264", {&clip}},
        {"* codec mp4", {&clip}},
        {"* container mp4 codec h264", {&clip}},
        {"* container mp", {}},
        {"* objektiv 24-70", {&holiday}},
        {"* meer", {&beach}},
        {"* 2024-05-17", {&beach}},
        {"* 17.05.2024", {&beach}},
        {"* 2024-05-1_", {&beach}},                  // LIKE wildcards still reach the dates
        {"* 17.05.%4", {&beach}},
        {"* canon | nikon", {&beach, &holiday}},
        {"* \"canon\"", {}},                         // quotes are ordinary characters
        {"strand*meer", {&beach}},
        {"* a*b", {}},
        {"'); DROP TABLE assets; --", {}},
        {"* '); DROP TABLE assets; --", {}},
    };
    // Each text plainly, through the index while every row still waits for it, and through
    // the index brought up to date.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) c.refresh_words();
        auto matching = pass == 0 ? SearchMatching::plain : SearchMatching::indexed;
        for (const auto& k : cases) {
            SearchLanguageIds expected;
            for (auto* p : k.expected) expected.push_back(*p);
            EXPECT_EQ(c.ids(k.search, {}, AssetSortOrder::modified_asc, {}, "a.id", matching), expected)
                << k.search << " (pass " << pass << ")";
        }
    }
    // The cases with SQL in their text have run three times by now; with the table dropped this
    // query would fail and give -1.
    EXPECT_EQ(c.db().query_int("SELECT COUNT(*) FROM assets").value_or(-1), 5);
}

// Names and metadata alike: every letter's cases are one, by simple case folding (ß and "SS"
// stay apart), and ASCII text matches as it always did.
TEST(SearchLanguage, CaseIsFoldedForEveryLetter) {
    testing::use_utc();
    QueryCatalogue c;
    auto doctors = c.add("/f/Praxis/Ärzte Team.jpg", "keywords='ÖL, Übung'");
    auto street = c.add("/f/a/Straße.jpg", "location_name='ÉCOLE, Paris'");
    // The capital sharp s folds to ß, so "straße" finds this row as well as street. "STRASSE"
    // folds to "strasse" and finds only the row spelled with two letters.
    auto capital = c.add("/f/a/STRAẞE.jpg", "camera_model='ΣΟΦΊΑ'");
    auto spelled = c.add("/f/a/STRASSE.jpg", "lens='МОСКВА'");
    auto ascii = c.add("/f/a/Berlin.JPG", "keywords='Sommer'");
    // This row has "Ärzte" only in its metadata and doctors only in its name. That keeps the two
    // parts of a search apart: "ärzte" finds doctors alone, "* ärzte" finds ascii alone.
    c.exec("INSERT INTO audio_metadata(asset_id, artist, indexed_at) VALUES(" + std::to_string(ascii) +
           ", 'Die Ärzte', 0)");
    const std::vector<SearchCase> cases{
        {"ärzte", {doctors}},
        {"ÄRZTE", {doctors}},
        {"* ärzte", {ascii}},
        {"* künstler DIE ärzte", {ascii}},
        {"* öl", {doctors}},                 // shorter than the index's trigrams
        {"* übung", {doctors}},
        {"straße", {street, capital}},
        {"STRASSE", {spelled}},
        {"* école", {street}},
        {"* ort école", {street}},
        {"* σοφία", {capital}},
        {"* kamera σοφία", {capital}},
        {"* москва", {spelled}},
        {"berlin", {ascii}},
        {"JPG | ärzte", {doctors, street, capital, spelled, ascii}},
        {"* SOMMER", {ascii}},
        {"ärz_e", {doctors}},
    };
    expect_every_way(c, cases);
}

// A name or a word written decomposed (as a Mac writes names: "e" + U+0301) is the same text as
// the composed one, on either side; the names themselves stay as they were stored.
TEST(SearchLanguage, ComposedAndDecomposedTextsMatchAlike) {
    testing::use_utc();
    QueryCatalogue c;
    const std::string cafe_nfd = "Cafe\u0301 de Flore.jpg";
    auto cafe = c.add("/f/Paris/" + cafe_nfd);
    auto cafe_nfc = c.add("/f/Paris/Caf\u00e9 Noir.jpg");
    auto muenchen = c.add("/f/Mu\u0308nchen/Stra\u00dfe.jpg", "keywords='A\u030Aland'");
    auto aland = c.add("/f/a/\u00c5land.jpg", "location_name='Gru\u0308n, \u00c5re'");
    auto angstrom = c.add("/f/a/\u212Bngstr\u00f6m.jpg");  // the Ångström sign composes to Å
    auto plain = c.add("/f/a/cafe.jpg");
    // Both sides are composed before they are compared. As stored, the first name contains the
    // letters "cafe" followed by U+0301, yet "cafe" must find only plain. "caf_ de" matches for
    // the same reason: "_" stands for one character, and an uncomposed é would be two.
    const std::vector<SearchCase> cases{
        {"caf\u00e9", {cafe, cafe_nfc}},
        {"Caf\u00e9 de", {cafe}},
        {"CAFE\u0301", {cafe, cafe_nfc}},
        {"cafe", {plain}},
        {"caf_ de", {cafe}},                      // "_" is the one composed letter
        {"m\u00fcnchen", {muenchen}},
        {"MU\u0308NCHEN", {muenchen}},
        {"stra\u00dfe", {muenchen}},
        {"\u00e5land", {aland}},
        {"A\u030Aland", {aland}},
        {"\u00e5ngstr\u00f6m", {angstrom}},
        {"* \u00e5land", {muenchen}},
        {"* A\u030ALAND", {muenchen}},
        {"* ort gr\u00fcn", {aland}},
        {"* \u00e5re", {aland}},
        {"* \u00c5", {muenchen, aland}},          // shorter than the index's trigrams
        {"* KU\u0308NSTLER gru\u0308n", {}},       // a keyword however it is written
    };
    expect_every_way(c, cases);
    // Composing the filename column itself would pass every search above and fail here, where the
    // stored text must still be the decomposed one.
    EXPECT_EQ(c.db().query_rows("SELECT filename FROM assets WHERE id=?1", sql_params(cafe),
                                [](const Row& r) { return r.text(0); })
                  .value(),
              std::vector<std::string>{cafe_nfd});
}

// An index written before words were composed is written anew once, at the next open, and not at
// every open after it.
TEST(SearchLanguage, AnOlderWordIndexIsWrittenAnewOnce) {
    testing::use_utc();
    QueryCatalogue c;
    auto cafe = c.add("/f/Paris/Cafe\u0301.jpg");
    c.refresh_words();
    // Gives the index row its older shape: folded file name, line feed, folded path, both with the
    // accent as a separate character. It is an UPDATE, so the row must already have been written
    // by refresh_words.
    auto decomposed = [&] {
        c.exec("UPDATE asset_words SET names='cafe\u0301.jpg' || char(10) || '/f/paris/cafe\u0301.jpg' WHERE rowid=" +
               std::to_string(cafe));
    };
    auto found = [&] { return c.ids("caf\u00e9", {}, AssetSortOrder::modified_asc, {}, "a.id", SearchMatching::indexed); };
    decomposed();
    c.exec("DELETE FROM catalog_meta WHERE key='word_index_composed_v1'");
    // A hit here would mean that the search does not depend on the index row, and the checks after
    // it would prove nothing.
    ASSERT_TRUE(found().empty()) << "the row as an older version wrote it";
    ASSERT_TRUE(open_and_migrate_catalog(c.file()));
    EXPECT_EQ(found(), SearchLanguageIds{cafe});
    // The same change again, now that the first open has run. The search must keep missing the
    // row, which shows that the second open left the index as it was.
    decomposed();
    ASSERT_TRUE(open_and_migrate_catalog(c.file()));
    EXPECT_TRUE(found().empty()) << "rewritten at every open";
}

TEST(SearchLanguage, MalformedMetadataPartsFailWithTheirMessage) {
    const std::string width = "Ungültige Breite: ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden";
    const std::string height = "Ungültige Höhe: ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden";
    const std::string duration = "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden";
    struct Case {
        std::string search, message;
    };
    // The message quotes the keyword as typed: "Laufzeit" keeps its capital, "artist:" its colon.
    // A value is missing when another keyword, a bar or the end of the text follows. Pixel counts
    // take digits only, so a sign, a decimal point or "=>" fails, and so does a number of 20
    // digits, which exceeds the 64-bit range. In durations a part after a colon must be present
    // and below 60.
    for (const auto& k : std::vector<Case>{
             {"* ort kamera canon", "Nach ort fehlt ein Suchwert"},
             {"* ort | berlin", "Nach ort fehlt ein Suchwert"},
             {"* Laufzeit", "Nach Laufzeit fehlt ein Suchwert"},
             {"* artist: | x", "Nach artist: fehlt ein Suchwert"},
             {"* breite =>1920", width},
             {"* breite 1.920", width},
             {"* breite +5", width},
             {"* breite 99999999999999999999", width},
             {"* HÖHE 1.5", height},
             {"* hoehe >", height},
             {"* laufzeit 1:60", duration},
             {"* laufzeit 1:2:3:4", duration},
             {"* dauer 1::30", duration},
             {"* dauer 1:", duration},
             {"* laufzeit <", duration},
             {"* laufzeit -5", duration},
             {"* breite x | ort", width},  // the first failure met from the left
         }) {
        auto q = build_asset_query("a.id", k.search, {}, std::nullopt);
        ASSERT_FALSE(q) << k.search;
        EXPECT_EQ(q.error(), k.message) << k.search;
    }
    // Close to the failures above, but these must build: "1 5" is joined to 15, a duration may
    // have a comma, and "title" without its colon is an ordinary word that needs no value.
    for (std::string ok : {"* breite 1 5", "* laufzeit 1,5", "* tempo.-5", "* tanz.nan", "* schlagwort", "* title"})
        EXPECT_TRUE(build_asset_query("a.id", ok, {}, std::nullopt)) << ok;
}

TEST_F(SearchFixture, OversizedSearchesAreRefusedBeforeAnySqlIsBuilt) {
    const std::string too_many = "Die Suche ist zu umfangreich: höchstens 200 Suchwörter und 200 Vergleiche sind möglich.";
    const std::string too_long = "Ein Suchwort ist zu lang: höchstens 1000 Zeichen je Wort sind möglich.";
    auto repeated = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string search, message;
    };
    // Several cases lie just past a bound: 150 words before the "*" and 51 after it make 201.
    // Length is counted in characters, not bytes: 1001 "ä" are refused, while 1000 of them,
    // already 2000 bytes in UTF-8, are accepted further down.
    for (const auto& k : std::vector<Case>{
             {repeated("strand ", 2000), too_many},
             {"*" + repeated(" canon", 2000), too_many},
             {repeated("strand|", 201), too_many},
             {repeated("a ", 150) + "*" + repeated(" b", 51), too_many},  // both parts count
             {"* breite " + repeated(">1", 201), too_many},
             {"* laufzeit 1 * " + repeated("<9", 200), too_many},  // a second "*" is part of a word
             {std::string(60000, 'x'), too_long},
             {"* ort " + std::string(1001, 'y'), too_long},
             {repeated("ä", 1001), too_long},
         }) {
        auto q = build_asset_query("a.id", k.search, {}, std::nullopt);
        ASSERT_FALSE(q) << k.search.substr(0, 40);
        EXPECT_EQ(q.error(), k.message) << k.search.substr(0, 40);
    }
    // Up to the bounds a search runs as before, also with its most costly words.
    EXPECT_EQ(c.ids(repeated("strand ", 50)), (SearchLanguageIds{beach}));
    // 199 alternatives and a last one make exactly 200 words. Only the last finds a row, so the
    // hit shows that the text was read to its end.
    EXPECT_EQ(c.ids(repeated("qq|", 199) + "strand_"), (SearchLanguageIds{beach}));
    EXPECT_EQ(c.ids("*" + repeated(" mee", 200)), (SearchLanguageIds{beach}));
    // Exactly 200 comparisons; song is missing because it has no width to compare.
    EXPECT_EQ(c.ids("* breite " + repeated(">1", 200)), (SearchLanguageIds{beach, holiday, clip, small}));
    EXPECT_EQ(c.ids(repeated("ä", 1000)), (SearchLanguageIds{}));
    EXPECT_EQ(c.ids(std::string(1000, '%')).size(), 5u);
}

TEST(SearchLanguage, EveryWordIsBoundNeverWritten) {
    // The bound values are x'y, z, o'neil, 1920, 1.0, 2.0, frei and "fr'ei" with its quotes:
    // eight, with the width at index 3 and the lower tempo bound at index 4. The keywords choose
    // columns and bind nothing themselves.
    const std::string search = "x'y | z * kamera o'neil | breite >=1920 | tempo.1-2 frei \"fr'ei\"";
    auto indexed = build_asset_query("a.id", search, {}, std::nullopt);
    ASSERT_TRUE(indexed);
    auto q = build_asset_query("a.id", search, {}, std::nullopt, {}, SearchMatching::plain);
    ASSERT_TRUE(q);
    for (std::string_view typed : {"x'y", "o'neil", "frei", "1920", "fr'ei"}) {
        EXPECT_EQ(q->sql.find(typed), std::string::npos) << typed;
        EXPECT_EQ(indexed->sql.find(typed), std::string::npos) << typed;
    }
    // One value per word, used by every column it is looked for in.
    EXPECT_EQ(q->params.size(), 8u);
    // std::get throws if the variant holds another type, so the types are checked too: an integer
    // for pixels, a double for tempo.
    EXPECT_EQ(std::get<std::int64_t>(q->params[3]), 1920);
    EXPECT_EQ(std::get<double>(q->params[4]), 1.0);
}

TEST(SearchLanguage, AlternativesSplitAtBarsAndUnicodeWhiteSpace) {
    // U+00A0 and U+3000 separate words like a blank. The empty alternative between the two bars is
    // dropped; kept, it would be one without any condition.
    auto alts = query_detail::split_search_alternatives("a\u00A0b|| c\u3000 |d");
    EXPECT_EQ(alts, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}, {"d"}}));
    EXPECT_EQ(query_detail::split_search_alternatives(" | "), (std::vector<std::vector<std::string>>{}));
}

TEST(SearchLanguage, DurationTexts) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    // Only the leading part may reach 60 or more: "125:00" is 125 * 60 = 7500, "1:60" is refused.
    // "1:02:03" is 3600 + 2 * 60 + 3 = 3723. The number must fill the whole text, and input that
    // strtod would accept, such as "inf" or a leading blank, is refused.
    for (const auto& k : std::vector<Case>{{"90", 90},
                                           {"1:30", 90},
                                           {"1:02:03", 3723},
                                           {"1.5", 1.5},
                                           {"0:59.5", 59.5},
                                           {"+2", 2},
                                           {"1e2", 100},
                                           {"125:00", 7500},
                                           {"5.", 5},
                                           {".5", 0.5},
                                           {"1:5", 65},
                                           {".", std::nullopt},
                                           {"1e", std::nullopt},
                                           {"1:60", std::nullopt},
                                           {"1::30", std::nullopt},
                                           {"1:", std::nullopt},
                                           {"", std::nullopt},
                                           {"1:2:3:4", std::nullopt},
                                           {"-1", std::nullopt},
                                           {"inf", std::nullopt},
                                           {" 5", std::nullopt},
                                           {"5s", std::nullopt}}) {
        auto got = parse_duration_text(k.text);
        EXPECT_EQ(got, k.seconds) << k.text;
    }
}

}  // namespace
}  // namespace lumarko
