// The command preview_data end to end: catalogue rows, the previews folder and the data URL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "catalogue/catalogue.h"
#include "support/pictures.h"
#include "import/import.h"
#include "thumbnails/fit.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using testing::TempDir;

// A data folder of its own, the registered state and a way to add catalogue rows.
struct PreviewWorld {
    // Members are destroyed in reverse order, so home outlives the harness that works inside it.
    TempDir home;
    lumarko::testing::Harness h;
    PreviewWorld() {
        // These have to be set before the state is initialized, so that folders derived from them
        // lie in the temporary home. They apply to the whole process, and each new world
        // overwrites them.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        auto ok = initialize_app_state(h.app());
        // A fatal assertion cannot be used in a constructor, so the failure is only recorded and
        // construction goes on.
        if (!ok) ADD_FAILURE() << ok.error();
    }
    AppState& state() { return *h.app().state(); }
    // The path depends on an id read from the catalogue, so it needs an initialized state. The
    // folder is not created here and may not exist before the first preview.
    std::filesystem::path previews() {
        auto db = open_catalog_connection(state().catalog_path);
        return state().catalog_caches_dir / *catalog_cache_id(*db) / "previews";
    }

    // Writes the row directly, without an import. The file size is a fixed 1, and the extension
    // keeps its dot and its case. The id is looked up by path, so a test should add each path
    // once.
    std::int64_t add(const std::filesystem::path& file, std::string uuid, std::int64_t modified_at = 1700000000) {
        auto db = open_catalog_connection(state().catalog_path);
        EXPECT_TRUE(db);
        auto r = db->execute(
            "INSERT INTO assets (asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
            "VALUES (?1, ?2, ?3, ?4, 1, ?5, 0)",
            sql_params(uuid, file.string(), file.filename().string(), file.extension().string(), modified_at));
        EXPECT_TRUE(r);
        return *db->query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
    }

    lumarko::testing::Answer preview(std::int64_t id) { return h.call("preview_data", {{"id", id}}); }
};

