// The media server over real sockets: base address, ranges, HEAD, refusals, limits and safety.
#include <arpa/inet.h>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media_server/media_server.h"
#include "http_client.h"
#include "support/harness.h"
#include "support/wait.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::connect_to;
using testing::encode_path;
using testing::http_exchange;
using testing::read_all;
using Base = testing::ServerAddress;

class MediaServer : public ::testing::Test {
protected:
    // The program's server starts once per process with the HOME of that moment as its scope,
    // so every test of this process shares one HOME.
    static lumarko::testing::TempFolder& shared_home() {
        static auto* t = new lumarko::testing::TempFolder("lumarko-ms");
        return *t;
    }
    void SetUp() override {
        fs::remove_all(home.path() / "Videos");
        fs::create_directories(home.path() / "Videos");
        std::ofstream(home.path() / "Videos" / "ten.bin", std::ios::binary) << "0123456789";
        ::setenv("HOME", home.path().c_str(), 1);
        base = testing::server_address(media_server_base().value());
    }
    std::string get(const fs::path& file, std::string extra = "", std::string method = "GET",
                    std::string token = "") {
        return http_exchange(base.port, fmt::format("{} /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", method,
                                               token.empty() ? base.token : token, encode_path(file.string()), base.port, extra));
    }
    lumarko::testing::TempFolder& home = shared_home();
    Base base;
};

