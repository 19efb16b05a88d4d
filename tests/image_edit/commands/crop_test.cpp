// Crops through the command: reply and file, sizing into the box, turned crops, the checks that
// refuse a crop before anything is written.
#include <cmath>
#include <limits>

#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

json crop_args(std::int64_t id, int x, int y, unsigned w, unsigned h, unsigned ow, unsigned oh, double rotation = 0,
               bool fixed = false) {
    return {{"assetId", id},       {"cropX", x},          {"cropY", y},          {"cropWidth", w},
            {"cropHeight", h},     {"outputWidth", ow},   {"outputHeight", oh},  {"cropZoom", 1},
            {"cropOffsetX", 0},    {"cropOffsetY", 0},    {"cropRotation", rotation}, {"fixedOutput", fixed}};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order; sorting lets the result be compared with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Crop, WritesAnExactBoxWithTheSourceProfileAndExif) {
    EditWorld w;
    const std::string profile = testing::srgb_profile();
    testing::write_jpeg_with_profile(testing::noise(400, 300), w.photos / "foto.jpg", profile, 1);
    // Without EXIF in the source, the has_exif check on the copy would say nothing about carrying
    // it over.
    ASSERT_TRUE(testing::has_exif(w.photos / "foto.jpg"));
    const auto id = w.catalogued("foto.jpg");
    // Box and output are both 2:1, so a scale of 0.5 fills 100 × 50 with nothing to trim. Zoom and
    // offsets differ from the constants in crop_args because they are read back from the new row
    // below.
    json args = {{"assetId", id},        {"cropX", 100},        {"cropY", 50},         {"cropWidth", 200},
                 {"cropHeight", 100},    {"outputWidth", 100},  {"outputHeight", 50},  {"cropZoom", 1.5},
                 {"cropOffsetX", 3},     {"cropOffsetY", -4},   {"cropRotation", 0},   {"fixedOutput", true}};
    auto a = w.h.call("crop_asset", args);
    ASSERT_TRUE(a.ok) << a.text;
    const auto out = w.photos / "foto_crop_1.jpg";
    const auto new_id = a.reply.at("asset_id").get<std::int64_t>();
    // The whole object is compared, so an additional or missing key in the reply fails too.
    EXPECT_EQ(a.reply, (json{{"path", out.string()}, {"asset_id", new_id}, {"source_assets", 1}, {"width", 100},
                             {"height", 50}}));
    EXPECT_NE(new_id, id);
    EXPECT_EQ(testing::profile_of(out), profile);
    EXPECT_TRUE(testing::has_exif(out));
    auto db = w.db();
    auto stored = db.query_row("SELECT crop_zoom, crop_offset_x, crop_offset_y, crop_rotation FROM assets WHERE id=?1",
                               sql_params(new_id), [](const Row& r) -> SqlResult<std::vector<double>> {
                                   return std::vector<double>{*r.real(0), *r.real(1), *r.real(2), *r.real(3)};
                               });
    ASSERT_TRUE(stored);
    // These four values have exact binary forms, so comparing doubles with == is sound here.
    EXPECT_EQ(*stored, (std::vector<double>{1.5, 3, -4, 0}));

    // The same request again must take the next number and leave foto_crop_1.jpg in place.
    auto again = w.h.call("crop_asset", args);
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.reply.at("path"), (w.photos / "foto_crop_2.jpg").string());
}

