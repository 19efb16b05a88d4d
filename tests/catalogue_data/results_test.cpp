// The catalogue-data cache: the checks of a fetched package, the identity test and the reader.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "catalogue_data/catalogue_data.h"
#include "editor_data/editor_data.h"
#include "support/remote_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::catalogue_package;
using testing::kJobKey;
using testing::TempDir;
using testing::write_file;

// Sends packages built for small source files through accept_catalogue_result and looks at what
// read_remote_catalogue_entry then finds for the same source. Cache supplies a temporary folder,
// the cache path inside it and the source files. A source has to be written before its package is
// built, because the package carries the size and time of that file. Refusals are checked by their
// exact message, and the last tests alter the source or the stored record by hand to see when a
// record stops being found.
struct Cache {
    TempDir tmp;
    fs::path caches = tmp / "data/catalog-caches";
    // The default bytes are no real media, so the tests that accept them show that the kind of a
    // source is judged by its name and not by its content.
    fs::path file(const std::string& name, const std::string& bytes = "media bytes") const {
        write_file(tmp / name, bytes);
        return tmp / name;
    }
};

TEST(CatalogueDataFolder, LiesBesideTheCatalogueCaches) {
    EXPECT_EQ(catalogue_data_folder("/d/lumarko/catalog-caches"), "/d/lumarko/catalogue-data");
    EXPECT_EQ(catalogue_data_folder("/d/lumarko/catalog-caches/"), "/d/lumarko/catalogue-data");
    // A bare name has no parent folder to put the data beside, so the folder goes inside it.
    EXPECT_EQ(catalogue_data_folder("caches"), "caches/catalogue-data");
}

TEST(AcceptCatalogueResult, StoresARecordThatTheReaderGivesBack) {
    Cache c;
    const fs::path photo = c.file("photo.JPG");
    ASSERT_TRUE(accept_catalogue_result(c.caches, photo, kJobKey, catalogue_package(photo, true, false)));
    auto record = read_remote_catalogue_entry(c.caches, photo);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->key, kJobKey);
    EXPECT_TRUE(record->image);
    EXPECT_FALSE(record->no_cover);
    EXPECT_EQ(record->exif, encode_base64(testing::exif_block(6)));
    EXPECT_EQ(record->probe.get()["streams"][0]["width"], 640);
    ASSERT_TRUE(record->jpeg);
    // The preview is kept as the base64 text of the package, not as decoded bytes.
    EXPECT_EQ(*record->jpeg, catalogue_package(photo, true, false)["files"]["preview.jpg"]);

    // An MP3 without cover: no preview at all.
    const fs::path song = c.file("song.mp3");
    ASSERT_TRUE(accept_catalogue_result(c.caches, song, kJobKey, catalogue_package(song, false, true)));
    auto audio = read_remote_catalogue_entry(c.caches, song);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->jpeg);
    const auto stored = testing::read_file(editor_data_key(catalogue_data_folder(c.caches), song)->folder / "catalogue-v1.json");
    // A missing preview is written as an explicit null; the commas on both sides show that the
    // field stands between others, without spaces.
    EXPECT_NE(stored.find(",\"jpeg\":null,"), std::string::npos) << stored;
}

TEST(AcceptCatalogueResult, RefusesWhatDoesNotFitTheSourceOrTheFormat) {
    using Change = std::function<void(nlohmann::json&)>;
    struct Case {
        const char* name;
        const char* file;
        bool image, no_cover;
        // Left empty where the package is sound in itself and only the two flags disagree with the
        // kind of file.
        Change change;
        std::string error;
    };
    const std::string unknown = "Unbekannte Katalogdatei";
    // Each case spoils one thing, so the message shows which check refused it. 1025 spaces are
    // already too many for the flags file, and the size 11 of "media bytes" becomes 11.0, which
    // equals it as a number but is no longer an integer.
    const Case cases[] = {
        {"extra file", "v.mp4", false, false, [](auto& p) { p["files"]["thumb.jpg"] = ""; }, unknown},
        {"flags too large", "v.mp4", false, false,
         [](auto& p) { p["files"]["catalogue.json"] = encode_base64(std::string(1025, ' ')); }, "Katalogdatei zu groß"},
        {"image as text", "v.mp4", false, false,
         [](auto& p) { p["files"]["catalogue.json"] = encode_base64("{\"image\":\"true\",\"noCover\":false}"); },
         "Bildart fehlt"},
        {"no cover flag", "v.mp4", false, false,
         [](auto& p) { p["files"]["catalogue.json"] = encode_base64("{\"image\":false}"); }, "Coverzustand fehlt"},
        {"tif as image", "photo.tif", true, false, {}, "Katalog-Medienart ungültig"},
        {"png not image", "photo.png", false, false, {}, "Katalog-Medienart ungültig"},
        {"video without cover", "v.mp4", false, true, {}, "Katalog-Medienart ungültig"},
        {"editor format", "v.mp4", false, false, [](auto& p) { p["job"]["format"] = "lk-editor-1"; },
         "Katalogdaten passen nicht zur Quelle"},
        {"other key", "v.mp4", false, false, [](auto& p) { p["job"]["key"] = std::string(64, 'b'); },
         "Katalogdaten passen nicht zur Quelle"},
        {"size as fraction", "v.mp4", false, false,
         [](nlohmann::json& p) { p["job"]["identity"]["size"] = p["job"]["identity"]["size"].get<double>(); },
         "Katalogdaten passen nicht zur Quelle"},
        {"files no object", "v.mp4", false, false, [](auto& p) { p["files"] = nlohmann::json::array(); },
         "Katalogdaten fehlen"},
        {"probe missing", "v.mp4", false, false, [](auto& p) { p["files"].erase("probe.json"); },
         "Katalogdatei fehlt: probe.json"},
        {"preview missing", "v.mp4", false, false, [](auto& p) { p["files"].erase("preview.jpg"); },
         "Katalogdatei fehlt: preview.jpg"},
        {"no dimensions", "v.mp4", false, false,
         [](auto& p) { p["files"]["probe.json"] = encode_base64("{\"streams\":[]}"); }, "Originalabmessungen fehlen"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh cache for each case, so a record from an earlier one cannot be found by the read
        // at the end.
        Cache c;
        const fs::path file = c.file(k.file);
        auto package = catalogue_package(file, k.image, k.no_cover);
        // Calling an empty std::function would throw.
        if (k.change) k.change(package);
        auto r = accept_catalogue_result(c.caches, file, kJobKey, package);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), k.error);
        EXPECT_FALSE(read_remote_catalogue_entry(c.caches, file));
    }
}

