// A small tmpfs mounted for a test, so that a recording fills it up as a full disk would. Mounting
// needs root (as the CI runs); where it is not allowed Mounted() is false and the test injects the
// write failure through the recorder's test control instead.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace avtest {

class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, size_t bytes) : m_folder(folder)
    {
        ::mkdir(folder.c_str(), 0755);
        const std::string size = "size=" + std::to_string(bytes);
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_mounted; }

    // Another writer takes what is left of the file system.
    void FillUp() const
    {
        const int fd = ::open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        const std::vector<char> block(4096, 0);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

} // namespace avtest
