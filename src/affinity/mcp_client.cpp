// The Affinity MCP session: the event stream on "/sse", the handshake, JSON-RPC requests posted
// to the announced message address and their replies matched by id on the stream.
#include <cstdlib>

#include <fmt/format.h>

#include "affinity/mcp.h"
#include "base/json/json.h"
#include "base/text.h"

namespace lumarko::affinity {

namespace {

// Opens a server-sent event stream and sends JSON-RPC requests as separate posts, whose replies
// come back on that stream. connect_affinity must run first: it reads the message address from the
// stream's first event, does the handshake and returns the session. After that affinity_request
// posts under a new id and reads events through reply_for and next_event until the reply with that
// id arrives. The session carries the shared state: unread bytes, the id counter, the limits and
// the caller's deadline. Messages with other ids are dropped while waiting, so requests on one
// session must run one after another.
constexpr std::string_view kProtocolVersion = "2025-11-25";
constexpr std::string_view kClientName = "Lumarko";
constexpr std::string_view kClientVersion = "9.4.10";
constexpr std::string_view kEndpointPrefix = "/message?session_id=";
constexpr std::string_view kBadOverride =
    "LUMARKO_AFFINITY_MCP_URL muss eine http-Adresse auf 127.0.0.1 oder [::1] mit Port sein";

// Why a wait ended without its event.
enum class WaitEnd { own_limit, caller_limit, failed };
struct WaitFailure {
    WaitEnd end = WaitEnd::failed;
    // Filled only for `failed`; for the two limits wait_failure picks the text itself.
    std::string text;
};

// The earlier of the step's own limit and the caller's.
struct StepDeadline {
    Clock::time_point at;
    // True when `at` is the session's deadline, which turns an expiry into caller_limit instead of
    // the step's own message.
    bool callers = false;
};
// With a step limit 15 s away and a session deadline 8 s away, the result is the 8 s point with
// callers = true. A tie counts as the step's own limit. With neither set the wait has no practical
// end.
StepDeadline step_deadline(const AffinitySession& s, std::optional<Clock::time_point> own) {
    if (s.deadline && (!own || *s.deadline < *own)) return {*s.deadline, true};
    if (own) return {*own, false};
    return {Clock::time_point::max(), false};
}

// Finds the first kept character through the view trim_unicode returns, which must point into `s`,
// and keeps everything after it. Trailing blanks therefore stay: "  a " becomes "a ".
std::string_view ltrim_unicode(std::string_view s) {
    std::string_view t = trim_unicode(s);
    if (t.empty()) return t;
    return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Call it only for a block that failed check_utf8. An absent error_len is taken as a sequence cut
// off at the end of the block.
std::string utf8_error_text(std::string_view block) {
    Utf8Check c = check_utf8(block);
    if (c.error_len) return fmt::format("Ungültige UTF-8-Folge von {} Byte ab Stelle {}", *c.error_len, c.valid_up_to);
    return fmt::format("Unvollständige UTF-8-Folge ab Stelle {}", c.valid_up_to);
}

// Host and port of a base address "http://HOST:PORT".
struct HostPort {
    std::string host;
    int port = 0;
};
// Splits at the last colon so that the colons of an IPv6 host stay in the host: "[::1]:6767" gives
// "[::1]" and "6767". Anything after the port, even a slash, counts as a non-digit and rejects the
// address.
std::optional<HostPort> split_base(std::string_view base) {
    if (!base.starts_with("http://")) return std::nullopt;
    std::string_view rest = base.substr(7);
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= rest.size()) return std::nullopt;
    std::string_view host = rest.substr(0, colon), digits = rest.substr(colon + 1);
    int port = 0;
    for (char c : digits) {
        // The range is tested before the next digit is added, so `port` never grows past 655359
        // and a long digit string cannot overflow it.
        if (c < '0' || c > '9' || port > 65535) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return std::nullopt;
    // The brackets are URL syntax only; the listener lookup gets the bare address.
    if (host == "[::1]") return HostPort{"::1", port};
    if (host != "127.0.0.1") return std::nullopt;
    return HostPort{std::string(host), port};
}

struct AffinityEvent {
    std::string name;
    std::string data;
};

// Returns the next event that has at least one data line. Bytes after it stay in the buffer for
// the next call. The deadline is fixed once at the start, so skipped events do not prolong the
// wait.
std::expected<AffinityEvent, WaitFailure> next_event(AffinitySession& s, std::optional<Clock::time_point> own) {
    const StepDeadline until = step_deadline(s, own);
    while (true) {
        auto sep = s.buffer.find("\n\n");
        while (sep == std::string::npos) {
            auto chunk = s.stream.next_chunk(until.at);
            if (!chunk) {
                // A timeout counts as a limit only once the deadline has really passed; otherwise
                // the stream's own error text is reported.
                if (chunk.error().timed_out && Clock::now() >= until.at)
                    return std::unexpected(WaitFailure{until.callers ? WaitEnd::caller_limit : WaitEnd::own_limit, {}});
                return std::unexpected(WaitFailure{WaitEnd::failed, chunk.error().text});
            }
            // An empty chunk value marks the end of the stream; an unfinished event left in the
            // buffer is not delivered.
            if (!*chunk) return std::unexpected(WaitFailure{WaitEnd::failed, std::string(kClosed)});
            // Without carriage returns a blank line is "\n\n" even if the sender uses CRLF, and
            // even if a pair is split between two chunks.
            for (char c : **chunk)
                if (c != '\r') s.buffer += c;
            // The limit covers everything unread and is checked before the separator is searched
            // for, so an oversized buffer fails even if it already holds a complete event.
            if (s.buffer.size() > kReadBufferLimit) return std::unexpected(WaitFailure{WaitEnd::failed, std::string(kTooLarge)});
            sep = s.buffer.find("\n\n");
        }
        std::string block = s.buffer.substr(0, sep);
        s.buffer.erase(0, sep + 2);
        // Checked on the whole block, because a multi-byte character may be split between two
        // chunks.
        if (!check_utf8(block).valid) return std::unexpected(WaitFailure{WaitEnd::failed, utf8_error_text(block)});
        AffinityEvent ev;
        // These views point into `block`, a copy of its own, so erasing from the session buffer
        // does not disturb them.
        std::vector<std::string_view> data;
        std::string_view rest = block;
        while (true) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (line.starts_with("event:")) ev.name = std::string(trim_unicode(line.substr(6)));
            else if (line.starts_with("data:")) data.push_back(ltrim_unicode(line.substr(5)));
            // The last line has no line feed, since the separator was cut off with it; it must be
            // handled before the loop ends.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        // Blocks without data, such as keep-alive comments, are not events for the callers.
        if (data.empty()) continue;
        // The lines "data: a" and "data: b" give "a\nb", as the event stream format demands.
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i) ev.data += '\n';
            ev.data += data[i];
        }
        return ev;
    }
}

McpFailure failed(std::string text) { return {McpFailureKind::failed, std::move(text)}; }
McpFailure caller_limit() { return {McpFailureKind::caller_limit, std::string(kNoAnswer)}; }

// A wait's end as a session failure; the step's own limit answers `own_limit_text`.
McpFailure wait_failure(WaitFailure f, std::string_view own_limit_text) {
    switch (f.end) {
        case WaitEnd::own_limit: return failed(std::string(own_limit_text));
        case WaitEnd::caller_limit: return caller_limit();
        case WaitEnd::failed: break;
    }
    return failed(std::move(f.text));
}

// `own` is a fixed point in time, so passing over other messages does not extend the wait. Data
// that is not valid JSON ends the wait, while valid JSON that is not the wanted reply is skipped.
std::expected<nlohmann::json, WaitFailure> reply_for(AffinitySession& s, std::uint64_t id,
                                                     std::optional<Clock::time_point> own) {
    while (true) {
        auto ev = next_event(s, own);
        if (!ev) return std::unexpected(std::move(ev).error());
        auto msg = jsonio::parse_json_text(ev->data);
        if (!msg) return std::unexpected(WaitFailure{WaitEnd::failed, msg.error()});
        if (!msg->is_object()) continue;
        auto it = msg->find("id");
        // Notifications have no id and are skipped here, as are messages whose id is a string.
        if (it == msg->end() || !(it->is_number_unsigned() || it->is_number_integer())) continue;
        // A negative id would wrap to a large unsigned number in the comparison below.
        if (it->is_number_integer() && it->get<std::int64_t>() < 0) continue;
        if (it->get<std::uint64_t>() != id) continue;
        // An "error" of null counts as no error. Otherwise the whole error value becomes the
        // failure text as compact JSON.
        if (auto err = msg->find("error"); err != msg->end() && !err->is_null())
            return std::unexpected(WaitFailure{WaitEnd::failed, to_compact_json(*err).value_or("null")});
        // A reply without "result" is a success with a null value, so callers test the type before
        // reading fields.
        auto result = msg->find("result");
        return result == msg->end() ? nlohmann::json() : *result;
    }
}

}  // namespace

