// The Affinity MCP client against the fake server: handshake, stream forms, reply matching,
// limits, failures, tool results and marker scripts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "affinity/fake_mcp.h"
#include "affinity/mcp.h"
#include "fakes/fake_service.h"

namespace lumarko {
namespace {

using namespace affinity;
using testing::FakeMcp;
using testing::ToolResult;

// Tests with a FakeMcp shape the server through its options or on_script, connect with at() and
// compare the messages posted, the values returned or the error text. Where the reading of event
// blocks is the subject, the test fills AffinitySession::buffer by hand and needs no server. Raw
// sockets serve the cases in which no HTTP answer may come at all. The last tests call the helpers
// for status lines, paths and the address override without a connection.
ConnectOptions at(const FakeMcp& fake) {
    ConnectOptions o;
    o.base_url = fake.base_url();
    return o;
}

std::chrono::milliseconds since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

TEST(McpClient, HandshakeSendsTheMessagesInOrderWithIdsFromOne) {
    FakeMcp fake;
    {
        std::lock_guard g(fake.mutex);
        fake.open_paths = {"/d/a.af"};
        fake.current = "/d/a.af";
    }
    auto s = connect_affinity(at(fake));
    ASSERT_TRUE(s) << s.error().text;
    auto status = query_affinity_document_status(*s);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->paths, std::vector<std::string>{"/d/a.af"});
    EXPECT_EQ(status->current, "/d/a.af");

    auto posted = fake.posted();
    // connect_affinity sends the first three messages, and the status query adds the fourth.
    ASSERT_EQ(posted.size(), 4u);
    // nlohmann::json keeps object keys sorted, so the dumped text can be compared whole whatever
    // order the client sets them in.
    EXPECT_EQ(posted[0].dump(),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Lumarko","version":"9.4.10"},"protocolVersion":"2025-11-25"}})");
    // A notification carries no id and uses up no number, so the next request has id 2.
    EXPECT_EQ(posted[1].dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(posted[2].dump(),
              R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"filename":"preamble"},"name":"read_sdk_documentation_topic"}})");
    EXPECT_EQ(posted[3]["id"], 3);
    EXPECT_EQ(posted[3]["params"]["arguments"]["script"], std::string(kAffinityStatusScript));

    // Its initialize is the fifth message the fake records, hence index 4 below.
    auto second = connect_affinity(at(fake));
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(fake.posted()[4]["id"], 1);  // a new session counts from 1 again
}

TEST(McpClient, StreamFormsAreReadAlike) {
    struct Case {
        const char* name;
        void (*set)(FakeMcp::Options&);
    };
    const Case cases[] = {
        {"crlf", [](FakeMcp::Options& o) { o.crlf = true; }},
        {"split chunks", [](FakeMcp::Options& o) { o.split = true; }},
        {"stray messages", [](FakeMcp::Options& o) { o.stray_before_reply = true; }},
        {"blank before endpoint name",
         [](FakeMcp::Options& o) { o.endpoint_event = "event:   endpoint  \ndata:  /message?session_id=s1\n\n"; }},
    };
    for (const Case& c : cases) {
        // A new server for each case makes its first session s1 again, the id written into the
        // hand-made endpoint event.
        FakeMcp fake;
        c.set(fake.options);
        auto s = connect_affinity(at(fake));
        ASSERT_TRUE(s) << c.name << ": " << s.error().text;
        auto status = query_affinity_document_status(*s);
        ASSERT_TRUE(status) << c.name << ": " << status.error().text;
        EXPECT_TRUE(status->paths.empty()) << c.name;
    }
}

