// "manifest.json", the playlist document and the transfer reply.
#include "base/records/collection_export_records.h"
#include "support/record_check.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// Builds a small collection tree and uses it to check the manifest's written form, its reading
// rules and its nesting limit, then turns to playlist export. The sample has one asset with all
// values, one with gaps and one empty child collection, so a single comparison covers set, unset
// and nested members. The playlist part checks how file paths become relative URLs and how the
// finished document and the transfer reply are written.
ExportedCollectionManifest sample_manifest() {
    ExportedCollectionManifest m;
    m.exported_at = 1718000000;
    m.collection.name = "Reise";
    m.collection.assets = {{"/b/a.jpg", "a.jpg", 6000, 4000, 123, 1717000000, 1716000000, 4, 0},
                           {"/b/b.jpg", "b.jpg", std::nullopt, std::nullopt, 5, 1717000001, std::nullopt, 0, 1}};
    m.collection.children = {ExportedCollectionNode{"Tag 1", {}, {}}};
    return m;
}

TEST(CollectionExportRecords, EmptyCollectionKeepsItsEmptyLists) {
    ExportedCollectionManifest m;
    m.exported_at = 5;
    m.collection.name = "Leer";
    // Format and version are not set above, so they come from the record's defaults. Empty lists
    // are written as [] and not left out.
    EXPECT_EQ(to_pretty_json(m).value(), "{\n  \"format\": \"de.tovi.lumarko.collection\",\n  \"version\": 1,\n"
                                         "  \"exported_at\": 5,\n  \"collection\": {\n    \"name\": \"Leer\",\n"
                                         "    \"assets\": [],\n    \"children\": []\n  }\n}");
    expect_round_trip(m);
    expect_round_trip(sample_manifest());
}

TEST(CollectionExportRecords, ManifestReadsAnyOrderExtraKeysAndTheArrayForm) {
    const auto want = sample_manifest();
    // Unknown keys are skipped at three levels: "extra", "n" and "more". The second asset leaves
    // out width, height and captured_at, which reads the same as null.
    EXPECT_EQ(must_read<ExportedCollectionManifest>(
                  R"({"extra":{"x":[1]},"collection":{"children":[{"assets":[],"children":[],"name":"Tag 1","n":1}],"name":"Reise",)"
                  R"("assets":[{"path":"/b/a.jpg","filename":"a.jpg","width":6000,"height":4000,"file_size":123,"modified_at":1717000000,)"
                  R"("captured_at":1716000000,"rating":4,"position":0,"more":true},{"position":1,"rating":0,"modified_at":1717000001,)"
                  R"("file_size":5,"filename":"b.jpg","path":"/b/b.jpg"}]},"exported_at":1718000000,"version":1,"format":"de.tovi.lumarko.collection"})"),
              want);
    // In the array form position replaces the key, so the unset values of b.jpg must be present as
    // null.
    EXPECT_EQ(must_read<ExportedCollectionManifest>(
                  R"(["de.tovi.lumarko.collection",1,1718000000,["Reise",[["/b/a.jpg","a.jpg",6000,4000,123,1717000000,1716000000,4,0],)"
                  R"(["/b/b.jpg","b.jpg",null,null,5,1717000001,null,0,1]],[["Tag 1",[],[]]]]])"),
              want);
    // Columns count from one and point at where reading stopped: 79 is the brace that closes the
    // collection without children, 27 the last character of 1.0, and 96 the stray x. Trailing
    // whitespace is accepted.
    const ReadCase cases[] = {
        {R"({"format":"f","version":1,"collection":{"name":"a","assets":[],"children":[]}})", "missing field `exported_at`"},
        {R"({"format":"f","version":1,"exported_at":1,"collection":{"name":"a","assets":[]}})", "missing field `children` at line 1 column 79"},
        {R"({"format":"f","version":1.0,"exported_at":1,"collection":{"name":"a","assets":[],"children":[]}})", "invalid type: floating point `1.0`, expected i64 at line 1 column 27"},
        {R"({"format":"f","version":1,"exported_at":1,"collection":{"name":"a","assets":[],"children":[]}} x)", "trailing characters at line 1 column 96"},
        {"{\"format\":\"f\",\"version\":1,\"exported_at\":1,\"collection\":{\"name\":\"a\",\"assets\":[],\"children\":[]}}\r\n \t", "read"},
    };
    for (const auto& c : cases) {
        auto r = text_read<ExportedCollectionManifest>(c.input);
        // An expected error without a position is compared as a prefix, so the place where the
        // missing key is noticed stays open. The others must match in full.
        if (c.result.find(" at line ") == std::string::npos && c.result != "read") EXPECT_TRUE(r.starts_with(c.result)) << r;
        else EXPECT_EQ(r, c.result) << c.input;
    }
}

