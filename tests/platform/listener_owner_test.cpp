// Whose socket would take a connection to the loopback port: listeners of both address families,
// wildcard and dual-stack ones included, and one of another user found as such.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/http_stream.h"

namespace lumarko::platform {
namespace {

// A socket listening on `address` of its family at a port the system picks; -1 when the family
// is missing here.
struct Listener {
    // Stays -1, with port 0, when socket, bind or listen fails, so check it before using the port.
    int fd = -1;
    int port = 0;
    Listener(int family, const char* address) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // Zeroed and large enough for either family; the port left at 0 makes bind choose a free
        // one.
        sockaddr_storage a{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &in->sin_addr);
            len = sizeof *in;
        } else {
            auto* in = reinterpret_cast<sockaddr_in6*>(&a);
            in->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &in->sin6_addr);
            len = sizeof *in;
            // Set before bind and explicitly, since the default follows a system setting and the
            // "::" case needs IPv4 connections too.
            int off = 0;  // dual-stack, as the system's default usually is
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(ListenerOwner, EverySocketThatCouldTakeTheConnectionCounts) {
    struct Case {
        int family;
        const char* address;
        ListenerOwner for_v4, for_v6;
    } cases[] = {
        {AF_INET, "127.0.0.1", ListenerOwner::this_user, ListenerOwner::none},
        {AF_INET, "0.0.0.0", ListenerOwner::this_user, ListenerOwner::none},
        {AF_INET6, "::", ListenerOwner::this_user, ListenerOwner::this_user},
        {AF_INET6, "::1", ListenerOwner::none, ListenerOwner::this_user},
        {AF_INET6, "::ffff:127.0.0.1", ListenerOwner::this_user, ListenerOwner::none},
    };
    for (const Case& c : cases) {
        Listener l(c.family, c.address);
        if (l.fd < 0) {
            ADD_FAILURE() << "no listener on " << c.address;
            continue;
        }
        EXPECT_EQ(loopback_listener_owner("127.0.0.1", l.port), c.for_v4) << c.address;
        EXPECT_EQ(loopback_listener_owner("::1", l.port), c.for_v6) << c.address;
        // The name can mean either family, and each row's listener takes at least one of them.
        EXPECT_EQ(loopback_listener_owner("localhost", l.port), ListenerOwner::this_user) << c.address;
    }
}

// A forked child drops root, listens on "::" and sends its port through the pipe, then pauses to
// keep the socket open while the parent asks about it.
TEST(ListenerOwner, ADualStackListenerOfAnotherUserIsFoundForIpv4) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Group first: once setuid has given up root, setgid to another group is no longer
        // permitted.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        Listener l(AF_INET6, "::");
        int port = l.port;
        if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    int port = 0;
    // Blocks until the child writes. If the child exits early, the pipe has no writer left, read
    // returns 0 and got is false; a failed listener sends port 0, also rejected.
    const bool got = ::read(ready[0], &port, sizeof port) == sizeof port && port > 0;
    ::close(ready[0]);
    if (got) EXPECT_EQ(loopback_listener_owner("127.0.0.1", port), ListenerOwner::other_user);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked last because a fatal failure returns at once, which would leave the child paused and
    // unreaped.
    ASSERT_TRUE(got);
}

}  // namespace
}  // namespace lumarko::platform