TEST(McpClient, EventBlocksFollowTheStreamRules) {
    AffinitySession s;  // complete blocks in the buffer never touch the stream
    // The first block spreads its JSON over two data lines, which are joined to one message with
    // id 2. Since id 1 is awaited, that message is read in full and then passed over.
    s.buffer =
        "id: 7\n: comment\nevent: a\nevent:  b \ndata:  {\"id\": 2,\ndata:\"result\": \"zwei\"}\n\n"
        "event: leer\n\n"
        "data: {\"id\": 1, \"result\": \"eins\"}\n\n";
    // The block without data lines is dropped, and a reply for another id passed over.
    auto reply = await_affinity_reply(s, 1);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(*reply, "eins");
    // Blocks that were dropped or passed over are taken out of the buffer too, not kept for a
    // later wait.
    EXPECT_TRUE(s.buffer.empty());

    s.buffer = "data: \xff\n\n";
    auto broken = await_affinity_reply(s, 1);
    ASSERT_FALSE(broken);
    // "data: " fills places 0 to 5, so the bad byte stands at 6, counted from zero.
    EXPECT_EQ(broken.error().text, "Ungültige UTF-8-Folge von 1 Byte ab Stelle 6");
}

TEST(McpClient, HandshakeFailuresHaveTheirTexts) {
    struct Case {
        const char* name;
        void (*set)(FakeMcp::Options&);
        std::string_view text;
    };
    // Each case departs from the working handshake in one point only. The path after the
    // announcement must be the expected one and carry no fragment, and the server name is compared
    // with its case.
    const Case cases[] = {
        {"first event not named endpoint",
         [](FakeMcp::Options& o) { o.endpoint_event = "event: message\ndata: /message?session_id=s1\n\n"; }, kBadEndpoint},
        {"another path", [](FakeMcp::Options& o) { o.endpoint_event = "event: endpoint\ndata: /other?session_id=s1\n\n"; },
         kBadEndpoint},
        {"hash in endpoint",
         [](FakeMcp::Options& o) { o.endpoint_event = "event: endpoint\ndata: /message?session_id=s1#x\n\n"; }, kBadEndpoint},
        {"server name in lower case", [](FakeMcp::Options& o) { o.server_name = "affinity"; }, kNotAffinity},
    };
    for (const Case& c : cases) {
        FakeMcp fake;
        c.set(fake.options);
        auto s = connect_affinity(at(fake));
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().text, c.text) << c.name;
    }
}

TEST(McpClient, NothingListeningIsUnreachableAtOnce) {
    ConnectOptions o;
    // Nothing accepts on this port, so the connection itself fails; the silent listener below
    // accepts it and gives a different text.
    o.base_url = "http://127.0.0.1:" + std::to_string(fakes::closed_port());
    auto s = connect_affinity(o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, kUnreachable);
}

// A loopback socket that accepts connections and never answers; its port.
int silent_listener(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns int.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The system completes connections in the backlog by itself, so the client connects although
    // accept is never called.
    EXPECT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    return fd;
}

TEST(McpClient, SilentListenerAnswersNotAfterSixSeconds) {
    int port = 0;
    int fd = silent_listener(port);
    ConnectOptions o;
    o.base_url = "http://127.0.0.1:" + std::to_string(port);
    auto t = Clock::now();
    auto s = connect_affinity(o);
    ::close(fd);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, McpFailureKind::failed);
    EXPECT_EQ(s.error().text, kNoAnswer);
    // The bound lies 100 ms under the six seconds to leave room for rounding and timer
    // differences.
    EXPECT_GE(since(t), std::chrono::milliseconds(5900));
}

TEST(McpClient, TheCallersOwnLimitEndsTheHandshakeWithItsKind) {
    int port = 0;
    int fd = silent_listener(port);
    ConnectOptions o;
    o.base_url = "http://127.0.0.1:" + std::to_string(port);
    // 300 ms is far below the client's own six seconds, so the caller's limit is the one that runs
    // out, and the kind has to say so.
    o.deadline = Clock::now() + std::chrono::milliseconds(300);
    auto s = connect_affinity(o);
    ::close(fd);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, McpFailureKind::caller_limit);
}

