// Quarter turns in place: the file keeps its metadata, mode and time, the orientation entry is
// reset whatever its width, every rotatable format is written in its own format.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <jpeglib.h>

#include "support/edit_fixtures.h"
#include "image_edit/internal.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EditWorld;

// 64 × 48 (or the given size), red top-left quarter, blue elsewhere.
vips::VImage quarter_picture(int w = 64, int h = 48) {
    // Only one quarter is red, so each of the four possible turns puts it in a different place.
    return testing::solid(w, h, {0, 0, 255}).insert(testing::solid(w / 2, h / 2, {255, 0, 0}), 0, 0);
}

void set_mtime(const fs::path& path, timespec t) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtime_of(const fs::path& path) {
    // Zeroed first, so a failed stat gives time 0 and not a random value.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

bool leftovers_in(const fs::path& folder) {
    // Finds the temporary files of a turn by their prefix; one left after the call means it did
    // not clean up.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".lumarko-rotate-")) return true;
    return false;
}

// Which quarter of the stored picture is red: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
int red_quarter(const fs::path& path) {
    vips::VImage image = testing::load(path);
    const int w = image.width(), h = image.height();
    // The centres lie far from the borders between the colours, where JPEG coding blurs them.
    const std::pair<int, int> centres[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    // -1 means that no quarter is red, 9 that more than one is. Neither equals a valid answer, so
    // a damaged picture cannot pass as a turned one.
    int found = -1;
    for (int q = 0; q < 4; ++q)
        if (testing::is_red(image.getpoint(centres[q].first, centres[q].second))) found = found == -1 ? q : 9;
    return found;
}

TEST(Rotate, TurnsTheUprightPictureInPlaceKeepingMetadataModeAndTime) {
    EditWorld w;
    const fs::path file = w.photos / "turn.jpg";
    const std::string profile = testing::srgb_profile();
    testing::write_jpeg_with_profile(quarter_picture(), file, profile, 6);
    // Mode 0640 and a time with a nanosecond part are unusual on purpose: the defaults of a newly
    // made file, or a time cut to whole seconds, would differ from them.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    set_mtime(file, {1'600'000'000, 123'456'789});
    const auto id = w.catalogued("turn.jpg");
    const auto size_before = fs::file_size(file);

    auto a = w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.reply.is_null());
    bool changed = false;
    // Each line is one event as JSON. The default for a missing event entry keeps other lines from
    // throwing.
    for (const auto& line : w.h.lines()) changed |= json::parse(line).value("event", "") == "catalog-changed";
    EXPECT_TRUE(changed);

    vips::VImage turned = testing::load(file);
    EXPECT_EQ(turned.width(), 64);
    EXPECT_EQ(turned.height(), 48);
    // Orientation 6 shows the stored 64 × 48 picture as 48 × 64 with red at the top right. The
    // right turn makes it 64 × 48 again and takes red to the bottom right, quarter 3.
    EXPECT_EQ(red_quarter(file), 3);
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
    // The row must describe the file as it is after the turn: its new size in bytes, the kept time
    // in whole seconds, and a thumbnail version of 2.
    EXPECT_EQ(*row, (std::vector<std::int64_t>{64, 48, static_cast<std::int64_t>(fs::file_size(file)), 1'600'000'000, 2}));
    // Turned without loss: the coded picture keeps its size.
    EXPECT_LT(std::abs(static_cast<double>(fs::file_size(file)) - static_cast<double>(size_before)), 0.05 * size_before);
    auto thumb = db.query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id));
    // The outer value says whether the query worked, the inner one whether the column holds a
    // path; both are needed before the double dereference.
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_TRUE(fs::is_regular_file(**thumb));
}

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
    auto unknown = w.h.call("rotate_asset", {{"id", id + 7}, {"direction", "left"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.reply, "Bild nicht im Katalog gefunden");
    // The function checks the direction itself and does not rely on the command having done so.
    EXPECT_EQ(rotate_image_file(file, "up").error(), "Drehrichtung muss left oder right sein");
    EXPECT_EQ(testing::read_bytes(file), before);
}

TEST(Rotate, ResetsTheOrientationEntryWhateverItsWidth) {
    EditWorld w;
    // The EXIF types 1, 3 and 4 are byte, short and long, which take one, two and four bytes. Code
    // that reads or resets the entry as a short only would fail for the others.
    for (int type : {1, 3, 4}) {
        const fs::path file = w.photos / ("typed" + std::to_string(type) + ".jpg");
        testing::write_jpeg(quarter_picture(), file);
        testing::set_orientation_typed(file, 6, type);
        // Makes sure the entry is readable as 6 before the turn; otherwise the 1 at the end could
        // come from an entry that never held anything else.
        ASSERT_EQ(read_exif_orientation(file), std::optional<std::uint32_t>(6)) << type;
        ASSERT_TRUE(rotate_image_file(file, "right")) << type;
        // Shown upright: 6 turned the stored picture once, "right" once more.
        EXPECT_EQ(red_quarter(file), 3) << type;
        EXPECT_TRUE(testing::has_exif(file)) << type;
        EXPECT_EQ(read_exif_orientation(file), std::optional<std::uint32_t>(1)) << type;
    }
}

TEST(Rotate, WritesEachFormatInItsOwnFormat) {
    EditWorld w;
    struct Case {
        std::string name;
        std::string magic;  // at offset 0, or "WEBP" at offset 8
        std::string direction;
        // Where the red quarter must end: a right turn takes it from the top left to the top
        // right, 1, and a left turn to the bottom left, 2.
        int quarter;
    } cases[] = {
        {"a.png", "\x89PNG", "right", 1}, {"b.tif", "II*", "right", 1},  {"c.bmp", "BM", "right", 1},
        {"d.gif", "GIF8", "left", 2},     {"e.webp", "WEBP", "left", 2}, {"FOTO.JPG", "\xFF\xD8", "left", 2},
    };
    for (const Case& c : cases) {
        const fs::path file = w.photos / c.name;
        // write_to_file picks the format by the extension. BMP goes through magicksave, as libvips
        // has no BMP writer of its own. The upper-case name checks that the extension is
        // recognised in either case.
        vips::VImage picture = quarter_picture();
        if (c.name == "FOTO.JPG")
            testing::write_jpeg(picture, file);
        else if (c.name.ends_with(".bmp"))
            picture.magicksave(file.c_str(), vips::VImage::option()->set("format", "bmp"));
        else
            picture.write_to_file(file.c_str());
        auto done = rotate_image_file(file, c.direction);
        ASSERT_TRUE(done) << c.name << ": " << done.error();
        const std::string bytes = testing::read_bytes(file);
        // A WebP file begins with RIFF and a four-byte length, so its own mark follows only at
        // offset 8.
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
    // The content is an ordinary JPEG that turns under the name .jpg; here the extension leads to
    // the refusal.
    const fs::path file = w.photos / "foto.jpe";
    testing::write_jpeg(quarter_picture(), file);
    const std::string before = testing::read_bytes(file);
    EXPECT_EQ(rotate_image_file(file, "right").error(), "Dieses Bildformat kann unter Linux nicht gedreht werden");
    // This name is accepted but the content cannot be decoded, so the failure comes later, and it
    // too must leave no temporary file.
    testing::write_bytes(w.photos / "broken.jpg", "\xFF\xD8\xFF\xE0 not a picture");
    EXPECT_FALSE(rotate_image_file(w.photos / "broken.jpg", "right"));
    EXPECT_EQ(testing::read_bytes(file), before);
    EXPECT_FALSE(leftovers_in(w.photos));
}

TEST(Rotate, FourRightTurnsBringBackThePicture) {
    EditWorld w;
    const fs::path file = w.photos / "foto.jpg";
    testing::write_jpeg(quarter_picture(), file);
    // 64 and 48 are both multiples of 16, so there are no partial blocks at the edges in any of
    // the four positions.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rotate_image_file(file, "right"));
    vips::VImage image = testing::load(file);
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);
    EXPECT_EQ(red_quarter(file), 0);
}

// A camera photo's facts as Exiv2 writes them, its stored size in the pixel size entries.
void add_camera_exif(const fs::path& path, int width, int height) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    Exiv2::ExifData exif = img->exifData();
    exif["Exif.Image.Make"] = "Fenrik";
    exif["Exif.Photo.DateTimeOriginal"] = "2021:06:05 14:30:12";
    // The entries hold the stored size, so a test can see whether a turn swapped them, as when
    // blocks move, or left them, as when only the orientation changes.
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    img->setExifData(exif);
    img->writeMetadata();
}

std::string rotate_exif_text(const fs::path& path, const char* key) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    auto it = img->exifData().findKey(Exiv2::ExifKey(key));
    return it == img->exifData().end() ? std::string("(fehlt)") : it->toString();
}

// Gives the largest difference of any band of any pixel, so 0 means identical pictures. libvips
// subtracts 8-bit bands into a signed type, so negative differences do not wrap before abs().
double max_difference(const vips::VImage& a, const vips::VImage& b) { return (a - b).abs().max(); }

// The quantised DCT coefficients of each component, block by block in natural order.
struct Coefficients {
    struct Component {
        int blocks_wide = 0, blocks_high = 0;
        std::vector<JCOEF> values;
        // Blocks lie row after row with 64 values each. With 80 blocks per row, block (2, 1)
        // starts at (80 + 2) * 64 = 5248. The cast makes the multiplication run in size_t.
        JCOEF at(int bx, int by, int k) const { return values[(static_cast<std::size_t>(by) * blocks_wide + bx) * 64 + k]; }
    };
    std::vector<Component> components;
};

// Reads the coefficients as stored, without turning them into pixels, so two files can be compared
// free of decoder rounding. Meant for readable JPEGs only: the standard libjpeg error handler ends
// the process on a fatal error.
Coefficients coefficients_of(const std::string& jpeg) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The handler has to be in place before jpeg_create_decompress, which may already report an
    // error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // libjpeg reads from the caller's bytes without copying them, so the string must live until
    // the decompressor is finished.
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    Coefficients out;
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& info = d.comp_info[c];
        Coefficients::Component comp{static_cast<int>(info.width_in_blocks), static_cast<int>(info.height_in_blocks), {}};
        for (int by = 0; by < comp.blocks_high; ++by) {
            // Asks for one row of blocks at a time, read only. The arrays belong to the
            // decompressor and go away with it, so the values are copied out before the finish
            // call below.
            JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[c],
                                                        static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < comp.blocks_wide; ++bx) comp.values.insert(comp.values.end(), row[0][bx], row[0][bx] + 64);
        }
        out.components.push_back(std::move(comp));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// What a lossless right turn makes of the coefficients (as jpegtran -rotate 90 does): block
