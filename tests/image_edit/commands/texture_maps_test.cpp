// Normal and specular maps: the pixel rules on tiny pictures, names beside the source, alpha,
// stored pixel order, what stays when a later source fails, and a full disk named as such.
#include <array>

#include "support/edit_fixtures.h"
#include "support/small_disk.h"
#include "image_edit/internal.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

void write_png(const fs::path& path, int w, int h, int bands, std::vector<unsigned char> bytes) {
    ensure_image_library();
    vips::VImage::new_from_memory(bytes.data(), bytes.size(), w, h, bands, VIPS_FORMAT_UCHAR).pngsave(path.c_str());
}

std::vector<int> rgba_at(const fs::path& path, int x, int y) {
    auto p = testing::pixel(path, x, y);
    return {p.begin(), p.end()};
}

TEST(NormalMaps, UniformPictureGivesFlatNormalsUnderFreeNames) {
    EditWorld w;
    testing::solid(16, 16, {128, 128, 128}).pngsave((w.photos / "foto.png").c_str());
    testing::write_bytes(w.photos / "foto-N5.png", "taken");
    const auto id = w.catalogued("foto.png");

    auto a = w.h.call("generate_normal_maps", {{"assetIds", {id}}});
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(a.reply.size(), 3u);
    const std::vector<std::string> names = {"foto-N5-1.png", "foto-N10.png", "foto-N20.png"};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& d = a.reply[i];
        const fs::path out = w.photos / names[i];
        EXPECT_EQ(d.at("path"), out.string());
        EXPECT_EQ(d.at("source_assets"), 1);
        EXPECT_EQ(d.at("width"), 16);
        EXPECT_EQ(d.at("height"), 16);
        EXPECT_EQ(w.count("SELECT id FROM assets WHERE path='" + out.string() + "'"), d.at("asset_id").get<std::int64_t>());
        vips::VImage map = testing::load(out);
        EXPECT_EQ(map.bands(), 4);
        EXPECT_EQ(map.format(), VIPS_FORMAT_UCHAR);
        for (auto [x, y] : {std::pair{0, 0}, {7, 9}, {15, 15}}) EXPECT_EQ(rgba_at(out, x, y), (std::vector<int>{128, 128, 255, 255}));
    }
    EXPECT_EQ(fs::file_size(w.photos / "foto-N5.png"), 5u);

    auto s = w.h.call("generate_specular_maps", {{"assetIds", {id}}});
    ASSERT_TRUE(s.ok) << s.text;
    ASSERT_EQ(s.reply.size(), 1u);
    EXPECT_EQ(s.reply[0].at("path"), (w.photos / "foto-specular.png").string());
    EXPECT_EQ(rgba_at(w.photos / "foto-specular.png", 5, 5), (std::vector<int>{53, 53, 53, 255}));
}

TEST(NormalMaps, SobelGradientsAtEachStrength) {
    EditWorld w;
    // Bright to the right, and (one pixel wide) bright downwards, where gx must be 0.
    write_png(w.photos / "row.png", 3, 1, 1, {0, 128, 255});
    write_png(w.photos / "column.png", 1, 3, 1, {0, 128, 255});
    const auto row = w.catalogued("row.png");
    const auto column = w.catalogued("column.png");
    auto a = w.h.call("generate_normal_maps", {{"assetIds", {row, column}}});
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(a.reply.size(), 6u);
    const std::vector<std::vector<int>> across = {{2, 128, 153, 255}, {1, 128, 140, 255}, {0, 128, 134, 255}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rgba_at(a.reply[i].at("path").get<std::string>(), 1, 0), across[i]) << i;
    EXPECT_EQ(rgba_at(a.reply[3].at("path").get<std::string>(), 0, 1), (std::vector<int>{128, 253, 153, 255}));
    EXPECT_EQ(a.reply[3].at("path"), (w.photos / "column-N5.png").string());
}

TEST(SpecularMaps, BrightnessCurveAndAlpha) {
    EditWorld w;
    // Grey and alpha pairs; the last pixel is fully transparent.
    write_png(w.photos / "greys.png", 6, 1, 2, {86, 255, 100, 255, 128, 255, 180, 255, 204, 255, 255, 0});
    const auto id = w.catalogued("greys.png");
    auto s = w.h.call("generate_specular_maps", {{"assetIds", {id}}});
    ASSERT_TRUE(s.ok) << s.text;
    const fs::path out = w.photos / "greys-specular.png";
    const std::vector<int> expected = {0, 10, 53, 181, 255};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(rgba_at(out, x, 0), (std::vector<int>{expected[x], expected[x], expected[x], 255})) << x;
    EXPECT_EQ(rgba_at(out, 5, 0)[3], 0);

    auto n = w.h.call("generate_normal_maps", {{"assetIds", {id}}});
    ASSERT_TRUE(n.ok) << n.text;
    for (const json& d : n.reply) EXPECT_EQ(rgba_at(d.at("path").get<std::string>(), 5, 0)[3], 0);
}

