// The fake service on cpp-httplib: one listener thread, replies from the routes, every request
// logged before it is answered.
#include "fakes/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace lumarko::fakes {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
    // Equal sizes let the loop use one index for both. The casts below are needed because tolower
    // is undefined for negative char values.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

// The first of several equal names wins. A missing parameter and an empty one both give an empty
// string.
std::string FakeRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

// Like param(), but the name matches in any case, as HTTP header names do.
std::string FakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (same_ascii_case(k, name)) return v;
    return {};
}

struct FakeService::Impl {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    // Guards stopping, routes, observer and log, which the server's threads and the test's own
    // thread both use.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, FakeHandler> routes;
    std::function<void(const FakeRequest&)> observer;
    std::vector<FakeRequest> log;

    // Sleeps for `d` unless the service stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for returns the value of `stopping` when it ends, hence the negation. The lock is
        // released while waiting, so other requests go on, and a service already stopping returns
        // at once.
        return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
    }

    // For methods whose body httplib has already read in full; such requests have no parts.
    void handle(const httplib::Request& req, httplib::Response& res) { handle(req, res, req.body, {}); }
    void handle(const httplib::Request& req, httplib::Response& res, std::string body, std::vector<FakePart> parts) {
        FakeRequest r;
        r.parts = std::move(parts);
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        r.body = std::move(body);
        r.at = std::chrono::steady_clock::now();
        // Handler and observer are copied under the lock and called without it. They may therefore
        // call requests() or route() themselves, which would deadlock on this non-recursive mutex,
        // and a slow one holds up no other request.
        FakeHandler handler;
        std::function<void(const FakeRequest&)> watch;
        {
            std::lock_guard g(mutex);
            // Logged before the route is looked up, so requests that end in a 404 count too.
            log.push_back(r);
            if (auto it = routes.find(r.path); it != routes.end()) handler = it->second;
            watch = observer;
        }
        if (watch) watch(r);
        if (!handler) {
            res.status = 404;
            res.set_content("{\"error\":\"not found\"}", "application/json");
            return;
        }
        FakeReply reply = handler(r);
        // The delay passes before any of the reply is set. A stop cuts it short and the client
        // gets a 503.
        if (reply.delay.count() > 0 && !pause(reply.delay)) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.pieces.empty()) {
            // httplib calls the provider after this function has returned and `reply` is gone, so
            // the pieces and the position live on in shared pointers.
            auto pieces = std::make_shared<std::vector<std::pair<std::chrono::milliseconds, std::string>>>(reply.pieces);
            auto next = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(reply.content_type, [this, pieces, next](std::size_t, httplib::DataSink& sink) {
                // Each call sends one piece. With two pieces, the first two calls write and the
                // third ends the response properly.
                if (*next >= pieces->size()) {
                    sink.done();
                    return true;
                }
                const auto& [wait, text] = (*pieces)[(*next)++];
                // A stop during the wait returns false, which aborts the response without its
                // final chunk.
                if (wait.count() > 0 && !pause(wait)) return false;
                return sink.write(text.data(), text.size());
            });
        } else if (reply.broken) {
            // Announces the full length but sends only the first half. For 10 bytes the call at
            // offset 0 writes 5 and the next, at offset 5, returns false, so the client sees the
            // connection end too early.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t half = body->size() / 2;
                                         if (offset >= half) return false;
                                         return sink.write(body->data() + offset, half - offset);
                                     });
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    // The pattern takes every path; the choice by path is made in Impl::handle, so routes can be
    // added while the server runs.
    impl_->server.Get(".*", handler);
    // A form is read part by part, so the parts keep the order they were sent in.
    impl_->server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        // With a content reader httplib leaves req.body unfilled, so a plain body is put together
        // here from the blocks as they arrive.
        if (!req.is_multipart_form_data()) {
            std::string body;
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
            impl_->handle(req, res, std::move(body), {});
            return;
        }
        std::vector<FakePart> parts;
        // The first function is called once at the start of a part and the second for its data,
        // possibly several times. The data therefore belongs to the part added last.
        reader(
            [&](const httplib::MultipartFormData& file) {
                parts.push_back({file.name, file.filename, file.content_type, {}});
                return true;
            },
            [&](const char* data, std::size_t n) {
                parts.back().content.append(data, n);
                return true;
            });
        impl_->handle(req, res, {}, std::move(parts));
    });
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    // Binding happens before the thread starts, so port() and base_url() are valid as soon as the
    // constructor returns, and a failure is thrown while there is no thread to join.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake service: no port on 127.0.0.1");
    impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
}