// EVP_DecodeBlock counts padding as zero bytes, so they are cut off afterwards. For "TQ==" it
// reports 3 bytes, two of them padding, and "M" remains. Malformed input gives an empty string.
std::string unbase64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The JPEG behind a data URL, decoded.
vips::VImage picture_of(const lumarko::testing::Answer& a) {
    EXPECT_TRUE(a.ok) << a.text;
    // ASSERT macros do not work in a function that returns a value. A failed answer therefore
    // yields a 1 x 1 picture that the caller's size checks can still read.
    if (!a.ok) return vips::VImage::black(1, 1);
    const std::string prefix = "data:image/jpeg;base64,";
    std::string url = a.reply.get<std::string>();
    EXPECT_TRUE(url.starts_with(prefix));
    std::string bytes = unbase64(url.substr(prefix.size()));
    // libvips reads from the buffer without copying it and decodes on demand. copy_memory forces
    // the decode while bytes still exists.
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

TEST(PreviewData, RendersOnceThenAnswersTheSameFile) {
    PreviewWorld w;
    auto photo = w.home / "photo.jpg";
    // Orientation 6 means a quarter turn for display, so 6000 x 4000 is shown as 4000 x 6000.
    // Limiting the long edge to 2400 gives 1600 x 2400.
    testing::write_jpeg(testing::solid(6000, 4000, {120, 100, 80}), photo, 6);
    auto id = w.add(photo, "0b5c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11", 1712345678);

    auto first = w.preview(id);
    ASSERT_TRUE(first.ok) << first.text;
    vips::VImage pic = picture_of(first);
    EXPECT_EQ(pic.width(), 1600);
    EXPECT_EQ(pic.height(), 2400);
    // The file name joins the row's uuid and its modified_at, so a changed modification time leads
    // to a different file.
    auto file = w.previews() / "0b5c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11-1712345678.jpg";
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat before {};
    ::stat(file.c_str(), &before);

    auto second = w.preview(id);
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.reply, first.reply);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A replacement renamed into place would change the inode, and writing into the same file
    // would change its time. Both staying equal shows that the second call only read the file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Only the final file remains: no hidden temporary names.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(w.previews())) {
        ++entries;
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
    EXPECT_EQ(entries, 1);

    // A deleted preview is made again.
    std::filesystem::remove(file);
    // The catalogue row is unchanged, so the missing file alone must be enough to trigger a new
    // render.
    ASSERT_TRUE(w.preview(id).ok);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(PreviewData, SizesOfLargeSmallAndTransparentPictures) {
    PreviewWorld w;
    auto huge = w.home / "huge.jpg";
    testing::write_jpeg(testing::solid(8000, 6000, {10, 200, 10}), huge, 6);
    auto small = w.home / "small.png";
    testing::solid(100, 50, {1, 2, 3}).pngsave(small.c_str());
    auto alpha = w.home / "alpha.png";
    // Marking the four bands as sRGB makes libvips treat the fourth as alpha, here fully clear
    // over a strong red.
    testing::solid(64, 64, {250, 0, 0, 0}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(alpha.c_str());

    auto h = picture_of(w.preview(w.add(huge, "u-huge")));
    // Turned upright the picture is 6000 x 8000, and 2400 / 8000 = 0.3 makes the width 1800.
    EXPECT_EQ(h.width(), 1800);
    EXPECT_EQ(h.height(), 2400);
    auto s = picture_of(w.preview(w.add(small, "")));
    // Pictures below the limit keep their size.
    EXPECT_EQ(s.width(), 100);
    EXPECT_EQ(s.height(), 50);
    auto a = picture_of(w.preview(w.add(alpha, "u-alpha")));
    // A clear picture shows the grid's tile colour, not the red stored under its alpha.
    auto px = a.getpoint(32, 32);
    // The tolerance of 3 leaves room for JPEG loss.
    for (int band = 0; band < 3; ++band) EXPECT_NEAR(px[band], thumbnails_detail::kThumbnailBackground[band], 3) << band;
}

TEST(PreviewData, UnknownTruncatedAndMissingTools) {
    PreviewWorld w;
    auto unknown = w.preview(424242);
    // An id without a row is not an error: the command succeeds with null and writes no file. The
    // folder itself may or may not exist by then.
    ASSERT_TRUE(unknown.ok) << unknown.text;
    EXPECT_TRUE(unknown.reply.is_null());
    EXPECT_TRUE(!std::filesystem::exists(w.previews()) || std::filesystem::is_empty(w.previews()));

    // The upper-case extension is stored as it stands, so choosing the decoder has to cope with
    // it.
    auto heic = w.home / "IMG_1.HEIC";
    ASSERT_TRUE(testing::write_sideways_heif(heic));
    auto h = picture_of(w.preview(w.add(heic, "u-heic")));
    EXPECT_EQ(h.width(), 20);
    EXPECT_EQ(h.height(), 40);

    auto cut = w.home / "cut.jpg";
    // Noise compresses badly, so half of the file ends well inside the pixel data while the header
    // stays whole. The command must fail instead of answering with a partly decoded picture.
    testing::write_jpeg(testing::noise(800, 600), cut);
    std::string whole = testing::read_bytes(cut);
    testing::write_bytes(cut, whole.substr(0, whole.size() / 2));
    auto t = w.preview(w.add(cut, "u-cut"));
    EXPECT_FALSE(t.ok) << t.text;

    auto psd = w.home / "layered.psd";
    testing::write_bytes(psd, testing::raw_psd(300, 200, 20, 20, 240));
    auto avif = w.home / "still.avif";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v libaom-av1 -still-picture 1 " +
                                          avif.string()));
    auto psd_id = w.add(psd, "u-psd");
    auto avif_id = w.add(avif, "u-avif");
    auto p = picture_of(w.preview(psd_id));
    EXPECT_EQ(p.width(), 300);
    // Band 2 is blue, stored as 240. A bound is used because JPEG is lossy, and swapped channels
    // would give about 20.
    EXPECT_GT(p.getpoint(150, 100)[2], 220);
    EXPECT_EQ(picture_of(w.preview(avif_id)).width(), 320);

    // Without FFmpeg a PSD has no preview, while an AVIF still comes through libheif.
    for (const auto& e : std::filesystem::directory_iterator(w.previews())) std::filesystem::remove(e.path());
    // The object needs a name to last until the end of the test; a temporary would be gone before
    // the calls below.
    testing::ScopedPath no_tools("/nonexistent");
    auto none = w.preview(psd_id);
    ASSERT_FALSE(none.ok);
    EXPECT_TRUE(none.reply.get<std::string>().starts_with("Funktion nicht verfügbar")) << none.text;
    // The failed render must leave nothing behind. This is checked before the AVIF call, which
    // writes a file of its own.
    EXPECT_TRUE(std::filesystem::is_empty(w.previews()));
    EXPECT_EQ(picture_of(w.preview(avif_id)).width(), 320);
}

}  // namespace
}  // namespace lumarko
