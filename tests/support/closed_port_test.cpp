/*
 * Checks that a ClosedPort keeps its loopback port dead. A client connect must be refused with
 * ECONNREFUSED. Then a server socket tries to bind and listen on the same port three times: with
 * no reuse option, with SO_REUSEADDR and with SO_REUSEPORT.
 */
#include "tests/support/closed_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// While it lives, a connect is refused and a server cannot take the port,
// whichever reuse options the server sets (HTTP servers set SO_REUSEADDR).
TEST(ClosedPort, RefusesConnectionsAndKeepsServersOffThePort) {
    const testenv::ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    EXPECT_EQ(closed.url("/a"), "http://127.0.0.1:" + std::to_string(closed.port()) + "/a");
    sockaddr_in address = loopback(closed.port());

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int rc = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // errno is saved at once, since the assertion macros below may change it.
    const int error = errno;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, ECONNREFUSED);
    ::close(client);

    struct Case {
        const char* name;
        int option;  // 0: none
    } cases[] = {{"no option", 0}, {"SO_REUSEADDR", SO_REUSEADDR}, {"SO_REUSEPORT", SO_REUSEPORT}};
    // Each case uses a fresh socket, so an option set in one case cannot carry over to the next.
    for (const Case& c : cases) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(server, 0);
        const int on = 1;
        if (c.option) {
            ASSERT_EQ(::setsockopt(server, SOL_SOCKET, c.option, &on, sizeof on), 0) << c.name;
        }
        const bool bound = ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // A case fails only when the server both binds and listens; a bind that works is allowed
        // if listen then fails.
        EXPECT_FALSE(bound && ::listen(server, 1) == 0) << c.name << ": a server took the port";
        ::close(server);
    }
}

}  // namespace
