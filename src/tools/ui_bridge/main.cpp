// lumarko-ui-bridge: the real core and the embedded page behind HTTP on 127.0.0.1, so a
// browser under Playwright runs the production page against the core. Every request must
// carry the random token printed at start ("X-Lumarko-Token" header).
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_context.h"
#include "base/command_call.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app/menu.h"
#include "app/startup.h"
#include "base/constant_time.h"
#include "base/json/nesting.h"
#include "base/task_runtime.h"
#include "media_server/media_server.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "shell/embedded_assets.h"
#include "uninstall/uninstall.h"

namespace {

using nlohmann::json;
using namespace lumarko;

constexpr const char* kTokenHeader = "X-Lumarko-Token";
// The browser's own requests (page files, the event stream) carry the token as a cookie: a header
// would have to be added by the test driver to each of them, which holds every request up.
constexpr std::string_view kTokenCookie = "lumarko-token";

std::string token_cookie(std::string_view header) {
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.size() > kTokenCookie.size() && pair.starts_with(kTokenCookie) && pair[kTokenCookie.size()] == '=')
            return std::string(pair.substr(kTokenCookie.size() + 1));
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return {};
}
// Whether a Content-Type names JSON, parameters ("; charset=utf-8") aside.
bool is_json_type(std::string_view value) {
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "application/json";
}

// What a request from another page may not do. Any page on this machine can make the browser
// send a request here with the cookie (another port of 127.0.0.1 is the same site to it); only
// the bridge's own page can send one with its own Origin, and only script of its own origin a
// JSON body (a form or a no-cors fetch cannot). The Host keeps out other names for 127.0.0.1
// that a page could bind to itself.
std::optional<std::string_view> refused_request(const httplib::Request& req, const std::string& host,
                                                const std::string& origin) {
    if (req.get_header_value("Host") != host) return "Fremder Host";
    if (req.method == "GET" || req.method == "HEAD") return std::nullopt;
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return "Fremde Seite";
    if (req.path == "/invoke" && !is_json_type(req.get_header_value("Content-Type"))) return "Nachricht ist kein JSON";
    return std::nullopt;
}

// No page of another origin may show the bridge's answers in a frame: it would show the live
// interface under a page of its own.
constexpr const char* kFrameAncestors = "frame-ancestors 'none'";

// The answer's policy with the frame rule added to it, as one policy.
std::string with_frame_rule(std::string policy) {
    if (policy.find("frame-ancestors") != std::string::npos) return policy;
    while (!policy.empty() && (policy.back() == ' ' || policy.back() == ';')) policy.pop_back();
    return policy.empty() ? std::string(kFrameAncestors) : policy + "; " + kFrameAncestors;
}

// A picture another page loads with <img> would tell it which files exist in the home: the
// asset route answers only the bridge's own page, and clients that say nothing of a page.
bool asset_request_of_own_page(const httplib::Request& req) {
    return !req.has_header("Sec-Fetch-Site") || req.get_header_value("Sec-Fetch-Site") == "same-origin";
}

// Checks the request's byte range against an answer of `length` bytes and writes it out whole
// (a suffix or an open end made concrete, an end past the last byte cut back), so the library
// never sends a range outside the answer. One range only: a page never asks for several, and the
// library would build their copies in memory. An unsatisfiable range is answered 416.
bool settle_range(const httplib::Request& req, httplib::Response& res, std::size_t length) {
    auto& ranges = const_cast<httplib::Request&>(req).ranges;  // the server's own object, see above
    if (ranges.empty()) return true;
    const auto len = static_cast<ssize_t>(length);
    bool fine = ranges.size() == 1;
    if (fine) {
        auto [first, last] = ranges.front();
        if (first < 0) {
            // "-N": the last N bytes; "-0" names none of them.
            fine = last > 0 && len > 0;
            first = std::max<ssize_t>(0, len - last);
            last = len - 1;
        } else {
            fine = first < len;
            if (last < 0 || last >= len) last = len - 1;
        }
        if (fine) ranges.front() = {first, last};
    }
    if (fine) return true;
    ranges.clear();
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", length));
    res.set_content("", "text/plain");
    return false;
}

// The bytes the asset answer sends per step: a large video never sits in memory whole.
constexpr std::size_t kAssetPiece = 256 * 1024;

