// The HTTP client against the loopback fake service: the request as sent, the address rule, the
// kinds of failure, redirects and secrets in error texts; the services' base addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_service.h"
#include "support/wait.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/service_settings.h"
#include "support/temp_dir.h"

using namespace lumarko::platform;
using lumarko::fakes::FakeReply;
using lumarko::fakes::FakeRequest;
using lumarko::fakes::FakeService;
using namespace std::chrono_literals;

namespace {

// Leaves redirects, cancel flag and body limit at their defaults; tests that depend on one of them
// set it on the returned request. The 5 s only keep a stuck exchange from holding the run.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.timeout = 5s;
    return r;
}

}  // namespace

// A 503 is still an answer: the result holds a value for it, and the caller has to ask
// `is_http_error_status`. The error side is kept for exchanges that gave no usable reply.
TEST(HttpClient, SendsEncodedParametersAndReadsAnyStatus) {
    FakeService fake;
    fake.route("/search", [](const FakeRequest&) {
        FakeReply r;
        r.status = 503;
        r.body = "busy";
        r.headers = {{"X-Test", "ja"}};
        return r;
    });
    HttpRequest r = get(fake.base_url() + "/search");
    r.query = {{"q", "Köln Hbf & mehr"}, {"limit", "5"}};
    r.user_agent = "Lumarko-Test/1";
    auto answer = http_send(r);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "busy");
    // The service sent "X-Test"; the lookup ignores case, as HTTP header names do.
    EXPECT_EQ(answer->header("x-test"), "ja");
    EXPECT_TRUE(is_http_error_status(answer->status));
    EXPECT_EQ(http_status_text(*answer), "HTTP-Status 503 Service Unavailable");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The raw target shows the encoding: "ö" becomes its two UTF-8 bytes %C3%B6, a space becomes
    // %20 and not "+", and the "&" inside the value becomes %26, since a bare one would start a
    // new parameter. The parameters keep their order.
    EXPECT_EQ(seen[0].target, "/search?q=K%C3%B6ln%20Hbf%20%26%20mehr&limit=5");
    EXPECT_EQ(seen[0].param("q"), "Köln Hbf & mehr");
    EXPECT_EQ(seen[0].header("User-Agent"), "Lumarko-Test/1");
}

TEST(HttpClient, PlainHttpOnlyToThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://nominatim.openstreetmap.org", true}, {"HTTPS://example.org/x?y=1", true},
        {"http://127.0.0.1:8080/a", true},           {"http://127.1.2.3", true},
        {"http://localhost:9", true},                {"http://[::1]:9/", true},
        {"http://example.org", false},               {"http://127.0.0.1.example.org", false},
        {"http://10.0.0.1", false},                  {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},               {"-o/tmp/x", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(check_service_url(url).has_value(), ok) << url;
    EXPECT_EQ(check_service_url("http://example.org/").error(),
              "Unverschlüsselte Verbindungen sind nur zu diesem Rechner erlaubt: http://example.org/");
    // `http_send` applies the same rule itself, so a caller that skipped the check still gets
    // `invalid`.
    auto refused = http_send(get("http://example.org/reverse"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, HttpFailure::invalid);
}

TEST(HttpClient, TellsNoAnswerFromABrokenBody) {
    FakeService fake;
    fake.route("/slow", [](const FakeRequest&) { FakeReply r; r.delay = 3s; return r; });
    // A broken reply stops halfway: of these 1000 bytes 500 arrive, so the status is known but the
    // body is incomplete.
    fake.route("/broken", [](const FakeRequest&) { FakeReply r; r.body = std::string(1000, 'x'); r.broken = true; return r; });
    fake.route("/big", FakeReply{.body = std::string(2000, 'x')});
    fake.route("/stalls", [](const FakeRequest&) {
        FakeReply r;
        // The first piece goes out at once and the rest after 3 s, so a timeout in between strikes
        // after the reply has begun.
        r.pieces = {{0ms, "{\"a\":"}, {3s, "1}"}};
        return r;
    });

    auto closed = http_send(get("http://127.0.0.1:" + std::to_string(lumarko::fakes::closed_port()) + "/x"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().failure, HttpFailure::no_answer) << closed.error().text;

    HttpRequest slow = get(fake.base_url() + "/slow");
    // The limit ends long before the 3 s delay, with not even a status received, hence
    // `no_answer`.
    slow.timeout = 300ms;
    auto late = http_send(slow);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().failure, HttpFailure::no_answer) << late.error().text;

    auto broken = http_send(get(fake.base_url() + "/broken"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().failure, HttpFailure::body) << broken.error().text;

    HttpRequest capped = get(fake.base_url() + "/big");
    // The limit is inclusive: a body of 2000 bytes fails at 1999 and passes at 2000.
    capped.max_body = 1999;
    auto big = http_send(capped);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().failure, HttpFailure::body);
    EXPECT_EQ(big.error().text, "Antwort ist größer als 1999 Bytes");
    capped.max_body = 2000;
    EXPECT_TRUE(http_send(capped));

    HttpRequest stalls = get(fake.base_url() + "/stalls");
    // Also a timeout, but part of the body is already here, so it is reported as `body` and not as
    // `no_answer`.
    stalls.timeout = 500ms;
    auto cut = http_send(stalls);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().failure, HttpFailure::body) << cut.error().text;
}

TEST(HttpClient, CancelEndsAHeldRequestAtOnce) {
    FakeService fake;
    fake.route("/held", [](const FakeRequest&) { FakeReply r; r.delay = 5s; return r; });
    std::atomic<bool> cancel{false};
    HttpRequest r = get(fake.base_url() + "/held");
    // The request only points to the flag, so the flag has to outlive the call.
    r.cancel = &cancel;
    // Cancelled while the service holds the request; answered, it would be a success.
    std::thread later([&] {
        // Waiting for the request to be counted makes sure the cancel hits a running exchange and
        // not one that has yet to start.
        lumarko::testing::eventually([&] { return fake.request_count() > 0; });
        cancel.store(true);
    });
    auto answer = http_send(r);
    // Joined before the assertions, because a failing ASSERT returns from the test and destroying
    // a thread that is still joinable ends the process.
    later.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().failure, HttpFailure::cancelled);
}