TEST_F(MediaServer, TheBaseIsStableAndListensOnLoopbackOnly) {
    lumarko::testing::Harness h;
    auto a = h.call("media_server_base");
    auto b = h.call("media_server_base");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply, b.reply);
    EXPECT_EQ(testing::server_address(a.reply).port, base.port);
    // The listening socket is bound to 127.0.0.1 itself, not to every address.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, wanted = fmt::format("0100007F:{:04X} 00000000:0000 0A", base.port);
    bool found = false;
    while (std::getline(tcp, line))
        if (line.find(wanted) != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

TEST_F(MediaServer, RangesHeadAndWholeFiles) {
    fs::path ten = home.path() / "Videos" / "ten.bin";
    auto r = get(ten, "Range: bytes=0-0\r\n");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 206 Partial Content\r\n")) << r;
    EXPECT_NE(r.find("\r\nContent-Range: bytes 0-0/10\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nContent-Length: 1\r\n"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n0"));

    r = get(ten, "RANGE: bytes=4-\r\n");
    EXPECT_NE(r.find("Content-Range: bytes 4-9/10"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n456789"));

    r = get(ten, "Range: bytes=10-\r\n");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0\r\n"))
        << r;
    EXPECT_TRUE(get(ten, "Range: bytes=0-1,5-6\r\n").starts_with("HTTP/1.1 416 "));

    r = get(ten, "", "HEAD");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    EXPECT_NE(r.find("\r\nContent-Length: 10\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nAccept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n"));

    r = get(ten);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(r.ends_with("\r\n\r\n0123456789"));

    std::ofstream(home.path() / "Videos" / "empty.bin");
    EXPECT_NE(get(home.path() / "Videos" / "empty.bin").find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(get(home.path() / "Videos" / "empty.bin", "Range: bytes=0-\r\n").starts_with("HTTP/1.1 416 "));
}

TEST_F(MediaServer, RefusalsAnswerTheirStatus) {
    fs::path ten = home.path() / "Videos" / "ten.bin";
    std::string last_changed = base.token;
    last_changed.back() = last_changed.back() == '0' ? '1' : '0';
    for (const std::string& wrong : {std::string("00000000-0000-4000-8000-000000000000"), last_changed,
                                     base.token.substr(0, base.token.size() - 1), base.token + "0"})
        EXPECT_TRUE(get(ten, "", "GET", wrong).starts_with("HTTP/1.1 403 Forbidden\r\n")) << wrong;
    // The token alone, without the slash that ends it, is no address either.
    auto bare = http_exchange(base.port, fmt::format("GET /{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token, base.port));
    EXPECT_TRUE(bare.starts_with("HTTP/1.1 403 Forbidden\r\n")) << bare;
    EXPECT_TRUE(get(ten, "", "POST").starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    EXPECT_TRUE(get("/etc/hostname").starts_with("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(get(home.path() / "Videos" / "missing.mp4").starts_with("HTTP/1.1 404 Not Found\r\n"));
    // A Host other than the server itself (DNS rebinding) is refused.
    auto r = http_exchange(base.port, fmt::format("GET /{}/{} HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", base.token,
                                             encode_path(ten.string()), base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 403 Forbidden\r\n")) << r;
    // A NUL in the decoded path is refused.
    r = http_exchange(base.port, fmt::format("GET /{}/{}%00.mp4 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token,
                                        encode_path(ten.string()), base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 400 Bad Request\r\n")) << r;
    // A link inside the scope that points outside it is judged by its target.
    fs::create_symlink("/etc/hostname", home.path() / "Videos" / "link.mp4");
    EXPECT_TRUE(get(home.path() / "Videos" / "link.mp4").starts_with("HTTP/1.1 403 "));
    // Only regular files are served; a FIFO does not hold the connection.
    ASSERT_EQ(::mkfifo((home.path() / "Videos" / "pipe.mp4").c_str(), 0600), 0);
    EXPECT_TRUE(get(home.path() / "Videos" / "pipe.mp4").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(get(home.path() / "Videos").starts_with("HTTP/1.1 404 "));
    // A 20 KiB head is closed without an answer.
    EXPECT_EQ(get(ten, "X-Pad: " + std::string(20 * 1024, 'a') + "\r\n"), "");
}

TEST_F(MediaServer, PathDecodingAndHeadersThatKeepScriptOut) {
    std::ofstream(home.path() / "Videos" / "a b.html") << "<script>alert(1)</script>";
    auto r = http_exchange(base.port, fmt::format("GET /{}/{}a+b.html?asset=1&modified=2 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                             "Origin: https://evil.example\r\n\r\n",
                                             base.token, encode_path((home.path() / "Videos").string()) + "%2F", base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    EXPECT_NE(r.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(r.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-Security-Policy: sandbox\r\n"), std::string::npos);
    EXPECT_EQ(r.find("Access-Control-Allow-Origin"), std::string::npos);

    r = get(home.path() / "Videos" / "ten.bin", "Origin: lumarko://localhost\r\n");
    EXPECT_NE(r.find("Access-Control-Allow-Origin: lumarko://localhost\r\n"), std::string::npos) << r;
}

TEST_F(MediaServer, DroppedPlayersDoNoHarm) {
    // A player that reads the head of a large file and goes away.
    fs::path big = home.path() / "Videos" / "big.mp4";
    {
        std::ofstream out(big, std::ios::binary);
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 32; ++i) out << chunk;
    }
    for (int i = 0; i < 5; ++i) {
        int fd = connect_to(base.port);
        std::string req = fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token, encode_path(big.string()),
                                      base.port);
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[4096];
        ::recv(fd, buf, sizeof buf, 0);
        linger l{1, 0};  // reset the connection instead of closing it politely
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(get(home.path() / "Videos" / "ten.bin").ends_with("0123456789"));
}

// Forty slow clients sending their head a byte a second hold no worker: each is closed when
// its head's deadline passes, and a range request meanwhile is answered at once.
TEST_F(MediaServer, SlowHeadsAreClosedAtTheirDeadlineWhileARangeRequestIsServed) {
    using Clock = std::chrono::steady_clock;
    fs::path file = home.path() / "Videos" / "one-mib.bin";
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'r');
    const std::string head =
        fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token, encode_path(file.string()), base.port);
    constexpr int clients = 40;
    std::vector<int> fds;
    std::vector<std::optional<double>> closed_after(clients);
    auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (int i = 0; i < clients; ++i) fds.push_back(connect_to(base.port));

    std::string range_answer;
    double range_seconds = -1, range_answered_at = -1;
    std::thread ranger([&] {
        std::this_thread::sleep_for(1500ms);
        auto t0 = Clock::now();
        range_answer = get(file, "Range: bytes=65536-131071\r\n");
        range_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        range_answered_at = seconds();
    });

    std::size_t sent = 0;
    auto next_byte = start;
    auto open_count = [&] { return std::count(closed_after.begin(), closed_after.end(), std::nullopt); };
    while (open_count() > 0 && seconds() < 9) {
        if (Clock::now() >= next_byte) {
            for (int i = 0; i < clients; ++i)
                if (!closed_after[i]) ::send(fds[i], head.data() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ++sent;
            next_byte += 1s;
        }
        std::vector<pollfd> polled;
        std::vector<int> which;
        for (int i = 0; i < clients; ++i)
            if (!closed_after[i]) {
                polled.push_back({fds[i], POLLIN | POLLRDHUP, 0});
                which.push_back(i);
            }
        if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents == 0) continue;
            char c;
            ssize_t n = ::recv(polled[k].fd, &c, 1, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            EXPECT_LE(n, 0) << "a head that never ended was answered";
            closed_after[which[k]] = seconds();
        }
    }
    ranger.join();
    for (int fd : fds) ::close(fd);

    for (int i = 0; i < clients; ++i) {
        ASSERT_TRUE(closed_after[i]) << "client " << i << " still open after 9 s";
        EXPECT_GE(*closed_after[i], 4.0) << i;
        // Served while every slow head still held its connection.
        EXPECT_LT(range_answered_at, *closed_after[i]) << i;
    }
    std::printf("64 KiB range request beside %d slow heads: %.1f ms\n", clients, range_seconds * 1000);
    EXPECT_TRUE(range_answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << range_answer.substr(0, 200);
    auto body = range_answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(range_answer.size() - body - 4, 65536u);
}

// A server whose scope holds every request until released, as a slow disk would.
struct HeldServer {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int entered = 0;
        bool open = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    lumarko::testing::TempFolder dir{"lumarko-ms"};
    Base base;
    std::string request;

    HeldServer() {
        std::ofstream(dir.path() / "ten.bin", std::ios::binary) << "0123456789";
        MediaServerOptions options;
        options.scope = [gate = gate](const fs::path& p) -> std::optional<fs::path> {
            std::unique_lock lock(gate->m);
            ++gate->entered;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
            return p;
        };
        base = testing::server_address(start_media_server(std::move(options)).value());
        request = fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token,
                              encode_path((dir.path() / "ten.bin").string()), base.port);
    }
    ~HeldServer() { release(); }
    bool wait_entered(int n) {
        std::unique_lock lock(gate->m);
        return gate->cv.wait_for(lock, 5s, [&] { return gate->entered >= n; });
    }
    void release() {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    }
};

TEST(MediaServerLimits, WithAllWorkersBusyTheNextConnectionIsClosedAtOnce) {
    HeldServer server;
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(connect_to(server.base.port));
        ::send(held.back(), server.request.data(), server.request.size(), MSG_NOSIGNAL);
    }
    ASSERT_TRUE(server.wait_entered(32));
    // Closed by the full house, not later by a head deadline (the earliest is 4 s away).
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange(server.base.port, server.request), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);

    server.release();
    for (int fd : held) {
        EXPECT_TRUE(read_all(fd).ends_with("\r\n\r\n0123456789"));
        ::close(fd);
    }
    EXPECT_TRUE(http_exchange(server.base.port, server.request).ends_with("0123456789"));
}

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Out of descriptors, accepting pauses (no busy loop) and says why; once descriptors are free
// again the waiting connection is served.
TEST(MediaServerLimits, AcceptFailuresPauseAreReportedAndTheServerRecovers) {
    HeldServer server;
    server.release();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // The server's reports go to a file the test reads while they come.
    char log_name[] = "/tmp/lumarko-stderr-XXXXXX";
    int log = ::mkstemp(log_name);
    ASSERT_GE(log, 0);
    ::unlink(log_name);
    int saved_stderr = ::dup(2);
    ::dup2(log, 2);
    auto errors = [log] {
        std::string text(1 << 16, '\0');
        text.resize(std::max<ssize_t>(0, ::pread(log, text.data(), text.size(), 0)));
        return text;
    };
    rlimit low = old;
    low.rlim_cur = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
    if (!fillers.empty()) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    int client = connect_to(server.base.port);  // the last free descriptor: the server cannot accept
    ::send(client, server.request.data(), server.request.size(), MSG_NOSIGNAL);
    // Each failed attempt is followed by a pause twice the last: 10 + 20 + … + 320 ms lie before
    // the attempt that announces 640 ms, and they are spent waiting, not spinning.
    const auto sent_at = std::chrono::steady_clock::now();
    double cpu_before = cpu_seconds();
    bool backed_off = testing::eventually([&] { return errors().find("(640 ms Pause)") != std::string::npos; });
    double cpu_used = cpu_seconds() - cpu_before;
    const auto paused_for = std::chrono::steady_clock::now() - sent_at;
    for (int f : fillers) ::close(f);
    ::setrlimit(RLIMIT_NOFILE, &old);

    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 3000), 1);
    std::string answer = read_all(client);
    ::close(client);
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    std::string reports = errors();
    ::close(log);
    EXPECT_TRUE(backed_off) << reports;
    EXPECT_GE(paused_for, 630ms);
    EXPECT_LT(cpu_used, 0.3);
    EXPECT_NE(reports.find("Medienserver: Annehmen einer Verbindung fehlgeschlagen (10 ms Pause)"), std::string::npos) << reports;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n0123456789")) << answer;
}

TEST(MediaServerRanges, SpansOfTheRangeHeader) {
    using Span = std::optional<ByteSpan>;
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t size;
        Span span;
    } cases[] = {
        {std::nullopt, 10, ByteSpan{0, 10}},  {"bytes=0-", 10, ByteSpan{0, 10}},
        {"bytes=100-199", 1000, ByteSpan{100, 100}}, {"bytes=-500", 1000, ByteSpan{500, 500}},
        {"bytes=-500", 10, ByteSpan{0, 10}},  {"bytes=5-100", 10, ByteSpan{5, 5}},
        {"bytes=+2-+3", 10, ByteSpan{2, 2}},  {"bytes=-0", 10, std::nullopt},
        {"bytes=-", 10, std::nullopt},        {"bytes=5", 10, std::nullopt},
        {"bytes=3-2", 10, std::nullopt},      {"bytes= 0-1", 10, std::nullopt},
        {"items=0-1", 10, std::nullopt},      {"bytes=0-0", 0, std::nullopt},
        {"bytes=99999999999999999999-", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = parse_range_header(c.value, c.size);
        ASSERT_EQ(s.has_value(), c.span.has_value()) << c.value.value_or("none");
        if (s) {
            EXPECT_EQ(s->first, c.span->first) << *c.value;
            EXPECT_EQ(s->length, c.span->length) << *c.value;
        }
    }
    EXPECT_EQ(form_decode("a+b%2Fc%zz%4"), "a b/c%zz%4");
    EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(media_content_type("\x1A\x45\xDF\xA3....webm", "x.bin"), "video/webm");
    EXPECT_EQ(media_content_type(std::string("\0\0\0\x18" "ftypqt  ", 12), "x.mp4"), "video/quicktime");
    EXPECT_EQ(media_content_type("<svg/>", "x.svg"), "application/octet-stream");
    EXPECT_EQ(media_content_type("", "x.MP3"), "audio/mpeg");
}

}  // namespace
}  // namespace lumarko
