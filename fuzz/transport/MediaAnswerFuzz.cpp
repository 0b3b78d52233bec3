// The media server's control answers as the media login reads them: on a loopback connection
// each line of the input answers the next request (LOGIN, START, SUB, UNSUB), then the server
// side ends. A login stands only on an "OK <port> <token>" line with a port of 1 to 65535, a
// start and a subscription only on an "OK" line, and the session names what the login read.
#include "../FuzzSocket.h"
#include "MediaLogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int Listener(uint16_t* port)
{
    static int fd = -1;
    static uint16_t bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        bound = ntohs(address.sin_port);
    }
    *port = bound;
    return fd;
}

// The answer lines as the login reads them: split at newlines, carriage returns dropped.
std::vector<std::string> AnswerLines(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (data[i] != '\r') {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint16_t port = 0;
    const int listener = Listener(&port);
    // The server side: everything at once, then the end of its writing; it reads the requests
    // until the login closes the connection.
    std::thread server([listener, data, size] {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 5000) != 1) return;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        fuzzsocket::WriteAll(fd, data, size);
        shutdown(fd, SHUT_WR);
        char sink[256];
        while (recv(fd, sink, sizeof(sink), 0) > 0) {
        }
        close(fd);
    });

    avcore::XvpMediaServer record{};
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::memcpy(record.address, address.c_str(), address.size() + 1);
    record.roomUserId = 100;
    record.appId = 1;
    record.checkCode = 7;
    const std::vector<std::string> lines = AnswerLines(data, size);
    {
        xvptransport::MediaLogin login;
        login.SetServer(record);
        if (login.Login(2000) == S_OK) {
            if (lines.empty() || lines[0].compare(0, 3, "OK ") != 0 || login.MediaPort() == 0) std::abort();
            const bool started = login.Start(2000) == S_OK;
            if (started != (lines.size() > 1 && lines[1] == "OK")) std::abort();
            avcore::XvpMediaSession session{};
            if ((login.Session(&session) == S_OK) != started) std::abort();
            if (started && (std::strcmp(session.host, "127.0.0.1") != 0 || session.udpPort != login.MediaPort() ||
                            session.token != login.Token()))
                std::abort();
            if (started) {
                const bool on = login.Subscribe(200, 2, 0, true, 2000) == S_OK;
                if (on != (lines.size() > 2 && lines[2] == "OK")) std::abort();
                if (on && (login.Subscribe(200, 2, 0, false, 2000) == S_OK) != (lines.size() > 3 && lines[3] == "OK"))
                    std::abort();
            }
        } else if (login.MediaPort() != 0 || login.Token() != 0) {
            std::abort();
        }
        login.End();
    }
    server.join();
    return 0;
}
