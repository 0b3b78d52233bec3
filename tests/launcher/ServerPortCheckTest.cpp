// The server port check before a launcher login: a port nobody listens on warns, an open one
// does not.
#include "ClosedPort.h"
#include "LogCapture.h"
#include "ServerPortCheck.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Compares serverPortReachable with a loopback listener opened here and with a port taken from
// ClosedPort, and requires the log text to appear exactly when the result is false.
TEST(ServerPortCheck, ClosedWarnsOpenDoesNot)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    // The bind used port 0, so the kernel chose the port; getsockname writes it into address, in
    // network byte order.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int open = ntohs(address.sin_port);
    vyntest::ClosedPort closed;

    struct Case {
        const char* address;
        int port;
        bool reachable;
    };
    // Ports 0 and 70000 lie outside 1 to 65535. The empty host comes with the open port, so only
    // the host can make that row fail.
    const Case cases[] = {
        {"127.0.0.1", open, true},
        {"localhost", open, true},
        {"127.0.0.1", closed.Port(), false},
        {"127.0.0.1", 0, false},
        {"127.0.0.1", 70000, false},
        {"", open, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
        LogCapture log;
        EXPECT_EQ(serverPortReachable(c.address, c.port), c.reachable);
        EXPECT_EQ(log.Has("Server port check:"), !c.reachable);
    }
    close(listener);
}

} // namespace