// The expected sizes follow from one scale taken from the requested box, not from the part left
// after clamping. Fitting 1000 × 500 into 400 × 400 gives min(0.4, 0.8) = 0.4, so 400 × 200;
// starting at x = -100 leaves 900 columns and gives 360 × 200. From (900, 400) only 300 × 200 of
// the 1200 × 600 source remain, giving 120 × 80. The last case scales by 0.01 and ends at one
// pixel.
TEST(Crop, SizesIntoTheBoxExactlyOnlyForAnUntouchedRectangle) {
    EditWorld w;
    testing::write_jpeg(testing::noise(1200, 600), w.photos / "foto.jpg");
    const auto id = w.catalogued("foto.jpg");
    struct Case {
        int x, y;
        unsigned cw, ch, ow, oh;
        bool fixed;
        std::int64_t w, h;
    } cases[] = {
        {0, 0, 1000, 500, 400, 400, false, 400, 200},    // fitted
        {0, 0, 1000, 500, 500, 500, true, 500, 500},     // exact box, overhang trimmed
        {-100, 0, 1000, 500, 400, 400, false, 360, 200}, // clamped: scale of the requested size
        {-100, 0, 1000, 500, 500, 500, true, 450, 250},  // clamped: no exact box
        {900, 400, 1000, 500, 400, 400, false, 120, 80}, // partly outside on the far side
        {0, 0, 100, 100, 16384, 1, false, 1, 1},         // widest box accepted
    };
    for (const Case& c : cases) {
        auto a = w.h.call("crop_asset", crop_args(id, c.x, c.y, c.cw, c.ch, c.ow, c.oh, 0, c.fixed));
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.reply.at("width"), c.w) << c.x << " " << c.ow << "x" << c.oh;
        EXPECT_EQ(a.reply.at("height"), c.h) << c.x << " " << c.ow << "x" << c.oh;
        // The reply could name a size the file does not have, so the written picture is measured
        // as well.
        auto file = testing::load(a.reply.at("path").get<std::string>());
        EXPECT_EQ(file.width(), c.w);
        EXPECT_EQ(file.height(), c.h);
    }
}

