// An answer body read piece by piece while the caller goes on with other requests: a GET whose
// head is awaited with a deadline and whose body chunks are pulled, each wait with its own
// deadline. Plain http to this machine only, like every address of the HTTP client.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace lumarko::platform {

using Deadline = std::chrono::steady_clock::time_point;

class HttpStream {
public:
    HttpStream();
    ~HttpStream();
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;

    // Sends the request (its method, headers, connect limit and proxy choice) and waits until the
    // answer's head has arrived; failure `timed_out` when `head_deadline` came first.
    static std::expected<HttpStream, HttpError> open(const HttpRequest& request, Deadline head_deadline);

    // Status, reason and headers of the answer.
    const HttpResponse& head() const;

    // The next bytes of the body; absent once the body has ended. `timed_out` when nothing came
    // before the deadline (the stream stays usable).
    std::expected<std::optional<std::string>, HttpError> next_chunk(Deadline deadline);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Who owns the TCP sockets listening on `port` of the loopback host ("127.0.0.1", "::1" or
// "localhost"), in both address families, wildcard and dual-stack listeners included:
// `other_user` as soon as one is not this process's user.
enum class ListenerOwner { none, this_user, other_user };
std::expected<ListenerOwner, std::string> loopback_listener_owner(std::string_view host, int port);

}  // namespace lumarko::platform
