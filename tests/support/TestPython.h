// Starts one of the Python test servers (python3 -m <module> of testservers/) with its stdin and
// stdout piped, and reads the ready line it prints first.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyntest {

struct TestPythonProcess {
    pid_t pid = -1;
    int stdinFd = -1;   // closing it ends a server started with --stdin-quit
    int stdoutFd = -1;
};

// `args` follow "python3 -m"; false (nothing left open) when the process cannot be started.
// `system`: Debian's own interpreter, whose packages (GStreamer's bindings) a separate Python lacks.
bool StartTestPython(const std::vector<std::string>& args, TestPythonProcess* out, bool system = false);
// The first line the process prints (without its '\n'); false on time-out or end of output.
bool ReadReadyLine(int fd, std::chrono::milliseconds timeout, std::string* line);

}  // namespace vyntest
