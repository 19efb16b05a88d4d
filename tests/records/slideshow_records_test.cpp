// Slideshow settings, the package document, the audio summary and the companion-player
// records with the stored form of the token.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/records/slideshow_records.h"
#include "sonolink/sonolink.h"
#include "support/record_check.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

using namespace lumarko::testing;

// The token the program reads from a sync file with this text.
std::expected<std::string, std::string> token_of_sync_text(std::string_view text) {
    lumarko::testing::TempFolder dir("lumarko-sync");
    { std::ofstream(dir / "sonolink-sync.json", std::ios::binary) << text; }
    return read_sonolink_token(dir / "sonolink-sync.json");
}

TEST(SlideshowRecords, SettingsWriteTheirGermanKeysWithTheProjectDefaults) {
    EXPECT_EQ(compact(SlideshowSettings{}),
              R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1.0,"startbild":300,)"
              R"("blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true,"export_2400":true})");
    expect_round_trip(SlideshowSettings{});
}

TEST(SlideshowRecords, SettingsReaderIsStrictAboutNumbersAndPresence) {
    const std::string full = R"("blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1,"startbild":300,)"
                             R"("blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true,"export_2400":true)";
    EXPECT_EQ(must_read<SlideshowSettings>("{\"standzeit\":6000,\"x\":[]," + full + "}"), SlideshowSettings{});
    const ReadCase cases[] = {
        {"{\"standzeit\":6000.5," + full + "}", "invalid type: floating point `6000.5`, expected i64"},
        {"{\"standzeit\":6000.0," + full + "}", "invalid type: floating point `6000.0`, expected i64"},
        {R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1,"startbild":300,"blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true})",
         "missing field `export_2400`"},
        {"[6000,1000,1.08,1.16,1,300,0,false,true,true]", "invalid length 10, expected struct SlideshowSettings with 11 elements"},
        {"[6000,1000,1.08,1.16,1,300,0,false,true,true,true]", "read"},
        {"{\"standzeit\":6000," + full.substr(0, full.find("\"bild_loop\"")) + "\"bild_loop\":0" +
             full.substr(full.find(",\"audio_loop\"")) + "}", "invalid type: integer `0`, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_read<SlideshowSettings>(c.input), c.result) << c.input;

    SlideshowSettings s;
    EXPECT_TRUE(slideshow_settings_valid(s));
    s.standzeit = 100;
    EXPECT_TRUE(slideshow_settings_valid(s));
    s.standzeit = 99;
    EXPECT_FALSE(slideshow_settings_valid(s));
    for (double b : {1.01, -0.1, std::nan("")}) {
        SlideshowSettings t;
        t.bewegung = b;
        EXPECT_FALSE(slideshow_settings_valid(t)) << b;
    }
    SlideshowSettings neg;
    neg.blendzeit = -1;
    EXPECT_FALSE(slideshow_settings_valid(neg));
}

TEST(SlideshowRecords, PackageDocumentIsWrittenInKeyOrderWithSwitchesAsNumbers) {
    SlideshowPackageDocument doc;
    doc.name = "Sommer";
    doc.settings = package_settings(SlideshowSettings{});
    doc.slides = {{"pic/001.jpg", "/b/a.jpg"}};
    EXPECT_EQ(compact(doc), R"({"audio":[],"format":"de.tovi.lumarko.slideshow","name":"Sommer","settings":{"audio":1,)"
                            R"("audioLoop":1,"bewegung":1.0,"bildLoop":0,"blendendauer":1000,"blendzeit":0,"scaleEnde":1.16,)"
                            R"("scaleStart":1.08,"standzeit":6000,"startbild":300},"slides":[{"file":"pic/001.jpg","sourcePath":"/b/a.jpg"}],"version":1})");
    // The writer's order equals the sorted order of a generic object holding the same members.
    auto tree = nlohmann::json::parse(compact(doc));
    EXPECT_EQ(compact(JsonValue(tree)), compact(doc));
}

TEST(SlideshowRecords, ImportTakesPathsNameAndNumericSettingsFromShowJson) {
    SlideshowSettings base;
    base.bild_loop = true;
    auto show = read_slideshow_package(
        R"({"format":"de.tovi.lumarko.slideshow","name":"Sommer","slides":[{"sourcePath":"/b/a.jpg"},{"sourcePath":"  "},{"file":"x"}],)"
        R"("audio":[{"sourcePath":"/m/a.mp3"}],"settings":{"standzeit":2500.5,"bewegung":3,"bildLoop":true,"audio":0,"scaleEnde":1.5,"blendzeit":"5"}})",
        base);
    ASSERT_TRUE(show);
    EXPECT_EQ(show->name, "Sommer");
    EXPECT_EQ(show->source_paths, (std::vector<std::string>{"/b/a.jpg", "/m/a.mp3"}));
    EXPECT_EQ(show->settings.standzeit, 2501);
    EXPECT_EQ(show->settings.bewegung, 1.0);
    EXPECT_TRUE(show->settings.bild_loop);  // a JSON bool is no number: the value stays
    EXPECT_FALSE(show->settings.audio);
    EXPECT_EQ(show->settings.scale_ende, 1.5);
    EXPECT_EQ(show->settings.blendzeit, 0);
    EXPECT_FALSE(read_slideshow_package(R"({"format":"de.tovi.lumarko.slideshow ","slides":[{"sourcePath":"/a"}]})", base));
    auto empty = read_slideshow_package(R"({"format":"de.tovi.lumarko.slideshow","name":"Leer","slides":[],)"
                                        R"("settings":{"standzeit":"6","startbild":7}})", base);
    ASSERT_TRUE(empty);  // accepted: the name and settings count although no member is named
    EXPECT_TRUE(empty->source_paths.empty());
    EXPECT_EQ(empty->name, "Leer");
    EXPECT_EQ(empty->settings.standzeit, 6000);
    EXPECT_EQ(empty->settings.startbild, 7);
    EXPECT_FALSE(read_slideshow_package("{nope", base));
}

TEST(SlideshowRecords, SummaryAndCompanionReplies) {
    EXPECT_EQ(compact(SlideshowAudioSummary{2, 200, 85}), R"({"tracks":2,"duration_seconds":200.0,"playable_seconds":85.0})");
    EXPECT_EQ(compact(SonolinkSyncStatus{true}), R"({"connected":true})");
    EXPECT_EQ(compact(SonolinkSyncStatus{true, "ohne Schlüsselbund"}), R"({"connected":true,"note":"ohne Schlüsselbund"})");
    EXPECT_EQ(compact(PlaylistPullResult{1, 2, 3}), R"({"playlists":1,"matched_tracks":2,"missing_tracks":3})");
    EXPECT_EQ(compact(PublishedPlaylist{"Abend", 12}), R"({"name":"Abend","tracks":12})");
    EXPECT_EQ(value_read<SonolinkSyncConfig>("{}"), "missing field `token`");
    EXPECT_EQ(must_read<SonolinkSyncConfig>(R"(["abc"])").token, "abc");
}

// Without a reachable keyring no protected form is made; a token written in clear still reads.
TEST(SonolinkToken, WithoutKeyringNoProtectedFormIsMadeAndAClearTokenReads) {
    if (std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "a keyring is running";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    // No user bus either (GLib looks for $XDG_RUNTIME_DIR/bus).
    auto run = std::filesystem::temp_directory_path() / ("lk-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(run);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    auto stored = sonolink_sync_file_text("geheim-123");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Der Schlüsselbund ist nicht erreichbar")) << stored.error();
    EXPECT_EQ(stored.error().find("geheim-123"), std::string::npos);
    EXPECT_EQ(token_of_sync_text(R"({"token":"klartext-token"})").value(), "klartext-token");
    EXPECT_EQ(token_of_sync_text(R"({"token":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhc="})").value(), "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhc=");
    EXPECT_EQ(token_of_sync_text("{}").value(), "");
    EXPECT_EQ(token_of_sync_text("kaputt").value(), "");
    // A token in the protected form is never taken as plain text when it cannot be decrypted.
    auto locked = token_of_sync_text(R"({"token":"AXh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"})");
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().starts_with("Der Schlüsselbund ist nicht erreichbar; das Sonolink-Token kann nicht gelesen"))
        << locked.error();
    std::filesystem::remove_all(run);
}

// Run by keyring.sh inside a private D-Bus session with an unlocked keyring.
TEST(SonolinkToken, WithKeyringTheTokenIsStoredEncryptedAndReadsBack) {
    if (!std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "needs the keyring of keyring.sh";
    auto file = sonolink_sync_file_text("geheim-123");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->find("geheim-123"), std::string::npos);
    EXPECT_EQ(token_of_sync_text(*file).value(), "geheim-123");
    auto second = sonolink_sync_file_text("geheim-123");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *file);  // a fresh nonce each time
    EXPECT_EQ(token_of_sync_text(*second).value(), "geheim-123");
    // A stored text that was changed does not decrypt and is never taken as a plain token.
    auto config = from_json_text<SonolinkSyncConfig>(*file).value();
    config.token[10] = config.token[10] == 'A' ? 'B' : 'A';
    auto changed = unprotect_sonolink_token(config.token);
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().starts_with("Das gespeicherte Sonolink-Token lässt sich nicht entschlüsseln"))
        << changed.error();
}

}  // namespace
}  // namespace lumarko