// (x, y) of the turned picture is block (y, H−1−x) of the source, transposed, with the odd rows
// of the source block negated. Answers the number of coefficients that differ.
std::size_t differences_from_right_turn(const Coefficients& source, const Coefficients& turned) {
    // SIZE_MAX stands for pictures whose layouts cannot match at all. It can never be mistaken for
    // 0, the only result the tests accept.
    if (source.components.size() != turned.components.size()) return SIZE_MAX;
    std::size_t differ = 0;
    for (std::size_t c = 0; c < source.components.size(); ++c) {
        const auto& s = source.components[c];
        const auto& t = turned.components[c];
        // A right turn swaps width and height, in blocks as in pixels.
        if (t.blocks_wide != s.blocks_high || t.blocks_high != s.blocks_wide) return SIZE_MAX;
        for (int y = 0; y < t.blocks_high; ++y)
            for (int x = 0; x < t.blocks_wide; ++x)
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j) {
                        // i is the row and j the column within the source block; the turned block
                        // holds the same value at row j, column i. For a component 60 blocks high,
                        // block (0, 0) of the turned picture comes from (0, 59), the bottom left
                        // of the source.
                        const JCOEF v = s.at(y, s.blocks_high - 1 - x, i * 8 + j);
                        differ += t.at(x, y, j * 8 + i) != (i % 2 == 1 ? -v : v);
                    }
    }
    return differ;
}

