#include "RtspCamera.h"

#include "TestPython.h"
#include "TestWait.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyntest {

RtspCamera::RtspCamera(const std::vector<std::string>& paths, int width, int height)
    : m_width(width), m_height(height)
{
    for (const std::string& path : paths) m_paths += (m_paths.empty() ? "" : ",") + path;
    char pattern[] = "/tmp/vyn_rtsp_camera_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return;
    close(fd);
    m_record = pattern;
    Start(0);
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
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    if (m_pid > 0) {
        int status = 0;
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