TEST(McpClient, ListenerOfAnotherUserIsNotAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    int ports[2];
    // The pipe brings the port from the child, which alone knows it.
    ASSERT_EQ(::pipe(ports), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child leaves through _exit in every branch, so it never runs the rest of the test
        // program or its exit handlers.
        if (::setuid(65534) != 0) ::_exit(1);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ::_exit(1);
        int port = ntohs(a.sin_port);
        (void)!::write(ports[1], &port, sizeof port);
        ::sleep(5);
        ::_exit(0);
    }
    int port = 0;
    // Blocks until the child has written the port. It does so only after listen succeeded, so the
    // connection below finds a listener.
    ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ConnectOptions o;
    o.base_url = "http://127.0.0.1:" + std::to_string(port);
    auto s = connect_affinity(o);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, kNotAffinity);  // refused before any request, which would go unanswered
}

TEST(McpClient, ReplyWaitFailures) {
    {  // an id written as text never matches
        FakeMcp fake;
        fake.options.id_as_text = true;
        ConnectOptions o = at(fake);
        // Shortens the wait for a reply that can never match, so the case ends after 400 ms.
        o.limits.reply = std::chrono::milliseconds(400);
        auto s = connect_affinity(o);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text, kReplyTimeout);
    }
    {  // one chunk past the buffer limit
        FakeMcp fake;
        // The comment line comes before the initialize reply and is over the limit by itself, so
        // the handshake fails before the reply is read.
        fake.options.flood_bytes = kReadBufferLimit + 1;
        auto s = connect_affinity(at(fake));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text, kTooLarge);
    }
    {  // the stream ends while a reply is awaited
        FakeMcp fake;
        auto s = connect_affinity(at(fake));
        ASSERT_TRUE(s) << s.error().text;
        // Set after the handshake, which needs its replies. The status post is then accepted
        // without an answer, and the query is still waiting when the server stops.
        fake.options.silent = true;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            fake.stop();
        });
        auto status = query_affinity_document_status(*s);
        // The join comes before the assertion because ASSERT returns from the test, and destroying
        // a joinable thread would end the program.
        stopper.join();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text, kClosed);
    }
}

TEST(McpClient, ErrorMemberAndMissingResult) {
    AffinitySession s;
    // A null error counts as no error, a reply with neither member gives null, and a real error
    // object becomes the error text as compact JSON. The waits below follow the order of the
    // blocks, since each wait consumes what it passes.
    s.buffer = "data: {\"id\":1,\"error\":null,\"result\":{\"a\":1}}\n\n"
               "data: {\"id\":2}\n\n"
               "data: {\"id\":3,\"error\":{\"code\":-32601,\"message\":\"nope\"}}\n\n"
               "data: {\"id\":4.0}\n\ndata: {\"id\":4}\n\n";
    EXPECT_EQ(await_affinity_reply(s, 1).value().dump(), R"({"a":1})");
    EXPECT_TRUE(await_affinity_reply(s, 2).value().is_null());
    EXPECT_EQ(await_affinity_reply(s, 3).error().text, R"({"code":-32601,"message":"nope"})");
    EXPECT_TRUE(await_affinity_reply(s, 4).value().is_null());  // the fraction was skipped
}

TEST(McpClient, ToolTextsAndErrorFlag) {
    // An element counts by having a string under "text"; its type is not asked for, so the two
    // without one are taken and the number 5 is skipped.
    auto content = nlohmann::json::parse(R"([{"type":"image","data":"x"},{"text":"a"},{"text":5},{"text":"b"}])");
    EXPECT_EQ(collect_content_texts(content), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collect_content_texts(nlohmann::json::object()).empty());

    FakeMcp fake;
    fake.on_script = [](const std::string& script) {
        if (script == "fail") return ToolResult{"kaputt", true};
        return ToolResult{"ok", false};
    };
    auto s = connect_affinity(at(fake));
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(call_affinity_tool(*s, "execute_script", {{"script", "ok"}}).value(), "ok");
    // The isError flag turns the same text from a value into an error.
    EXPECT_EQ(call_affinity_tool(*s, "execute_script", {{"script", "fail"}}).error().text, "kaputt");
}