TEST(HttpClient, RedirectsOnlyWhenAskedAndOnlyToAllowedAddresses) {
    FakeService fake;
    fake.route("/old", FakeReply{.status = 302, .headers = {{"Location", "/new?x=1"}}});
    fake.route("/new", FakeReply{.body = "neu"});
    fake.route("/away", FakeReply{.status = 301, .headers = {{"Location", "http://example.org/"}}});

    auto as_is = http_send(get(fake.base_url() + "/old"));
    ASSERT_TRUE(as_is);
    EXPECT_EQ(as_is->status, 302);
    // One request in total shows that the 302 was handed back without fetching its target.
    EXPECT_EQ(fake.request_count(), 1u);

    HttpRequest follow = get(fake.base_url() + "/old");
    follow.max_redirects = 3;
    auto followed = http_send(follow);
    ASSERT_TRUE(followed) << followed.error().text;
    EXPECT_EQ(followed->body, "neu");
    // The relative Location is resolved against the address that sent it, and its query is kept.
    EXPECT_EQ(fake.requests().back().target, "/new?x=1");

    // The first address is loopback and allowed; the redirect leads to plain HTTP on another host.
    // The address rule holds for each hop, so this fails as `invalid` even with redirects left.
    HttpRequest away = get(fake.base_url() + "/away");
    away.max_redirects = 3;
    auto refused = http_send(away);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, HttpFailure::invalid);
}

// The refused address is quoted in the error together with its query. The secret contains "/" and
// a space, which encoding changes, so masking the plain spelling alone would miss it; searching
// for "geheim" finds either form.
TEST(HttpClient, SecretsNeverReachErrorTexts) {
    HttpRequest r = get("http://example.org/v1");
    r.query = {{"key", "geheim/1 2"}};
    r.secrets = {"geheim/1 2"};
    auto answer = http_send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text.find("geheim"), std::string::npos) << answer.error().text;
    EXPECT_NE(answer.error().text.find("key=***"), std::string::npos) << answer.error().text;
}

