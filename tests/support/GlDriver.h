// Whether a process has a GL driver mapped. The desktop program draws nothing with GL, and its
// tests must not depend on the machine's GL stack: Mesa's driver (loaded through Qt's GLX or EGL
// integration on a test's Xvfb) differs from processor to processor, and on some leaks a block
// that LeakSanitizer reports once the driver is unloaded, from a module it can no longer name.
// XvfbServer turns Qt's GL integration off for everything shown on it; these checks prove it.
// (Qt's GUI library links the GL dispatch library itself, libGL.so.1: that one is no driver.)
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

namespace vyntest {

// The first GL driver or Qt GL integration mapped into `pid` (0: this process), or "".
inline std::string MappedGlDriver(pid_t pid = 0)
{
    std::ifstream maps(pid > 0 ? "/proc/" + std::to_string(pid) + "/maps" : std::string("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at);
        const std::string file = path.substr(path.rfind('/') + 1);
        auto starts = [&](const std::string& prefix) { return file.compare(0, prefix.size(), prefix) == 0; };
        // Mesa's drivers and GLX/EGL vendor libraries, and Qt's xcb GL integrations that load them.
        if (file.find("_dri.so") != std::string::npos || path.find("/dri/") != std::string::npos ||
            starts("libGLX_mesa") || starts("libGLX_indirect") || starts("libEGL_mesa") || starts("libgallium") ||
            starts("libqxcb-glx-integration") || starts("libqxcb-egl-integration"))
            return path;
    }
    return std::string();
}

// Looks at a child process now and then while it runs (its maps read at most every 100 ms) and
// remembers the first GL driver seen; Check() fails the running test with it.
class GlDriverWatch {
public:
    void Sample(pid_t pid)
    {
        if (pid <= 0 || !m_found.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (m_sampled && now - m_last < std::chrono::milliseconds(100)) return;
        m_sampled = true;
        m_last = now;
        m_found = MappedGlDriver(pid);
    }
    // Fails the running test when a driver was seen (once).
    void Check(const std::string& who)
    {
        if (m_found.empty() || m_reported) return;
        m_reported = true;
        ADD_FAILURE() << who << " mapped a GL driver: " << m_found
                      << " (QT_XCB_GL_INTEGRATION=none missing from its environment?)";
    }

private:
    std::string m_found;
    bool m_sampled = false;
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_last;
};

// A check of the test program itself after its last test: registered by the GUI tests' mains.
class NoGlDriverAtTheEnd : public ::testing::Environment {
public:
    void TearDown() override
    {
        const std::string driver = MappedGlDriver();
        EXPECT_EQ(driver, "") << "the test program mapped a GL driver (QT_XCB_GL_INTEGRATION=none missing?)";
    }
};

}  // namespace vyntest
