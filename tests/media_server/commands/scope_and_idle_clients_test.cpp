// The media server and the asset handler follow the source folders (a folder imported from
// outside the home is served, one removed again is not), refuse relative paths, and answer a
// range request while hundreds of idle and slow clients are connected, or clients that stopped
// reading their answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "support/import_fixtures.h"
#include "media_server/media_server.h"
#include "platform/asset_scope.h"
#include "http_client.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::encode_path;
using Address = testing::ServerAddress;

// The whole answer, or what came within `limit` (the test's generous bound, not a speed check).
std::string http_answer(int port, const std::string& request, std::chrono::seconds limit = 10s) {
    return testing::http_exchange(port, request, limit);
}

std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct ScopeFollowsRoots : ::testing::Test {
    testing::TempFolder tmp{"lumarko-scope"};
    fs::path home = fs::canonical(tmp.path()) / "home";
    fs::path outside = fs::canonical(tmp.path()) / "srv" / "fotos";
    fs::path elsewhere = fs::canonical(tmp.path()) / "elsewhere";
    Address server;

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(outside);
        fs::create_directories(elsewhere);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        testfx::write_jpeg((outside / "bild.jpg").string(), 8, 8);
        std::ofstream(outside / "clip.mp4", std::ios::binary) << std::string(4096, 'v');
        std::ofstream(elsewhere / "clip.mp4", std::ios::binary) << std::string(4096, 'v');
        server = testing::server_address(media_server_base().value());
    }

    std::string media(const std::string& path, const std::string& extra = "Range: bytes=0-99\r\n") {
        return http_answer(server.port, fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", server.token,
                                                 encode_path(path), server.port, extra));
    }
    static bool picture_loads(const fs::path& file) {
        static const AppContext context = generate_app_context({});
        return resolve_asset_request(context, "/" + encode_path(file.string())).has_value();
    }
};

