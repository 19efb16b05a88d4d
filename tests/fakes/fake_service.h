// A stand-in for an outside web service in tests: HTTP on 127.0.0.1 at a port the system picks,
// canned replies per path (status, body, delays, bodies that break off, streamed pieces) and a
// log of every request. The same service runs as the program lumarko-fake-service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumarko::fakes {

using FakeFields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data request, as sent.
struct FakePart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct FakeRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    FakeFields params;   // the query's parameters, decoded, in order
    FakeFields headers;
    std::string body;               // empty for a multipart form, whose parts follow in order
    std::vector<FakePart> parts;
    std::chrono::steady_clock::time_point at;

    // The first value of a parameter or header (header names ignore case); empty when missing.
    std::string param(std::string_view name) const;
    std::string header(std::string_view name) const;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    FakeFields headers;
    std::chrono::milliseconds delay{0};  // before anything is sent
    // Sent instead of `body` when not empty, each piece after its pause, in chunked encoding.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    bool broken = false;  // announces the whole body, sends its first half and hangs up
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Requests to `path` (any method) get the handler's reply; other paths answer 404.
    void route(std::string path, FakeHandler handler);
    void route(std::string path, FakeReply reply);
    // Called with each request once it is logged (for programs that keep a log file).
    void on_request(std::function<void(const FakeRequest&)> observer);

    std::vector<FakeRequest> requests() const;
    std::size_t request_count() const;
    // Ends held replies at once and stops listening.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on: the service is missing.
int closed_port();

// A service that is there but never answers: every connection is taken and closed at once,
// so a client fails as it would without a service, and the attempts can be counted.
class HangUpService {
public:
    HangUpService();
    ~HangUpService();
    HangUpService(const HangUpService&) = delete;
    HangUpService& operator=(const HangUpService&) = delete;

    std::string base_url() const;
    std::size_t connection_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumarko::fakes
