// The media server over real sockets: base address, ranges, HEAD, refusals, limits and safety.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media_server/media_server.h"
#include "support/harness.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Talks to the running media server over plain sockets, so the tests see the exact bytes of each
// answer. A request goes from the fixture's get, or from a hand-written text where the head itself
// is the subject, through http_exchange, which sends it and reads until the server closes. Port
// and token come from the base address, taken apart by split. The server and its HOME are shared
// by the fixture's tests, while the Videos folder is rebuilt before each. A last test calls the
// parsing functions directly, without a server.
struct Tmp {
    fs::path path;
    Tmp() {
        // mkdtemp writes the final name over the six X characters, so it needs a buffer of its own
        // that may be changed.
        std::string t = (fs::temp_directory_path() / "lumarko-ms-XXXXXX").string();
        // Links in the temporary path are resolved, because the server judges a file by the target
        // its path leads to.
        path = fs::canonical(::mkdtemp(t.data()));
    }
    ~Tmp() { fs::remove_all(path); }
};

struct Base {
    int port = 0;
    std::string token;
};

Base split(const std::string& base) {
    std::smatch m;
    // The token has to be a version 4 UUID: its third group starts with 4 and its fourth with 8,
    // 9, a or b. The closing slash belongs to the base.
    std::regex re("^http://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})/$");
    EXPECT_TRUE(std::regex_match(base, m, re)) << base;
    // A failed expectation does not leave the function, and std::stoi would throw on an empty
    // match, so an unreadable base gives port 0 and an empty token.
    if (m.empty()) return {};
    return {std::stoi(m[1]), m[2]};
}

