// Keyword lists, manual dates and audio tag edits against a small catalogue written in the test:
// the normal form of keyword texts, the three modify modes, the date forms and the tag rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/catalogue_fixture.h"
#include "metadata/metadata.h"

namespace lumarko {
namespace {

using testing::TempDir;
using testing::exec_ok;
using testing::int_of;

// The text of the first column, "<none>" for NULL.
std::string text_or_none(SqlConnection& db, const std::string& sql) {
    auto r = db.query_row(sql, {}, [](const Row& row) { return row.opt_text(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<none>");
}

using List = std::vector<std::string>;

// Comma, semicolon and line feed separate the keywords. Empty pieces are dropped, and of several
// pieces with the same lower-case form the first spelling stays: "a, A, b;; c" gives a, b, c.
TEST(KeywordList, SplitsTrimsAndDropsRepeatsByUnicodeLowerCase) {
    struct Case {
        std::string_view text;
        List keywords;
    } cases[] = {
        {"a, A, b;; c\n", {"a", "b", "c"}},
        {"  Urlaub ,Strand;urlaub", {"Urlaub", "Strand"}},
        {", ;\n", {}},
        {"", {}},
        // A carriage return is no separator, but white space to trim.
        {"x\r, y\r\n", {"x", "y"}},
        {"a\rb", {"a\rb"}},
        {"\u00A0Berg\u3000,\u2028Tal\u202F", {"Berg", "Tal"}},
        {"Ärger, ärger, ÄRGER", {"Ärger"}},
        // The capital sigma at the end lowers to the final ς; a medial σ makes another keyword.
        {"ΟΔΟΣ; οδο\u03C2; οδο\u03C3", {"ΟΔΟΣ", "οδο\u03C3"}},
        // Lower-casing, not case folding.
        {"Straße, STRASSE", {"Straße", "STRASSE"}},
        {"a b, a  b", {"a b", "a  b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_keyword_list(c.text), c.keywords) << c.text;
    EXPECT_EQ(join_keyword_list({"b", "a"}), "b, a");
    // An empty list becomes no text at all, which the catalogue holds as NULL and not as an empty
    // string.
    EXPECT_EQ(join_keyword_list({}), std::nullopt);
}

TEST(ManualDate, StoresTheTrimmedTextOfOneOfThreeForms) {
    struct Case {
        std::string_view text;
        std::optional<std::string> stored;  // none: cleared
    } accepted[] = {
        {"  2024 ", "2024"},       {"0000", "0000"},         {"12.2024", "12.2024"},     {"05.1987", "05.1987"},
        {"29.02.2024", "29.02.2024"}, {"29.02.2000", "29.02.2000"}, {"31.12.1999", "31.12.1999"},
        {"01.01.0024", "01.01.0024"}, {"\u3000\t24.12.1987\u00A0", "24.12.1987"}, {"", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const auto& c : accepted) {
        // The result has two layers: the outer one says whether the text is valid, the inner one
        // is empty where the date is to be cleared.
        auto v = validate_manual_date(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.stored) << c.text;
    }
    // 1900 is divisible by 100 but not by 400 and so has no 29 February, unlike 2000 above. Day
    // and month need two digits each: "1.12.20245" has the ten characters of a full date and is
    // refused all the same.
    for (std::string_view refused : {"202a", "24", "24.12.24", "2024-12-24", "13.2024", "00.2024", "29.02.2023",
                                     "31.04.2024", "29.02.1900", "00.01.2024", "1.1.2024", "5.1987", "+202",
                                     "1.12.20245", "01.1.12345", "12,2024", "24.12.1987x"}) {
        auto v = validate_manual_date(refused);
        ASSERT_FALSE(v) << refused;
        EXPECT_EQ(v.error(), kManualDateText) << refused;
    }
}

// Assets 1 to 4 (jpg), a track "t.MP3" (5), a video (6) and a WAV track with a tag row (7).
class MetadataEdits : public ::testing::Test {
protected:
    void SetUp() override {
        db = testing::migrated(file);
        const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "t.MP3", "v.mp4", "w.wav"};
        for (int i = 0; i < 7; ++i) {
            std::string name = names[i];
            // The extension is kept as written, so "t.MP3" is stored with capitals and the tag
            // edit has to recognise it as audio regardless of case.
            exec_ok(db, fmt::format("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, "
                                    "imported_at) VALUES({0}, 'u{0}', '/m/{1}', '{1}', '{2}', 1, 1, 1)",
                                    i + 1, name, name.substr(name.find('.') + 1)));
        }
        // The time 5 and the version 2 are unlike those of a fresh edit, so a later check can tell
        // which of them was replaced.
        exec_ok(db, "INSERT INTO audio_metadata(asset_id, title, artist, indexed_at, metadata_version) "
                    "VALUES(7, 'Alt', 'Band', 5, 2)");
    }
    // The text goes between quotes without escaping, so it must not contain a single quote.
    void keywords_are(std::int64_t id, std::optional<std::string> text) {
        exec_ok(db, fmt::format("UPDATE assets SET keywords={} WHERE id={}", text ? "'" + *text + "'" : "NULL", id));
    }
    std::string keywords_of(std::int64_t id) { return text_or_none(db, fmt::format("SELECT keywords FROM assets WHERE id={}", id)); }

    TempDir dir;
    // This is built from dir and therefore has to be declared after it.
    std::filesystem::path file = dir / "catalog.sqlite3";
    CatalogConnection db;
};

TEST_F(MetadataEdits, ModifyRemovesRenamesAndAddsInNormalForm) {
    // Old and new keywords pair up by position: "a, b" to "x, y" turns "b, c, a" into "y, c, x".
    // An empty old list adds the new keywords, an empty new list removes the old ones. Renaming
    // adds nothing where the old keyword is absent.
    struct Case {
        std::optional<std::string> stored;
        std::string_view previous, replacement;
        std::string result;  // "<none>" for NULL
    } cases[] = {
        {"Urlaub, Ferien, Meer", "urlaub", "Ferien", "Ferien, Meer"},  // a new keyword already there collapses
        {"b, c, a", "a, b", "x, y", "y, c, x"},
        {"a, b", "a, b", "b, c", "b, c"},  // renamings do not chain
        {"A, b", "a, A", "c", "c, b"},      // "a, A" is one keyword
        {"Urlaub, Meer", "meer", "", "Urlaub"},
        {"Meer", "MEER", "", "<none>"},
        {"Urlaub", "", "Meer, urlaub", "Urlaub, Meer"},
        {std::nullopt, "", "Meer", "Meer"},
        {std::nullopt, "x", "y", "<none>"},
        {"b,a;b", "zzz", "", "b, a"},  // nothing matched, still rewritten in normal form
        {"ÄRGER, ΟΔΟΣ", "ärger, οδο\u03C2", "Wut, Weg", "Wut, Weg"},
    };
    for (const auto& c : cases) {
        keywords_are(1, c.stored);
        ASSERT_TRUE(modify_asset_keywords(file, {1}, c.previous, c.replacement));
        EXPECT_EQ(keywords_of(1), c.result) << c.stored.value_or("NULL") << " / " << c.previous << " -> " << c.replacement;
    }
}

TEST_F(MetadataEdits, ModifyChecksTheListsOnlyForANonEmptySelection) {
    keywords_are(1, "a");
    // Two old keywords against one new one do not pair up.
    EXPECT_EQ(modify_asset_keywords(file, {1}, "a, b", "c").error(), kKeywordCountText);
    // Both texts hold no keyword once split, so there is nothing to do and the call is refused.
    EXPECT_EQ(modify_asset_keywords(file, {1}, ";", " ").error(), kNoKeywordText);
    // The same unequal lists pass without complaint when no asset is selected.
    EXPECT_TRUE(modify_asset_keywords(file, {}, "a, b", "c"));
    EXPECT_EQ(keywords_of(1), "a");
    // No catalogue is opened for an empty selection: a missing file stays missing.
    EXPECT_TRUE(modify_asset_keywords(dir / "fehlt.sqlite3", {}, "", ""));
    EXPECT_TRUE(set_asset_keywords(dir / "fehlt.sqlite3", {}, "x", true));
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt.sqlite3"));
}

TEST_F(MetadataEdits, SetKeywordsReplacesOrAppendsPerAsset) {
    keywords_are(1, "Urlaub; Strand");
    keywords_are(2, std::nullopt);
    keywords_are(3, "b,a");
    // Each asset is compared with its own list: asset 1 has Strand already and gains only Meer,
    // while asset 2 gets both. The unknown id 999 is no error.
    ASSERT_TRUE(set_asset_keywords(file, {1, 2, 3, 999}, "strand, Meer", true));
    EXPECT_EQ(keywords_of(1), "Urlaub, Strand, Meer");
    EXPECT_EQ(keywords_of(2), "strand, Meer");
    EXPECT_EQ(keywords_of(3), "b, a, strand, Meer");
    keywords_are(3, "b,a");
    // Adding nothing still rewrites the stored list in normal form, from "b,a" to "b, a".
    ASSERT_TRUE(set_asset_keywords(file, {3}, "", true));
    EXPECT_EQ(keywords_of(3), "b, a");

    // In replacing mode a text of separators only clears the keywords to NULL.
    ASSERT_TRUE(set_asset_keywords(file, {1, 2}, " ; , ", false));
    EXPECT_EQ(keywords_of(1), "<none>");
    EXPECT_EQ(keywords_of(2), "<none>");
    ASSERT_TRUE(set_asset_keywords(file, {1, 2}, "x, X, y", false));
    EXPECT_EQ(keywords_of(1), "x, y");
    EXPECT_EQ(keywords_of(2), "x, y");
}

TEST_F(MetadataEdits, RatingStaysWithinZeroToFive) {
    for (std::int64_t bad : {-1, 6}) EXPECT_EQ(set_rating(file, 1, bad).error(), kRatingRangeText);
    ASSERT_TRUE(set_rating(file, 1, 4));
    // Zero is a valid rating and replaces the 4 set before.
    ASSERT_TRUE(set_rating(file, 1, 0));
    EXPECT_EQ(int_of(db, "SELECT rating FROM assets WHERE id=1"), 0);
}

TEST_F(MetadataEdits, AudioTagsReachOnlyAudioAssetsWithOneTime) {
    std::int64_t before = now_unix_seconds();
    // Images, the video and the unknown id are passed over without an error; the tag text keeps
    // its blanks, unlike keywords.
    ASSERT_TRUE(set_audio_tag_field(file, {1, 5, 6, 7, 999}, "album", "  Live "));
    std::int64_t after = now_unix_seconds();
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM audio_metadata"), 2) << "only t.MP3 and w.wav";
    EXPECT_EQ(text_or_none(db, "SELECT album FROM audio_metadata WHERE asset_id=5"), "  Live ");
    EXPECT_EQ(text_or_none(db, "SELECT album || '|' || title || '|' || artist || '|' || metadata_version FROM audio_metadata "
                          "WHERE asset_id=7"),
              "  Live |Alt|Band|2")
        << "an existing row keeps its other tags and version";
    // A new row starts at version 3 with its other tags NULL. COALESCE is needed because joining
    // with NULL would make the whole text NULL.
    EXPECT_EQ(text_or_none(db, "SELECT COALESCE(title, 'null') || '|' || COALESCE(duration, 'null') || '|' || metadata_version "
                          "FROM audio_metadata WHERE asset_id=5"),
              "null|null|3");
    // One time is used for the whole call, so the old value 5 of asset 7 is replaced by the same
    // time that the new row gets.
    EXPECT_EQ(int_of(db, "SELECT COUNT(DISTINCT indexed_at) FROM audio_metadata"), 1);
    std::int64_t at = int_of(db, "SELECT indexed_at FROM audio_metadata WHERE asset_id=7");
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);

    ASSERT_TRUE(set_audio_tag_field(file, {5}, "comment", ""));
    // An empty tag is stored as an empty text and does not become NULL.
    EXPECT_EQ(int_of(db, "SELECT comment IS NOT NULL AND comment='' FROM audio_metadata WHERE asset_id=5"), 1);

    // The field has to match a tag name exactly, in case and without blanks. Columns that are no
    // editable tags, such as duration, are refused as well.
    for (std::string_view field : {"Title", "duration", "titel", " title", "title=1, artist", "asset_id"}) {
        auto r = set_audio_tag_field(file, {5, 7}, field, "x");
        ASSERT_FALSE(r) << field;
        EXPECT_EQ(r.error(), kUnknownAudioTagText);
    }
    EXPECT_EQ(text_or_none(db, "SELECT title FROM audio_metadata WHERE asset_id=7"), "Alt");
}

TEST_F(MetadataEdits, ManualDateOnManyAssetsAndItsClearing) {
    ASSERT_TRUE(set_asset_manual_date(file, {1, 2, 999}, " 05.1987 "));
    EXPECT_EQ(text_or_none(db, "SELECT group_concat(manual_captured_date, '|') FROM assets WHERE id IN (1, 2)"), "05.1987|05.1987");
    // The date is checked even with no asset selected, unlike the keyword lists.
    EXPECT_EQ(set_asset_manual_date(file, {}, "1.1.2024").error(), kManualDateText);
    // The em space is trimmed to nothing, which clears the date of asset 1 only.
    ASSERT_TRUE(set_asset_manual_date(file, {1}, "\u2003"));
    EXPECT_EQ(text_or_none(db, "SELECT manual_captured_date FROM assets WHERE id=1"), "<none>");
    EXPECT_EQ(text_or_none(db, "SELECT manual_captured_date FROM assets WHERE id=2"), "05.1987");
}

// A failure on a later asset leaves nothing of the call, also for the rows a tag edit made.
TEST_F(MetadataEdits, AFailureRollsTheWholeCallBack) {
    // The trigger refuses only asset 7. Asset 5 comes before it in the call and has no row yet, so
    // a row made for it has to be gone after the failure.
    exec_ok(db, "CREATE TRIGGER refuse_tag BEFORE UPDATE OF genre ON audio_metadata WHEN NEW.asset_id=7 "
                "BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
    auto r = set_audio_tag_field(file, {5, 7}, "genre", "Jazz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "kaputt");
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM audio_metadata WHERE asset_id=5"), 0);

    exec_ok(db, "CREATE TRIGGER refuse_date BEFORE UPDATE OF manual_captured_date ON assets WHEN NEW.id=2 "
                "BEGIN SELECT RAISE(ABORT, 'nein'); END");
    // Asset 1 is accepted by the trigger and asset 2 refused; the date of asset 1 must not remain.
    EXPECT_EQ(set_asset_manual_date(file, {1, 2}, "2024").error(), "nein");
    EXPECT_EQ(text_or_none(db, "SELECT manual_captured_date FROM assets WHERE id=1"), "<none>");
}

}  // namespace
}  // namespace lumarko