TEST(AcceptCatalogueResult, PreviewSidesAndExifBlocks) {
    Cache c;
    const fs::path video = c.file("v.mp4");
    // One pixel over the limit: 641 is refused, while 640 by 640 is accepted below.
    auto wide = accept_catalogue_result(c.caches, video, kJobKey, catalogue_package(video, false, false, 641, 100));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "Ungültige Katalogvorschau");
    EXPECT_TRUE(accept_catalogue_result(c.caches, video, kJobKey, catalogue_package(video, false, false, 640, 640)));

    auto not_jpeg = catalogue_package(video, false, false);
    not_jpeg["files"]["preview.jpg"] = encode_base64("not a picture");
    EXPECT_FALSE(accept_catalogue_result(c.caches, video, kJobKey, not_jpeg));

    // Bytes that are no EXIF block are dropped, not refused.
    const fs::path photo = c.file("p.jpg");
    auto noise = catalogue_package(photo, true, false);
    noise["files"]["exif.bin"] = encode_base64("\x01\x02random bytes that are no TIFF");
    ASSERT_TRUE(accept_catalogue_result(c.caches, photo, kJobKey, noise));
    EXPECT_EQ(read_remote_catalogue_entry(c.caches, photo)->exif, "");
}

TEST(CatalogueIdentityMatches, SizeAndWholeSecondOfTheFile) {
    Cache c;
    const fs::path file = c.file("v.mp4", "123456");
    // The file gets 0.9 seconds past the whole second; the match with 1700000000 shows that the
    // fraction is cut off and not rounded up.
    timespec times[2] = {{1700000000, 900000000}, {1700000000, 900000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_TRUE(catalogue_identity_matches(file, {{"size", 6}, {"mtimeSec", 1700000000}}));
    // JSON compares 6 and 6.0 as equal, so the number's type has to be checked as well.
    EXPECT_FALSE(catalogue_identity_matches(file, {{"size", 6.0}, {"mtimeSec", 1700000000}}));
    EXPECT_FALSE(catalogue_identity_matches(file, {{"size", 6}, {"mtimeSec", 1700000001}}));
    EXPECT_FALSE(catalogue_identity_matches(file, {{"size", 6}}));
    EXPECT_FALSE(catalogue_identity_matches(file, {{"size", -6}, {"mtimeSec", 1700000000}}));
    EXPECT_FALSE(catalogue_identity_matches(c.tmp / "gone.mp4", {{"size", 6}, {"mtimeSec", 1700000000}}));
    // Before 1970 there is no second on either side.
    timespec early[2] = {{-5, 0}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), early, 0), 0);
    EXPECT_TRUE(catalogue_identity_matches(file, {{"size", 6}}));
    // With no second on the file's side, a value that is no number counts as absent too.
    EXPECT_TRUE(catalogue_identity_matches(file, {{"size", 6}, {"mtimeSec", "x"}}));
}

TEST(ReadRemoteCatalogueEntry, NothingForOversizedBrokenOrOutdatedRecords) {
    Cache c;
    const fs::path video = c.file("v.mp4");
    ASSERT_TRUE(accept_catalogue_result(c.caches, video, kJobKey, catalogue_package(video, false, false)));
    // Worked out before the source's time is changed below, since the folder depends on it and
    // would then be another one.
    const fs::path record = editor_data_key(catalogue_data_folder(c.caches), video)->folder / "catalogue-v1.json";
    const std::string good = testing::read_file(record);

    // Cuts the last character, pads with spaces and puts the brace back: (n - 1) + (3000001 - n) +
    // 1 = 3000001 bytes. The padding keeps the JSON valid, so the size alone is the reason for the
    // refusal.
    write_file(record, good.substr(0, good.size() - 1) + std::string(3000001 - good.size(), ' ') + "}");
    ASSERT_EQ(fs::file_size(record), 3000001u);
    EXPECT_FALSE(read_remote_catalogue_entry(c.caches, video));
    write_file(record, "{\"key\":");
    EXPECT_FALSE(read_remote_catalogue_entry(c.caches, video));
    write_file(record, good);
    // The restored record is found again, so the two failed reads before it left nothing behind
    // that blocks the entry.
    EXPECT_TRUE(read_remote_catalogue_entry(c.caches, video));

    // A changed source has another entry; the old record stays on disk but is not found.
    timespec later[2] = {{1800000000, 0}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), later, 0), 0);
    EXPECT_FALSE(read_remote_catalogue_entry(c.caches, video));
    EXPECT_TRUE(fs::exists(record));
}

}  // namespace
}  // namespace lumarko
