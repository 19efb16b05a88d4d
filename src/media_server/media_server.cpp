// The media server's listener, its head reader and pool of connection workers, and request handling.
#include "media_server/media_server.h"
#include "base/failure_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/constant_time.h"
#include "base/task_runtime.h"
#include "base/text.h"
#include "platform/asset_scope.h"
#include "platform/process.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t head_limit = 16384;
// The most one sendfile call sends; large pieces keep a long read from waking the worker often.
constexpr std::size_t piece_size = 8u << 20;
constexpr std::string_view app_origin = "lumarko://localhost";
// Connections still sending their head; they hold no worker, so slow senders cannot block
// streaming, and this bound keeps them from taking every descriptor. A connection beyond it
// closes the one that has waited longest: accepting never stops for idle clients.
constexpr std::size_t waiting_heads_limit = 128;
// Answers waiting for their client to take more; beyond this the one that waited longest goes.
constexpr std::size_t parked_sends_limit = 256;
// How soon a parked answer whose client is ready is looked at again while every worker is busy.
constexpr auto busy_recheck = std::chrono::milliseconds(5);
// Connections taken from the backlog before the waiting heads are read again.
constexpr int accepts_per_round = 64;
constexpr auto first_backoff = std::chrono::milliseconds(10);
constexpr auto last_backoff = std::chrono::milliseconds(1000);

// An answer whose client has not taken the last piece yet. It waits in the listener's poll
// without holding a worker, so the cap on workers counts only answers that are moving; a client
// that takes nothing for the send time limit (io_timeout) loses its connection.
struct ParkedSend {
    platform::Fd conn;
    platform::Fd file;
    off_t offset = 0;
    std::uint64_t left = 0;
    bool corked = false;
    Clock::time_point deadline;
};

struct Server {
    platform::Fd listener;
    // Workers hand answers that would block to the listener here, and wake its poll.
    std::mutex parked_mutex;
    std::vector<ParkedSend> newly_parked;  // guarded by parked_mutex
    platform::Fd wake_read, wake_write;
    std::string token;
    std::string host;  // "127.0.0.1:<port>", the only Host accepted
    MediaServerOptions options;
    // Only the listener thread posts, so "busy below the limit" before a post means a free worker.
    std::unique_ptr<TaskPool> workers;
};

// The server has no window to show its failures in; they go to the program's error output.
void report(std::string_view text) {
    std::fprintf(stderr, "Medienserver: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

// Blanks and line ends only: a form feed or vertical tab stays in a head value.
std::string_view trim(std::string_view s) { return trim_ascii(s, " \t\r\n"); }

bool set_cork(int fd, bool on) {
    int v = on ? 1 : 0;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v) == 0;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class HeadState { partial, complete, refused };

// A connection whose head is still arriving; the deadline covers the whole head.
struct WaitingHead {
    platform::Fd conn;
    std::string data;
    Clock::time_point deadline;
};

// Reads what has arrived; complete fills `lines` (each with its line end) up to the empty line.
HeadState read_head(WaitingHead& w, std::vector<std::string>& lines) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(w.conn.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return HeadState::refused;  // end of stream or a read error
        std::size_t before = w.data.size();
        w.data.append(buf, static_cast<std::size_t>(n));
        std::size_t end = std::string::npos;
        if (w.data.starts_with("\r\n")) end = 2;
        else if (auto at = w.data.find("\n\r\n", before >= 2 ? before - 2 : 0); at != std::string::npos) end = at + 3;
        if (end != std::string::npos) {
            if (end > head_limit) return HeadState::refused;
            std::string_view head = std::string_view(w.data).substr(0, end - 2);
            for (std::size_t pos = 0; pos < head.size();) {
                std::size_t nl = head.find('\n', pos);
                lines.emplace_back(head.substr(pos, nl + 1 - pos));
                pos = nl + 1;
            }
            return HeadState::complete;
        }
        if (w.data.size() > head_limit) return HeadState::refused;
    }
    return HeadState::partial;
}
// The value of the first head line whose name is `name` in any letter case.
std::optional<std::string_view> header_value(const std::vector<std::string>& lines, std::string_view name) {
    for (const auto& l : lines) {
        auto colon = l.find(':');
        if (colon == std::string::npos) continue;
        if (ascii_lower(std::string_view(l).substr(0, colon)) == name) return trim(std::string_view(l).substr(colon + 1));
    }
    return std::nullopt;
}

// Headers every answer carries: CORS only for the app's own page, and no sniffing or script.
std::string common_headers(const Server& s, const std::vector<std::string>& lines) {
    std::string h = "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\n";
    if (auto origin = header_value(lines, "origin")) {
        const auto& allowed = s.options.allowed_origins;
        if (std::find(allowed.begin(), allowed.end(), *origin) != allowed.end())
            h += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
    }
    return h;
}

void short_answer(int fd, const Server& s, const std::vector<std::string>& lines, std::string_view status) {
    send_all(fd, fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n{}\r\n", status,
                             common_headers(s, lines)));
}

