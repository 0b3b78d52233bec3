// One vyn_host process of a test: started from the output folder with its own environment, its
// output lines read as they come, and how it ended. A host that is to stay in the room is asked
// to leave with SIGTERM, which it handles like the end of its stay.
#pragma once

#include "TestWait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sdktest {

inline std::string BinDir() { return std::getenv("VYN_BIN_DIR") ? std::getenv("VYN_BIN_DIR") : "."; }

class HostProcess {
public:
    // `name`: another host program of the output folder.
    HostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& name = "vyn_host")
    {
        // Everything the child needs is made before the fork: a child of a process with running
        // threads may only call async-signal-safe functions (no malloc, no setenv) before exec.
        const std::string program = BinDir() + "/" + name;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** each = environ; each && *each; ++each) {
            const std::string variable = *each;
            if (!env.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
        }
        for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
    }
    ~HostProcess()
    {
        if (m_out >= 0) close(m_out);
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Reads until the host closes its output, then reaps it; false when that takes longer than
    // the host time-out. Its exit status lands in Status().
    bool Finish()
    {
        ReadWhile([] { return true; }, vyntest::kHostWaitTimeout);
        if (m_out >= 0 || m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) return false;
        m_reaped = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // Asks a staying host to leave now (as the end of its stay), then finishes it.
    bool Leave()
    {
        if (m_pid > 0 && !m_reaped) kill(m_pid, SIGTERM);
        return Finish();
    }
    // Reads until a line equal to `line` has come (true), the host closed its output or the
    // host time-out passed.
    bool WaitForLine(const std::string& line)
    {
        ReadWhile([&] { return !HasLine(line); }, vyntest::kHostWaitTimeout);
        return HasLine(line);
    }
    // As WaitForLine, for the first line that starts with `prefix`.
    bool WaitForPrefix(const std::string& prefix)
    {
        ReadWhile([&] { return !HasPrefix(prefix); }, vyntest::kHostWaitTimeout);
        return HasPrefix(prefix);
    }

    // Reads until `done` holds (true), the host closed its output or `timeout` passed.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = vyntest::kHostWaitTimeout)
    {
        ReadWhile([&] { return !done(); }, timeout);
        return done();
    }

    // Sends `signal` to the running host (SIGUSR1 stops its screen share).
    bool Signal(int signal) { return m_pid > 0 && !m_reaped && kill(m_pid, signal) == 0; }

    int Status() const { return m_status; }
    const std::string& Text() const { return m_text; }
    bool HasLine(const std::string& line) const
    {
        std::istringstream in(m_text);
        for (std::string each; std::getline(in, each);)
            if (each == line) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const
    {
        std::istringstream in(m_text);
        for (std::string each; std::getline(in, each);)
            if (each.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // The number after "<prefix> " on the first line that starts with it; -1000 for none.
    int NumberAfter(const std::string& prefix) const
    {
        std::istringstream in(m_text);
        for (std::string each; std::getline(in, each);)
            if (each.compare(0, prefix.size() + 1, prefix + " ") == 0) return std::atoi(each.c_str() + prefix.size() + 1);
        return -1000;
    }

private:
    // Reads output while `more` holds and the output is open, at most `timeout`.
    void ReadWhile(const std::function<bool()>& more, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (m_out >= 0 && more()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd fd{m_out, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = read(m_out, buffer, sizeof(buffer));
            if (n <= 0) {
                close(m_out);
                m_out = -1;
                return;
            }
            m_text.append(buffer, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_text;
};

// The last report of a vyn_host on what it received from `user`:
// "received so far from user N: camera D (its strip), frames A..B (P pictures of WxH); voice level L (heard at H looks)"
// or "... : no camera pictures; voice level ...". `reports` counts them.
struct Received {
    int reports = 0;
    int device = -1, firstFrame = -1, lastFrame = -1, pictures = 0, width = 0, height = 0, level = -1, heard = -1;
};

inline Received LastReport(const HostProcess& host, int user)
{
    Received out;
    std::istringstream in(host.Text());
    const std::string prefix = "received so far from user " + std::to_string(user) + ": ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        Received now;
        now.reports = out.reports + 1;
        std::sscanf(line.c_str() + prefix.size(), "camera %d (its strip), frames %d..%d (%d pictures of %dx%d",
                    &now.device, &now.firstFrame, &now.lastFrame, &now.pictures, &now.width, &now.height);
        const size_t voice = line.find("; voice level ");
        if (voice != std::string::npos)
            std::sscanf(line.c_str() + voice, "; voice level %d (heard at %d looks)", &now.level, &now.heard);
        out = now;
    }
    return out;
}

} // namespace sdktest
