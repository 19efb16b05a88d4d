// The sync client against a fake service: the pairing state read from the file, the reading of
// replies, pairing that writes nothing on failure, and unpairing.
#include <cstdlib>

#include "sonolink_fixture.h"

namespace sonofx {
namespace {

// Checks the sync client from the token file to the request and back. Status reads the file alone,
// requests carry its token in a header, and a reply succeeds or fails by its "ok" member. Pairing
// may replace the file only after a usable token has arrived, and unpairing may remove it only
// after the service has agreed. Two tests need a running keyring to be absent and one needs it
// present, decided by LUMARKO_KEYRING, so a single run skips some of them.
TEST_F(Sonolink, StatusComesFromTheSyncFileAlone) {
    EXPECT_FALSE(lumarko::sonolink_sync_status(places).connected);  // no file
    // An empty token, a numeric one and text that is not JSON all count as unpaired. Further
    // members beside the token do not matter, and the last row expects an array holding a string
    // to count as connected.
    struct Case {
        const char* text;
        bool connected;
    } cases[] = {{R"({"token":""})", false}, {"kaputt", false}, {R"({"token":7})", false},
                 {R"({"token":"abc","weiteres":1})", true}, {R"(["abc"])", true}};
    for (const auto& c : cases) {
        std::ofstream(places.sync_file) << c.text;
        EXPECT_EQ(lumarko::sonolink_sync_status(places).connected, c.connected) << c.text;
    }
    // Status never asks the service, so it also works offline.
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(Sonolink, RepliesAreJudgedByTheirOkMemberNotTheStatus) {
    // Status 500 with "ok" true is a success, while the string "true" is not. A string in "error"
    // is passed on as it is, even when empty; a missing or numeric one gives the general text.
    struct Case {
        FakeReply reply;
        std::string expected;  // "" with ok: success
        bool ok;
    } cases[] = {
        {json_reply({{"ok", true}, {"extra", 1}}), "", true},
        {json_reply({{"ok", true}}, 500), "", true},
        {json_reply({{"ok", false}}), "Sonolink-Synchronisation fehlgeschlagen", false},
        {json_reply({{"ok", "true"}}), "Sonolink-Synchronisation fehlgeschlagen", false},
        {json_reply({{"error", "Token abgelaufen"}}, 403), "Token abgelaufen", false},
        {json_reply({{"ok", false}, {"error", ""}}), "", false},
        {json_reply({{"ok", false}, {"error", 5}}), "Sonolink-Synchronisation fehlgeschlagen", false},
        {json_reply(json::array({1})), "Sonolink-Synchronisation fehlgeschlagen", false},
    };
    for (const auto& c : cases) {
        reply("pull", c.reply);
        auto r = lumarko::send_sonolink_request(service.base_url(), "tok/en+1", json{{"action", "pull"}});
        EXPECT_EQ(r.has_value(), c.ok) << c.reply.body;
        // The error is read only when the result really failed; reading it from a success would be
        // undefined.
        if (!c.ok && !r) EXPECT_EQ(r.error(), c.expected) << c.reply.body;
    }
    // A body that is not JSON gets its own message, apart from the general text for JSON replies
    // without "ok".
    FakeReply html;
    html.status = 502;
    html.content_type = "text/html";
    html.body = "<html>Bad Gateway</html>";
    reply("pull", html);
    auto r = lumarko::send_sonolink_request(service.base_url(), "tok/en+1", json{{"action", "pull"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Ungültige Sonolink-Antwort: ")) << r.error();

    auto sent = service.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/music/sync.php");
    // The slash and the plus sign show that the token goes into the header unencoded.
    EXPECT_EQ(sent.header("X-Sync-Token"), "tok/en+1");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"({"action":"pull"})");
}

TEST_F(Sonolink, UnreachableOrUnsetServiceSaysSo) {
    // Unpairing without a token ends early with nothing sent, so the check of the unset address
    // below needs a stored one.
    paired();
    auto closed = "http://127.0.0.1:" + std::to_string(lumarko::fakes::closed_port());
    auto down = lumarko::send_sonolink_request(closed, "geraet-token-1", json{{"action", "pull"}});
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("Sonolink nicht erreichbar: ")) << down.error();

    // Plain http goes to this machine only: the token would travel in the clear.
    auto remote = lumarko::send_sonolink_request("http://example.org", "geraet-token-1", json{{"action", "pull"}});
    ASSERT_FALSE(remote);
    EXPECT_TRUE(remote.error().starts_with("Sonolink nicht erreichbar: Unverschlüsselte")) << remote.error();

    // Rewrites the settings without "sonolink_url", and SetUp has cleared the environment
    // variable, so no address is left.
    settings({{"player_folder", player.string()}});
    EXPECT_EQ(lumarko::sonolink_pair(places, "1").error(), "Sonolink nicht erreichbar: keine Dienstadresse eingerichtet");
    EXPECT_EQ(lumarko::sonolink_unpair(places).error(), "Sonolink nicht erreichbar: keine Dienstadresse eingerichtet");
    ::setenv("LUMARKO_SONOLINK_URL", (service.base_url() + "/").c_str(), 1);
    // The address now comes from the environment alone. The variable stays set in the process
    // until the next SetUp removes it.
    reply("revoke_current", json_reply({{"ok", true}}));
    EXPECT_TRUE(lumarko::sonolink_unpair(places));
    // The address ended in a slash, and the path must still start with a single one.
    EXPECT_EQ(service.requests().back().path, "/music/sync.php");
}

// Run by sync_ipc.sh inside a private D-Bus session with an unlocked keyring.
TEST_F(Sonolink, PairingSendsTheTrimmedCodeWithoutTokenAndKeepsTheFileOnFailure) {
    if (!std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "needs the keyring of sync_ipc.sh";
    // An earlier pairing, so the cases below can show that a failure leaves it byte for byte.
    std::ofstream(places.sync_file) << R"({"token":"frueher"})";
    struct Case {
        FakeReply reply;
        std::string error;
    } cases[] = {
        {json_reply({{"ok", true}}), "Sonolink lieferte kein Geräte-Token"},
        {json_reply({{"ok", true}, {"token", ""}}), "Sonolink lieferte kein Geräte-Token"},
        {json_reply({{"ok", true}, {"token", 42}}), "Sonolink lieferte kein Geräte-Token"},
        {json_reply({{"ok", false}}), "Kopplung fehlgeschlagen"},
        {json_reply({{"ok", false}, {"error", "Code ungültig"}}, 400), "Code ungültig"},
    };
    for (const auto& c : cases) {
        reply("pair_claim", c.reply);
        // The code is wrapped in a no-break space, blanks and a line break, and "1234" has to
        // arrive, so trimming covers more than ASCII blanks.
        auto r = lumarko::sonolink_pair(places, "\u00a0 1234  \n");
        ASSERT_FALSE(r) << c.reply.body;
        EXPECT_EQ(r.error(), c.error) << c.reply.body;
        EXPECT_EQ(file_text(places.sync_file), R"({"token":"frueher"})");
    }
    auto sent = service.requests().back();
    EXPECT_EQ(sent.body, R"({"action":"pair_claim","code":"1234","deviceName":"Lumarko"})");
    // A token is stored at this time and must still not be sent. Header names are compared without
    // regard to case, so no other spelling slips through.
    EXPECT_FALSE(std::any_of(sent.headers.begin(), sent.headers.end(),
                             [](const auto& h) { return lumarko::ascii_iequals(h.first, "X-Sync-Token"); }));
    // An empty code is the service's to judge.
    EXPECT_FALSE(lumarko::sonolink_pair(places, "   "));
    EXPECT_EQ(service.requests().back().body, R"({"action":"pair_claim","code":"","deviceName":"Lumarko"})");

    // Success replaces the earlier pairing without a revoke; the file never holds the token.
    reply("pair_claim", json_reply({{"ok", true}, {"token", "neues-geraete-token"}}));
    EXPECT_TRUE(lumarko::sonolink_pair(places, "1234").value().connected);
    // Read back through the client, since the file holds the token only in its protected form.
    EXPECT_EQ(lumarko::read_sonolink_token(places.sync_file).value(), "neues-geraete-token");
    EXPECT_EQ(file_text(places.sync_file).find("neues-geraete-token"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(places.sync_file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file may be left beside the sync file after a successful write.
    for (const auto& entry : fs::directory_iterator(data_dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    // Five refused codes, one empty code and one success make seven requests, and none of them is
    // a revoke.
    EXPECT_EQ(actions(), (std::vector<std::string>(7, "pair_claim")));
}

// Without a keyring the pairing keeps the token in clear in a file only the user can read, says
// so, and later requests read it back.
TEST_F(Sonolink, PairingWithoutKeyringKeepsThePlainTokenPrivately) {
    // The environment changes below take away the bus address, the runtime folder and the display
    // through which a session bus could still be found. They stay in force for the rest of the
    // process.
    if (std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "a keyring is running";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    // The file is made readable for others first, so the 0600 checked later proves that pairing
    // tightened it.
    std::ofstream(places.sync_file) << R"({"token":"frueher"})";
    ::chmod(places.sync_file.c_str(), 0644);
    reply("pair_claim", json_reply({{"ok", true}, {"token", "neues-geraete-token"}}));
    auto r = lumarko::sonolink_pair(places, "1234");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->connected);
    // The note belongs to the answer of pairing itself; the status asked for further down no
    // longer carries it.
    EXPECT_EQ(lumarko::jsonio::to_compact_json(*r).value(),
              R"({"connected":true,"note":"Kein Schlüsselbund erreichbar: das Sonolink-Token liegt unverschlüsselt )"
              R"(in „sonolink-sync.json“, nur für dieses Benutzerkonto lesbar"})");
    EXPECT_EQ(file_text(places.sync_file), R"({"token":"neues-geraete-token"})");
    struct stat st {};
    ASSERT_EQ(::stat(places.sync_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(data_dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    EXPECT_EQ(lumarko::read_sonolink_token(places.sync_file).value(), "neues-geraete-token");
    EXPECT_TRUE(lumarko::sonolink_sync_status(places).connected);
    EXPECT_EQ(lumarko::jsonio::to_compact_json(lumarko::sonolink_sync_status(places)).value(), R"({"connected":true})");
    // The next request sends it.
    document(json::object());
    // Goes through the whole pull to show that the stored token is read back and sent, not just
    // kept.
    ASSERT_TRUE(lumarko::sonolink_pull_playlists(places));
    EXPECT_EQ(service.requests().back().header("X-Sync-Token"), "neues-geraete-token");
}

// A service that echoes the device token in its failure text never shows it to the page.
TEST_F(Sonolink, ServiceTextsNeverShowTheToken) {
    // The blank makes the percent-encoded form differ from the plain one, so both have to be
    // recognised.
    const std::string token = "tok-geheim 4711";
    paired(token);
    reply("pull", json_reply({{"ok", false}, {"error", "token " + token + " invalid"}}, 401));
    EXPECT_EQ(lumarko::sonolink_pull_playlists(places).error(), "token [Sonolink-Token ausgeblendet] invalid");
    // Here the token comes back as "tok-geheim%204711" and has to be hidden as well.
    reply("pull", json_reply({{"ok", false}, {"error", "X-Sync-Token=tok-geheim%204711 abgelehnt"}}, 401));
    EXPECT_EQ(lumarko::sonolink_pull_playlists(places).error(), "X-Sync-Token=[Sonolink-Token ausgeblendet] abgelehnt");
    // Two copies without a gap give two placeholders, so replacing goes on after the first hit.
    reply("revoke_current", json_reply({{"ok", false}, {"error", token + token}}, 401));
    EXPECT_EQ(lumarko::sonolink_unpair(places).error(), "[Sonolink-Token ausgeblendet][Sonolink-Token ausgeblendet]");
    // All three requests reached the service, so the texts checked are its replies and not local
    // refusals.
    EXPECT_EQ(service.request_count(), 3u);
}

TEST_F(Sonolink, UnpairRevokesThenRemovesTheFile) {
    // Not paired: nothing is sent and a file with an empty token stays.
    std::ofstream(places.sync_file) << R"({"token":""})";
    EXPECT_FALSE(lumarko::sonolink_unpair(places).value().connected);
    EXPECT_EQ(service.request_count(), 0u);
    // Unpairing an unpaired client succeeds without touching the file.
    EXPECT_TRUE(fs::exists(places.sync_file));

    paired("geraet-1");
    reply("revoke_current", json_reply({{"ok", false}, {"error", "Gerät unbekannt"}}));
    // A refused revoke is passed on as an error and the token is kept, so the client stays paired
    // and can try again.
    EXPECT_EQ(lumarko::sonolink_unpair(places).error(), "Gerät unbekannt");
    EXPECT_TRUE(lumarko::sonolink_sync_status(places).connected);

    reply("revoke_current", json_reply({{"ok", true}}));
    EXPECT_FALSE(lumarko::sonolink_unpair(places).value().connected);
    // The file goes only after the service has confirmed the revoke.
    EXPECT_FALSE(fs::exists(places.sync_file));
    auto sent = service.requests().back();
    EXPECT_EQ(sent.body, R"({"action":"revoke_current"})");
    EXPECT_EQ(sent.header("X-Sync-Token"), "geraet-1");

    paired("geraet-2");
    // With the service gone the revoke cannot be confirmed, so the pairing has to survive this
    // failure too.
    service.stop();
    auto r = lumarko::sonolink_unpair(places);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Sonolink nicht erreichbar: ")) << r.error();
    EXPECT_TRUE(lumarko::sonolink_sync_status(places).connected);
}

// A token in the protected form that cannot be decrypted is never sent as it stands.
TEST_F(Sonolink, LockedTokenIsNotSentWhenTheKeyringIsAway) {
    // The settings below point the bus address at a socket path that does not exist, so the
    // keyring cannot be reached.
    if (std::getenv("LUMARKO_KEYRING")) GTEST_SKIP() << "a keyring is running";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "no-bus").string()).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    std::ofstream(places.sync_file) << R"({"token":"AXh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"})";
    // Status only looks for a stored token and does not decrypt it, so it answers even with the
    // keyring away.
    EXPECT_TRUE(lumarko::sonolink_sync_status(places).connected);
    // Pulling and unpairing both need the readable token and have to stop with the same message.
    for (auto r : {lumarko::sonolink_pull_playlists(places).error(), lumarko::sonolink_unpair(places).error()})
        EXPECT_TRUE(r.starts_with("Der Schlüsselbund ist nicht erreichbar; das Sonolink-Token kann nicht gelesen")) << r;
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace sonofx
