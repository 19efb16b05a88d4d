// The one HTTP client of the program, on libcurl: https only (plain http to this machine's
// loopback alone), time limits, a cap on the answer's size, redirects only when asked (each
// target checked like the first address), secrets kept out of error texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumarko::platform {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultHttpBodyLimit = 4 * 1024 * 1024;

// One part of a multipart/form-data body: a text field, or a file when it has a file name.
struct HttpFormPart {
    std::string name;
    std::string data;  // the value or the file's bytes, sent without a copy
    std::optional<std::string> filename;
    std::string content_type;  // of a file part; empty: the client's default
    // When not empty, the bytes are read from this file as they are sent, not from `data`; its
    // size is taken when the exchange starts, and a file that changes size meanwhile fails it.
    std::string source_file;
};

inline HttpFormPart form_field(std::string name, std::string value) {
    return HttpFormPart{std::move(name), std::move(value), std::nullopt, {}, {}};
}
// A file part whose bytes are read from `path` as they are sent.
inline HttpFormPart form_file(std::string name, std::string path, std::string filename, std::string content_type) {
    return HttpFormPart{std::move(name), {}, std::move(filename), std::move(content_type), std::move(path)};
}

struct HttpRequest {
    std::string method = "GET";
    std::string url;    // the address without the parameters below
    HttpFields query;   // appended in order, each name and value URL-encoded
    HttpFields headers;
    std::string body;   // sent as is (with its Content-Type among the headers)
    // When not empty, the body is this multipart/form-data form, its parts in this order.
    std::vector<HttpFormPart> form;
    std::string user_agent;
    // The whole exchange, body included; zero: no limit (streams, which use idle_timeout).
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connect_timeout{10000};
    // No data for this long ends the exchange; zero: no such limit. Whole seconds.
    std::chrono::milliseconds idle_timeout{0};
    std::size_t max_body = kDefaultHttpBodyLimit;
    // When set, the body of a successful (2xx) answer is written to this descriptor as it
    // arrives instead of into the response; other answers are read as usual.
    int body_fd = -1;
    int max_redirects = 0;  // 0: a redirect is answered as it is
    const std::atomic<bool>* cancel = nullptr;
    // Keys, tokens: replaced by "***" (also in URL-encoded form) in every error text.
    std::vector<std::string> secrets;
    bool no_proxy = false;  // the system's proxy settings are ignored
};

struct HttpResponse {
    int status = 0;
    std::string reason;  // the phrase of the status line
    HttpFields headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// Where an exchange ended without an answer.
enum class HttpFailure {
    invalid,    // the address was refused or the client could not be set up
    no_answer,  // no connection, or the time ran out before the answer's head arrived
    body,       // the answer's body broke off, ran out of time or exceeded its limit
    cancelled,
    local,  // a file of the request could not be read, or the answer not written to `body_fd`
};

struct HttpError {
    HttpFailure failure = HttpFailure::invalid;
    std::string text;
    bool timed_out = false;  // a time limit of the request ran out
};

// An http(s) address with a host; plain http only to localhost, 127.0.0.0/8 or ::1.
std::expected<void, std::string> check_service_url(std::string_view url);

// Whether both addresses name the same host (in any letter case) at the same port, the scheme's
// own port where none is written: a redirect may lead only there.
bool same_service_host(std::string_view url, std::string_view other);

// Sends the request and reads the whole answer, whatever its status.
std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// An answer status from 400 to 599.
bool is_http_error_status(int status);
// "HTTP-Status 503 Service Unavailable"
std::string http_status_text(const HttpResponse& response);

}  // namespace lumarko::platform