FakeService::~FakeService() { stop(); }

// May be called before the destructor calls it again; the joinable() check makes the second call
// harmless.
void FakeService::stop() {
    {
        // Set under the mutex so that a pause() between its check and its wait cannot miss the
        // wake-up.
        std::lock_guard g(impl_->mutex);
        impl_->stopping = true;
    }
    // Wakes the delayed replies first. The listener ends only when its running requests are done,
    // so the join would otherwise last as long as their delays.
    impl_->stopping_cv.notify_all();
    impl_->server.stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// A second handler for the same path replaces the first, also while the service runs.
void FakeService::route(std::string path, FakeHandler handler) {
    std::lock_guard g(impl_->mutex);
    impl_->routes[std::move(path)] = std::move(handler);
}

void FakeService::route(std::string path, FakeReply reply) {
    // The reply is captured by value, so each request gets the same one.
    route(std::move(path), [reply](const FakeRequest&) { return reply; });
}

void FakeService::on_request(std::function<void(const FakeRequest&)> observer) {
    std::lock_guard g(impl_->mutex);
    impl_->observer = std::move(observer);
}

// Returns a copy, because the log may grow on the server's threads while the test reads it.
std::vector<FakeRequest> FakeService::requests() const {
    std::lock_guard g(impl_->mutex);
    return impl_->log;
}

std::size_t FakeService::request_count() const {
    std::lock_guard g(impl_->mutex);
    return impl_->log.size();
}

// Lets the system pick a free port, reads its number back and closes the socket without ever
// listening, so a connection to it finds no server. If any step fails the result is 9.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 9;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

struct HangUpService::Impl {
    int fd = -1;
    int port = 0;
    // Atomic because the accepting thread and the test's thread share it without a lock, as they
    // do `stopping`.
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

HangUpService::HangUpService() : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still zero, so the system picks one; getsockname then writes the
    // real number into the same structure.
    if (impl_->fd < 0 || ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(impl_->fd, 16) != 0 || ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("hang-up service: no listening socket");
    impl_->port = ntohs(a.sin_port);
    // The thread uses the bare pointer; it stays valid because the destructor joins the thread
    // before impl_ is released.
    impl_->thread = std::thread([impl = impl_.get()] {
        for (;;) {
            const int client = ::accept(impl->fd, nullptr, nullptr);
            // Checked before counting, so the destructor's own wake-up connection never appears in
            // connection_count().
            if (impl->stopping) {
                if (client >= 0) ::close(client);
                return;
            }
            if (client < 0) continue;
            // Counted before the close, so a client that has seen the hang-up is already in the
            // count.
            ++impl->connections;
            ::close(client);
        }
    });
}

HangUpService::~HangUpService() {
    // Set before the wake-up; otherwise the loop could go round once more and block in accept()
    // again.
    impl_->stopping = true;
    // accept() is woken by shutting the socket down; a connection of our own covers systems
    // where shutdown of a listening socket does not wake it.
    ::shutdown(impl_->fd, SHUT_RDWR);
    if (int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); wake >= 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(impl_->port));
        (void)::connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(wake);
    }
    // The socket is closed only after the thread has ended, so accept() never runs on a closed
    // descriptor.
    impl_->thread.join();
    ::close(impl_->fd);
}

std::string HangUpService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::size_t HangUpService::connection_count() const { return impl_->connections; }

}  // namespace lumarko::fakes
