// The fake MCP server: one queue of outgoing event text per session, filled by the posts.
#include "affinity/fake_mcp.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include <httplib.h>

#include "affinity/affinity_records.h"

namespace lumarko::testing {

// Runs an HTTP server on its own thread: the POST handler builds replies and queues them for a
// session, and the content provider of that session's GET stream writes them out. Two locks are in
// use, m for the queues and records and the public mutex for the open documents, and the handlers
// never hold both at once. The options and on_script are read without a lock, so a test changes
// them only while no post is being handled.
struct FakeMcp::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::mutex m;  // guards everything below
    std::condition_variable cv;
    std::map<std::string, std::deque<std::string>> queues;
    std::vector<nlohmann::json> posted;
    std::vector<std::string> scripts;
    int sessions = 0;
};

namespace {

// With crlf set, "a\n\n" becomes "a\r\n\r\n". Blocks are therefore built with bare LF; a CR
// already there would be doubled.
std::string event_text(const FakeMcp::Options& o, const std::string& block) {
    std::string out;
    for (char c : block) {
        if (c == '\n' && o.crlf) out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

FakeMcp::FakeMcp() : impl_(std::make_unique<Impl>()) {
    Impl& im = *impl_;
    im.server.Get("/sse", [this](const httplib::Request&, httplib::Response& res) {
        Impl& im = *impl_;
        std::string sid;
        {
            std::lock_guard g(im.m);
            // Numbering starts at s1 for each server, so a test that writes its own endpoint event
            // can name session_id=s1.
            sid = "s" + std::to_string(++im.sessions);
            std::string first = options.endpoint_event.value_or("event: endpoint\ndata: /message?session_id=" + sid + "\n\n");
            im.queues[sid].push_back(event_text(options, first));
        }
        // httplib calls this provider again as long as it returns true. The wait ends after 50 ms
        // at the latest, and returning without a write keeps the stream open.
        res.set_chunked_content_provider("text/event-stream", [this, sid](std::size_t, httplib::DataSink& sink) {
            Impl& im = *impl_;
            std::unique_lock g(im.m);
            im.cv.wait_for(g, std::chrono::milliseconds(50), [&] { return im.stopping || !im.queues[sid].empty(); });
            if (im.stopping) {
                sink.done();
                return true;
            }
            while (!im.queues[sid].empty()) {
                // The piece is moved out of the queue so the lock can be released during the
                // write, and posts can add replies meanwhile.
                std::string piece = std::move(im.queues[sid].front());
                im.queues[sid].pop_front();
                g.unlock();
                if (!sink.write(piece.data(), piece.size())) return false;
                if (options.split) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                g.lock();
            }
            return true;
        });
    });
    im.server.Post("/message", [this](const httplib::Request& req, httplib::Response& res) {
        Impl& im = *impl_;
        const std::string sid = req.get_param_value("session_id");
        // Parsing without exceptions turns a malformed body into a discarded value, which is
        // recorded and then answered with a bare 202.
        nlohmann::json msg = nlohmann::json::parse(req.body, nullptr, false);
        std::vector<std::string> blocks;
        {
            std::lock_guard g(im.m);
            im.posted.push_back(msg);
        }
        res.status = 202;
        // The HTTP answer carries no result; replies travel on the event stream. A notification
        // has no id and so gets none.
        if (!msg.is_object() || !msg.contains("id") || options.silent) return;
        const std::string method = msg.value("method", "");
        nlohmann::json result;
        if (method == "initialize") {
            result = {{"protocolVersion", "2025-11-25"},
                      {"capabilities", nlohmann::json::object()},
                      {"serverInfo", {{"name", options.server_name}, {"version", "2.6"}}}};
        } else if (method == "tools/call") {
            const std::string tool = msg["params"].value("name", "");
            // This text answers every tool other than execute_script, such as the preamble read
            // during the handshake.
            ToolResult r{"Affinity SDK preamble", false};
            if (tool == "execute_script") {
                const std::string script = msg["params"]["arguments"].value("script", "");
                {
                    std::lock_guard g(im.m);
                    im.scripts.push_back(script);
                }
                // The status script is answered from open_paths and current and never reaches
                // on_script, though it is recorded in scripts.
                if (script == kAffinityStatusScript) {
                    std::lock_guard g(mutex);
                    nlohmann::json st = {{"paths", open_paths}, {"current", current ? nlohmann::json(*current) : nlohmann::json()}};
                    r = {"LK_DOCUMENT_STATUS:" + st.dump(), false};
                } else {
                    r = on_script ? on_script(script) : ToolResult{};
                }
            }
            result = {{"content", {{{"type", "text"}, {"text", r.text}}}}, {"isError", r.is_error}};
        } else {
            result = nlohmann::json::object();
        }
        nlohmann::json reply = {{"jsonrpc", "2.0"}, {"result", result}};
        // Id 1 becomes "1", the same number in a type that the client must not match.
        reply["id"] = options.id_as_text ? nlohmann::json(std::to_string(msg["id"].get<std::uint64_t>())) : msg["id"];
        if (options.stray_before_reply) {
            blocks.push_back("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n");
            blocks.push_back("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":999,\"result\":{}}\n\n");
        }
        if (options.flood_bytes) blocks.push_back(": " + std::string(options.flood_bytes, 'x') + "\n\n");
        std::string block = "event: message\ndata: " + reply.dump() + "\n\n";
        if (options.split) {
            // A block of 100 bytes goes out as 33, 33 and 34; the last piece takes the remainder.
            std::size_t third = block.size() / 3;
            blocks.push_back(block.substr(0, third));
            blocks.push_back(block.substr(third, third));
            blocks.push_back(block.substr(2 * third));
        } else {
            blocks.push_back(block);
        }
        // All pieces are queued under one lock, so replies to parallel posts cannot interleave.
        std::lock_guard g(im.m);
        for (auto& b : blocks) im.queues[sid].push_back(event_text(options, b));
        im.cv.notify_all();
    });
    // Binding before the thread starts fixes the port for port() and base_url(). The loop below
    // holds the constructor back until clients can be served.
    im.port = im.server.bind_to_any_port("127.0.0.1");
    im.thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!im.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeMcp::~FakeMcp() { stop(); }

// stopping is set first so that open streams finish and the join can return. The joinable check
// lets the destructor run after an explicit stop.
void FakeMcp::stop() {
    Impl& im = *impl_;
    {
        std::lock_guard g(im.m);
        im.stopping = true;
        im.cv.notify_all();
    }
    im.server.stop();
    if (im.thread.joinable()) im.thread.join();
}

int FakeMcp::port() const { return impl_->port; }
std::string FakeMcp::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<nlohmann::json> FakeMcp::posted() {
    std::lock_guard g(impl_->m);
    return impl_->posted;
}

std::vector<std::string> FakeMcp::scripts() {
    std::lock_guard g(impl_->m);
    return impl_->scripts;
}

int FakeMcp::sessions() const {
    std::lock_guard g(impl_->m);
    return impl_->sessions;
}

}  // namespace lumarko::testing
