// File operations on full disks (small tmpfs mounts; root only, skipped elsewhere): a turn in
// place is whole or not at all and says which, an output is catalogued or gone, an export leaves
// no short document under its final name, a move across file systems goes back whole, and a
// thumbnail a full disk stopped is not remembered as failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app_data.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/pictures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A tmpfs of its own for one test, unmounted when dropped; `filler` takes its room away.
class SmallDisk {
public:
    SmallDisk(fs::path at, std::string_view size) : at_(std::move(at)) {
        fs::create_directories(at_);
        const std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + at_.string() + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return at_; }

    // Fills the disk to the last block, then gives `room` bytes back.
    void fill_leaving(std::uint64_t room) {
        free_all();
        const fs::path filler = at_ / ".fueller";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(1 << 16, 'x');
        off_t written = 0;
        for (std::size_t size = block.size(); size > 0;) {
            ssize_t n = ::write(fd, block.data(), size);
            if (n > 0) written += n;
            else size /= 2;
        }
        ASSERT_EQ(::ftruncate(fd, written > static_cast<off_t>(room) ? written - static_cast<off_t>(room) : 0), 0);
        ::close(fd);
    }
    void free_all() { fs::remove(at_ / ".fueller"); }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A home whose data folder may lie on a small disk of its own.
struct World {
    testing::TempDir home;
    std::optional<SmallDisk> data_disk;
    std::unique_ptr<testing::Harness> h;
    fs::path photos = home / "Fotos";

    explicit World(bool small_data_disk) {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        fs::create_directories(home / "tmp");
        setenv("TMPDIR", (home / "tmp").c_str(), 1);
        if (small_data_disk) data_disk.emplace(home / "data", "24m");
        fs::create_directories(photos);
        h = std::make_unique<testing::Harness>();
        auto ok = initialize_app_state(h->app());
        EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    }
    ~World() {
        h.reset();
        unsetenv("TMPDIR");
    }
    bool usable() const { return !data_disk || data_disk->mounted(); }
    AppState& state() { return *h->app().state(); }
    CatalogConnection db() { return std::move(*open_catalog_connection(state().catalog_path)); }