TEST(Rotate, TurnsAJpegWithoutLossKeepingItsFacts) {
    EditWorld w;
    const fs::path file = w.photos / "kamera.jpg";
    const std::string profile = testing::srgb_profile();
    testing::write_jpeg_with_profile(testing::noise(640, 480), file, profile, 1);
    add_camera_exif(file, 640, 480);
    // libvips loads lazily, and the turn replaces this very file. copy_memory fetches the pixels
    // first, so the later comparison has the old picture.
    const vips::VImage source = testing::load(file).copy_memory();
    const Coefficients source_coefficients = coefficients_of(testing::read_bytes(file));
    const auto size_before = fs::file_size(file);

    auto a = w.h.call("rotate_asset", {{"id", w.catalogued("kamera.jpg")}, {"direction", "right"}});
    ASSERT_TRUE(a.ok) << a.text;
    const vips::VImage turned = testing::load(file);
    ASSERT_EQ(turned.width(), 480);
    ASSERT_EQ(turned.height(), 640);
    // The coded blocks are moved, not coded anew. Decoding rounds a transposed block (and its
    // colour upsampling) its own way, so the pixels match a turn of the decoded source only on average.
    EXPECT_EQ(differences_from_right_turn(source_coefficients, coefficients_of(testing::read_bytes(file))), 0u);
    EXPECT_LT((turned - source.rot90()).abs().avg(), 0.25);
    // Huffman tables made for the turned blocks: never larger than the source's standard ones.
    EXPECT_LE(static_cast<double>(fs::file_size(file)), 1.01 * size_before);
    EXPECT_EQ(read_exif_orientation(file), 1);
    EXPECT_EQ(rotate_exif_text(file, "Exif.Image.Make"), "Fenrik");
    EXPECT_EQ(rotate_exif_text(file, "Exif.Photo.DateTimeOriginal"), "2021:06:05 14:30:12");
    // The blocks were moved, so the stored size changed and the EXIF entries must be swapped along
    // with it.
    EXPECT_EQ(rotate_exif_text(file, "Exif.Photo.PixelXDimension"), "480");
    EXPECT_EQ(rotate_exif_text(file, "Exif.Photo.PixelYDimension"), "640");
    EXPECT_EQ(testing::profile_of(file), profile);

    // Together with the turn above this makes four. The coefficients are back in their old places,
    // so here the decoded pixels must match exactly and not just on average.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rotate_image_file(file, "right"));
    EXPECT_EQ(max_difference(testing::load(file), source), 0);
    EXPECT_EQ(rotate_exif_text(file, "Exif.Photo.PixelXDimension"), "640");
}