// Where the kernel says an opened file lies; none without /proc.
std::optional<fs::path> opened_file_path(int file_fd) {
    std::error_code ec;
    fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(file_fd), ec);
    if (ec || !real.is_absolute()) return std::nullopt;
    return real;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

void park(Server& s, ParkedSend p) {
    p.deadline = Clock::now() + s.options.io_timeout;
    {
        std::lock_guard g(s.parked_mutex);
        s.newly_parked.push_back(std::move(p));
    }
    char one = 1;
    (void)!::write(s.wake_write.get(), &one, 1);
}

// Sends until the body is out or the client's buffer is full; then parks the rest.
void send_body(Server& s, ParkedSend p) {
    while (p.left > 0) {
        ssize_t n = ::sendfile(p.conn.get(), p.file.get(), &p.offset, std::min<std::uint64_t>(p.left, piece_size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return park(s, std::move(p));
        if (n <= 0) return;  // end of file, a read failure or a player that went away
        p.left -= static_cast<std::uint64_t>(n);
    }
    if (p.corked) set_cork(p.conn.get(), false);
}

void serve(Server& s, platform::Fd conn, const std::vector<std::string>& lines) {
    int flags = ::fcntl(conn.get(), F_GETFL);
    timeval tv{};
    tv.tv_sec = s.options.io_timeout.count() / 1000;
    tv.tv_usec = static_cast<suseconds_t>((s.options.io_timeout.count() % 1000) * 1000);
    if (flags < 0 || ::fcntl(conn.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        report(fmt::format("Verbindung nicht einstellbar: {}", platform::system_error_text(errno)));
        return;
    }
    int fd = conn.get();

    std::string_view request_line = trim(lines.front());
    auto sp = request_line.find_first_of(" \t");
    std::string_view method = request_line.substr(0, sp);
    std::string_view target;
    if (sp != std::string_view::npos) {
        std::string_view rest = trim(request_line.substr(sp));
        target = rest.substr(0, rest.find_first_of(" \t"));
    }
    if (method != "GET" && method != "HEAD") return short_answer(fd, s, lines, "405 Method Not Allowed");
    // Only requests addressed to this server itself (no DNS-rebinding names) are answered.
    auto host = header_value(lines, "host");
    if (!host || *host != s.host) return short_answer(fd, s, lines, "403 Forbidden");
    std::string prefix = "/" + s.token + "/";
    if (target.size() < prefix.size() || !equal_in_constant_time(target.substr(0, prefix.size()), prefix))
        return short_answer(fd, s, lines, "403 Forbidden");
    std::string_view encoded = target.substr(prefix.size());
    encoded = encoded.substr(0, encoded.find('?'));
    std::string decoded = form_decode(encoded);
    if (decoded.empty() || decoded.find('\0') != std::string::npos) return short_answer(fd, s, lines, "400 Bad Request");
    auto resolved = s.options.scope ? s.options.scope(fs::path(decoded)) : std::nullopt;
    if (!resolved) return short_answer(fd, s, lines, "403 Forbidden");

    // The resolved path is what is opened; O_NONBLOCK keeps a FIFO from blocking the open, and
    // O_NOFOLLOW a link put in its place since.
    int file_fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (file_fd < 0) return short_answer(fd, s, lines, errno == ELOOP ? "403 Forbidden" : "404 Not Found");
    platform::Fd file(file_fd);
    // Judged once more by where the opened file really is: a folder of the path re-linked
    // between the check and the open would lead outside the scope.
    if (auto real = opened_file_path(file.get()); real && !s.options.scope(*real))
        return short_answer(fd, s, lines, "403 Forbidden");
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        report(fmt::format("{}: {}", resolved->string(), platform::system_error_text(errno)));
        return;
    }
    if (!S_ISREG(st.st_mode)) return short_answer(fd, s, lines, "404 Not Found");
    auto size = static_cast<std::uint64_t>(st.st_size);

    auto range_value = header_value(lines, "range");
    auto span = parse_range_header(range_value, size);
    if (!span) {
        send_all(fd, fmt::format("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: "
                                 "0\r\nConnection: close\r\n{}\r\n",
                                 size, common_headers(s, lines)));
        return;
    }
    char sniff[8192];
    ssize_t got = ::pread(file.get(), sniff, sizeof sniff, 0);
    if (got < 0) {
        report(fmt::format("{}: {}", resolved->string(), platform::system_error_text(errno)));
        return;
    }
    std::string type = media_content_type(std::string_view(sniff, static_cast<std::size_t>(got)), *resolved);

    std::string head_text = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
        "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\nConnection: close\r\n{}",
        range_value ? "206 Partial Content" : "200 OK", type, span->length, common_headers(s, lines));
    if (range_value)
        head_text += fmt::format("Content-Range: bytes {}-{}/{}\r\n", span->first, span->first + span->length - 1, size);
    head_text += "\r\n";
    // Corked, the head leaves in the body's first full segments instead of a packet of its own.
    const bool corked = method == "GET" && set_cork(fd, true);
    if (!send_all(fd, head_text) || method == "HEAD") return;
    // The body goes out without blocking: what the client does not take yet waits parked.
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    send_body(s, ParkedSend{std::move(conn), std::move(file), static_cast<off_t>(span->first), span->length, corked, {}});
}

// A failure on the way out of a request is reported; the worker carries on with the next one.
void serve_reporting(Server& s, platform::Fd conn, const std::vector<std::string>& lines) {
    try {
        serve(s, std::move(conn), lines);
    } catch (const std::exception& e) {
        report(fmt::format("Fehler bei einer Anfrage: {}", e.what()));
    } catch (...) {
        report("unbekannter Fehler bei einer Anfrage");
    }
}

// A parked answer whose client is ready again goes on on a free worker.
void resume(Server& s, ParkedSend p) {
    auto job = std::make_shared<ParkedSend>(std::move(p));
    try {
        s.workers->post([&s, job] {
            try {
                send_body(s, std::move(*job));
            } catch (const std::exception& e) {
                report(fmt::format("Fehler bei einer Anfrage: {}", e.what()));
            }
        });
    } catch (const std::exception& e) {
        report(fmt::format("Kein Arbeitsfaden für eine Verbindung: {}", e.what()));
    }
}

// Hands a complete head to a free worker; with every worker busy the connection is closed at once.
void dispatch(Server& s, platform::Fd conn, std::vector<std::string> lines) {
    if (lines.empty()) return;
    if (s.workers->busy() >= static_cast<std::size_t>(s.options.max_connections)) return;
    struct Job {
        platform::Fd conn;
        std::vector<std::string> lines;
    };
    auto job = std::make_shared<Job>(Job{std::move(conn), std::move(lines)});
    try {
        s.workers->post([&s, job] { serve_reporting(s, std::move(job->conn), job->lines); });
    } catch (const std::exception& e) {
        // The job stays queued and is served once a worker is free.
        report(fmt::format("Kein Arbeitsfaden für eine Verbindung: {}", e.what()));
    }
}

bool accept_error_is_transient(int error) {
    // Failures of the one connection that arrived (accept(2)), not of the listener.
    switch (error) {
    case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// One thread accepts and reads every head with poll; workers only see complete requests. An
// accept failure pauses accepting for a growing while (heads go on being read meanwhile).
void listen_loop(std::shared_ptr<Server> s) {
    std::vector<WaitingHead> waiting;
    std::vector<ParkedSend> parked;
    std::vector<pollfd> polled;
    auto backoff = first_backoff;
    std::optional<Clock::time_point> paused_until;
    const auto max_workers = static_cast<std::size_t>(s->options.max_connections);
    for (;;) {
        try {
            {
                std::lock_guard g(s->parked_mutex);
                for (auto& p : s->newly_parked) parked.push_back(std::move(p));
                s->newly_parked.clear();
            }
            if (parked.size() > parked_sends_limit)
                parked.erase(parked.begin(), parked.begin() + static_cast<std::ptrdiff_t>(parked.size() - parked_sends_limit));
            auto now = Clock::now();
            if (paused_until && now >= *paused_until) paused_until.reset();
            bool accepting = !paused_until;
            // Ready parked answers are only looked for while a worker is free to go on with one.
            const bool resuming = s->workers->busy() < max_workers;
            polled.clear();
            for (const auto& w : waiting) polled.push_back({w.conn.get(), POLLIN, 0});
            for (const auto& p : parked) polled.push_back({p.conn.get(), static_cast<short>(resuming ? POLLOUT : 0), 0});
            const std::size_t wake_at = polled.size();
            polled.push_back({s->wake_read.get(), POLLIN, 0});
            if (accepting) polled.push_back({s->listener.get(), POLLIN, 0});
            std::optional<Clock::time_point> wake = paused_until;
            for (const auto& w : waiting)
                if (!wake || w.deadline < *wake) wake = w.deadline;
            for (const auto& p : parked)
                if (!wake || p.deadline < *wake) wake = p.deadline;
            if (!resuming && !parked.empty() && (!wake || now + busy_recheck < *wake)) wake = now + busy_recheck;
            int timeout = -1;
            if (wake) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            int ready = ::poll(polled.data(), polled.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                report(fmt::format("Warten auf Verbindungen fehlgeschlagen: {}", platform::system_error_text(errno)));
                std::this_thread::sleep_for(last_backoff);
                continue;
            }
            now = Clock::now();
            if (ready > 0 && polled[wake_at].revents != 0) {
                char drain[64];
                while (::read(s->wake_read.get(), drain, sizeof drain) > 0) {
                }
            }
            std::vector<WaitingHead> still;
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                auto& w = waiting[i];
                if (ready > 0 && polled[i].revents != 0) {
                    std::vector<std::string> lines;
                    auto state = read_head(w, lines);
                    if (state == HeadState::complete) {
                        dispatch(*s, std::move(w.conn), std::move(lines));
                        continue;
                    }
                    if (state == HeadState::refused) continue;
                }
                if (now >= w.deadline) continue;  // closed: the head took too long
                still.push_back(std::move(w));
            }
            std::vector<ParkedSend> still_parked;
            for (std::size_t i = 0; i < parked.size(); ++i) {
                auto& p = parked[i];
                const short revents = ready > 0 ? polled[waiting.size() + i].revents : 0;
                if (revents & (POLLERR | POLLHUP | POLLNVAL)) continue;  // the client went away
                if ((revents & POLLOUT) && s->workers->busy() < max_workers) {
                    resume(*s, std::move(p));
                    continue;
                }
                if (now >= p.deadline) continue;  // closed: the client took nothing for too long
                still_parked.push_back(std::move(p));
            }
            parked = std::move(still_parked);
            waiting = std::move(still);
            if (!accepting || ready <= 0 || polled.back().revents == 0) continue;
            for (int round = 0; round < accepts_per_round; ++round) {
                int c = ::accept4(s->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    if (accept_error_is_transient(errno)) continue;
                    report(fmt::format("Annehmen einer Verbindung fehlgeschlagen ({} ms Pause): {}", backoff.count(),
                                       platform::system_error_text(errno)));
                    paused_until = Clock::now() + backoff;
                    backoff = std::min(backoff * 2, last_backoff);
                    break;
                }
                backoff = first_backoff;
                platform::Fd conn(c);
                // With every worker busy a new connection is closed at once, without an answer.
                if (s->workers->busy() >= max_workers) continue;
                // Heads are kept in arrival order, so the front has waited longest.
                if (waiting.size() >= waiting_heads_limit) waiting.erase(waiting.begin());
                waiting.push_back({std::move(conn), {}, Clock::now() + s->options.io_timeout});
            }
        } catch (const std::exception& e) {
            report(fmt::format("Fehler beim Annehmen von Verbindungen: {}", e.what()));
            std::this_thread::sleep_for(last_backoff);
        }
    }
}

std::optional<fs::path> resolve_within(const fs::path& requested, const std::vector<fs::path>& roots) {
    // A relative path would be read against the core's working folder, which no page names.
    if (!requested.is_absolute()) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(requested, ec);
    if (ec) return std::nullopt;
    if (!platform::in_asset_scope(resolved, roots)) return std::nullopt;
    return resolved;
}

}  // namespace

std::expected<std::string, std::string> start_media_server(MediaServerOptions options) {
    platform::ignore_sigpipe();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(platform::system_error_text(errno));
    auto s = std::make_shared<Server>();
    s->listener = platform::Fd(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0)
        return std::unexpected(platform::system_error_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::unexpected(platform::system_error_text(errno));
    int port = ntohs(addr.sin_port);
    s->token = new_uuid_v4();
    s->host = fmt::format("127.0.0.1:{}", port);
    s->options = std::move(options);
    s->options.max_connections = std::max(s->options.max_connections, 1);
    s->workers = std::make_unique<TaskPool>("lk-media", static_cast<std::size_t>(s->options.max_connections));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(platform::system_error_text(errno));
    s->wake_read = platform::Fd(wake[0]);
    s->wake_write = platform::Fd(wake[1]);
    try {
        // The listener runs for the rest of the process; it keeps the server alive.
        std::thread(listen_loop, s).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(error_code_cause_text(e.code()));
    }
    return fmt::format("http://127.0.0.1:{}/{}/", port, s->token);
}

namespace {
// Origins added before the server starts; read once when it does.
std::mutex extra_origins_mutex;
std::vector<std::string> extra_origins;
}  // namespace

void allow_media_origin(std::string origin) {
    std::lock_guard lock(extra_origins_mutex);
    extra_origins.push_back(std::move(origin));
}

std::expected<std::string, std::string> media_server_base() {
    // Concurrent first calls start the server once; the outcome is kept for the process.
    static const std::expected<std::string, std::string> outcome = [] {
        MediaServerOptions options;
        options.scope = default_media_scope();
        options.allowed_origins = {std::string(app_origin)};
        {
            std::lock_guard lock(extra_origins_mutex);
            options.allowed_origins.insert(options.allowed_origins.end(), extra_origins.begin(), extra_origins.end());
        }
        return start_media_server(std::move(options));
    }();
    return outcome;
}

FileScope default_media_scope() {
    // Read at every request: source folders added or removed meanwhile count at once.
    return [](const fs::path& p) { return resolve_within(p, platform::current_scope_roots()); };
}

std::optional<ByteSpan> parse_range_header(std::optional<std::string_view> value, std::uint64_t size) {
    if (!value) return ByteSpan{0, size};
    std::string_view v = *value;
    if (size == 0 || v.size() <= 5 || !v.starts_with("bytes=")) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view start_text = v.substr(0, dash), end_text = v.substr(dash + 1);
    if (start_text.empty()) {
        if (end_text.empty()) return std::nullopt;
        auto n = parse_unsigned(end_text);
        if (!n) return std::nullopt;
        std::uint64_t first = *n >= size ? 0 : size - *n;
        if (*n == 0) return std::nullopt;
        return ByteSpan{first, size - first};
    }
    auto start = parse_unsigned(start_text);
    if (!start || *start >= size) return std::nullopt;
    std::uint64_t last = size - 1;
    if (!end_text.empty()) {
        auto end = parse_unsigned(end_text);
        if (!end) return std::nullopt;
        last = std::min(*end, size - 1);
    }
    if (last < *start) return std::nullopt;
    return ByteSpan{*start, last - *start + 1};
}

std::string form_decode(std::string_view text) {
    // No trimming: blanks at the ends belong to the name.
    return utf8_lossy(percent_decode(text, PlusSign::blank), Utf8Repair::each_byte);
}

}  // namespace lumarko
