// The VNC server's control lines as the sharer and the viewer read them. The first byte picks
// the reader: the answer to a request (the viewer's join, the sharer's announcement), which must
// be the input's first line and leave every byte after it to the RFB stream; or the sharer's
// stream of control lines, read as they arrive, which must hand out the input's lines in order,
// nothing lost or invented, and end at the end of the input or at a line too long.
#include "../FuzzSocket.h"
#include "RepeaterLink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kMaxLine = 512;

std::string ReadRest(int fd)
{
    std::string rest;
    char chunk[512];
    ssize_t n = 0;
    while ((n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0) rest.append(chunk, static_cast<size_t>(n));
    return rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool exchange = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // The server's side: all of it, then its end.
    if (!fuzzsocket::WriteAll(fds[1], reinterpret_cast<const uint8_t*>(input.data()), input.size())) std::abort();
    shutdown(fds[1], SHUT_WR);

    const size_t newline = input.find('\n');
    if (exchange) {
        std::string answer;
        const bool ok = vncremote::RepeaterExchange(fds[0], "JOIN 100 abc", &answer, 1000);
        const bool whole = newline != std::string::npos && newline <= kMaxLine;
        if (ok != whole) std::abort();
        if (ok && (answer != input.substr(0, newline) || ReadRest(fds[0]) != input.substr(newline + 1)))
            std::abort();
        if (ReadRest(fds[1]) != "JOIN 100 abc\n") std::abort();
    } else {
        std::string buffer, line, read;
        bool ended = false;
        size_t lines = 0;
        for (;;) {
            if (vncremote::RepeaterReadLine(fds[0], &buffer, &line, &ended)) {
                if (line.find('\n') != std::string::npos || ++lines > input.size()) std::abort();
                read += line + '\n';
                continue;
            }
            if (ended) break;
        }
        // What was handed out is the input's beginning, line by line.
        if (input.compare(0, read.size(), read) != 0) std::abort();
        // It stopped early only at a line too long.
        if (read.size() < input.size() && input.find('\n', read.size()) != std::string::npos &&
            input.find('\n', read.size()) - read.size() <= kMaxLine)
            std::abort();
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