TEST_F(ScopeFollowsRoots, AnImportedFolderOutsideTheHomeIsServedUntilItIsRemoved) {
    lumarko::testing::Harness h;
    ASSERT_TRUE(h.call("initialize_app").ok);
    const std::string clip = (outside / "clip.mp4").string();
    EXPECT_EQ(status_of(media(clip)), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(picture_loads(outside / "bild.jpg"));

    auto started = h.call("start_import", {{"path", outside.string()}});
    ASSERT_TRUE(started.ok) << started.text;
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(status_of(media(clip)), "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(picture_loads(outside / "bild.jpg"));
    // Neither a root nor a fixed folder: still refused.
    EXPECT_EQ(status_of(media((elsewhere / "clip.mp4").string())), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(picture_loads(elsewhere / "clip.mp4"));

    auto removed = h.call("remove_root_folder", {{"path", outside.string()}});
    ASSERT_TRUE(removed.ok) << removed.text;
    EXPECT_EQ(status_of(media(clip)), "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(picture_loads(outside / "bild.jpg"));
}

TEST_F(ScopeFollowsRoots, ANewCatalogueTakesTheScopeOfItsOwnRoots) {
    lumarko::testing::Harness h;
    ASSERT_TRUE(h.call("initialize_app").ok);
    ASSERT_TRUE(h.call("start_import", {{"path", outside.string()}}).ok);
    ASSERT_TRUE(h.wait_idle());
    ASSERT_EQ(status_of(media((outside / "clip.mp4").string())), "HTTP/1.1 206 Partial Content");
    auto created = h.call("new_catalog", {{"name", "Zweiter"}});
    ASSERT_TRUE(created.ok) << created.text;
    EXPECT_EQ(status_of(media((outside / "clip.mp4").string())), "HTTP/1.1 403 Forbidden");
}

// A source folder that is a link holds what its link leads to, until the link leads to "/": then
// it holds nothing, so the disk does not enter the scope.
TEST_F(ScopeFollowsRoots, ALinkedSourceFolderRepointedAtTheRootHoldsNothing) {
    const fs::path link = fs::canonical(tmp.path()) / "verknuepft";
    fs::create_directory_symlink(outside, link);
    lumarko::testing::Harness h;
    ASSERT_TRUE(h.call("initialize_app").ok);
    ASSERT_TRUE(h.call("start_import", {{"path", link.string()}}).ok);
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(status_of(media((link / "clip.mp4").string())), "HTTP/1.1 206 Partial Content");

    fs::remove(link);
    fs::create_directory_symlink("/", link);
    const std::string through_link = (link / elsewhere.relative_path() / "clip.mp4").string();
    for (const std::string& path : {through_link, (elsewhere / "clip.mp4").string(), std::string("/etc/hostname"),
                                    (link / "etc/hostname").string()})
        EXPECT_EQ(status_of(media(path)), "HTTP/1.1 403 Forbidden") << path;

    fs::remove(link);
    fs::create_directory_symlink(outside, link);
    EXPECT_EQ(status_of(media((link / "clip.mp4").string())), "HTTP/1.1 206 Partial Content");
}

TEST_F(ScopeFollowsRoots, StoredRootsCountFromTheStartAndARelativePathIsRefused) {
    {
        lumarko::testing::Harness first;
        ASSERT_TRUE(first.call("initialize_app").ok);
        ASSERT_TRUE(first.call("start_import", {{"path", outside.string()}}).ok);
        ASSERT_TRUE(first.wait_idle());
    }
    // A new start reads the roots from the catalogue; nothing is left over from the first.
    platform::set_scope_folders({});
    EXPECT_EQ(status_of(media((outside / "clip.mp4").string())), "HTTP/1.1 403 Forbidden");
    lumarko::testing::Harness second;
    ASSERT_TRUE(second.call("initialize_app").ok);
    EXPECT_EQ(status_of(media((outside / "clip.mp4").string())), "HTTP/1.1 206 Partial Content");

    // Without its leading slash the path would be read against the working folder.
    fs::create_directories(home / "Videos");
    std::ofstream(home / "Videos" / "ten.bin", std::ios::binary) << "0123456789";
    fs::path before = fs::current_path();
    fs::current_path(home);
    EXPECT_EQ(status_of(media("Videos/ten.bin", "")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_of(media((home / "Videos/ten.bin").string(), "")), "HTTP/1.1 200 OK");
    fs::current_path(before);
}

// 200 connections that never send and 40 that send their head a byte a second: a range request
// with the token is still answered while all of them are open. Their heads get a minute here, so
// a server that waited for them to time out would not answer within the test's bound.
TEST(MediaServerIdleClients, ARangeRequestIsAnsweredBesideIdleAndSlowClients) {
    testing::TempFolder tmp{"lumarko-idle"};
    fs::path home = fs::canonical(tmp.path());
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / "Videos");
    fs::path file = home / "Videos" / "one-mib.bin";
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'r');
    MediaServerOptions options;
    options.scope = default_media_scope();
    options.io_timeout = 60s;
    Address server = testing::server_address(start_media_server(std::move(options)).value());
    const std::string head = fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server.token,
                                         encode_path(file.string()), server.port);

    std::vector<int> idle, slow;
    for (int i = 0; i < 200; ++i) idle.push_back(testing::connect_to(server.port));
    for (int i = 0; i < 40; ++i) slow.push_back(testing::connect_to(server.port));
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        for (std::size_t sent = 0; !done && sent + 1 < head.size(); ++sent) {
            for (int fd : slow) ::send(fd, head.data() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1500ms);

    auto t0 = std::chrono::steady_clock::now();
    std::string answer = http_answer(server.port, fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: "
                                                           "bytes=65536-131071\r\n\r\n",
                                                           server.token, encode_path(file.string()), server.port));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("range request beside 200 idle and 40 slow clients: %.1f ms\n", ms);
    done = true;
    dribble.join();
    for (int fd : idle) ::close(fd);
    for (int fd : slow) ::close(fd);

    EXPECT_EQ(status_of(answer), "HTTP/1.1 206 Partial Content");
    auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.size() - body - 4, 65536u);
}

// 40 clients that ask for a large file and then read nothing: their answers wait without a
// worker each, so with a send time limit of a minute a range request is still answered.
TEST(MediaServerIdleClients, ClientsThatStopReadingDoNotShutOutARangeRequest) {
    testing::TempFolder tmp{"lumarko-stalled"};
    fs::path home = fs::canonical(tmp.path());
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / "Videos");
    fs::path file = home / "Videos" / "gross.mp4";
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, 256u << 20);
    MediaServerOptions options;
    options.scope = default_media_scope();
    options.io_timeout = 60s;
    Address server = testing::server_address(start_media_server(std::move(options)).value());
    const std::string whole = fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server.token,
                                          encode_path(file.string()), server.port);

    std::vector<int> stalled;
    for (int i = 0; i < 40; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    // Each has its head answered and its buffers full by now.
    std::this_thread::sleep_for(1s);

    std::string answer = http_answer(server.port, fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: "
                                                           "bytes=65536-131071\r\n\r\n",
                                                           server.token, encode_path(file.string()),
                                                           server.port));
    for (int fd : stalled) ::close(fd);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 206 Partial Content");
    auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.size() - body - 4, 65536u);
}

}  // namespace
}  // namespace lumarko
