// Quarter turns in place: the file keeps its metadata, mode and time, the orientation entry is
// reset whatever its width, every rotatable format is written in its own format.
#include <fcntl.h>
#include <sys/stat.h>

#include "edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

// 64 × 48 (or the given size), red top-left quarter, blue elsewhere.
vips::VImage quarter_picture(int w = 64, int h = 48) {
    // Integer halves place a 32 × 24 red patch at (0, 0) of the 64 × 48 default. With one corner
    // marked, each of the four quarter turns ends in a different quarter.
    return testing::solid(w, h, {0, 0, 255}).insert(testing::solid(w / 2, h / 2, {255, 0, 0}), 0, 0);
}

// The ASSERT returns from this helper alone: a failed call marks the test as failed, but the
// caller runs on.
void set_mtime(const fs::path& path, timespec t) {
    // utimensat reads the access time from the first entry and the modification time from the
    // second; both get the same value here.
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtime_of(const fs::path& path) {
    // Zeroed first, so a failing stat leaves time 0, which no test here expects.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

// Looks at the folder itself, not at its subfolders, for names with the prefix of the rotation's
// temporary files.
bool leftovers_in(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".lumarko-rotate-")) return true;
    return false;
}

// Which quarter of the stored picture is red: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
int red_quarter(const fs::path& path) {
    vips::VImage image = testing::load(path);
    const int w = image.width(), h = image.height();
    // For 64 × 48 the points are (16, 12), (48, 12), (16, 36) and (48, 36). The middle of a
    // quarter stays clear of the colour edge, which JPEG blurs.
    const std::pair<int, int> centres[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    // -1 stands for no red quarter and 9 for more than one. Once found is 9, further red quarters
    // leave it at 9, so neither case can pass for a real quarter.
    int found = -1;
    for (int q = 0; q < 4; ++q)
        if (testing::is_red(image.getpoint(centres[q].first, centres[q].second))) found = found == -1 ? q : 9;
    return found;
}

// The stored picture is 64 × 48 with orientation 6, so it is shown as 48 × 64 with red at the top
// right. One more turn to the right makes 180 degrees in all: 64 × 48 again, red at the bottom
// right.
TEST(Rotate, TurnsTheUprightPictureInPlaceKeepingMetadataModeAndTime) {
    EditWorld w;
    const fs::path file = w.photos / "turn.jpg";
    const std::string profile = testing::srgb_profile();
    testing::write_jpeg_with_profile(quarter_picture(), file, profile, 6);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // The odd nanoseconds show whether the time is put back in full and not just to the second.
    set_mtime(file, {1'600'000'000, 123'456'789});
    const auto id = w.catalogued("turn.jpg");
    const auto size_before = fs::file_size(file);

    auto a = w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.reply.is_null());
    // The event may stand anywhere among the lines the core has sent, so all of them are searched.
    bool changed = false;
    for (const auto& line : w.h.lines()) changed |= json::parse(line).value("event", "") == "catalog-changed";
    EXPECT_TRUE(changed);

    vips::VImage turned = testing::load(file);
    EXPECT_EQ(turned.width(), 64);
    EXPECT_EQ(turned.height(), 48);
    EXPECT_EQ(red_quarter(file), 3);
    // The turn is now in the pixels; an entry left at 6 would make viewers turn the picture a
    // second time.
    EXPECT_EQ(read_exif_orientation(file), std::optional<std::uint32_t>(1));
    EXPECT_EQ(testing::profile_of(file), profile);
    EXPECT_EQ(testing::mode_of(file), 0640u);
    const timespec t = mtime_of(file);
    EXPECT_EQ(t.tv_sec, 1'600'000'000);
    EXPECT_EQ(t.tv_nsec, 123'456'789);
    EXPECT_FALSE(leftovers_in(w.photos));

    auto db = w.db();
    auto row = db.query_row("SELECT width, height, file_size, modified_at, thumbnail_version FROM assets WHERE id=?1",
                            sql_params(id), [](const Row& r) -> SqlResult<std::vector<std::int64_t>> {
                                return std::vector<std::int64_t>{*r.integer(0), *r.integer(1), *r.integer(2),
                                                                 *r.integer(3), *r.integer(4)};
                            });
    ASSERT_TRUE(row);
    // modified_at holds whole seconds, so the nanoseconds checked on the file are absent here. The
    // size is that of the rewritten file, and thumbnail_version is 2 after this one turn.
    EXPECT_EQ(*row, (std::vector<std::int64_t>{64, 48, static_cast<std::int64_t>(fs::file_size(file)), 1'600'000'000, 2}));
    // Without a change in size, the row's file_size could match even if the catalogue had kept the
    // old value.
    EXPECT_NE(fs::file_size(file), size_before);
    auto thumb = db.query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id));
    // Two things are tested: that the query worked and that the column is not NULL.
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_TRUE(fs::is_regular_file(**thumb));
}

// The file's bytes are compared after each bad direction, since a refusal must come before
// anything is written.
TEST(Rotate, RefusesABadDirectionAndAnUnknownAsset) {
    EditWorld w;
    const fs::path file = w.photos / "turn.jpg";
    testing::write_jpeg(quarter_picture(), file, 6);
    const std::string before = testing::read_bytes(file);
    const auto id = w.catalogued("turn.jpg");
    auto up = w.h.call("rotate_asset", {{"id", id}, {"direction", "up"}});
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.reply, "Drehrichtung muss left oder right sein");
    EXPECT_EQ(testing::read_bytes(file), before);
    // The direction is valid here and no asset has this id, so the refusal comes from the
    // catalogue lookup.
    auto unknown = w.h.call("rotate_asset", {{"id", id + 7}, {"direction", "left"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Bild nicht im Katalog gefunden");
    // The file function gives the same refusal when called without the command.
    EXPECT_EQ(rotate_image_file(file, "up").error(), "Drehrichtung muss left oder right sein");
    EXPECT_EQ(testing::read_bytes(file), before);
}

TEST(Rotate, ResetsTheOrientationEntryWhateverItsWidth) {
    EditWorld w;
    // The EXIF types 1, 3 and 4 are BYTE, SHORT and LONG, so the value takes one, two or four
    // bytes.
    for (int type : {1, 3, 4}) {
        const fs::path file = w.photos / ("typed" + std::to_string(type) + ".jpg");
        testing::write_jpeg(quarter_picture(), file);
        testing::set_orientation_typed(file, 6, type);
        // Reading 6 back first proves that the entry was written and is readable in this type;
        // otherwise the 1 expected below would say little.
        ASSERT_EQ(read_exif_orientation(file), std::optional<std::uint32_t>(6)) << type;
        ASSERT_TRUE(rotate_image_file(file, "right")) << type;
        // Shown upright: 6 turned the stored picture once, "right" once more.
        EXPECT_EQ(red_quarter(file), 3) << type;
        // The entry has to be reset inside the EXIF block, not lost together with it.
        EXPECT_TRUE(testing::has_exif(file)) << type;
        EXPECT_EQ(read_exif_orientation(file), std::optional<std::uint32_t>(1)) << type;
    }
}

// These pictures get no orientation entry, so a single turn counts: right moves red from quarter 0
// to 1, left from 0 to 2, and 64 × 48 becomes 48 × 64. The upper-case name shows that the
// extension is matched without regard to case.
TEST(Rotate, WritesEachFormatInItsOwnFormat) {
    EditWorld w;
    struct Case {
        std::string name;
        std::string magic;  // at offset 0, or "WEBP" at offset 8
        std::string direction;
        int quarter;
    } cases[] = {
        {"a.png", "\x89PNG", "right", 1}, {"b.tif", "II*", "right", 1},  {"c.bmp", "BM", "right", 1},
        {"d.gif", "GIF8", "left", 2},     {"e.webp", "WEBP", "left", 2}, {"FOTO.JPG", "\xFF\xD8", "left", 2},
    };
    for (const Case& c : cases) {
        const fs::path file = w.photos / c.name;
        vips::VImage picture = quarter_picture();
        // BMP is written through the ImageMagick saver with its format named; for the other names
        // libvips picks the saver by suffix.
        if (c.name == "FOTO.JPG")
            testing::write_jpeg(picture, file);
        else if (c.name.ends_with(".bmp"))
            picture.magicksave(file.c_str(), vips::VImage::option()->set("format", "bmp"));
        else
            picture.write_to_file(file.c_str());
        auto done = rotate_image_file(file, c.direction);
        ASSERT_TRUE(done) << c.name << ": " << done.error();
        // A WebP file starts with the RIFF tag and a four-byte size, so its own tag comes at
        // offset 8. The other formats are known by their first bytes.
        const std::string bytes = testing::read_bytes(file);
        if (c.magic == "WEBP")
            EXPECT_EQ(bytes.substr(8, 4), "WEBP") << c.name;
        else
            EXPECT_TRUE(bytes.starts_with(c.magic)) << c.name;
        vips::VImage turned = testing::load(file);
        EXPECT_EQ(turned.width(), 48) << c.name;
        EXPECT_EQ(turned.height(), 64) << c.name;
        EXPECT_EQ(red_quarter(file), c.quarter) << c.name;
    }
    EXPECT_FALSE(leftovers_in(w.photos));
}

TEST(Rotate, RefusesFormatsItCannotWriteAndLeavesThemAlone) {
    EditWorld w;
    // The content is a valid JPEG, so the refusal rests on the extension alone.
    const fs::path file = w.photos / "foto.jpe";
    testing::write_jpeg(quarter_picture(), file);
    const std::string before = testing::read_bytes(file);
    EXPECT_EQ(rotate_image_file(file, "right").error(), "Dieses Bildformat kann unter Linux nicht gedreht werden");
    // The reverse case: an accepted extension and JPEG start bytes, but nothing that can be
    // decoded. The call has to fail and leave no temporary file behind.
    testing::write_bytes(w.photos / "broken.jpg", "\xFF\xD8\xFF\xE0 not a picture");
    EXPECT_FALSE(rotate_image_file(w.photos / "broken.jpg", "right"));
    EXPECT_EQ(testing::read_bytes(file), before);
    EXPECT_FALSE(leftovers_in(w.photos));
}

TEST(Rotate, FourRightTurnsBringBackThePicture) {
    EditWorld w;
    const fs::path file = w.photos / "foto.jpg";
    testing::write_jpeg(quarter_picture(), file);
    // Each turn reads the file the one before it wrote. Red goes through quarters 0, 1, 3, 2 and
    // back to 0, and width and height are swapped four times, which restores 64 × 48.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rotate_image_file(file, "right"));
    vips::VImage image = testing::load(file);
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);
    EXPECT_EQ(red_quarter(file), 0);
}

}  // namespace
}  // namespace lumarko