constexpr auto kCommandWait = std::chrono::seconds(60);
constexpr std::size_t kConnectionWorkers = 24;
// Idle and slowly sending clients each hold one worker (the library reads a connection on one
// thread), so the pool grows up to this many before a request has to wait for a worker.
constexpr std::size_t kMostConnectionWorkers = 1024;
// A worker beyond the fixed ones ends after this long without a connection.
constexpr auto kExtraWorkerLinger = std::chrono::seconds(10);
// The head of a request and the wait for the next one on a kept connection.
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 5;
constexpr int kListenBacklog = 512;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string random_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// What the page and the test see of the core: one timeline of the commands the page sent and
// the lines the shell wrote (events, dialogs, message boxes), and the event queue of every open
// event stream. One mutex keeps timeline and streams in step.
class Journal {
public:
    void command(const std::string& name, const std::string& window, const json& seq, const json& args) {
        std::lock_guard lock(mutex_);
        timeline_.push_back({{"cmd", name}, {"window", window}, {"seq", seq}, {"args", args}});
    }

    void shell_line(const std::string& line) {
        json j = jsonio::parse_json_bounded(line);
        std::lock_guard lock(mutex_);
        timeline_.push_back({{"line", j.is_discarded() ? json(line) : j}});
        if (!j.is_discarded() && j.contains("event")) {
            for (auto& s : streams_)
                if (j["target"].is_null() || (j["target"].is_string() && j["target"].get<std::string>() == s->window))
                    s->queue.push_back("data: " + dump({{"event", j["event"]}, {"payload", j["payload"]}}));
            changed_.notify_all();
        }
    }

    json snapshot() {
        std::lock_guard lock(mutex_);
        return timeline_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        timeline_ = json::array();
    }

    struct Stream {
        std::string window;
        std::string page;
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::shared_ptr<Stream> open(std::string window, std::string page) {
        auto s = std::make_shared<Stream>();
        s->window = std::move(window);
        s->page = std::move(page);
        std::lock_guard lock(mutex_);
        if (auto early = unclaimed_.find(s->page); !s->page.empty() && early != unclaimed_.end()) {
            s->queue = std::move(early->second);
            unclaimed_.erase(early);
        }
        streams_.push_back(s);
        return s;
    }

    void close(const std::shared_ptr<Stream>& s) {
        std::lock_guard lock(mutex_);
        std::erase(streams_, s);
    }

    // The answer to call `seq` of one page, sent down that page's stream in line with the events,
    // as the window shell hands both to its page. An answer that is quicker than the page's
    // stream waits for it.
    // A streamed call the page waits for: it gets the timeout text if no answer came in time.
    void expect(const std::string& page, const json& seq, const std::string& name) {
        std::lock_guard lock(mutex_);
        pending_[{page, dump(seq)}] = {std::chrono::steady_clock::now() + kCommandWait, name};
    }

    void answer(const std::string& page, const json& seq, const std::string& text) {
        std::lock_guard lock(mutex_);
        // A late answer after the timeout text is not sent again.
        if (pending_.erase({page, dump(seq)}) == 0 && expected_.contains({page, dump(seq)})) return;
        queue_answer(page, seq, text);
    }

private:
    void queue_answer(const std::string& page, const json& seq, const std::string& text) {
        std::string entry = "event: answer\ndata: " + dump(seq) + " ";
        for (std::size_t at = 0;;) {
            std::size_t end = text.find('\n', at);
            entry.append(text, at, end == std::string::npos ? std::string::npos : end - at);
            if (end == std::string::npos) break;
            entry += "\ndata: ";
            at = end + 1;
        }
        auto s = std::find_if(streams_.begin(), streams_.end(), [&](const auto& x) { return x->page == page; });
        (s != streams_.end() ? (*s)->queue : unclaimed_[page]).push_back(std::move(entry));
        changed_.notify_all();
    }

    // Calls of `page` past their deadline get the timeout text; called with the mutex held.
    void expire(const std::string& page) {
        auto now = std::chrono::steady_clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->first.first != page || it->second.first > now) {
                ++it;
                continue;
            }
            json seq = json::parse(it->first.second);
            expected_.insert(it->first);
            queue_answer(page, seq, dump({{"ok", false}, {"reply", fmt::format("Der Befehl {} hat nicht innerhalb von {} s geantwortet",
                                                                                it->second.second, kCommandWait.count())}}));
            it = pending_.erase(it);
        }
    }