TEST(Rotate, TakesTheSourceOrientationIntoTheLosslessTurn) {
    EditWorld w;
    const fs::path file = w.photos / "hoch.jpg";
    // Stored 640 × 480 with orientation 8: shown 480 × 640; a right turn shows it as stored.
    testing::write_jpeg(testing::noise(640, 480), file, 8);
    const vips::VImage source = testing::load(file).copy_memory();
    ASSERT_TRUE(rotate_image_file(file, "right"));
    // Orientation 8 stands for three quarter turns to the right and the command adds the fourth.
    // Nothing is left to turn, so the pixels stay as stored and only the entry goes to 1.
    EXPECT_EQ(max_difference(testing::load(file), source), 0);
    EXPECT_EQ(read_exif_orientation(file), 1);
}

// The coded picture: everything from the first start of scan on.
std::string scan_data(const std::string& jpeg) {
    // Starts behind the two bytes of the start marker and moves to the end of each header segment.
    // Searching from there keeps a scan marker inside a segment, such as that of an embedded EXIF
    // thumbnail, from being taken for the picture's own.
    std::size_t header_end = 2;
    image_edit_detail::walk_jpeg_header(jpeg, [&](const image_edit_detail::JpegSegment& s) { header_end = s.end; });
    const std::size_t sos = jpeg.find("\xFF\xDA", header_end);
    return sos == std::string::npos ? std::string() : jpeg.substr(sos);
}

std::pair<std::int64_t, std::int64_t> row_size(EditWorld& w, std::int64_t id) {
    auto db = w.db();
    auto row = db.query_row("SELECT width, height FROM assets WHERE id=?1", sql_params(id),
                            [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
                                return std::pair{*r.integer(0), *r.integer(1)};
                            });
    // Sizes of -1 cannot occur in a picture, so a missing row fails the comparison in the test.
    return row ? *row : std::pair<std::int64_t, std::int64_t>{-1, -1};
}