TEST(NormalMaps, FollowTheStoredPixelOrder) {
    EditWorld w;
    testing::write_jpeg_with_profile(testing::solid(8, 4, {90, 90, 90}), w.photos / "hoch.jpg", "", 6);
    const auto turned = w.catalogued("hoch.jpg");
    auto a = w.h.call("generate_normal_maps", {{"assetIds", {turned}}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply[0].at("width"), 8);
    EXPECT_EQ(a.reply[0].at("height"), 4);
}

TEST(TextureMaps, EmptySelectionAndMissingSource) {
    EditWorld w;
    EXPECT_EQ(w.h.call("generate_normal_maps", {{"assetIds", json::array()}}).reply,
              "Mindestens ein Bild für Normal Maps auswählen");
    EXPECT_EQ(w.h.call("generate_specular_maps", {{"assetIds", json::array()}}).reply,
              "Mindestens ein Bild für Specular Maps auswählen");

    testing::solid(4, 4, {50, 50, 50}).pngsave((w.photos / "da.png").c_str());
    const auto present = w.catalogued("da.png");
    const auto gone = w.catalogued("weg.png");
    auto a = w.h.call("generate_normal_maps", {{"assetIds", {present, gone}}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.reply, "Originaldatei nicht gefunden: " + (w.photos / "weg.png").string());
    // The earlier source's maps stay, on disk and in the catalogue.
    EXPECT_TRUE(fs::exists(w.photos / "da-N20.png"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 5);
    EXPECT_FALSE(w.h.call("generate_specular_maps", {{"assetIds", {999}}}).ok);

    testing::write_bytes(w.photos / "kaputt.png", "no picture");
    const auto broken = w.catalogued("kaputt.png");
    auto b = w.h.call("generate_specular_maps", {{"assetIds", {broken}}});
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(fs::exists(w.photos / "kaputt-specular.png"));
}

// The strengths are encoded side by side; a failure while keeping one must still leave exactly
// the earlier maps, with neither the failed one (it is not catalogued), a later file, a
// temporary file nor a journal entry behind.
TEST(NormalMaps, AFailedStrengthKeepsOnlyTheEarlierMaps) {
    EditWorld w;
    testing::solid(32, 24, {90, 140, 200}).pngsave((w.photos / "foto.png").c_str());
    const auto id = w.catalogued("foto.png");
    const std::vector<std::string> names = {"foto-N5.png", "foto-N10.png", "foto-N20.png"};
    for (std::size_t fail_at = 0; fail_at < 3; ++fail_at) {
        std::vector<fs::path> seen;
        auto done = image_edit_detail::write_texture_maps(
            w.state().catalog_path, id, w.photos / "foto.png", image_edit_detail::TextureMap::normal,
            [&](const fs::path& file) -> std::expected<void, std::string> {
                seen.push_back(file);
                if (seen.size() == fail_at + 1) return std::unexpected(std::string("Katalog voll"));
                return {};
            });
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "Katalog voll");
        ASSERT_EQ(seen.size(), fail_at + 1);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(fs::exists(w.photos / names[i]), i < fail_at) << fail_at << " " << names[i];
            if (i <= fail_at) EXPECT_EQ(seen[i], w.photos / names[i]);
        }
        for (const auto& e : fs::directory_iterator(w.photos))
            EXPECT_FALSE(e.path().filename().string().starts_with(".lumarko-")) << "temporary file left: " << e.path();
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM file_journal"), 0) << fail_at;
        for (const auto& n : names) fs::remove(w.photos / n);
    }
}

// Both kinds of map name a full disk with the system's own words, whether no byte or a little
// room is left, and leave neither a map nor a temporary file behind.
TEST(TextureMaps, AFullDiskIsNamed) {
    EditWorld w;
    testing::SmallDisk disk(w.photos / "voll", "8m");
    if (!disk.mounted()) GTEST_SKIP() << "needs root for a tmpfs mount";
    // Noise: no map of it packs into the room left.
    ensure_image_library();
    vips::VImage noise = vips::VImage::gaussnoise(512, 512, vips::VImage::option()->set("mean", 128.0)->set("sigma", 80.0));
    noise.bandjoin({noise, noise}).cast(VIPS_FORMAT_UCHAR).pngsave((disk.path() / "foto.png").c_str());
    const auto id = w.catalogued("voll/foto.png");
    // The normal maps are encoded side by side, so a cause lost between them shows only now and
    // then: a few rounds.
    for (int round = 0; round < 9; ++round) {
        const std::uint64_t room = std::array<std::uint64_t, 3>{0, 100 << 10, 200 << 10}[round % 3];
        ASSERT_TRUE(disk.fill_leaving(room));
        for (const char* command : {"generate_normal_maps", "generate_specular_maps"}) {
            auto a = w.h.call(command, {{"assetIds", {id}}});
            EXPECT_FALSE(a.ok) << command << " " << room << " round " << round;
            EXPECT_EQ(a.reply, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar") << command << " " << room << " round " << round;
            for (const auto& e : fs::directory_iterator(disk.path())) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "foto.png" || name == ".fueller") << command << " " << room << " left " << name;
            }
        }
    }
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
}

}  // namespace
}  // namespace lumarko
