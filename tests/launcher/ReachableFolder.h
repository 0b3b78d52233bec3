// A folder another user can pass through to a socket in it: fresh, 0711, under the system's
// temporary folder rather than the checkout's, whose parent folders the test does not control
// (a clone inside a 0700 folder would stop the other user before the socket). Removed with the
// object; as the runtime folder, XDG_RUNTIME_DIR points into it until then.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace vyntest {

class ReachableFolder {
public:
    ReachableFolder()
    {
        std::string pattern = std::string(P_tmpdir) + "/vyn_peer_XXXXXX";
        if (mkdtemp(&pattern[0]) && chmod(pattern.c_str(), 0711) == 0) m_path = pattern;
    }
    ~ReachableFolder()
    {
        if (m_runtime) {
            if (m_hadRuntime)
                setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
        }
        if (m_path.empty()) return;
        const std::string wipe = "rm -rf '" + m_path + "'";
        if (std::system(wipe.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    ReachableFolder(const ReachableFolder&) = delete;
    ReachableFolder& operator=(const ReachableFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }

    // XDG_RUNTIME_DIR becomes <folder>/run (0711), where the program and the launcher listen.
    bool UseAsRuntimeFolder()
    {
        if (m_path.empty()) return false;
        const std::string run = m_path + "/run";
        if (mkdir(run.c_str(), 0711) != 0 || chmod(run.c_str(), 0711) != 0) return false;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadRuntime = old != nullptr;
        if (old) m_savedRuntime = old;
        m_runtime = true;
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        return true;
    }

private:
    std::string m_path;
    bool m_runtime = false;
    bool m_hadRuntime = false;
    std::string m_savedRuntime;
};

} // namespace vyntest
