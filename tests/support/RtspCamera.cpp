/*
 * Runs a camera server as a child process that a test can kill and restart. The constructor draws
 * a port; Start spawns the server, keeps its pid and pipe ends, and waits for a JSON ready line
 * that names the port. Stop undoes Start but leaves the port number, which Restart needs to come
 * back at the same address. The server is given a record file that Described reads back; the file
 * outlives restarts and is removed with the object.
 */
#include "RtspCamera.h"

#include "TestPython.h"
#include "TestWait.h"

#include <rapidjson/document.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyntest {

namespace {

// A port below the range the system hands out as clients' own ports, free when drawn; 0 when
// there is no room below it. While the server is down, a client retrying 127.0.0.1:<port> may be
// handed <port> itself as its own port when it lies in that range, connect to itself and hold
// the port, and the server could not come back on it.
uint16_t DrawPortBelowClientPorts(std::mt19937& draw)
{
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low >> high)) low = 32768;
    // With a low bound of 32768 the draw covers 16384 to 32767. A low bound under 2048 leaves
    // fewer than 1024 ports above 1023, so the result is 0.
    const int first = std::max(1024, low - 16384);
    if (low - first < 1024) return 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto port = static_cast<uint16_t>(std::uniform_int_distribution<int>(first, low - 1)(draw));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

} // namespace

RtspCamera::RtspCamera(const std::vector<std::string>& paths, int width, int height)
    : m_width(width), m_height(height)
{
    for (const std::string& path : paths) m_paths += (m_paths.empty() ? "" : ",") + path;
    char pattern[] = "/tmp/vyn_rtsp_camera_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return;
    close(fd);
    m_record = pattern;
    // Another program may take the drawn port before the server binds it: draw again.
    std::mt19937 draw(std::random_device{}());
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t port = DrawPortBelowClientPorts(draw);
        // A failed Start may leave its child and pipes in the members, so Stop must collect them
        // before the next try overwrites them. A draw of 0 ends the loop after one try.
        if (Start(port) || port == 0) return;
        Stop(true);
    }
}

RtspCamera::~RtspCamera()
{
    Stop(false);
    if (!m_record.empty()) unlink(m_record.c_str());
}

std::vector<std::string> RtspCamera::Described() const
{
    std::vector<std::string> paths;
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line)) {
        rapidjson::Document entry;
        entry.Parse(line.c_str());
        if (!entry.HasParseError() && entry.IsObject() && entry.HasMember("path") && entry["path"].IsString())
            paths.emplace_back(entry["path"].GetString());
    }
    return paths;
}

bool RtspCamera::Start(uint16_t port)
{
    TestPythonProcess process;
    std::vector<std::string> args{"rtsp.camera", "--port",   std::to_string(port), "--paths", m_paths,
                                  "--record",    m_record,   "--stdin-quit"};
    if (m_width > 0 && m_height > 0)
        args.insert(args.end(), {"--width", std::to_string(m_width), "--height", std::to_string(m_height)});
    if (!StartTestPython(args, &process, true)) return false;
    // Stored before the wait for the ready line, so that Stop can end the child when that wait
    // fails.
    m_pid = process.pid;
    m_stdin = process.stdinFd;
    m_stdout = process.stdoutFd;
    std::string line;
    if (!ReadReadyLine(m_stdout, kWaitTimeout, &line)) return false;
    rapidjson::Document ready;
    ready.Parse(line.c_str());
    if (ready.HasParseError() || !ready.IsObject() || !ready.HasMember("port") || !ready["port"].IsInt()) return false;
    m_port = static_cast<uint16_t>(ready["port"].GetInt());
    m_running = m_port != 0;
    return m_running;
}

void RtspCamera::Stop(bool kill)
{
    // End of input asks the server to quit, as --stdin-quit arranges, so this must come before the
    // wait below.
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    if (m_pid > 0) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it is reaped, so a
        // child that quits in time is neither signalled nor waited for again.
        if (kill || !WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
    if (m_stdout >= 0) close(m_stdout);
    m_stdout = -1;
    m_running = false;
}

void RtspCamera::Kill()
{
    Stop(true);
}

bool RtspCamera::Restart()
{
    Stop(false);
    return m_port != 0 && Start(m_port);
}

std::string RtspCamera::Url(const std::string& path, const std::string& userInfo) const
{
    return "rtsp://" + (userInfo.empty() ? std::string() : userInfo + "@") + "127.0.0.1:" + std::to_string(m_port) +
           path;
}

}  // namespace vyntest