// A variable that is set but empty counts as unset. An override that breaks the rules is an error;
// the default is not used in its place.
std::expected<std::string, std::string> affinity_base_url() {
    const char* env = std::getenv(kMcpUrlEnv);
    if (!env || !*env) return std::string(kDefaultMcpUrl);
    std::string url(env);
    while (url.ends_with('/')) url.pop_back();
    // Checked after the trailing slashes are gone, because split_base would reject "7000/" as a
    // port and paths such as "/sse" are appended directly.
    if (!split_base(url)) return std::unexpected(std::string(kBadOverride));
    return url;
}

// Success means only that the post was accepted with a non-error status. The response body is
// ignored, since the actual reply arrives on the event stream.
McpResult<void> post_affinity_message(AffinitySession& s, const nlohmann::json& message) {
    const StepDeadline until = step_deadline(s, Clock::now() + s.limits.post);
    platform::HttpRequest req;
    req.method = "POST";
    req.url = s.message_url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = to_compact_json(message).value_or("null");
    req.connect_timeout = s.limits.connect;
    // At least 1 ms, because a deadline that has already passed would give a zero or negative
    // timeout.
    req.timeout = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(until.at - Clock::now()));
    req.no_proxy = true;
    auto sent = platform::http_send(req);
    if (!sent) {
        // The timeout was cut down to whole milliseconds and may fire slightly before `until.at`;
        // the 50 ms margin still counts that as the limit.
        if (sent.error().timed_out && Clock::now() + milliseconds(50) >= until.at)
            return std::unexpected(until.callers ? caller_limit() : failed(std::string(kPostSlow)));
        return std::unexpected(failed(sent.error().text));
    }
    if (platform::is_http_error_status(sent->status)) return std::unexpected(failed(platform::http_status_text(*sent)));
    return {};
}

