// Pulled answer bodies on libcurl's multi interface (one easy handle per stream, driven only
// while the caller waits), and the owner of a loopback listener read from /proc/net.
#include "platform/http_stream.h"
#include "base/failure_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include <curl/curl.h>

#include "base/text.h"

namespace lumarko::platform {

namespace {

// Opens a request, returns once the answer's head is there, and hands the body out in the pieces
// that arrived. State owns the curl handles and is the user pointer of both callbacks: on_header
// fills the response, on_body the pending buffer, and pump runs them on the caller's own thread
// until a given condition holds. open pumps for the head and next_chunk for body bytes, so between
// calls nothing is read from the connection. Independently of that, loopback_listener_owner works
// out from the kernel's socket tables whose listener holds a local port.
constexpr std::string_view kSetupFailed = "HTTP-Client konnte nicht angelegt werden";
constexpr std::string_view kTimedOut = "Zeitlimit überschritten";

}  // namespace

// Kept behind a unique_ptr because curl holds raw pointers to it and to errbuf; moving an
// HttpStream leaves these addresses valid.
struct HttpStream::State {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    HttpResponse response;
    // Also decides whether a later failure or timeout counts as no_answer or as body.
    bool head_done = false;
    std::string pending;  // body bytes received and not yet handed out
    // Once set, result is final and pump performs no more, so later calls meet the same end.
    bool done = false;
    CURLcode result = CURLE_OK;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // The easy handle leaves the multi handle before either is cleaned up. The header list goes
    // last because curl uses it without copying it.
    ~State() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* st = static_cast<State*>(user);
        std::string_view line(data, size * n);
        std::string_view trimmed = trim_ascii(line);
        if (line.starts_with("HTTP/")) {
            // An interim answer (1xx) and the final one each begin with a status line; starting
            // afresh keeps interim headers out of the final head.
            st->response = HttpResponse{};
            auto space = trimmed.find(' ');
            if (space != std::string_view::npos) {
                std::string_view rest = trimmed.substr(space + 1);
                auto code_end = rest.find(' ');
                int status = 0;
                // For "HTTP/1.1 200 OK" rest is "200 OK" and status goes 2, 20, 200. A character
                // that is no digit sets 1000, which sticks; a number like 2000 passes the limit
                // too, and both end as status 0.
                for (char c : rest.substr(0, code_end))
                    status = (c >= '0' && c <= '9' && status < 1000) ? status * 10 + (c - '0') : 1000;
                st->response.status = status < 1000 ? status : 0;
                if (code_end != std::string_view::npos)
                    st->response.reason = std::string(trim_ascii(rest.substr(code_end + 1)));
            }
        } else if (trimmed.empty()) {
            // The empty line after a 1xx head does not end the wait, since the final answer is
            // still to come.
            if (st->response.status >= 200) st->head_done = true;
        } else if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
            // Names are stored in lower case and must be looked up that way; a repeated header
            // stays a separate entry. Only the first colon splits: "Host: a:80" gives "host" and
            // "a:80".
            st->response.headers.emplace_back(ascii_lower(trim_ascii(trimmed.substr(0, colon))),
                                              std::string(trim_ascii(trimmed.substr(colon + 1))));
        }
        return size * n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* st = static_cast<State*>(user);
        // Body bytes prove that the head is over, even when its status was unreadable and stayed
        // 0.
        st->head_done = true;
        st->pending.append(data, size * n);
        return size * n;
    }

    HttpError error(HttpFailure failure, std::string text, bool timed_out = false) const {
        return HttpError{failure, std::move(text), timed_out};
    }

    // Drives the transfer until `ready` holds, the transfer ends or the deadline passes.
    template <class Ready>
    std::expected<void, HttpError> pump(Deadline deadline, Ready ready) {
        // The condition is tested first, so bytes already buffered are handed out without network
        // work, even after the deadline.
        while (!ready() && !done) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return std::unexpected(error(HttpFailure::invalid, std::string(kSetupFailed)));
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) {
                    done = true;
                    result = msg->data.result;
                }
            // Tested before the clock, so an answer that came in this round wins over a deadline
            // that has just passed.
            if (ready() || done) break;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return std::unexpected(error(head_done ? HttpFailure::body : HttpFailure::no_answer,
                                             std::string(kTimedOut), true));
            // The cast cuts to whole milliseconds: 0.4 ms left becomes 0 and is raised to 1, which
            // avoids a busy loop; 5000 ms is lowered to 200 and the loop comes round again.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            int numfds = 0;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 200)), &numfds);
        }
        return {};
    }

    HttpError transfer_error() const {
        // errbuf is more specific than the generic text for the code, but curl may leave it empty.
        std::string raw = errbuf[0] ? std::string(trim_ascii(errbuf)) : std::string(curl_easy_strerror(result));
        log_raw_failure("HTTP", raw);
        return error(head_done ? HttpFailure::body : HttpFailure::no_answer, curl_cause_text(result, raw),
                     result == CURLE_OPERATION_TIMEDOUT);
    }
};

HttpStream::HttpStream() = default;
HttpStream::~HttpStream() = default;
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;