public:

    // The next event of `s`, or an empty text after a quiet second (a keep-alive comment).
    std::string next(const std::shared_ptr<Stream>& s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(1), [&] { return !s->queue.empty() || stopping_; });
        if (!s->page.empty()) expire(s->page);
        if (s->queue.empty()) return {};
        std::string e = std::move(s->queue.front());
        s->queue.pop_front();
        return e;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    json timeline_ = json::array();
    std::vector<std::shared_ptr<Stream>> streams_;
    std::map<std::string, std::deque<std::string>> unclaimed_;
    // (page, seq) of streamed calls not yet answered, with their deadline and command name; and
    // those that got the timeout text.
    std::map<std::pair<std::string, std::string>, std::pair<std::chrono::steady_clock::time_point, std::string>> pending_;
    std::set<std::pair<std::string, std::string>> expected_;
    bool stopping_ = false;
};

// Set when a connection has ended; the memory keeper then gives freed memory back. A request
// head of a megabyte leaves its memory in the arena of the worker that read it, and up to
// kMostConnectionWorkers workers each have one; the library's regular expression over a long
// Range header leaves deep stack pages, which each worker gives back itself.
std::atomic<bool> connection_ended{false};
constexpr auto kMemoryKeeperPeriod = std::chrono::seconds(1);

void keep_memory_returned() {
    for (;;) {
        std::this_thread::sleep_for(kMemoryKeeperPeriod);
        if (connection_ended.exchange(false, std::memory_order_relaxed)) platform::return_free_memory();
    }
}

// Connections are served by a pool of workers that grows while every worker is busy (up to
// kMostConnectionWorkers), so idle or slow clients never hold up a request; the added workers
// end once they have been idle a while. A connection that turns into an event stream leaves the
// pool: its thread serves only that stream and ends with it, and a new worker takes its place,
// so open streams never take workers from the commands.
class ConnectionQueue : public httplib::TaskQueue {
public:
    explicit ConnectionQueue(std::size_t workers) : fixed_(workers) {
        std::lock_guard lock(mutex_);  // a stream may leave the pool before the last worker started
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
            if (idle_ < jobs_.size() && threads_.size() < kMostConnectionWorkers && !stopping_) {
                try {
                    threads_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // No thread to be had: the connection waits for a worker of the pool.
                }
            }
        }
        wake_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    // Called on the worker that is about to serve an event stream. Its thread is detached, as
    // nobody waits for a stream: open streams end with the process.
    static void leave_pool() {
        ConnectionQueue* q = current_;
        if (!q || left_) return;
        left_ = true;
        std::lock_guard lock(q->mutex_);
        auto self = std::find_if(q->threads_.begin(), q->threads_.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (self != q->threads_.end()) {
            self->detach();
            q->threads_.erase(self);
        }
        if (!q->stopping_) q->threads_.emplace_back([q] { q->work(); });
    }

private:
    void work() {
        current_ = this;
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                bool woken = wake_.wait_for(lock, kExtraWorkerLinger, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (!woken && threads_.size() > fixed_) {
                    // Idle beyond the fixed pool: this worker leaves, detached, as a stream does.
                    auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& t) {
                        return t.get_id() == std::this_thread::get_id();
                    });
                    if (self != threads_.end()) {
                        self->detach();
                        threads_.erase(self);
                        return;
                    }
                }
                if (!woken) continue;
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
            // What the library's parsing of the request left on this worker goes back now.
            platform::release_unused_stack();
            connection_ended.store(true, std::memory_order_relaxed);
            if (left_) return;  // the queue may be gone by now
        }
    }

    static thread_local ConnectionQueue* current_;
    static thread_local bool left_;
    const std::size_t fixed_;
    std::mutex mutex_;  // guards jobs_, threads_, idle_ and stopping_
    std::condition_variable wake_;
    std::size_t idle_ = 0;  // workers waiting for a connection
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

thread_local ConnectionQueue* ConnectionQueue::current_ = nullptr;
thread_local bool ConnectionQueue::left_ = false;

std::string label_of(const json& msg) {
    return msg.contains("window") && msg["window"].is_string() ? msg["window"].get<std::string>() : "main";
}

// The page-side operations the headless shell can carry out; the rest are not there without a window.
constexpr const char* kCloseRequestedEvent = "lumarko://close-requested";

