/*
 * Starts a Python module as a child with pipes on its standard input and output, and reads the
 * first line it prints. StartTestPython hands over the pid and the parent's two pipe ends, which
 * the caller must reap and close; ReadReadyLine then waits on the output end until the module has
 * printed a whole line.
 */
#include "TestPython.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

#ifndef VYN_SYSTEM_PYTHON3
#define VYN_SYSTEM_PYTHON3 "/usr/bin/python3"
#endif

namespace vyntest {

namespace {

std::string SourceDir()
{
    const char* env = std::getenv("VYN_SOURCE_DIR");
    return env && *env ? env : VYN_SOURCE_DIR_DEFAULT;
}

}  // namespace

bool StartTestPython(const std::vector<std::string>& args, TestPythonProcess* out, bool system)
{
    int in[2], outPipe[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile: a stray copy of the
    // write end would hide the end of input from the child.
    if (!out || pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env.emplace_back(*e);
    env.push_back("PYTHONPATH=" + SourceDir() + "/testservers");
    env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
    std::vector<char*> envp;
    // The pointers reach into env, so it must be complete by now: growing it could move the
    // strings.
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string python = system ? VYN_SYSTEM_PYTHON3 : VYN_PYTHON3;
    std::vector<char*> argv{&python[0], const_cast<char*>("-m")};
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, python.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While the parent held this write end, read could not report that the child has exited.
    close(outPipe[1]);
    if (rc != 0) {
        close(in[1]);
        close(outPipe[0]);
        return false;
    }
    out->pid = pid;
    out->stdinFd = in[1];
    out->stdoutFd = outPipe[0];
    return true;
}

bool ReadReadyLine(int fd, std::chrono::milliseconds timeout, std::string* line)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (line) *line = text.substr(0, text.find('\n'));
    return true;
}

}  // namespace vyntest