TEST(Crop, ExactBoxTrimsTheOverhangEvenly) {
    EditWorld w;
    // Columns 0–249 red, 250–749 green, the rest blue: a 1000 × 500 cut into 500 × 500 keeps green.
    vips::VImage red = testing::solid(250, 600, {255, 0, 0});
    vips::VImage green = testing::solid(500, 600, {0, 255, 0});
    vips::VImage blue = testing::solid(450, 600, {0, 0, 255});
    testing::write_jpeg(red.join(green, VIPS_DIRECTION_HORIZONTAL).join(blue, VIPS_DIRECTION_HORIZONTAL),
                        w.photos / "foto.jpg", {}, 95);
    auto a = w.h.call("crop_asset", crop_args(w.catalogued("foto.jpg"), 0, 0, 1000, 500, 500, 500, 0, true));
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = a.reply.at("path").get<std::string>();
    // Output columns 4 and 495 are source columns 254 and 745, both four columns inside the green
    // band. A trim shifted by more than that shows red or blue at one side.
    for (auto [x, y] : {std::pair{4, 4}, {495, 4}, {4, 495}, {495, 495}, {250, 250}}) {
        auto p = testing::pixel(out, x, y);
        // JPEG coding shifts colours a little, so the channels are held to bounds and not to exact
        // values.
        EXPECT_TRUE(p[1] > 200 && p[0] < 60 && p[2] < 60) << x << "," << y << ": " << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST(Crop, CoordinatesReferToTheUprightPicture) {
    EditWorld w;
    // Stored 400 × 300, red top-left quarter; orientation 6 shows it 300 × 400, red top-right.
    vips::VImage stored = testing::solid(400, 300, {0, 0, 255}).insert(testing::solid(200, 150, {255, 0, 0}), 0, 0);
    testing::write_jpeg(stored, w.photos / "foto.jpg", 6, 95);
    // The box is exactly the red quarter of the upright picture, x 150–299 and y 0–199. Taken as
    // stored coordinates it would reach past the red area, which ends at column 200 and row 150,
    // and the right-hand corners would be blue.
    auto a = w.h.call("crop_asset", crop_args(w.catalogued("foto.jpg"), 150, 0, 150, 200, 150, 200));
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = a.reply.at("path").get<std::string>();
    EXPECT_EQ(a.reply.at("width"), 150);
    EXPECT_EQ(a.reply.at("height"), 200);
    for (auto [x, y] : {std::pair{5, 5}, {144, 5}, {5, 194}, {144, 194}})
        EXPECT_TRUE(testing::is_red(testing::pixel(out, x, y))) << x << "," << y;
    // The pixels are already upright; a copied orientation of 6 would make viewers turn them
    // again.
    EXPECT_EQ(read_exif_orientation(out), 1);
}

TEST(Crop, TurnedCropTakesNoPixelFromOutsideTheSource) {
    EditWorld w;
    testing::write_jpeg(testing::solid(400, 300, {255, 255, 255}), w.photos / "foto.jpg", {}, 95);
    const auto id = w.catalogued("foto.jpg");
    // A turn of 1e-17 degrees has to count as no turn and keep the full 400 × 300, while 0.01 must
    // already cost at least one row or column.
    struct Case {
        double rotation;
        bool shrinks;
    } cases[] = {{1e-17, false}, {0.01, true}, {10, true}, {-10, true}};
    for (const Case& c : cases) {
        auto a = w.h.call("crop_asset", crop_args(id, 0, 0, 400, 300, 400, 300, c.rotation));
        ASSERT_TRUE(a.ok) << a.text;
        auto out = testing::load(a.reply.at("path").get<std::string>());
        const bool smaller = out.width() < 400 || out.height() < 300;
        EXPECT_EQ(smaller, c.shrinks) << c.rotation << ": " << out.width() << "x" << out.height();
        EXPECT_LE(out.width(), 400);
        EXPECT_LE(out.height(), 300);
        // The source is white throughout, so a dark pixel can only have been filled in from beyond
        // its edge. The margin down to 240 is for resampling and JPEG rounding.
        EXPECT_GE(out.min(), 240) << c.rotation;
    }
    // At ten degrees the largest upright rectangle inside the turned picture is clearly smaller.
    auto a = w.h.call("crop_asset", crop_args(id, 0, 0, 400, 300, 400, 300, 10));
    // That rectangle measures about 364 × 240, roughly 87,500 pixels, against the bound of 96,000.
    EXPECT_LT(a.reply.at("width").get<int>() * a.reply.at("height").get<int>(), 400 * 300 * 8 / 10);
}

TEST(Crop, RefusesBeforeWritingAnything) {
    EditWorld w;
    testing::write_jpeg(testing::noise(400, 300), w.photos / "foto.jpg");
    const auto id = w.catalogued("foto.jpg");
    // The first case has an empty box and an output width of 0 and expects the message about the
    // empty box, which fixes the order of the two checks. The last two boxes just miss the
    // picture: -500 + 400 ends left of column 0, and row 300 follows the last row, 299.
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {crop_args(id, 0, 0, 0, 100, 0, 100), "Der Zuschnitt wäre leer"},
        {crop_args(id, 0, 0, 100, 0, 100, 100), "Der Zuschnitt wäre leer"},
        {crop_args(id, 0, 0, 100, 100, 16385, 100), "Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen"},
        {crop_args(id, 0, 0, 100, 100, 100, 0), "Die Ausgabehöhe muss zwischen 1 und 16.384 Pixeln liegen"},
        {crop_args(id, -500, 0, 400, 100, 100, 100), "Der Ausschnittrahmen enthält keinen Bildinhalt"},
        {crop_args(id, 0, 300, 400, 100, 100, 100), "Der Ausschnittrahmen enthält keinen Bildinhalt"},
    };
    for (const Case& c : cases) {
        auto a = w.h.call("crop_asset", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.reply, c.error) << c.args.dump();
    }
    // A number the interface cannot send.
    CropRequest q{id, 0, 0, 100, 100, 100, 100, 1, 0, 0, std::numeric_limits<double>::quiet_NaN(), false};
    EXPECT_EQ(crop_image_file(w.h.app(), catalog_paths_of(w.state()), q).error(), "Der Zuschnitt wäre leer oder ungültig");
    EXPECT_FALSE(w.h.call("crop_asset", crop_args(id + 100, 0, 0, 100, 100, 100, 100)).ok);
    // Checked once after all refusals: a file or row left by any of them would show here.
    EXPECT_EQ(names_in(w.photos), std::vector<std::string>{"foto.jpg"});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
}

TEST(Crop, PngSourceGivesAJpegWithItsProfile) {
    EditWorld w;
    // libvips images can be shared, so metadata is set on a copy that has its own header.
    vips::VImage png = testing::noise(200, 100).copy();
    const std::string profile = testing::srgb_profile();
    vips_image_set_blob_copy(png.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    png.pngsave((w.photos / "foto.png").c_str());
    auto a = w.h.call("crop_asset", crop_args(w.catalogued("foto.png"), 0, 0, 200, 100, 200, 100));
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = a.reply.at("path").get<std::string>();
    EXPECT_EQ(out, w.photos / "foto_crop_1.jpg");
    // The first two bytes show that the content is a JPEG, whatever the file is called.
    EXPECT_TRUE(testing::read_bytes(out).starts_with("\xFF\xD8"));
    EXPECT_EQ(testing::profile_of(out), profile);
}

}  // namespace
}  // namespace lumarko