namespace {

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(HttpClient, StreamsFormFilesFromDisk) {
    lumarko::testing::TempFolder dir{"lk-http"};
    const auto photo = dir.path() / "bild.jpg";
    std::string bytes(300'000, '\0');
    // Since 7 is odd, `i * 7` runs through all 256 byte values before it repeats, so zero bytes
    // and line ends are among them and a text conversion or a stop at a zero byte would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(photo, std::ios::binary) << bytes;
    FakeService fake;
    fake.route("/up", FakeReply{.body = "{}"});
    HttpRequest r = get(fake.base_url() + "/up");
    r.method = "POST";
    r.form = {form_field("model", "m1"), form_file("image", photo.string(), "bild.jpg", "image/jpeg")};
    auto answer = http_send(r);
    ASSERT_TRUE(answer) << answer.error().text;
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 2u);
    EXPECT_EQ(seen[0].parts[0].content, "m1");
    EXPECT_EQ(seen[0].parts[1].filename, "bild.jpg");
    EXPECT_EQ(seen[0].parts[1].content_type, "image/jpeg");
    EXPECT_EQ(seen[0].parts[1].content, bytes);

    // A file that cannot be read is the file's own error, and nothing is sent.
    r.form = {form_file("image", (dir.path() / "fehlt.jpg").string(), "fehlt.jpg", "image/jpeg")};
    auto missing = http_send(r);
    ASSERT_FALSE(missing);
    // Code 2 is ENOENT. The count below is still 1, from the upload before, so the service never
    // saw this request.
    EXPECT_EQ(missing.error().failure, HttpFailure::local);
    EXPECT_NE(missing.error().text.find("(Fehlercode 2)"), std::string::npos) << missing.error().text;
    EXPECT_EQ(fake.request_count(), 1u);
}

namespace {

// A listener that takes the connection but reads nothing until told, so the sender is held.
struct HeldListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldListener() {
        // The zeroed address leaves the port at 0, which lets the system pick a free one at bind;
        // `getsockname` then writes it back into `a`. The order bind, listen, getsockname matters.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldListener() { ::close(fd); }
    // Reads the connection until the sender hangs up.
    static void drain(int conn) {
        // Ends the loop after 10 s of silence if the sender never hangs up: `recv` then returns
        // -1, and 0 on a normal close.
        timeval limit{10, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buf[65536];
        while (::recv(conn, buf, sizeof buf, 0) > 0) {
        }
        ::close(conn);
    }
};

}  // namespace

TEST(HttpClient, AFormFileThatChangesSizeWhileSentFailsTheExchange) {
    lumarko::testing::TempFolder dir{"lk-http"};
    const auto photo = dir.path() / "gross.jpg";
    // Both directions count: cut from 67,108,864 bytes to 1000, the file ends before the announced
    // size is sent; grown by a single byte, it could still supply the full size, so only a look at
    // the size reveals the change.
    for (bool grows : {false, true}) {
        { std::ofstream(photo, std::ios::binary | std::ios::trunc); }
        // Far more than the socket buffers hold, so the sender waits with most of it unsent.
        std::filesystem::resize_file(photo, 64 << 20);
        HeldListener listener;
        HttpRequest r = get("http://127.0.0.1:" + std::to_string(listener.port) + "/up");
        r.method = "POST";
        r.form = {form_file("image", photo.string(), "gross.jpg", "image/jpeg")};
        std::expected<HttpResponse, HttpError> answer;
        // `http_send` blocks while nobody reads, so it needs its own thread. `answer` belongs to
        // that thread until the join and is read only afterwards.
        std::thread sender([&] { answer = http_send(r); });
        int conn = ::accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        std::this_thread::sleep_for(100ms);
        std::filesystem::resize_file(photo, grows ? (64 << 20) + 1 : 1000);
        // Has to come before the join: the sender may be stuck in a write that only reading here
        // releases.
        HeldListener::drain(conn);
        sender.join();
        ASSERT_FALSE(answer) << grows;
        EXPECT_EQ(answer.error().failure, HttpFailure::local);
        EXPECT_EQ(answer.error().text, "Die Datei wurde während des Sendens verändert: " + photo.string());
    }
}

TEST(HttpClient, ASuccessfulBodyGoesToTheDescriptor) {
    lumarko::testing::TempFolder dir{"lk-http"};
    const auto out = dir.path() / "ergebnis";
    FakeService fake;
    fake.route("/ok", FakeReply{.body = std::string(100'000, 'r')});
    fake.route("/old", FakeReply{.status = 302, .body = "weiter", .headers = {{"Location", "/ok"}}});
    fake.route("/missing", FakeReply{.status = 404, .body = "nicht da"});
    fake.route("/broken", [](const FakeRequest&) { FakeReply r; r.body = std::string(1000, 'b'); r.broken = true; return r; });

    struct Case {
        std::string path;
        std::size_t max_body;
        std::optional<HttpFailure> failure;
        std::string body;
        std::optional<std::string> file;  // absent: whatever had arrived
    };
    // Only the body of a successful reply reaches the file. The redirect's "weiter" is dropped,
    // and the 404 text comes back in `body` with the file left empty. For /broken the 500 bytes
    // that arrived stay in the file, so a caller must not take a filled file for success.
    const Case cases[] = {
        {"/ok", 100'000, {}, "", std::string(100'000, 'r')},
        {"/old", 100'000, {}, "", std::string(100'000, 'r')},
        {"/missing", 100'000, {}, "nicht da", ""},
        {"/ok", 99'999, HttpFailure::body, "", std::nullopt},
        {"/broken", 100'000, HttpFailure::body, "", std::string(500, 'b')},
    };
    for (const auto& c : cases) {
        // O_EXCL refuses an existing file, so the one from the previous case has to go first; each
        // case then starts empty.
        std::filesystem::remove(out);
        Fd file(::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        HttpRequest r = get(fake.base_url() + c.path);
        r.max_body = c.max_body;
        r.max_redirects = 1;
        r.body_fd = file.get();
        auto answer = http_send(r);
        if (c.failure) {
            ASSERT_FALSE(answer) << c.path;
            EXPECT_EQ(answer.error().failure, *c.failure) << c.path;
        } else {
            ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
            EXPECT_EQ(answer->body, c.body) << c.path;
        }
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not up to 100,000
        // characters.
        if (c.file) EXPECT_TRUE(file_text(out) == *c.file) << c.path << ": " << file_text(out).size() << " bytes";
    }

    // A descriptor that cannot be written is a local failure with the system's text.
    Fd read_only(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
    HttpRequest r = get(fake.base_url() + "/ok");
    // The body just fits, so the write is the only thing left to fail.
    r.max_body = 100'000;
    r.body_fd = read_only.get();
    auto refused = http_send(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, HttpFailure::local);
    // Code 9 is EBADF, which a write to a descriptor opened read-only gives.
    EXPECT_NE(refused.error().text.find("(Fehlercode 9)"), std::string::npos) << refused.error().text;
}

TEST(HttpClient, CancelEndsABodyWhileItIsWritten) {
    lumarko::testing::TempFolder dir{"lk-http"};
    const auto out = dir.path() / "ergebnis";
    FakeService fake;
    fake.route("/slow", [](const FakeRequest&) {
        FakeReply r;
        r.pieces = {{0ms, "erster Teil"}, {5s, "zweiter Teil"}};
        return r;
    });
    Fd file(::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    std::atomic<bool> cancel{false};
    HttpRequest r = get(fake.base_url() + "/slow");
    // Zero does not expire at once: the first piece still arrives, and the cancel is what ends the
    // exchange.
    r.timeout = 0ms;
    r.cancel = &cancel;
    r.body_fd = file.get();
    // Cancelled once the first piece is written; the second would follow 5 s later.
    std::thread later([&] {
        // Seeing the first piece in the file while the second is pending also shows that bytes are
        // written as they arrive and not gathered until the end.
        lumarko::testing::eventually([&] { return file_text(out) == "erster Teil"; });
        cancel.store(true);
    });
    auto answer = http_send(r);
    later.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().failure, HttpFailure::cancelled);
    EXPECT_EQ(file_text(out), "erster Teil");
}

TEST(ServiceSettings, BaseAddressesFromEnvironmentFileOrDefault) {
    // The process id keeps test processes running at the same time out of each other's settings.
    const auto dir = std::filesystem::temp_directory_path() / ("lk-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::unsetenv("LUMARKO_GEOCODER_URL");
    ::unsetenv("LUMARKO_MAP_SEARCH_URL");
    // Neither variable nor file exists here, so the built-in address is used. Both variables are
    // cleared first because a set one would win.
    EXPECT_EQ(geocoder_base_url(dir), "https://nominatim.openstreetmap.org");
    EXPECT_EQ(map_search_base_url(dir), "https://www.google.com");

    std::ofstream(dir / "service-settings.json") << R"({"geocoder_url":"https://geo.example/nominatim//","map_search_url":""})";
    // All trailing slashes are cut, here two, so a path such as "/reverse" can be appended
    // directly.
    EXPECT_EQ(geocoder_base_url(dir), "https://geo.example/nominatim");
    EXPECT_EQ(map_search_base_url(dir), "https://www.google.com");
    ::setenv("LUMARKO_GEOCODER_URL", "http://127.0.0.1:9/", 1);
    // The file still names geo.example; the environment comes before it and gets the same
    // trimming.
    EXPECT_EQ(geocoder_base_url(dir), "http://127.0.0.1:9");
    ::unsetenv("LUMARKO_GEOCODER_URL");

    std::ofstream(dir / "service-settings.json") << R"({"geocoder_url":5})";
    // A value of the wrong type is an error and does not fall back to the default, so a mistyped
    // setting cannot silently send requests to the public service.
    EXPECT_FALSE(geocoder_base_url(dir));
    std::filesystem::remove_all(dir);
}