TEST(McpClient, MarkerScriptOutcomes) {
    struct Case {
        std::string output;
        std::string error;  // empty: success
    };
    const std::string closed(kDocumentClosed), not_current(kNotCurrent);
    // The marker must fill a line by itself once blanks and CR are trimmed, so "LK_DONE:jx" fails.
    // The closed notice wins over a marker that follows it, and not-current wins over closed.
    // Otherwise the first line naming an error is reported, or the whole trimmed output if there
    // is none.
    const Case cases[] = {
        {"  LK_DONE:j  \n", ""},
        {"vorher\r\nLK_DONE:j\r\n", ""},
        {"LK_DONE:jx", "Affinity: LK_DONE:jx"},
        {"LK_DOCUMENT_CLOSED\nLK_DONE:j", closed},
        {"LK_DOCUMENT_NOT_CURRENT LK_DOCUMENT_CLOSED", not_current},
        {"Zeile eins\nfoo TypeError: x is undefined\nError: zwei", "Affinity: foo TypeError: x is undefined"},
        {"", "Affinity: "},
        {"  nur Text  \n", "Affinity: nur Text"},
    };
    FakeMcp fake;
    std::string next;
    // next is captured by reference, so one session serves all cases and each round only changes
    // the text.
    fake.on_script = [&](const std::string&) { return ToolResult{next, false}; };
    auto s = connect_affinity(at(fake));
    ASSERT_TRUE(s) << s.error().text;
    for (const Case& c : cases) {
        next = c.output;
        auto r = run_affinity_marker_script(*s, "script", "LK_DONE:j");
        if (c.error.empty()) EXPECT_TRUE(r) << c.output << ": " << r.error();
        else EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.output;
    }
}

TEST(McpClient, StatusLineRules) {
    // Of two status lines the last one counts, so /x from the first does not appear in the result.
    EXPECT_EQ(parse_document_status("  LK_DOCUMENT_STATUS:{\"paths\":[\"/x\"],\"current\":null}\n"
                                    "LK_DOCUMENT_STATUS:{\"paths\":[],\"current\":null}")
                  .value(),
              DocumentStatus{});
    // The prefix has to begin the line; after "echo " it is ordinary output.
    EXPECT_EQ(parse_document_status("echo LK_DOCUMENT_STATUS:{\"paths\":[]}").error(), "Affinity meldet keinen Dokumentstatus");
    EXPECT_FALSE(parse_document_status("LK_DOCUMENT_STATUS:"));
}

TEST(McpClient, DocumentPathEquality) {
    // Backslashes equal slashes and repeated ones count as one, but the next check shows that case
    // still matters.
    EXPECT_TRUE(same_document_path("C:\\Users\\a\\w.af", "C:/Users/a//w.af"));
    EXPECT_FALSE(same_document_path("/d/W.af", "/d/w.af"));
    EXPECT_TRUE(document_inside("/d/job/x.af", "/d/job"));
    // "/d/jobs" begins with the text "/d/job" but is another folder, so the match has to end at a
    // separator.
    EXPECT_FALSE(document_inside("/d/jobs/x.af", "/d/job"));
}

TEST(McpClient, OverrideAddressMustBeLoopbackHttp) {
    const char* old = std::getenv(kMcpUrlEnv);
    // Copied at once, because the pointer from getenv may no longer hold after setenv.
    std::string saved = old ? old : "";
    struct Case {
        const char* value;
        bool ok;
    };
    // Accepted are plain http, a loopback host and an explicit port, with or without a closing
    // slash; the other three cases each break one of these.
    const Case cases[] = {{"http://127.0.0.1:7000", true}, {"http://[::1]:7000/", true},
                          {"https://127.0.0.1:7000", false}, {"http://example.org:7000", false},
                          {"http://127.0.0.1", false}};
    for (const Case& c : cases) {
        ::setenv(kMcpUrlEnv, c.value, 1);
        EXPECT_EQ(affinity_base_url().has_value(), c.ok) << c.value;
    }
    ::unsetenv(kMcpUrlEnv);
    EXPECT_EQ(affinity_base_url().value(), kDefaultMcpUrl);
    // Puts the caller's setting back for later tests; if there was none, the variable stays unset.
    if (old) ::setenv(kMcpUrlEnv, saved.c_str(), 1);
}

}  // namespace
}  // namespace lumarko
