// Runs the fake launcher (build/bin/fake_launcher) as a child process: commands go to its stdin,
// its events (one JSON object a line) are collected from its stdout and waited for.
#pragma once

#include "TestWait.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyntest {

class FakeLauncherProcess {
public:
    FakeLauncherProcess() = default;
    ~FakeLauncherProcess() { Finish(); }
    FakeLauncherProcess(const FakeLauncherProcess&) = delete;
    FakeLauncherProcess& operator=(const FakeLauncherProcess&) = delete;

    bool Start(const std::vector<std::string>& args)
    {
        const char* bin = std::getenv("VYN_BIN_DIR");
        std::vector<std::string> all{std::string(bin ? bin : ".") + "/fake_launcher"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // A launcher that has ended makes a command fail, not the test die.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        // Everything the child needs is made before fork: other threads may hold the allocator.
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        const int stdoutFd = out[0];
        if (m_pid < 0) {
            close(m_stdin);
            close(stdoutFd);
            m_stdin = -1;
            return false;
        }
        m_reader = std::thread([this, stdoutFd] { Read(stdoutFd); });
        return true;
    }

    // One command line (a JSON object).
    bool Command(const std::string& json)
    {
        const std::string line = json + "\n";
        return m_stdin >= 0 && write(m_stdin, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // Waits for an event, counted from the first, that `match` accepts and has not been taken by
    // an earlier wait; false on the time-out.
    bool WaitEvent(const std::function<bool(const QJsonObject&)>& match, QJsonObject* found = nullptr)
    {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (m_taken[i] || !match(m_events[i])) continue;
                m_taken[i] = true;
                if (found) *found = m_events[i];
                return true;
            }
            return false;
        });
    }
    bool WaitEvent(const char* name, QJsonObject* found = nullptr)
    {
        return WaitEvent([name](const QJsonObject& e) { return e["event"].toString() == name; }, found);
    }

    std::vector<QJsonObject> Events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

    // Quits it (end of stdin) and waits; its exit code, -1 when it did not end by itself.
    int Finish()
    {
        if (m_pid <= 0) return m_status;
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        if (m_reader.joinable()) m_reader.join();
        m_status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    void Read(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(pending.substr(0, end))).object();
                pending.erase(0, end + 1);
                std::lock_guard<std::mutex> guard(m_lock);
                m_events.push_back(event);
                m_taken.push_back(false);
            }
        }
        close(fd);
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_status = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::vector<QJsonObject> m_events;
    std::vector<bool> m_taken;
};

} // namespace vyntest
