// A raw HTTP client for the media server's tests: its base address, loopback connections,
// whole answers and the paths it serves, encoded as the page encodes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumarko::testing {

struct ServerAddress {
    int port = 0;
    std::string token;
};

// The port and token of a base "http://127.0.0.1:<port>/<uuid v4>/"; a test failure otherwise.
inline ServerAddress server_address(const std::string& base) {
    std::smatch m;
    static const std::regex re(
        "^http://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})/$");
    EXPECT_TRUE(std::regex_match(base, m, re)) << base;
    if (m.empty()) return {};
    return {std::stoi(m[1]), m[2]};
}

inline int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Everything until the server closes (or, with a limit, until nothing came for that long).
inline std::string read_all(int fd) {
    std::string r;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) r.append(buf, static_cast<std::size_t>(n));
    return r;
}

// One raw exchange: the request as written, the whole answer. `limit` bounds a stuck read
// (the test's generous bound, not a speed check).
inline std::string http_exchange(int port, const std::string& request,
                                 std::optional<std::chrono::seconds> limit = std::nullopt) {
    int fd = connect_to(port);
    if (limit) {
        timeval tv{static_cast<time_t>(limit->count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string r = read_all(fd);
    ::close(fd);
    return r;
}

// A path as the page puts it into a media address: letters, digits and "-._" as they are.
inline std::string encode_path(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace lumarko::testing
