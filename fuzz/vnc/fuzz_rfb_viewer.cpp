// A sharer's RFB stream as the viewer reads it: a protocol greeting with no security, then the
// fuzzed bytes as the screen's ServerInit and the server messages that follow, then the end of
// the link. The viewer either refuses the set-up or reads until it refuses a message or the link
// ends; every picture it hands on lies within the screen it accepted.
#include "../FuzzSocket.h"
#include "RfbViewer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // Everything fits in the socket's buffer, so it is written before the viewer starts reading.
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    static const char kGreeting[] = "RFB 003.008\n\x01\x01\x00\x00\x00\x00";
    std::vector<uint8_t> stream(kGreeting, kGreeting + sizeof(kGreeting) - 1);
    stream.insert(stream.end(), data, data + size);
    if (!fuzzsocket::WriteAll(fds[1], stream.data(), stream.size())) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);
    vncremote::RfbViewer::RunOnce(fds[0], [](const uint8_t* pixels, int width, int height) {
        if (!pixels || width <= 0 || height <= 0 || width > 8192 || height > 8192) std::abort();
        // The whole picture is readable.
        volatile uint8_t sum = 0;
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        for (size_t i = 0; i < bytes; i += 4096) sum = static_cast<uint8_t>(sum + pixels[i]);
        sum = static_cast<uint8_t>(sum + pixels[bytes - 1]);
    });
    close(fds[1]);  // the viewer closed its own end
    return 0;
}