// Whether the page of "main" took over its close button, as the window shell tracks it.
std::atomic<bool> main_close_hook{false};

// Windows the pages asked for; "main" is the bridge's own page.
std::mutex windows_mutex;
std::vector<std::string> open_windows{"main"};
constexpr int kMonitorWidth = 1400;
constexpr int kMonitorHeight = 900;

std::pair<bool, std::string> run_plugin(HeadlessShell& shell, const AppContext& context, const std::string& name,
                                        const json& args, const std::string& window,
                                        const std::function<void(const std::string&)>& note) {
    if (auto allowed = check_plugin_permission(name, window); !allowed) return {false, dump(json(allowed.error()))};
    std::string_view cmd = std::string_view(name).substr(7);
    auto payload = [&] { return dump(args.contains("payload") ? args["payload"] : json()); };
    auto label = [&] {
        return args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : window;
    };
    if (cmd == "event|emit") {
        shell.emit(args.value("event", ""), payload());
        return {true, "null"};
    }
    if (cmd == "event|emit_to") {
        shell.emit_to(args.value("target", ""), args.value("event", ""), payload());
        return {true, "null"};
    }
    if (cmd == "event|listen" || cmd == "event|unlisten") {
        if (args.value("event", "") == kCloseRequestedEvent && label() == "main") main_close_hook = cmd == "event|listen";
        return {true, "null"};
    }
    // The program's identity, as the window shell answers it (the Topaz notice keys on the version).
    if (cmd == "app|name") return {true, dump(json(context.package.name))};
    if (cmd == "app|version") return {true, dump(json(context.package.version))};
    if (cmd == "app|identifier") return {true, dump(json(context.identifier))};
    if (cmd == "window|close") {
        // No window here: the journal records that the page closed it.
        {
            std::lock_guard lock(windows_mutex);
            open_windows.erase(std::remove(open_windows.begin(), open_windows.end(), label()), open_windows.end());
        }
        note(dump({{"window", {{"label", label()}, {"closed", true}}}}));
        return {true, "null"};
    }
    if (cmd == "webview|create_webview_window") {
        // The test opens the page of the new window itself; the journal keeps what was asked.
        {
            std::lock_guard lock(windows_mutex);
            if (std::find(open_windows.begin(), open_windows.end(), label()) != open_windows.end())
                return {false, dump(json(fmt::format("Ein Fenster mit der Bezeichnung {} gibt es bereits", label())))};
            open_windows.push_back(label());
        }
        note(dump({{"window", {{"label", label()}, {"created", args}}}}));
        return {true, "null"};
    }
    if (cmd == "window|get_all_windows") {
        std::lock_guard lock(windows_mutex);
        return {true, dump(json(open_windows))};
    }
    if (cmd == "window|show" || cmd == "window|set_size" || cmd == "window|set_position") {
        note(dump({{"window", {{"label", label()}, {"op", cmd.substr(7)}, {"args", args}}}}));
        return {true, "null"};
    }
    if (cmd == "window|current_monitor") {
        // The browser's page stands for the screen: the harness's default viewport, no panels.
        json area = {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", kMonitorWidth}, {"height", kMonitorHeight}}}};
        return {true, dump({{"name", "bridge"}, {"position", area["position"]}, {"size", area["size"]}, {"workArea", area},
                            {"scaleFactor", 1}})};
    }
    if (cmd == "window|set_focus") {
        shell.focus_window(label());
        return {true, "null"};
    }
    if (cmd == "window|set_fullscreen") {
        shell.set_fullscreen(label(), args.value("value", false));
        return {true, "null"};
    }
    return {false, dump(json(not_built_text(name)))};
}

// The library listens with a backlog of 5, so a burst of connections (a page's parallel requests
// beside idle clients) would see its connects dropped and retried a second later. Its socket is
// not exposed; it is the one listening socket of the process on `port`.
void widen_listen_backlog(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
        sockaddr_in addr{};
        socklen_t addr_len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0 || addr.sin_family != AF_INET ||
            ntohs(addr.sin_port) != port)
            continue;
        ::listen(fd, kListenBacklog);
        return;
    }
}

std::filesystem::path resources_dir(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = argv0;
    return exe.parent_path() / "resources";
}

}  // namespace