// 1050 is no whole number of 16-row blocks, so a right turn cannot move the blocks: the turn is
// said by the orientation alone, and the coded picture stays byte for byte.
TEST(Rotate, TurnsAJpegOfPartialBlocksByItsOrientationAlone) {
    EditWorld w;
    const fs::path file = w.photos / "Düne progressiv.jpg";
    // Written as a progressive JPEG, which has several scans; scan_data takes in all of them
    // because it runs to the end of the file.
    quarter_picture(1680, 1050).jpegsave(file.c_str(), vips::VImage::option()->set("Q", 90)->set("interlace", true));
    add_camera_exif(file, 1680, 1050);
    const std::string source = testing::read_bytes(file);
    const auto id = w.catalogued("Düne progressiv.jpg");

    auto a = w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}});
    ASSERT_TRUE(a.ok) << a.text;
    const std::string turned = testing::read_bytes(file);
    ASSERT_FALSE(scan_data(source).empty());
    EXPECT_EQ(scan_data(turned), scan_data(source));
    // An equal length means that the orientation was replaced within the EXIF block and nothing
    // was added.
    EXPECT_EQ(turned.size(), source.size());
    EXPECT_EQ(read_exif_orientation(file), 6);
    EXPECT_EQ(rotate_exif_text(file, "Exif.Image.Make"), "Fenrik");
    // The stored picture did not change, so its pixel size entry stays at 1680, while the row
    // below gives the size as shown, 1050 × 1680.
    EXPECT_EQ(rotate_exif_text(file, "Exif.Photo.PixelXDimension"), "1680");
    EXPECT_EQ(row_size(w, id), (std::pair<std::int64_t, std::int64_t>{1050, 1680}));
    auto thumb = w.db().query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id));
    ASSERT_TRUE(thumb && *thumb);
    const vips::VImage small = testing::load(**thumb);
    // The thumbnail must follow the new orientation; one made from the stored rows alone would be
    // wider than high.
    EXPECT_LT(small.width(), small.height());

    // Each turn moves the entry on: 6 becomes 3, then 8, then 1. The file thus ends where it
    // began, without its scans having been written anew.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}}).ok);
    EXPECT_EQ(read_exif_orientation(file), 1);
    EXPECT_EQ(scan_data(testing::read_bytes(file)), scan_data(source));
    EXPECT_EQ(row_size(w, id), (std::pair<std::int64_t, std::int64_t>{1680, 1050}));
}

// The new orientation adds the quarter turn to the one the file had, mirrored or not, and a file
// without any EXIF gets a block that says it.
TEST(Rotate, TurnsEveryOrientationByAQuarterWhereTheBlocksDoNotTurn) {
    EditWorld w;
    // 1 to 8 are the orientations EXIF knows; 0 is used here for a file without any EXIF. 100 × 75
    // is a multiple of 16 in neither direction.
    for (int orientation = 0; orientation <= 8; ++orientation)
        for (const char* direction : {"right", "left"}) {
            const std::string label = std::to_string(orientation) + " " + direction;
            const fs::path file = w.photos / ("krumm" + std::to_string(orientation) + direction + ".jpg");
            if (orientation > 0)
                testing::write_jpeg(quarter_picture(100, 75), file, orientation);
            else
                quarter_picture(100, 75).jpegsave(file.c_str(), vips::VImage::option()->set("strip", true));
            // Confirms the starting state, so that the case for 0 really tests a file without an
            // entry to change.
            ASSERT_EQ(testing::has_exif(file), orientation > 0) << label;
            // Taken into memory before the turn, since the file behind the lazily loaded picture
            // is about to be rewritten.
            const vips::VImage upright = image_edit_detail::decode_upright(file)->copy_memory();
            const std::string source = testing::read_bytes(file);
            auto done = rotate_image_file(file, direction);
            ASSERT_TRUE(done) << label << ": " << done.error();
            // Either the blocks were moved (a transposition turns whole) and the picture is upright
            // as stored, or the coded picture is untouched.
            const bool untouched = scan_data(testing::read_bytes(file)) == scan_data(source);
            // Orientation 4 turned right and 2 turned left both amount to a plain transposition.
            // That keeps the partial blocks at the right and bottom edges, so the blocks can move
            // even at this size.
            EXPECT_TRUE(untouched || read_exif_orientation(file) == 1) << label;
            const vips::VImage expected = std::string(direction) == "right" ? upright.rot90() : upright.rot270();
            const vips::VImage shown = *image_edit_detail::decode_upright(file);
            ASSERT_EQ(shown.width(), expected.width()) << label;
            // Untouched scans decode to the same pixels, so the shown picture must match exactly.
            // Moved blocks are rounded differently by the decoder, so they get a small average
            // tolerance.
            if (untouched)
                EXPECT_EQ(max_difference(shown, expected), 0) << label;
            else
                EXPECT_LT((shown - expected).abs().avg(), 0.5) << label;
        }
}