    void import_photos() {
        auto a = h->call("start_import", {{"path", photos.string()}, {"refresh", false}});
        ASSERT_TRUE(a.ok) << a.text;
        ASSERT_TRUE(h->wait_idle());
    }
    std::int64_t id_of(const fs::path& file) {
        auto id = db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
        return id ? *id : -1;
    }
    std::vector<std::int64_t> row(std::int64_t id) {
        auto r = db().query_row("SELECT COALESCE(width, 0), COALESCE(height, 0), file_size FROM assets WHERE id=?1",
                                sql_params(id), [](const Row& r) -> SqlResult<std::vector<std::int64_t>> {
                                    return std::vector<std::int64_t>{LK_TRY(r.integer(0)), LK_TRY(r.integer(1)),
                                                                     LK_TRY(r.integer(2))};
                                });
        return r ? *r : std::vector<std::int64_t>{};
    }
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Room left on the data disk, from none to plenty: a turn ends turned (file and row) or not at all
// (the original byte for byte, the row as it was), and its answer says so.
TEST(FullDisk, ATurnOnANearlyFullDataDiskIsWholeOrNotAtAll) {
    World w(true);
    if (!w.usable()) GTEST_SKIP() << "needs root for a tmpfs mount";
    const fs::path file = w.photos / "dreh.jpg";
    testing::write_jpeg(testing::solid(640, 480, {200, 30, 30}).insert(testing::solid(320, 240, {0, 0, 255}), 0, 0), file);
    w.import_photos();
    const auto id = w.id_of(file);
    ASSERT_GT(id, 0);
    int turned = 0, untouched = 0;
    for (std::uint64_t room : {0ull, 8ull << 10, 32ull << 10, 64ull << 10, 128ull << 10, 256ull << 10, 1ull << 20, 4ull << 20}) {
        const std::string before = testing::read_bytes(file);
        const auto row_before = w.row(id);
        w.data_disk->fill_leaving(room);
        auto a = w.h->call("rotate_asset", {{"id", id}, {"direction", "right"}});
        w.data_disk->free_all();
        const auto row_after = w.row(id);
        if (a.ok) {
            ++turned;
            vips::VImage now = testing::load(file);
            EXPECT_EQ(now.width(), row_before[1]) << room;
            EXPECT_EQ(now.height(), row_before[0]) << room;
            EXPECT_EQ(row_after, (std::vector<std::int64_t>{now.width(), now.height(),
                                                            static_cast<std::int64_t>(fs::file_size(file))}))
                << room;
        } else {
            ++untouched;
            EXPECT_TRUE(a.reply.get<std::string>().starts_with("Das Bild wurde nicht gedreht, die Originaldatei ist unverändert: "))
                << room << ": " << a.text;
            EXPECT_EQ(testing::read_bytes(file), before) << room;
            EXPECT_EQ(row_after, row_before) << room;
        }
        EXPECT_EQ(names_in(w.photos), std::vector<std::string>{"dreh.jpg"}) << room;
    }
    EXPECT_GT(untouched, 0);
    EXPECT_GT(turned, 0);
}

// A sharpened copy whose catalogue write fails on the full data disk goes again: an output is
// catalogued or gone.
TEST(FullDisk, ASharpenedCopyIsCataloguedOrGone) {
    World w(true);
    if (!w.usable()) GTEST_SKIP() << "needs root for a tmpfs mount";
    const fs::path file = w.photos / "big.jpg";
    testing::write_jpeg(testing::solid(800, 600, {120, 80, 40}), file);
    w.import_photos();
    const auto id = w.id_of(file);
    int failed = 0;
    for (std::uint64_t room : {0ull, 16ull << 10, 64ull << 10, 4ull << 20}) {
        w.data_disk->fill_leaving(room);
        auto a = w.h->call("sharpen_image_asset", {{"assetId", id}, {"strength", "strong"}});
        w.data_disk->free_all();
        auto rows = w.db().query_int("SELECT COUNT(*) FROM assets WHERE filename LIKE 'big-sharp-stark%'");
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(w.photos)) files += e.path().filename().string().starts_with("big-sharp-stark");
        EXPECT_EQ(static_cast<std::int64_t>(files), *rows) << room << ": " << a.text;
        if (!a.ok) ++failed;
    }
    EXPECT_GT(failed, 0);
}

// The export folder on a full disk: no "manifest.json" under its final name, the file error's
// text as the answer; with room again the same export works.
TEST(FullDisk, ACollectionExportOntoAFullDiskLeavesNoManifest) {
    World w(false);
    SmallDisk target(w.home / "Ziel", "1m");
    if (!target.mounted()) GTEST_SKIP() << "needs root for a tmpfs mount";
    testing::write_jpeg(testing::solid(64, 48, {1, 2, 3}), w.photos / "a.jpg");
    w.import_photos();
    auto made = w.h->call("create_collection", {{"name", "Urlaub"}});
    ASSERT_TRUE(made.ok) << made.text;
    const auto node = *w.db().query_int("SELECT id FROM nodes WHERE name='Urlaub'");
    ASSERT_TRUE(w.h->call("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {w.id_of(w.photos / "a.jpg")}}}).ok);

    target.fill_leaving(0);
    w.h->shell().queue_dialog_answer(std::vector<std::string>{target.path().string()});
    auto a = w.h->call("export_collection", {{"nodeId", node}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.reply, platform::os_error_text(ENOSPC));
    for (const auto& name : names_in(target.path())) EXPECT_FALSE(name.ends_with("manifest.json")) << name;

    target.free_all();
    w.h->shell().queue_dialog_answer(std::vector<std::string>{target.path().string()});
    auto again = w.h->call("export_collection", {{"nodeId", node}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_TRUE(fs::is_regular_file(target.path() / "Urlaub.bildsammlung/manifest.json"));
}

// Moving onto a full disk of another file system: the copy fails, every file is back at its
// row's place and no temporary file is left on the target.
TEST(FullDisk, AMoveOntoAFullDiskGoesBackWhole) {
    World w(false);
    SmallDisk target(w.home / "Anderswo", "2m");
    if (!target.mounted()) GTEST_SKIP() << "needs root for a tmpfs mount";
    for (int i = 0; i < 4; ++i) testing::write_jpeg(testing::solid(400, 300, {i * 40.0, 90, 90}), w.photos / ("m" + std::to_string(i) + ".jpg"), {}, 100);
    w.import_photos();
    ASSERT_TRUE(w.h->call("start_import", {{"path", target.path().string()}, {"refresh", false}}).ok);
    ASSERT_TRUE(w.h->wait_idle());
    auto ids = *w.db().query_rows("SELECT id FROM assets ORDER BY id", {}, [](const Row& r) { return r.integer(0); });
    // Room for about one picture: the second copy runs out of space.
    target.fill_leaving(fs::file_size(w.photos / "m0.jpg") + (8 << 10));
    auto a = w.h->call("move_assets_to_folder", {{"assetIds", ids}, {"targetFolder", target.path().string()}});
    EXPECT_FALSE(a.ok) << a.text;
    target.free_all();
    EXPECT_EQ(names_in(target.path()), std::vector<std::string>{});
    for (int i = 0; i < 4; ++i) EXPECT_GT(w.id_of(w.photos / ("m" + std::to_string(i) + ".jpg")), 0);
    EXPECT_EQ(*w.db().query_int("SELECT COUNT(*) FROM file_journal"), 0);
}

// Thumbnails that a full thumbnail disk stopped are no failures of their files: nothing is
// remembered, and once there is room the next pass makes them.
TEST(FullDisk, ThumbnailsAFullDiskStoppedAreMadeOnceThereIsRoom) {
    World w(false);
    for (int i = 0; i < 6; ++i) testing::write_jpeg(testing::solid(320, 240, {i * 30.0, 60, 90}), w.photos / ("t" + std::to_string(i) + ".jpg"));
    auto conn = w.db();
    const fs::path thumbs = w.state().catalog_caches_dir / *catalog_cache_id(conn) / "thumbnails";
    fs::create_directories(thumbs);
    std::optional<SmallDisk> disk(std::in_place, thumbs, "1m");
    if (!disk->mounted()) GTEST_SKIP() << "needs root for a tmpfs mount";
    disk->fill_leaving(0);
    w.import_photos();
    EXPECT_EQ(*w.db().query_int("SELECT COUNT(*) FROM thumbnail_failures"), 0);
    EXPECT_EQ(*w.db().query_int("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL"), 0);

    disk->free_all();
    ASSERT_TRUE(w.h->call("start_thumbnail_backfill").ok);
    ASSERT_TRUE(w.h->wait_idle());
    EXPECT_EQ(*w.db().query_int("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL"), 6);
    std::size_t made = 0;
    for (const auto& e : fs::directory_iterator(thumbs)) made += e.path().extension() == ".jpg" && !e.path().filename().string().starts_with(".");
    EXPECT_EQ(made, 6u);
}

}  // namespace
}  // namespace lumarko