int main(int argc, char** argv) {
    // The copy that uninstalling starts runs the helper mode of this same program.
    HeadlessShell helper([](const std::string& l) { std::puts(l.c_str()); }, resources_dir(argv[0]));
    if (run_internal_uninstall(argc, argv, [&helper](std::string_view title, std::string_view text, MessageKind kind) {
            helper.message_box(title, text, kind);
        })) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    int port = 0;
    if (argc > 1) {
        std::string_view p = argv[1];
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
        if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) {
            std::fprintf(stderr, "usage: lumarko-ui-bridge [PORT]\n");
            return 2;
        }
    }
    const std::string token = random_token();
    if (token.empty()) {
        std::fprintf(stderr, "Kein Zufall für das Zugangszeichen verfügbar\n");
        return 1;
    }

    static const AppContext context = generate_app_context(embedded_web_assets());
    Journal journal;
    HeadlessShell shell([&journal](const std::string& l) { journal.shell_line(l); }, resources_dir(argv[0]));
    App app(shell);
    app.on_menu = [](App& a, std::string_view id) { handle_menu_event(a, id); };
    if (auto r = setup_app(app); !r) {
        std::fprintf(stderr, "Einrichtung der Lumarko fehlgeschlagen: %s\n", r.error().c_str());
        return 1;
    }

    // Commands are delivered off the connection's worker, as in the window shell, so even a
    // synchronous command that hangs holds its worker no longer than the wait.
    TaskPool delivery("lk-delivery", 16);
    httplib::Server server;
    server.new_task_queue = [] { return new ConnectionQueue(kConnectionWorkers); };
    // Headers and body leave in separate writes; with Nagle on, each answer would wait for the
    // page's delayed ACK (~40 ms), which the window shell's message handler never pays.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(kReadTimeoutSeconds);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // Known once the port is bound, before the first request.
    std::string own_host, own_origin;
    server.set_pre_routing_handler([&token, &own_host, &own_origin](const httplib::Request& req, httplib::Response& res) {
        // The library would brotli every text answer at its highest quality (a second for the
        // page's script); on loopback that only delays what the window shell hands over at once.
        // The request is the server's own object, passed const to handlers only.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        res.set_header("X-Frame-Options", "DENY");
        const std::string given = req.get_header_value(kTokenHeader);
        const bool token_ok =
            equal_in_constant_time(given, token) || equal_in_constant_time(token_cookie(req.get_header_value("Cookie")), token);
        if (token_ok && req.ranges.size() > 1) {
            // Several ranges would be copied out of the answer one by one; no page asks for them.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 416;
            res.set_header("Content-Security-Policy", kFrameAncestors);
            res.set_content("", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (token_ok && !refused_request(req, own_host, own_origin)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_header("Content-Security-Policy", kFrameAncestors);
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });

    auto answer_text = [](bool ok, const std::string& text) {
        return "{\"ok\":" + std::string(ok ? "true" : "false") + ",\"reply\":" + text + "}";
    };
    // Commands delivered and not yet answered: with the core's background work, what /idle reports.
    std::atomic<long> outstanding{0};
    auto deliver = [&](std::string name, json args, std::string window, std::shared_ptr<ReplyChannel> channel) {
        ++outstanding;
        auto counted = std::make_shared<ReplyChannel>([&outstanding, channel](bool ok, std::string text) {
            channel->send(ok, std::move(text));
            --outstanding;
        });
        delivery.post([&app, call = std::make_shared<CommandCall>(std::move(name), std::move(args), std::move(window),
                                                                  std::move(counted))]() mutable {
            deliver_command(app, std::move(*call));
        });
    };
    // One well-formed call: its answer text, or nothing when the answer comes down the page's stream.
    auto invoke = [&](const json& msg, bool streamed) -> std::optional<std::string> {
        std::string name = msg["cmd"].get<std::string>();
        std::string window = label_of(msg);
        json args = msg.contains("args") ? msg["args"] : json::object();
        // As in the window shell, only the pages of "main" and "full" may call commands.
        if (window != "main" && window != "full")
            return dump({{"ok", false}, {"reply", "Befehl von fremder Seite abgelehnt"}});
        // The page numbers its calls, so the order it sent them in survives parallel connections.
        journal.command(name, window, msg.contains("seq") ? msg["seq"] : json(), args);
        if (name.starts_with("plugin:")) {
            auto [ok, text] = run_plugin(shell, context, name, args, window, [&journal](const std::string& l) { journal.shell_line(l); });
            return answer_text(ok, text);
        }
        if (streamed) {
            std::string page = msg["page"].get<std::string>();
            journal.expect(page, msg["seq"], name);
            deliver(std::move(name), std::move(args), std::move(window),
                    std::make_shared<ReplyChannel>([&journal, answer_text, page, seq = msg["seq"]](bool ok, std::string text) {
                        journal.answer(page, seq, answer_text(ok, text));
                    }));
            return std::nullopt;
        }
        std::string called = name;
        auto answered = std::make_shared<std::promise<std::string>>();
        auto future = answered->get_future();
        deliver(std::move(name), std::move(args), std::move(window),
                std::make_shared<ReplyChannel>([answered, answer_text](bool ok, std::string text) {
                    answered->set_value(answer_text(ok, text));
                }));
        // A late answer still lands in the promise, which the channel keeps alive.
        if (future.wait_for(kCommandWait) != std::future_status::ready)
            return dump({{"ok", false},
                         {"reply", fmt::format("Der Befehl {} hat nicht innerhalb von {} s geantwortet", called, kCommandWait.count())}});
        return future.get();
    };
    auto well_formed = [](const json& msg) { return msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string(); };
    auto streamed = [](const json& msg) { return msg.contains("page") && msg["page"].is_string() && msg.contains("seq"); };

    server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        if (jsonio::json_nesting_too_deep(req.body)) {
            res.status = 400;
            res.set_content(dump({{"ok", false}, {"reply", jsonio::kJsonTooDeep}}), "application/json");
            return;
        }
        json body = json::parse(req.body, nullptr, false);
        const std::string bad = dump({{"ok", false}, {"reply", "Ungültige Nachricht"}});
        // A page sends the calls of one moment together, as one request; every answer, plugin
        // calls' included, comes down its event stream, in line with the events, as the window
        // shell delivers them: the page's calls then hold no connection while the core works.
        if (body.is_array()) {
            if (!std::all_of(body.begin(), body.end(), [&](const json& m) { return m.is_object() && streamed(m); })) {
                res.status = 400;
                res.set_content(bad, "application/json");
                return;
            }
            for (const json& msg : body) {
                if (!well_formed(msg)) journal.answer(msg["page"].get<std::string>(), msg["seq"], bad);
                else if (auto text = invoke(msg, true)) journal.answer(msg["page"].get<std::string>(), msg["seq"], *text);
            }
            res.set_content("{\"queued\":true}", "application/json");
            return;
        }
        if (!well_formed(body)) {
            res.status = 400;
            res.set_content(bad, "application/json");
            return;
        }
        res.set_content(invoke(body, false).value_or("{\"queued\":true}"), "application/json");
    });

    server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
        ConnectionQueue::leave_pool();
        auto stream = journal.open(req.has_param("window") ? req.get_param_value("window") : "main",
                                   req.has_param("page") ? req.get_param_value("page") : "");
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&journal, stream](std::size_t, httplib::DataSink& sink) {
                std::string e = journal.next(stream);
                std::string chunk = e.empty() ? ": wach\n\n" : e + "\n\n";
                return sink.write(chunk.data(), chunk.size());
            },
            [&journal, stream](bool) { journal.close(stream); });
    });

    // Test controls: the journal, scripted dialog answers and menu choices.
    server.Get("/journal", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(dump(journal.snapshot()), "application/json");
    });
    server.Post("/journal/clear", [&](const httplib::Request&, httplib::Response& res) {
        journal.clear();
        res.set_content("null", "application/json");
    });
    server.Post("/dialog-answer", [&](const httplib::Request& req, httplib::Response& res) {
        json a = jsonio::parse_json_bounded(req.body);
        if (a.is_null()) shell.queue_dialog_answer(std::nullopt);
        else if (a.is_string()) shell.queue_dialog_answer(std::vector<std::string>{a.get<std::string>()});
        else if (a.is_array()) {
            std::vector<std::string> paths;
            for (const auto& p : a)
                if (p.is_string()) paths.push_back(p.get<std::string>());
            shell.queue_dialog_answer(std::move(paths));
        } else {
            res.status = 400;
        }
        res.set_content("null", "application/json");
    });
    // A file drop from the file manager, as the window shell delivers it to one window's page.
    server.Post("/drag-drop", [&](const httplib::Request& req, httplib::Response& res) {
        json e = jsonio::parse_json_bounded(req.body);
        if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) {
            res.status = 400;
            res.set_content(dump(json("Ungültiges Drag-Ereignis")), "application/json");
            return;
        }
        std::string window = req.has_param("window") ? req.get_param_value("window") : "main";
        shell.emit_to(window, "lumarko://drag-drop", dump(e));
        res.set_content("null", "application/json");
    });
    // The close button of "main": the page is asked when it holds the hook; otherwise the
    // window would close at once, which the journal records.
    server.Post("/close-request", [&](const httplib::Request&, httplib::Response& res) {
        bool asked = main_close_hook.load();
        journal.shell_line(dump({{"close_request", "main"}, {"asked", asked}}));
        if (asked) shell.emit_to("main", kCloseRequestedEvent, "null");
        else journal.shell_line(dump({{"window", {{"label", "main"}, {"closed", true}}}}));
        res.set_content(dump({{"asked", asked}}), "application/json");
    });
    // Whether the core is idle: no background job and no command waiting for its answer.
    server.Get("/idle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(dump(json(outstanding.load() == 0 && app.idle())), "application/json");
    });
    server.Post("/menu", [&](const httplib::Request& req, httplib::Response& res) {
        if (app.on_menu) app.on_menu(app, req.body);
        res.set_content("null", "application/json");
    });

    // The window's asset:// files: "/asset/" and the percent-encoded path, judged by the same scope.
    server.Get(R"(/asset/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        // The target as sent: the library's decoded path would be decoded a second time.
        std::string_view target = req.target;
        target.remove_prefix(std::string_view("/asset").size());
        // As the media server's answers: an .svg or .html file shown is no page that runs script.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", with_frame_rule("sandbox"));
        if (!asset_request_of_own_page(req)) {
            res.status = 403;
            res.set_content(dump(json("Fremde Seite")), "application/json");
            return;
        }
        auto file = resolve_asset_request(context, target);
        if (!file) {
            res.status = 403;
            res.set_content(dump(json(file.error())), "application/json");
            return;
        }
        // O_NONBLOCK: a FIFO in the scope does not hold the worker at the open.
        auto fd = std::make_shared<platform::Fd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!*fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        if (!settle_range(req, res, static_cast<std::size_t>(st.st_size))) return;
        if (st.st_size == 0) return res.set_content("", mime_type_for(*file));
        res.set_content_provider(static_cast<std::size_t>(st.st_size), mime_type_for(*file),
                                 [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::vector<char> piece(std::min(length, kAssetPiece));
                                     const ssize_t n = ::pread(fd->get(), piece.data(), piece.size(), static_cast<off_t>(offset));
                                     // A file that shrank or failed ends the answer short; the client sees the break.
                                     if (n <= 0) return false;
                                     return sink.write(piece.data(), static_cast<std::size_t>(n));
                                 });
    });

    // Everything else is a file of the embedded page, sent with its policy; the bridge's own
    // origin is its command transport, so the page may connect to it.
    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto file = serve_web_asset(context, req.path);
        // A browser asks for an icon the window shell never loads; "none" is no page error.
        if (!file && req.path == "/favicon.ico") {
            res.status = 204;
            return;
        }
        if (!file) {
            res.status = 404;
            return;
        }
        std::string csp = file->csp.value_or("");
        if (auto at = csp.find("connect-src "); at != std::string::npos) csp.insert(at + 12, "'self' ");
        res.set_header("Content-Security-Policy", with_frame_rule(std::move(csp)));
        res.set_header("Cache-Control", "no-store");
        if (!settle_range(req, res, file->body.size())) return;
        res.set_content(std::move(file->body), file->mime);
    });

    platform::return_large_blocks_at_once();
    std::thread(keep_memory_returned).detach();
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        fmt::print(stderr, "Port {} auf 127.0.0.1 nicht verfügbar\n", port);
        return 1;
    }
    own_host = fmt::format("127.0.0.1:{}", bound);
    own_origin = "http://" + own_host;
    widen_listen_backlog(bound);
    // Media loaded with crossOrigin="anonymous" from the bridge's page reads as from the app's own.
    allow_media_origin(fmt::format("http://127.0.0.1:{}", bound));
    fmt::print("{}\n", dump({{"port", bound}, {"token", token}}));
    std::fflush(stdout);
    server.listen_after_bind();
    journal.stop();
    platform::remove_own_run_folder();
    std::_Exit(0);
}