// Without `deadline` only the session's own deadline bounds the wait.
McpResult<nlohmann::json> await_affinity_reply(AffinitySession& s, std::uint64_t id,
                                               std::optional<Clock::time_point> deadline) {
    auto r = reply_for(s, id, deadline);
    if (!r) return std::unexpected(wait_failure(std::move(r).error(), kReplyTimeout));
    return std::move(*r);
}

// Ids start at 1 and are used up even when the post fails, so a late reply cannot match a newer
// request.
McpResult<nlohmann::json> affinity_request(AffinitySession& s, std::string_view method, nlohmann::json params) {
    const std::uint64_t id = ++s.counter;
    nlohmann::json req = nlohmann::json::object();
    req["jsonrpc"] = "2.0";
    req["id"] = id;
    req["method"] = std::string(method);
    req["params"] = std::move(params);
    if (auto posted = post_affinity_message(s, req); !posted) return std::unexpected(std::move(posted).error());
    // The reply limit starts after the post has returned. With the defaults a request can take up
    // to 15 s plus 120 s unless the session deadline is earlier.
    return await_affinity_reply(s, id, Clock::now() + s.limits.reply);
}

McpResult<AffinitySession> connect_affinity(ConnectOptions options) {
    AffinitySession s;
    if (options.base_url.empty()) {
        auto base = affinity_base_url();
        if (!base) return std::unexpected(failed(std::move(base).error()));
        options.base_url = std::move(*base);
    }
    s.base_url = options.base_url;
    s.limits = options.limits;
    s.deadline = options.deadline;

    // Anyone on this machine may listen on the port: only a socket of our own user is asked.
    if (auto hp = split_base(s.base_url)) {
        auto owner = platform::loopback_listener_owner(hp->host, hp->port);
        if (!owner) return std::unexpected(failed(owner.error()));
        if (*owner == platform::ListenerOwner::other_user) return std::unexpected(failed(std::string(kNotAffinity)));
    }

    const StepDeadline head_until = step_deadline(s, Clock::now() + s.limits.head);
    platform::HttpRequest get;
    get.url = s.base_url + "/sse";
    get.connect_timeout = s.limits.connect;
    get.no_proxy = true;
    auto stream = platform::HttpStream::open(get, head_until.at);
    if (!stream) {
        const auto& e = stream.error();
        if (e.failure == platform::HttpFailure::invalid) return std::unexpected(failed(e.text));
        if (e.timed_out && Clock::now() >= head_until.at)
            return std::unexpected(head_until.callers ? caller_limit() : failed(std::string(kNoAnswer)));
        // Other transport errors, such as a refused connection, become the hint to open Affinity
        // and enable its MCP setting.
        return std::unexpected(failed(std::string(kUnreachable)));
    }
    if (platform::is_http_error_status(stream->head().status))
        return std::unexpected(failed(platform::http_status_text(stream->head())));
    s.stream = std::move(*stream);

    auto endpoint = next_event(s, Clock::now() + s.limits.endpoint);
    if (!endpoint) return std::unexpected(wait_failure(std::move(endpoint).error(), kEndpointSlow));
    const std::string& path = endpoint->data;
    // The announced path is appended to base_url, so the fixed prefix keeps posts on the same host
    // and port. A line feed can occur because several data lines are joined with one, and "#"
    // would start a fragment.
    if (endpoint->name != "endpoint" || !path.starts_with(kEndpointPrefix) ||
        path.find_first_of("\r\n#") != std::string::npos)
        return std::unexpected(failed(std::string(kBadEndpoint)));
    s.message_url = s.base_url + path;

    nlohmann::json params = {{"protocolVersion", kProtocolVersion},
                             {"capabilities", nlohmann::json::object()},
                             {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}}};
    auto init = affinity_request(s, "initialize", std::move(params));
    if (!init) return std::unexpected(std::move(init).error());
    // Stays null unless the reply is an object with a "serverInfo" object that has a "name"; a
    // null name fails the check below.
    const nlohmann::json* name = nullptr;
    if (init->is_object())
        if (auto info = init->find("serverInfo"); info != init->end() && info->is_object())
            if (auto n = info->find("name"); n != info->end()) name = &*n;
    if (!name || !name->is_string() || name->get<std::string>() != "Affinity")
        return std::unexpected(failed(std::string(kNotAffinity)));

    // A notification has no id and gets no reply, so it is posted without waiting on the stream.
    nlohmann::json note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    if (auto posted = post_affinity_message(s, note); !posted) return std::unexpected(std::move(posted).error());
    // The text is discarded, but a failed call fails the whole connection.
    auto preamble = call_affinity_tool(s, "read_sdk_documentation_topic", {{"filename", "preamble"}});
    if (!preamble) return std::unexpected(std::move(preamble).error());
    return s;
}

}  // namespace lumarko::affinity
