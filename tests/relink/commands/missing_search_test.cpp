// The search for missing files: folder walk and single check, unreadable folders and detached
// volumes, progress events and cancelling.
#include <sys/mount.h>

#include <fmt/format.h>

#include "relink_fixture.h"

using namespace lumarko;
using relinkfx::Relink;
using relinkfx::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

json progress(std::uint64_t processed, std::uint64_t total, std::uint64_t missing, std::uint64_t unavailable) {
    return {{"processed", processed}, {"total", total}, {"missing", missing}, {"unavailable", unavailable}};
}

}  // namespace

TEST_F(Relink, MissingSearchAnswersGoneFilesAndReportsFromZeroToTotal) {
    auto a = add_asset(R + "/Fotos/a.jpg");
    auto d = add_asset(R + "/Fotos/d.jpg");
    auto b = add_asset(R + "/fotos/b.jpg");
    fs::create_directories(S + "/Neu");
    fs::rename(R + "/Fotos/a.jpg", S + "/Neu/a.jpg");
    fs::rename(R + "/Fotos/d.jpg", S + "/x.jpg");
    fs::rename(R + "/fotos/b.jpg", S + "/b.jpg");

    auto answer = call("find_missing_assets", {{"assetIds", {a, b, d, 999}}, {"reportProgress", true}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.reply, json({a, b, d}));
    auto sent = events("missing-search-progress");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(), progress(0, 3, 0, 0));
    EXPECT_EQ(sent.back(), progress(3, 3, 3, 0));
}

// An older build stored "x\..\..\b.jpg" as "x/../../b.jpg": the row names a file elsewhere,
// which must not pass for it, whether the search walks or checks one row.
TEST_F(Relink, RowsWhosePathIsNoKeyAreMissingEvenWhereTheSystemFindsAFile) {
    write_file(R + "/b.jpg", 3);
    fs::create_directories(R + "/Fotos/x");
    auto spelled = add_asset(R + "/Fotos/x/../../b.jpg", 3, false);
    auto kept = add_asset(R + "/Fotos/x\\..\\..\\b.jpg");
    auto answer = call("find_missing_assets", {{"assetIds", {spelled, kept}}, {"reportProgress", true}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.reply, json({spelled}));
    EXPECT_EQ(events("missing-search-progress").back(), progress(2, 2, 1, 0));
    auto single = call("find_missing_assets", {{"assetIds", {spelled}}, {"reportProgress", false}});
    EXPECT_EQ(single.reply, json({spelled}));
}

TEST_F(Relink, MissingSearchOfNothingAnswersEmptyWithOneEventOnlyWhenReported) {
    auto quiet = call("find_missing_assets", {{"assetIds", json::array()}, {"reportProgress", false}});
    ASSERT_TRUE(quiet.ok) << quiet.text;
    EXPECT_EQ(quiet.reply, json::array());
    EXPECT_TRUE(events("missing-search-progress").empty());

    auto reported = call("find_missing_assets", {{"assetIds", json::array()}, {"reportProgress", true}});
    ASSERT_TRUE(reported.ok) << reported.text;
    EXPECT_EQ(reported.reply, json::array());
    EXPECT_EQ(events("missing-search-progress"), std::vector<json>{progress(0, 0, 0, 0)});
}

// Every case lives in its own folder; the walk (with progress) and the single check (one id,
// without progress) must agree wherever the single check gives an answer.
TEST_F(Relink, MissingSearchTellsGoneFilesFromPresentAndUnreadableOnes) {
    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> change;  // after a.jpg was catalogued there
        bool missing;
        std::string single_error;  // the single check fails instead
    };
    const std::string elsewhere = (dir.path() / "elsewhere").string();
    write_file(elsewhere + "/file.jpg", 3);
    fs::create_directories(elsewhere + "/folder");
    const std::vector<Case> cases = {
        {"present", [](const std::string&) {}, false, ""},
        {"deleted", [](const std::string& f) { fs::remove(f + "/a.jpg"); }, true, ""},
        {"folder deleted", [](const std::string& f) { fs::remove_all(f); }, true, ""},
        {"folder is now a file", [](const std::string& f) {
             fs::remove_all(f);
             write_file(f, 1);
         }, true, ""},
        {"other letter case only", [](const std::string& f) { fs::rename(f + "/a.jpg", f + "/A.jpg"); }, true, ""},
        {"now a folder", [](const std::string& f) {
             fs::remove(f + "/a.jpg");
             fs::create_directory(f + "/a.jpg");
         },
         true, ""},
        {"link to a file",
         [&](const std::string& f) {
             fs::remove(f + "/a.jpg");
             fs::create_symlink(elsewhere + "/file.jpg", f + "/a.jpg");
         },
         false, ""},
        {"link to a folder",
         [&](const std::string& f) {
             fs::remove(f + "/a.jpg");
             fs::create_symlink(elsewhere + "/folder", f + "/a.jpg");
         },
         true, ""},
        {"dangling link",
         [&](const std::string& f) {
             fs::remove(f + "/a.jpg");
             fs::create_symlink(elsewhere + "/gone.jpg", f + "/a.jpg");
         },
         true, ""},
        {"folder became a link loop", [](const std::string& f) {
             fs::remove_all(f);
             fs::create_symlink(f, f);
         }, false,
         "Zu viele Ebenen aus symbolischen Links (Fehlercode 40)"},
    };
    json all = json::array(), expected = json::array();
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string folder = R + "/case" + std::to_string(i);
        ids.push_back(add_asset(folder + "/a.jpg"));
        cases[i].change(folder);
        all.push_back(ids.back());
        if (cases[i].missing) expected.push_back(ids.back());
    }

    auto walked = call("find_missing_assets", {{"assetIds", all}, {"reportProgress", true}});
    ASSERT_TRUE(walked.ok) << walked.text;
    EXPECT_EQ(walked.reply, expected);
    EXPECT_EQ(events("missing-search-progress").back(), progress(cases.size(), cases.size(), expected.size(), 1));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto single = call("find_missing_assets", {{"assetIds", {ids[i]}}, {"reportProgress", false}});
        if (!cases[i].single_error.empty()) {
            EXPECT_FALSE(single.ok);
            EXPECT_EQ(single.reply, cases[i].single_error);
        } else {
            ASSERT_TRUE(single.ok) << single.text;
            EXPECT_EQ(single.reply, cases[i].missing ? json({ids[i]}) : json::array());
        }
        auto walked_one = call("find_missing_assets", {{"assetIds", {ids[i]}}, {"reportProgress", true}});
        ASSERT_TRUE(walked_one.ok) << walked_one.text;
        EXPECT_EQ(walked_one.reply, cases[i].missing ? json({ids[i]}) : json::array());
    }
}