// The caller owns the socket and has to close it. A failed connect marks the test as failed but
// still returns the descriptor.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Ends when the server closes or the connection fails, with no time limit of its own. The callers
// depend on the server closing after each answer.
std::string read_all(int fd) {
    std::string r;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

// One raw exchange: the request text as written, the whole answer until the server closes.
std::string http_exchange(int port, const std::string& request) {
    int fd = connect_to(port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string r = read_all(fd);
    ::close(fd);
    return r;
}

// Slashes are encoded too, so "/a b" becomes "%2Fa%20b" and the whole path is one segment behind
// the token. The bytes are taken as unsigned, since std::isalnum is undefined for negative values
// and a name in UTF-8 has bytes above 127.
std::string encode(const fs::path& p) {
    std::string out;
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

class MediaServer : public ::testing::Test {
protected:
    // The program's server starts once per process with the HOME of that moment as its scope,
    // so every test of this process shares one HOME.
    static Tmp& shared_home() {
        // The object is never deleted, so its destructor does not run and HOME stays in place for
        // as long as the process serves from it.
        static Tmp* t = new Tmp();
        return *t;
    }
    void SetUp() override {
        // Links, pipes and large files of an earlier test go first; creating a link or a pipe
        // fails where the name already exists.
        fs::remove_all(home.path / "Videos");
        fs::create_directories(home.path / "Videos");
        std::ofstream(home.path / "Videos" / "ten.bin", std::ios::binary) << "0123456789";
        ::setenv("HOME", home.path.c_str(), 1);
        // HOME has to be set before this call, as the first one in the process fixes the scope.
        base = split(media_server_base().value());
    }
    // Each header in extra brings its own line end, and the one after it closes the head. An empty
    // token stands for the server's own.
    std::string get(const fs::path& file, std::string extra = "", std::string method = "GET",
                    std::string token = "") {
        return http_exchange(base.port, fmt::format("{} /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", method,
                                               token.empty() ? base.token : token, encode(file), base.port, extra));
    }
    Tmp& home = shared_home();
    Base base;
};

TEST_F(MediaServer, TheBaseIsStableAndListensOnLoopbackOnly) {
    lumarko::testing::Harness h;
    auto a = h.call("media_server_base");
    auto b = h.call("media_server_base");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply, b.reply);
    EXPECT_EQ(split(a.reply).port, base.port);
    // The listening socket is bound to 127.0.0.1 itself, not to every address.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, wanted = fmt::format("0100007F:{:04X} 00000000:0000 0A", base.port);
    bool found = false;
    while (std::getline(tcp, line))
        if (line.find(wanted) != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

TEST_F(MediaServer, RangesHeadAndWholeFiles) {
    fs::path ten = home.path / "Videos" / "ten.bin";
    // Both ends of a range are inclusive, so 0-0 is one byte out of ten.
    auto r = get(ten, "Range: bytes=0-0\r\n");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 206 Partial Content\r\n")) << r;
    EXPECT_NE(r.find("\r\nContent-Range: bytes 0-0/10\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nContent-Length: 1\r\n"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n0"));

    // The header's name is matched without regard to case, and an open range runs to the last
    // byte, here 4 to 9.
    r = get(ten, "RANGE: bytes=4-\r\n");
    EXPECT_NE(r.find("Content-Range: bytes 4-9/10"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n456789"));

    // The last byte of a ten-byte file is number 9, so a start at 10 has nothing to give. The
    // answer names the full size instead.
    r = get(ten, "Range: bytes=10-\r\n");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0\r\n"))
        << r;
    // Two ranges in one header are refused, although each of them would fit.
    EXPECT_TRUE(get(ten, "Range: bytes=0-1,5-6\r\n").starts_with("HTTP/1.1 416 "));

    // HEAD reports the full length but ends at the blank line, without a body.
    r = get(ten, "", "HEAD");
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    EXPECT_NE(r.find("\r\nContent-Length: 10\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nAccept-Ranges: bytes\r\n"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n"));

    r = get(ten);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(r.ends_with("\r\n\r\n0123456789"));

    // An empty file is a valid answer as a whole, but no range fits into it, not even one from
    // byte 0.
    std::ofstream(home.path / "Videos" / "empty.bin");
    EXPECT_NE(get(home.path / "Videos" / "empty.bin").find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(get(home.path / "Videos" / "empty.bin", "Range: bytes=0-\r\n").starts_with("HTTP/1.1 416 "));
}

TEST_F(MediaServer, RefusalsAnswerTheirStatus) {
    fs::path ten = home.path / "Videos" / "ten.bin";
    // The token has the right form but is not this server's, so it is the value that gets refused.
    EXPECT_TRUE(get(ten, "", "GET", "00000000-0000-4000-8000-000000000000").starts_with("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(get(ten, "", "POST").starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    // Token and method are right here; the path outside HOME alone leads to 403. The missing file
    // on the next line lies inside and gets 404.
    EXPECT_TRUE(get("/etc/hostname").starts_with("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(get(home.path / "Videos" / "missing.mp4").starts_with("HTTP/1.1 404 Not Found\r\n"));
    // A Host other than the server itself (DNS rebinding) is refused.
    auto r = http_exchange(base.port, fmt::format("GET /{}/{} HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", base.token,
                                             encode(ten), base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 403 Forbidden\r\n")) << r;
    // A NUL in the decoded path is refused.
    r = http_exchange(base.port, fmt::format("GET /{}/{}%00.mp4 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token,
                                        encode(ten), base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 400 Bad Request\r\n")) << r;
    // A link inside the scope that points outside it is judged by its target.
    fs::create_symlink("/etc/hostname", home.path / "Videos" / "link.mp4");
    EXPECT_TRUE(get(home.path / "Videos" / "link.mp4").starts_with("HTTP/1.1 403 "));
    // Only regular files are served; a FIFO does not hold the connection.
    ASSERT_EQ(::mkfifo((home.path / "Videos" / "pipe.mp4").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, and none does here. The 404
    // has to come without waiting for one.
    EXPECT_TRUE(get(home.path / "Videos" / "pipe.mp4").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(get(home.path / "Videos").starts_with("HTTP/1.1 404 "));
    // A 20 KiB head is closed without an answer.
    EXPECT_EQ(get(ten, "X-Pad: " + std::string(20 * 1024, 'a') + "\r\n"), "");
}

TEST_F(MediaServer, PathDecodingAndHeadersThatKeepScriptOut) {
    std::ofstream(home.path / "Videos" / "a b.html") << "<script>alert(1)</script>";
    // The plus sign decodes to a blank and the query is cut off, so this reaches "a b.html". The
    // encoded slash joins folder and name.
    auto r = http_exchange(base.port, fmt::format("GET /{}/{}a+b.html?asset=1&modified=2 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                             "Origin: https://evil.example\r\n\r\n",
                                             base.token, encode(home.path / "Videos") + "%2F", base.port));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    // Markup is sent as plain bytes, so a browser has no reason to run it as a page.
    EXPECT_NE(r.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(r.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-Security-Policy: sandbox\r\n"), std::string::npos);
    // The foreign origin still gets its 200, but no header that would let its script read the
    // answer.
    EXPECT_EQ(r.find("Access-Control-Allow-Origin"), std::string::npos);

    r = get(home.path / "Videos" / "ten.bin", "Origin: lumarko://localhost\r\n");
    EXPECT_NE(r.find("Access-Control-Allow-Origin: lumarko://localhost\r\n"), std::string::npos) << r;
}

TEST_F(MediaServer, ConnectionsOverTheLimitAreClosedAtOnceAndDroppedPlayersDoNoHarm) {
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_to(base.port));
    // Gives the server time to accept the connections and close the surplus before they are
    // counted.
    std::this_thread::sleep_for(300ms);
    int closed = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        // A kept connection has nothing to read, so poll reports 0. One the server closed becomes
        // readable and recv returns 0.
        if (::poll(&p, 1, 0) == 1) {
            char c;
            if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
        }
    }
    // Of 40 connections 32 stay open. Which eight are closed is not checked.
    EXPECT_EQ(closed, 8);
    // The places have to be free again before the next part, or its requests would meet the same
    // limit.
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(100ms);

    // A player that reads the head of a large file and goes away.
    fs::path big = home.path / "Videos" / "big.mp4";
    {
        // The stream is closed at the end of this block, so all 32 MiB are written before a
        // request asks for them.
        std::ofstream out(big, std::ios::binary);
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 32; ++i) out << chunk;
    }
    for (int i = 0; i < 5; ++i) {
        int fd = connect_to(base.port);
        std::string req = fmt::format("GET /{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", base.token, encode(big),
                                      base.port);
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[4096];
        ::recv(fd, buf, sizeof buf, 0);
        // With a linger time of zero, close drops unsent data and resets the connection, so the
        // server's next write fails in the middle of the file.
        linger l{1, 0};  // reset the connection instead of closing it politely
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    std::this_thread::sleep_for(200ms);
    // Five broken transfers must leave the server able to answer an ordinary request in full.
    EXPECT_TRUE(get(home.path / "Videos" / "ten.bin").ends_with("0123456789"));
}

TEST(MediaServerRanges, SpansOfTheRangeHeader) {
    using Span = std::optional<ByteSpan>;
    // An empty value means no Range header, which yields the whole file; an empty span means a
    // refusal. A span is first byte and length, so "bytes=100-199" is 100 and 199 - 100 + 1 = 100.
    // "bytes=-500" takes the last 500 bytes, from 500 in a file of 1000, but all of a ten-byte
    // file. "bytes=5-100" stops at byte 9 and so has length 5. A number too large for 64 bits is
    // refused, not wrapped.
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
        // Stops the test on a mismatch, because the checks below read both spans.
        ASSERT_EQ(s.has_value(), c.span.has_value()) << c.value.value_or("none");
        if (s) {
            EXPECT_EQ(s->first, c.span->first) << *c.value;
            EXPECT_EQ(s->length, c.span->length) << *c.value;
        }
    }
    // Broken escapes stay as they are: "zz" is not hexadecimal, and "%4" lacks its second digit.
    EXPECT_EQ(form_decode("a+b%2Fc%zz%4"), "a b/c%zz%4");
    // A lone FF byte is not valid UTF-8 and turns into the replacement character U+FFFD, three
    // bytes long.
    EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
    // The leading bytes outweigh the name, which ends in .bin here.
    EXPECT_EQ(media_content_type("\x1A\x45\xDF\xA3....webm", "x.bin"), "video/webm");
    // The length is given because the text starts with zero bytes, where a plain C string would
    // end. The literal is split since the "f" of "ftyp" is a hexadecimal digit and would be drawn
    // into the escape before it.
    EXPECT_EQ(media_content_type(std::string("\0\0\0\x18" "ftypqt  ", 12), "x.mp4"), "video/quicktime");
    EXPECT_EQ(media_content_type("<svg/>", "x.svg"), "application/octet-stream");
    // With no bytes to go by, the extension decides, whatever its case.
    EXPECT_EQ(media_content_type("", "x.MP3"), "audio/mpeg");
}

}  // namespace
}  // namespace lumarko
