// What a viewer sends to a sharer: after the protocol greeting and the choice of no security, the
// fuzzed bytes as the viewer's ClientInit and the messages that follow (pixel formats, encodings,
// update requests, pointer and key events, cut text, anything else), read by libvncserver as the
// sharer serves it, into our input handling, which applies them to a private X display as the
// input of the user granted control. The session ends when the viewer's link ends or the server
// refuses a message; what the server sends back is read away meanwhile.
#include "../FuzzSocket.h"
#include "../../tests/support/XvfbServer.h"
#include "RfbHost.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kGrantedUser = 7;

const std::string& SharedDisplay()
{
    // A small screen keeps each update cheap. The server ends with the last client's connection,
    // and one is held for the life of the process, so it goes however the process ends.
    static vyntest::XvfbServer* server = new vyntest::XvfbServer("64x48x24", {"-terminate"}, false);
    static Display* holder = server->display().empty() ? nullptr : XOpenDisplay(server->display().c_str());
    static const std::string none;
    return holder ? server->display() : none;
}

// A TCP link over loopback, as the VNC server's links are: [0] the sharer's end, [1] the viewer's.
bool LoopbackPair(int fds[2])
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    fds[0] = fds[1] = -1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fds[1] >= 0 && connect(fds[1], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            fds[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    if (fds[0] >= 0) return true;
    if (fds[1] >= 0) close(fds[1]);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    const std::string& display = SharedDisplay();
    if (display.empty()) return 0;
    int fds[2];
    if (!LoopbackPair(fds)) return 0;
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    // The viewer's greeting and its choice of no security; the server answers "security result
    // OK" and then reads the ClientInit from the fuzzed bytes.
    static const char kGreeting[] = "RFB 003.008\n\x01";
    std::vector<uint8_t> stream(kGreeting, kGreeting + sizeof(kGreeting) - 1);
    stream.insert(stream.end(), data, data + size);
    if (!fuzzsocket::WriteAll(fds[1], stream.data(), stream.size())) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);
    // The server's updates are read away, so that it never waits on a full socket.
    std::thread reader([fd = fds[1]] {
        uint8_t sink[65536];
        while (read(fd, sink, sizeof(sink)) > 0) {
        }
    });
    vncremote::GrabRegion whole;
    vncremote::RfbHost::ServeOnce(fds[0], display, whole, kGrantedUser);
    // ServeOnce's server closed its end, so the reader sees the end.
    reader.join();
    close(fds[1]);
    return 0;
}
