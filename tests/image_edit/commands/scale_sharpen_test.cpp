// Scaled and sharpened copies: names, sizes, orientation and profiles, the unsharp mask's
// threshold and range, and the checks before any name is taken.
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

// The red quarter sits in one corner of a blue picture, so probing two corners is enough to tell a
// turned or mirrored copy from a correct one.
vips::VImage red_top_left(int w, int h) {
    return testing::solid(w, h, {0, 0, 255}).insert(testing::solid(w / 2, h / 2, {255, 0, 0}), 0, 0);
}

// Gives the largest deviation over all pixels and bands, whichever picture is brighter; 0 means
// the two are identical.
double scale_sharpen_max_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().max();
}

TEST(Scale, MakesAnExactUprightCopyWithTheSourceProfile) {
    EditWorld w;
    const std::string profile = testing::srgb_profile();
    // Orientation 6 means the stored 4000x3000 pixels are shown turned a quarter clockwise, so the
    // upright picture is 3000x4000.
    testing::write_jpeg_with_profile(red_top_left(4000, 3000), w.photos / "foto.jpg", profile, 6);
    const auto id = w.catalogued("foto.jpg");
    // The target deliberately has another aspect ratio than the source: fitting 3000x4000 into
    // 100x200 would give 100x133, while the command must stretch to exactly 100x200.
    auto a = w.h.call("scale_image_asset", {{"assetId", id}, {"width", 100}, {"height", 200}});
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = w.photos / "foto-scale.jpg";
    EXPECT_EQ(a.reply.at("path"), out.string());
    EXPECT_EQ(a.reply.at("width"), 100);
    EXPECT_EQ(a.reply.at("height"), 200);
    EXPECT_EQ(a.reply.at("source_assets"), 1);
    vips::VImage scaled = testing::load(out);
    EXPECT_EQ(scaled.width(), 100);
    EXPECT_EQ(scaled.height(), 200);
    // Upright, the stored top-left quarter stands top right.
    EXPECT_TRUE(testing::is_red(scaled.getpoint(75, 50)));
    // In the upright copy red covers x 50 to 99 and y 0 to 99, so both probes sit in the middle of
    // a quarter, far from edges blurred by scaling or JPEG.
    EXPECT_FALSE(testing::is_red(scaled.getpoint(25, 50)));
    EXPECT_EQ(testing::profile_of(out), profile);
    // The pixels are already turned, so the tag must be reset; a copied 6 would make viewers turn
    // the picture a second time.
    EXPECT_EQ(read_exif_orientation(out), 1);

    // The name does not carry the size, so a second copy of the same source collides with the
    // first and gets a number, even though its dimensions differ.
    auto again = w.h.call("scale_image_asset", {{"assetId", id}, {"width", 100}, {"height", 100}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.reply.at("path"), (w.photos / "foto-scale-1.jpg").string());
    EXPECT_EQ(again.reply.at("height"), 100);
}

TEST(Scale, RefusesSizesOutsideTheRangeBeforeAnythingElse) {
    EditWorld w;
    const std::string range = "Breite und Höhe müssen zwischen 1 und 16.384 Pixeln liegen";
    // Each pair breaks exactly one bound by one pixel, so a missing check on either side or either
    // dimension shows up.
    for (auto [width, height] : {std::pair{0, 10}, {16385, 10}, {10, 0}, {10, 16385}}) {
        // An id that does not exist: the size check comes first.
        auto a = w.h.call("scale_image_asset", {{"assetId", 999}, {"width", width}, {"height", height}});
        EXPECT_EQ(a.reply, range) << width << "x" << height;
    }
    // 2^32 would become 0 if cut to 32 bits. It is refused as an invalid argument, with a
    // different message from the range error above.
    auto huge = w.h.call("scale_image_asset", {{"assetId", 999}, {"width", 4294967296LL}, {"height", 10}});
    EXPECT_FALSE(huge.ok);
    EXPECT_TRUE(huge.reply.get<std::string>().starts_with("invalid args `width` for command `scale_image_asset`"))
        << huge.text;
}

TEST(Scale, StretchesFormatsOnlyTheThumbnailDecodersRead) {
    EditWorld w;
    testing::write_bytes(w.photos / "plan.psd", testing::raw_psd(40, 20, 255, 0, 0));
    // The largest and the smallest permitted size in one call: both bounds are inclusive, and the
    // copy of a PSD is a JPEG.
    auto a = w.h.call("scale_image_asset", {{"assetId", w.catalogued("plan.psd")}, {"width", 16384}, {"height", 1}});
    ASSERT_TRUE(a.ok) << a.text;
    const fs::path out = w.photos / "plan-scale.jpg";
    vips::VImage scaled = testing::load(out);
    EXPECT_EQ(scaled.width(), 16384);
    EXPECT_EQ(scaled.height(), 1);
    EXPECT_TRUE(testing::is_red(scaled.getpoint(8000, 0)));
    EXPECT_EQ(testing::profile_of(out), "");
}

TEST(EditOutputs, FailedEditsGiveTheirReservedNameBack) {
    EditWorld w;
    // The first bytes are those of a JPEG, so the content looks like a supported format and the
    // failure comes from decoding the rest.
    testing::write_bytes(w.photos / "kaputt.jpg", "\xFF\xD8\xFF\xE0 this is no picture");
    const auto id = w.catalogued("kaputt.jpg");
    EXPECT_FALSE(w.h.call("scale_image_asset", {{"assetId", id}, {"width", 10}, {"height", 10}}).ok);
    EXPECT_FALSE(w.h.call("sharpen_image_asset", {{"assetId", id}, {"strength", "strong"}}).ok);
    EXPECT_FALSE(fs::exists(w.photos / "kaputt-scale.jpg"));
    EXPECT_FALSE(fs::exists(w.photos / "kaputt-sharp-stark.jpg"));
    // The one remaining row is the source itself; neither failed edit may add an asset.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);

    // Catalogued without writing a file, so the asset is known but its original is missing on
    // disk.
    const auto gone = w.catalogued("weg.jpg");
    const std::string missing = "Originaldatei nicht gefunden: " + (w.photos / "weg.jpg").string();
    EXPECT_EQ(w.h.call("scale_image_asset", {{"assetId", gone}, {"width", 10}, {"height", 10}}).reply, missing);
    EXPECT_EQ(w.h.call("sharpen_image_asset", {{"assetId", gone}, {"strength", "light"}}).reply, missing);
}

TEST(Sharpen, JpegCopyStandsUprightWithProfileAndExif) {
    EditWorld w;
    const std::string profile = testing::srgb_profile();
    testing::write_jpeg_with_profile(red_top_left(64, 48), w.photos / "foto.jpg", profile, 6);
    auto a = w.h.call("sharpen_image_asset", {{"assetId", w.catalogued("foto.jpg")}, {"strength", "medium"}});
    ASSERT_TRUE(a.ok) << a.text;
    // The strength appears in the file name as a German word: light is "leicht", medium "mittel"
    // and strong "stark".
    const fs::path out = w.photos / "foto-sharp-mittel.jpg";
    EXPECT_EQ(a.reply.at("path"), out.string());
    EXPECT_EQ(a.reply.at("width"), 48);
    EXPECT_EQ(a.reply.at("height"), 64);
    // Upright, the stored top-left quarter stands top right.
    EXPECT_TRUE(testing::is_red(testing::pixel(out, 38, 10)));
    // Upright the copy is 48x64 with red at x 24 to 47 and y 0 to 31; both probes keep 14 pixels
    // from the colour edge, where sharpening and JPEG change the values.
    EXPECT_FALSE(testing::is_red(testing::pixel(out, 10, 10)));
    EXPECT_EQ(testing::profile_of(out), profile);
    EXPECT_EQ(read_exif_orientation(out), 1);
}

TEST(Sharpen, RefusesOtherFormatsFirstThenUnknownStrengths) {
    EditWorld w;
    testing::noise(16, 16).tiffsave((w.photos / "foto.tif").c_str());
    testing::write_jpeg(testing::noise(16, 16), w.photos / "foto.jpg");
    const auto tif = w.catalogued("foto.tif");
    const auto jpg = w.catalogued("foto.jpg");
    // The second row is wrong in both format and strength and expects the format error, which
    // fixes the order of the checks. "Light" with a capital is unknown because strengths are
    // case-sensitive.
    struct Case {
        std::int64_t id;
        std::string strength;
        std::string error;
    } cases[] = {
        {tif, "medium", "Bildschärfe unterstützt derzeit JPEG, PNG und WebP"},
        {tif, "Light", "Bildschärfe unterstützt derzeit JPEG, PNG und WebP"},
        {jpg, "Light", "Unbekannte Stärke für lokale Bildschärfung"},
        {jpg, "extreme", "Unbekannte Stärke für lokale Bildschärfung"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.h.call("sharpen_image_asset", {{"assetId", c.id}, {"strength", c.strength}}).reply, c.error)
            << c.strength;
    // Only the two sources may be in the folder: a refused call leaves no reserved name behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(w.photos), fs::directory_iterator()), 2);
}

TEST(Sharpen, ThresholdAndRangeOfTheMask) {
    EditWorld w;
    // A step of 3 grey levels: differences from the blur stay at 2 or below.
    vips::VImage soft = testing::solid(32, 32, {128}).join(testing::solid(32, 32, {131}), VIPS_DIRECTION_HORIZONTAL);
    // PNG is lossless, so any difference measured below comes from the mask and not from
    // compression.
    soft.pngsave((w.photos / "soft.png").c_str());
    const auto soft_id = w.catalogued("soft.png");
    auto light = w.h.call("sharpen_image_asset", {{"assetId", soft_id}, {"strength", "light"}});
    auto strong = w.h.call("sharpen_image_asset", {{"assetId", soft_id}, {"strength", "strong"}});
    ASSERT_TRUE(light.ok && strong.ok) << light.text << strong.text;
    EXPECT_EQ(light.reply.at("path"), (w.photos / "soft-sharp-leicht.png").string());
    EXPECT_TRUE(testing::read_bytes(w.photos / "soft-sharp-leicht.png").starts_with("\x89PNG"));
    // Differences of at most 2 are too small for the light strength, which must leave every pixel
    // alone, while the strong one must still act on them.
    EXPECT_EQ(scale_sharpen_max_difference(testing::load(w.photos / "soft-sharp-leicht.png"), soft), 0);
    EXPECT_GT(scale_sharpen_max_difference(testing::load(w.photos / "soft-sharp-stark.png"), soft), 0);

    // Black against white: the overshoot is clamped to the channel's range, never wrapped.
    vips::VImage step = testing::solid(32, 32, {0}).join(testing::solid(32, 32, {255}), VIPS_DIRECTION_HORIZONTAL);
    step.pngsave((w.photos / "step.png").c_str());
    auto hard = w.h.call("sharpen_image_asset", {{"assetId", w.catalogued("step.png")}, {"strength", "medium"}});
    ASSERT_TRUE(hard.ok) << hard.text;
    vips::VImage out = testing::load(w.photos / "step-sharp-mittel.png");
    // Both sides already stand at the limits, so clamping gives back the input exactly. Wrapping
    // would show clearly: -10 stored in a byte becomes 246.
    EXPECT_EQ(scale_sharpen_max_difference(out, step), 0);
}

TEST(Sharpen, ReadsTheContentNotTheName) {
    EditWorld w;
    // pngsave writes PNG data whatever the extension, which gives a file whose name and content
    // disagree.
    testing::noise(24, 16).pngsave((w.photos / "falsch.jpg").c_str());
    auto a = w.h.call("sharpen_image_asset", {{"assetId", w.catalogued("falsch.jpg")}, {"strength", "light"}});
    ASSERT_TRUE(a.ok) << a.text;
    // The source is decoded by its content, but the copy follows the extension: FF D8 is the start
    // of a JPEG, not of a PNG.
    EXPECT_TRUE(testing::read_bytes(w.photos / "falsch-sharp-leicht.jpg").starts_with("\xFF\xD8"));
    EXPECT_EQ(a.reply.at("width"), 24);
}

}  // namespace
}  // namespace lumarko