// A drive shows as "<parent>/<volume>"; while the volume folder is missing, empty and no mount
// point, its files are unavailable rather than missing.
TEST_F(Relink, FilesOnADetachedVolumeAreUnavailableNotMissing) {
    const std::string P = (dir.path() / "volumes").string();
    fs::create_directories(P + "/Empty");
    fs::create_directories(P + "/Mounted");
    write_file(P + "/Here/other.jpg", 1);
    auto gone = add_asset(P + "/Gone/Fotos/x.jpg", 3, false);
    auto empty = add_asset(P + "/Empty/x.jpg", 3, false);
    auto here = add_asset(P + "/Here/Fotos/x.jpg", 3, false);
    auto top = add_asset(P + "/y.jpg", 3, false);
    const bool mounted = ::mount("none", (P + "/Mounted").c_str(), "tmpfs", 0, nullptr) == 0;
    auto in_mount = add_asset(P + "/Mounted/x.jpg", 3, false);

    std::vector<MissingSearchProgress> sent;
    std::atomic<bool> cancel{false};
    MissingSearch search{cancel, {P + "/"}, [&](const MissingSearchProgress& p) { sent.push_back(p); }};
    auto walked = find_missing_assets(db, {gone, empty, here, top, in_mount}, search);
    if (mounted) ::umount((P + "/Mounted").c_str());
    ASSERT_TRUE(walked) << walked.error();
    if (mounted) EXPECT_EQ(*walked, (std::vector<std::int64_t>{here, top, in_mount}));
    else EXPECT_EQ(*walked, (std::vector<std::int64_t>{here, top}));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().unavailable, mounted ? 2u : 3u);

    MissingSearch single{cancel, {P}, {}};
    EXPECT_EQ(find_missing_assets(db, {empty}, single), std::vector<std::int64_t>{});
    EXPECT_EQ(find_missing_assets(db, {here}, single), std::vector<std::int64_t>{here});
    if (!mounted) GTEST_SKIP() << "no tmpfs mount here: the mount-point case was not checked";
}

TEST_F(Relink, CancellingAReportedMissingSearchStopsItAndLaterSearchesRunAgain) {
    for (int folder = 0; folder < 200; ++folder) {
        fs::create_directories(fmt::format("{}/F{}", R, folder));
        for (int file = 0; file < 100; ++file)
            if (folder % 2 || file != 7) std::ofstream(fmt::format("{}/F{}/f{}.jpg", R, folder, file)) << "x";
    }
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<19999) "
         "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
         "SELECT ?1||'/F'||(i/100)||'/f'||(i%100)||'.jpg', 'f'||(i%100)||'.jpg', 'jpg', 1, 0, 0 FROM n",
         sql_params(R));
    json ids = json::array();
    for (const auto& id : texts("SELECT CAST(id AS TEXT) FROM assets ORDER BY id")) ids.push_back(std::stoll(id));

    auto stopped =
        call_cancelled("find_missing_assets", {{"assetIds", ids}, {"reportProgress", true}}, "cancel_missing_search");
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.reply, "Suche abgebrochen");

    // The flag is still set from the cancel above; a new reported search clears it.
    auto whole = call("find_missing_assets", {{"assetIds", ids}, {"reportProgress", true}});
    ASSERT_TRUE(whole.ok) << whole.text;
    EXPECT_EQ(whole.reply.size(), 100u);
    EXPECT_EQ(events("missing-search-progress").back(), progress(20000, 20000, 100, 0));
}