// Tables made for the picture (as ImageMagick and many tools write them) stay made for it.
TEST(Rotate, ALosslessTurnKeepsOptimisedHuffmanTables) {
    EditWorld w;
    const fs::path file = w.photos / "optimiert.jpg";
    testing::noise(640, 480).gaussblur(1.5).jpegsave(file.c_str(),
                                                     vips::VImage::option()->set("Q", 90)->set("optimize_coding", true));
    const auto size_before = static_cast<double>(fs::file_size(file));
    const Coefficients source_coefficients = coefficients_of(testing::read_bytes(file));
    ASSERT_TRUE(rotate_image_file(file, "right"));
    EXPECT_EQ(differences_from_right_turn(source_coefficients, coefficients_of(testing::read_bytes(file))), 0u);
    // The coefficients are the same ones in another order, so the size should hardly change.
    // Falling back to the standard Huffman tables would lose what optimize_coding gained and make
    // the file larger.
    EXPECT_LT(std::abs(static_cast<double>(fs::file_size(file)) - size_before), 0.01 * size_before);
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

// Two turns of one file sent together run one after the other, each on what the one before
// left: file and row end turned twice (a 640 × 480 picture stays 640 × 480, upside down).
TEST(Rotate, TwoTurnsSentTogetherBothReachFileAndRow) {
    EditWorld w;
    const fs::path file = w.photos / "doppelt.jpg";
    testing::write_jpeg(quarter_picture(640, 480), file);
    const auto id = w.catalogued("doppelt.jpg");
    for (int pair = 0; pair < 3; ++pair) {
        // Declared outside the inner block so that they outlive the threads; each thread writes
        // only its own answer.
        testing::Answer first, second;
        {
            // jthread joins when it is destroyed, so the closing brace waits for both turns before
            // an answer is read. Were both to start from the same picture, one turn would be lost
            // and the file would end at 480 × 640.
            std::jthread a([&] { first = w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}}); });
            std::jthread b([&] { second = w.h.call("rotate_asset", {{"id", id}, {"direction", "right"}}); });
        }
        ASSERT_TRUE(first.ok) << first.text;
        ASSERT_TRUE(second.ok) << second.text;
        vips::VImage turned = testing::load(file);
        EXPECT_EQ(turned.width(), 640);
        EXPECT_EQ(turned.height(), 480);
        // Each pair adds half a turn: red is at the bottom right after the first, back at the top
        // left after the second, and at the bottom right again after the third.
        EXPECT_EQ(red_quarter(file), pair % 2 == 0 ? 3 : 0) << "after pair " << pair;
        auto db = w.db();
        auto row = db.query_row("SELECT width, height, file_size FROM assets WHERE id=?1", sql_params(id),
                                [](const Row& r) -> SqlResult<std::vector<std::int64_t>> {
                                    return std::vector<std::int64_t>{*r.integer(0), *r.integer(1), *r.integer(2)};
                                });
        ASSERT_TRUE(row);
        // The size in bytes is compared with the file on disk, so a row written from the earlier
        // of the two turns would be noticed.
        EXPECT_EQ(*row, (std::vector<std::int64_t>{640, 480, static_cast<std::int64_t>(fs::file_size(file))}));
    }
    EXPECT_FALSE(leftovers_in(w.photos));
}

// A video given to a picture edit is named as no picture; the decoder's own complaint stays in
// the log, and nothing is written beside the video.
TEST(PictureEdits, AVideoIsAnsweredAsNoPicture) {
    EditWorld w;
    // Makes a one-second test video. Asserted, because without a real video the refusals below
    // would have another cause.
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i testsrc=size=32x24:rate=5 -t 1 '" + (w.photos / "clip.mp4").string() + "'"));
    const auto id = w.catalogued("clip.mp4");
    // The arguments fit a 32 × 24 picture, so what is left to refuse is the kind of file. The crop
    // leaves out fixedOutput and must get the same answer.
    const std::vector<std::pair<std::string, json>> edits = {
        {"rotate_asset", {{"id", id}, {"direction", "right"}}},
        {"scale_image_asset", {{"assetId", id}, {"width", 16}, {"height", 12}}},
        {"crop_asset", {{"assetId", id}, {"cropX", 0}, {"cropY", 0}, {"cropWidth", 16}, {"cropHeight", 12},
                        {"outputWidth", 16}, {"outputHeight", 12}, {"cropZoom", 1}, {"cropOffsetX", 0},
                        {"cropOffsetY", 0}, {"cropRotation", 0}}},
    };
    for (const auto& [command, args] : edits) {
        auto a = w.h.call(command, args);
        EXPECT_FALSE(a.ok) << command;
        EXPECT_EQ(a.reply, "„clip.mp4“ ist kein Bild") << command << ": " << a.text;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w.photos)) names.push_back(e.path().filename().string());
    // A single name is expected, so no sorting is needed; a copy or temporary file beside the
    // video makes the list longer.
    EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace lumarko
