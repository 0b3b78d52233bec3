/*
 * Runs a scripted RTSP server as a child process for the object's lifetime. The constructor makes
 * the record file, spawns the server and takes the port from its ready line; the destructor ends
 * the server before removing the file. Requests parses that file anew at each call, so it can be
 * asked while the server still runs.
 */
#include "RtspResponder.h"

#include "TestPython.h"
#include "TestWait.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vyntest {

RtspResponder::RtspResponder(const std::string& script)
{
    char pattern[] = "/tmp/vyn_rtsp_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return;
    close(fd);
    m_record = pattern;
    TestPythonProcess process;
    if (!StartTestPython({"rtsp", "--script", script, "--record", m_record, "--stdin-quit"}, &process)) return;
    m_pid = process.pid;
    m_stdin = process.stdinFd;
    m_stdout = process.stdoutFd;
    std::string line;
    // On a timeout the port stays 0, but the pid and pipes are already kept, so the destructor
    // still collects the child.
    if (!ReadReadyLine(m_stdout, kWaitTimeout, &line)) return;
    rapidjson::Document ready;
    ready.Parse(line.c_str());
    if (!ready.HasParseError() && ready.IsObject() && ready.HasMember("port") && ready["port"].IsInt())
        m_port = static_cast<uint16_t>(ready["port"].GetInt());
}

RtspResponder::~RtspResponder()
{
    // Closing its input tells the server to quit; SIGKILL follows only if it outlasts the wait.
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    if (m_stdout >= 0) close(m_stdout);
    if (!m_record.empty()) unlink(m_record.c_str());
}

std::string RtspResponder::Url(const std::string& path, const std::string& userInfo) const
{
    return "rtsp://" + (userInfo.empty() ? std::string() : userInfo + "@") + "127.0.0.1:" + std::to_string(m_port) +
           path;
}

std::vector<RtspRequest> RtspResponder::Requests() const
{
    std::vector<RtspRequest> requests;
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line)) {
        rapidjson::Document entry;
        entry.Parse(line.c_str());
        if (entry.HasParseError() || !entry.IsObject()) continue;
        // A field that is missing or not a string becomes empty, so a request without
        // authorization is still listed.
        auto text = [&entry](const char* name) {
            return entry.HasMember(name) && entry[name].IsString() ? std::string(entry[name].GetString()) : std::string();
        };
        requests.push_back(RtspRequest{text("method"), text("path"), text("url"), text("authorization")});
    }
    return requests;
}

}  // namespace vyntest