std::expected<HttpStream, HttpError> HttpStream::open(const HttpRequest& request, Deadline head_deadline) {
    if (auto ok = check_service_url(request.url); !ok)
        return std::unexpected(HttpError{HttpFailure::invalid, ok.error()});
    HttpStream stream;
    stream.state_ = std::make_unique<State>();
    State& st = *stream.state_;
    st.url = request.url;
    st.multi = curl_multi_init();
    st.easy = curl_easy_init();
    if (!st.multi || !st.easy) return std::unexpected(HttpError{HttpFailure::invalid, std::string(kSetupFailed)});
    for (const auto& [name, value] : request.headers) {
        // curl reads "Name:" without a value as an order to drop that header; "Name;" sends it
        // empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // A failed append returns null and leaves the old list intact, so State must keep the old
        // pointer to free it.
        curl_slist* next = curl_slist_append(st.headers, line.c_str());
        if (!next) return std::unexpected(HttpError{HttpFailure::invalid, std::string(kSetupFailed)});
        st.headers = next;
    }
    CURL* c = st.easy;
    curl_easy_setopt(c, CURLOPT_URL, st.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; its 3xx status reaches the caller as the head.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxies from the environment are bypassed too.
    if (request.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, st.errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (st.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, st.headers);
    if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    if (curl_multi_add_handle(st.multi, c) != CURLM_OK)
        return std::unexpected(HttpError{HttpFailure::invalid, std::string(kSetupFailed)});

    auto pumped = st.pump(head_deadline, [&] { return st.head_done; });
    if (!pumped) return std::unexpected(std::move(pumped).error());
    // Without a head, pump can only have returned because the transfer ended. If the head came and
    // the transfer failed in the same round, open succeeds and next_chunk reports the failure.
    if (!st.head_done) {
        if (st.result != CURLE_OK) return std::unexpected(st.transfer_error());
        st.head_done = true;  // an answer without a body
    }
    return stream;
}

const HttpResponse& HttpStream::head() const { return state_->response; }

// Needs a stream that open returned; a default-constructed or moved-from one has no state.
// Buffered bytes go out before the end or a failure is reported, and a timeout changes nothing in
// the state.
std::expected<std::optional<std::string>, HttpError> HttpStream::next_chunk(Deadline deadline) {
    State& st = *state_;
    auto pumped = st.pump(deadline, [&] { return !st.pending.empty(); });
    if (!pumped) return std::unexpected(std::move(pumped).error());
    if (!st.pending.empty()) {
        std::string chunk = std::move(st.pending);
        st.pending.clear();
        return std::optional<std::string>(std::move(chunk));
    }
    if (st.result != CURLE_OK) return std::unexpected(st.transfer_error());
    return std::optional<std::string>{};
}

namespace {

// The listening sockets of one table that could take a connection to the loopback host: the
// table's words are the address's bytes read as little-endian 32-bit numbers, so 127.x.y.z ends
// in "7F", ::1 is "…01000000" and ::ffff:127.x.y.z "…FFFF0000" and "7F" last.
std::expected<ListenerOwner, std::string> listeners_in(const char* table, bool v6_table, bool v4_host, bool v6_host,
                                                       int port, ListenerOwner owner) {
    // Plain absence leaves ec clear. Any other error falls through to the opening below, which
    // reports it instead of claiming that no listener exists.
    std::error_code ec;
    // A system without IPv6 has no such table, and then no such listener.
    if (v6_table && !std::filesystem::exists(table, ec) && !ec) return owner;
    std::ifstream in(table);
    if (!in) return std::unexpected(std::string("Verbindungstabelle nicht lesbar: ") + table);
    const unsigned me = geteuid();
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        // The uid is the eighth column, so the seven before it are read only to get there; a row
        // that does not parse is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != "0A") continue;  // LISTEN
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (local_port != static_cast<unsigned long>(port)) continue;
        const std::string address = local.substr(0, colon);
        // A wildcard listener takes connections to every address of its family; one on [::]
        // takes IPv4 ones too unless it is IPv6 only, which the table does not tell.
        const bool any = address.find_first_not_of('0') == std::string::npos;
        bool takes = false;
        if (!v6_table) {
            takes = v4_host && (any || address.ends_with("7F"));
        } else if (address.size() == 32) {
            const bool mapped_loop = address.starts_with("0000000000000000FFFF0000") && address.ends_with("7F");
            // An IPv6 address is four words of eight digits. The mapped form counts only for an
            // IPv4 host, ::1 only for an IPv6 one.
            takes = any || (v6_host && address == "00000000000000000000000001000000") || (v4_host && mapped_loop);
        }
        if (!takes) continue;
        // Every socket that could take the connection must be ours.
        if (uid != me) return ListenerOwner::other_user;
        owner = ListenerOwner::this_user;
    }
    return owner;
}

}  // namespace

// "localhost" may resolve to either family, so it sets both flags; any host other than the ::1
// spellings counts as IPv4.
std::expected<ListenerOwner, std::string> loopback_listener_owner(std::string_view host, int port) {
    const bool v6_host = host == "::1" || host == "[::1]" || host == "localhost";
    const bool v4_host = !(host == "::1" || host == "[::1]");
    ListenerOwner owner = ListenerOwner::none;
    if (v4_host) {
        auto four = listeners_in("/proc/net/tcp", false, v4_host, v6_host, port, owner);
        // A foreign listener or an unreadable table settles the answer; otherwise the finding is
        // carried into the second table, so an empty one there does not erase this_user.
        if (!four || *four == ListenerOwner::other_user) return four;
        owner = *four;
    }
    // Read for IPv4 hosts as well, because a dual-stack listener appears only in this table.
    return listeners_in("/proc/net/tcp6", true, v4_host, v6_host, port, owner);
}

}  // namespace lumarko::platform