TEST(CollectionExportRecords, DeepTreesReadBackWithinTheNestingLimit) {
    auto manifest_text = [](int depth, bool asset_at_bottom) {
        ExportedCollectionManifest m;
        m.collection.name = "0";
        ExportedCollectionNode* node = &m.collection;
        for (int i = 1; i <= depth; ++i) {
            node->children.push_back(ExportedCollectionNode{std::to_string(i), {}, {}});
            // The pointer stays valid because each children list receives just this one element
            // and is not grown again.
            node = &node->children.back();
        }
        if (asset_at_bottom) node->assets.push_back({"/a.jpg", "a.jpg", {}, {}, 1, 1, {}, 0, 0});
        return compact(m);
    };
    // The manifest and its root collection open two levels, and each child adds a list and an
    // object. An asset at the bottom adds two more, an empty list one. Depth 61 with an asset
    // gives 2 + 122 + 2 = 126 and reads, while 62 gives 128 and fails. Without an asset, 62 gives
    // 127 and still reads, so the limit lies between 127 and 128.
    EXPECT_EQ(text_read<ExportedCollectionManifest>(manifest_text(61, true)), "read");
    EXPECT_TRUE(text_read<ExportedCollectionManifest>(manifest_text(62, true)).starts_with("recursion limit exceeded"));
    EXPECT_EQ(text_read<ExportedCollectionManifest>(manifest_text(62, false)), "read");
    EXPECT_TRUE(text_read<ExportedCollectionManifest>(manifest_text(63, false)).starts_with("recursion limit exceeded"));
}

TEST(CollectionExportRecords, PlaylistUrlsArePercentEncodedBelowTheLibraryRoot) {
    // Slashes stay as separators. Encoding works on UTF-8 bytes, so Ä becomes the two bytes C3 84.
    EXPECT_EQ(playlist_url_encode("Live Set/Ä.mp3"), "Live%20Set/%C3%84.mp3");
    EXPECT_EQ(playlist_url_encode("a\\b c/x-y_z.~(1)+.mp3"), "a%5Cb%20c/x-y_z.~%281%29%2B.mp3");
    EXPECT_EQ(playlist_track_url("/music/Live Set/Ä.mp3", "/music"), "Live%20Set/%C3%84.mp3");
    EXPECT_EQ(playlist_track_url("/music//Live Set/Ä.mp3", "/music/"), "Live%20Set/%C3%84.mp3");
    // The root must match whole path components: "/musicians" begins with the text "/music" but
    // does not lie below it. The root itself gives no URL either.
    EXPECT_EQ(playlist_track_url("/musicians/a.mp3", "/music"), std::nullopt);
    EXPECT_EQ(playlist_track_url("/music", "/music"), std::nullopt);
    EXPECT_EQ(playlist_exported_at(std::chrono::system_clock::time_point(std::chrono::milliseconds(1718000000123))),
              "2024-06-10T06:13:20.123Z");
}

TEST(CollectionExportRecords, PlaylistDocumentAndReplyForms) {
    PlaylistExportDocument doc{"sonolink-playlist", 1, "2024-06-10T06:13:20.123Z",
                               {"Abend", {{"Live%20Set/a.mp3", 1.5, std::nullopt, -3.25}}}};
    // Key styles differ on purpose of the format: formatVersion and exportedAt at the top, names
    // with underscores inside a track. An unknown silence length is written as null.
    EXPECT_EQ(to_pretty_json(doc).value(),
              "{\n  \"format\": \"sonolink-playlist\",\n  \"formatVersion\": 1,\n  \"exportedAt\": \"2024-06-10T06:13:20.123Z\",\n"
              "  \"playlist\": {\n    \"name\": \"Abend\",\n    \"tracks\": [\n      {\n        \"url\": \"Live%20Set/a.mp3\",\n"
              "        \"leading_silence_seconds\": 1.5,\n        \"trailing_silence_seconds\": null,\n        \"gain_db\": -3.25\n"
              "      }\n    ]\n  }\n}");
    EXPECT_EQ(compact(CollectionTransferResult{"/x/Reise.bildsammlung", 3, 5, 0}),
              R"({"path":"/x/Reise.bildsammlung","collections":3,"assets":5,"missing_assets":0})");
}

}  // namespace
}  // namespace lumarko
