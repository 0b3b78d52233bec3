/*
 * Keeps one key in an INI file that several processes share. Each operation starts in
 * LockAndRead(), which makes the folders, takes the lock and loads the lines; KeyValue() and
 * SetValue() work on those lines in memory, and ReplaceFile() puts a change on disk. Callers keep
 * the returned lock in a local variable, so it is held until the rename is done. The lock is a
 * separate file because the rename puts a new file at the INI's path, and a lock on the old one
 * would no longer keep others out.
 */
#include "LauncherParamStore.h"

#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSection = "[General]";

// A bare file name stands for the current folder.
std::string DirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Creates the missing folders of `dir`, owner-only.
bool MakeDirs(const std::string& dir)
{
    if (dir.empty()) return false;
    std::string partial;
    std::stringstream parts(dir);
    std::string part;
    if (dir[0] == '/') partial = "/";
    // Each prefix is made in turn: "/a/b" tries "/a", then "/a/b". Empty parts from a leading or
    // doubled slash are skipped.
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        if (!partial.empty() && partial.back() != '/') partial += '/';
        partial += part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir() also reports EEXIST for a plain file of that name, so the result is checked to be a
    // folder.
    struct stat st{};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void WarnStore(const char* what, const std::string& path)
{
    qWarning().noquote() << "LauncherParamStore:" << what << QString::fromStdString(path) << std::strerror(errno);
}

// Holds the shared lock file: exclusive for writers, shared for readers.
class FileLock {
public:
    FileLock(const std::string& path, bool exclusive)
    {
        // O_NOFOLLOW refuses a symbolic link in the file's place. The lock file is not deleted
        // after use: a process still holding a deleted one would not exclude a process that had
        // created a new one.
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            WarnStore("cannot open the lock file", path);
            return;
        }
        int rc;
        do {
            // Waits without a time limit until the other holder lets go. The lock belongs to this
            // open(), so two FileLocks in one process exclude each other as well.
            rc = flock(m_fd, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            WarnStore("cannot take the lock", path);
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The file's lines; a missing file is an empty one.
bool ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        WarnStore("cannot read", path);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            WarnStore("cannot read", path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // Drops the CR of a CR LF line ending; ReplaceFile() then writes the line back with LF
        // alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Where the key's line is in the general section (keys before any section belong to it too);
// -1 when absent. `section` gets the general section's header line, or -1.
long FindKey(const std::vector<std::string>& lines, long* section)
{
    *section = -1;
    bool general = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trimmed(lines[i]);
        if (!line.empty() && line[0] == '[') {
            // The header must match exactly, including case. A second general section is searched
            // too, but `section` keeps the first header.
            general = line == kSection;
            if (general && *section < 0) *section = static_cast<long>(i);
            continue;
        }
        if (!general) continue;
        const size_t equals = line.find('=');
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == LauncherParamStore::kKey)
            return static_cast<long>(i);
    }
    return -1;
}

// Expects a line that FindKey() matched, so there is an '='. The first one splits the line:
// "QtVynMeetingParam = a=b" gives "a=b".
std::string ValueOf(const std::string& line)
{
    std::string value = Trimmed(line.substr(line.find('=') + 1));
    // A writer may quote the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

void SetValue(std::vector<std::string>& lines, const std::string& value)
{
    long section = -1;
    const long at = FindKey(lines, &section);
    const std::string line = std::string(LauncherParamStore::kKey) + "=" + value;
    if (at >= 0) {
        lines[static_cast<size_t>(at)] = line;
    } else if (section >= 0) {
        // Directly below the header, so the key cannot land in a section that follows.
        lines.insert(lines.begin() + section + 1, line);
    } else {
        // The new header goes to the very top. Keys that stood before any section counted as
        // general already and still do.
        lines.insert(lines.begin(), {kSection, line});
    }
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop forever.
        if (n <= 0) return false;
        // write() may take only part: if 6 of 10 bytes went out, the next round sends the last 4.
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new owner-only file beside the old one, renamed over it: a reader sees the old or the new
// content, never a half-written one.
bool ReplaceFile(const std::string& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::string temp = path + ".XXXXXX";
    // mkostemp() puts the real name into `temp` itself. The file lies beside the target because
    // rename() works only within one file system.
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        WarnStore("cannot create a temporary file beside", path);
        return false;
    }
    // fsync() comes before the rename, so that after a crash the path does not lead to content
    // that never reached the disk.
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    if (!ok) WarnStore("cannot write", temp);
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        if (ok) WarnStore("cannot replace", path);
        // The old file is still in place; only the temporary one goes.
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string LauncherParamStore::defaultPath()
{
    std::string base;
    // A variable that is set but empty counts as unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        // LockAndRead() refuses an empty path, so a store built on it fails every operation.
        return std::string();
    }
    return base + "/ResTovn/ShowZubDlg.ini";
}

LauncherParamStore::LauncherParamStore(std::string path) : m_path(std::move(path)) {}

namespace {

// Takes the lock and reads the file's lines; the held lock, or none when either failed.
std::unique_ptr<FileLock> LockAndRead(const LauncherParamStore& store, bool exclusive, std::vector<std::string>& lines)
{
    if (store.path().empty() || !MakeDirs(DirOf(store.path()))) {
        WarnStore("no folder for", store.path());
        return nullptr;
    }
    // Locked before reading, so the lines a writer changes are still current when it writes them
    // back. The folder has to exist by now, because the lock file lies in it.
    auto lock = std::make_unique<FileLock>(store.lockPath(), exclusive);
    if (!lock->held() || !ReadLines(store.path(), lines)) return nullptr;
    return lock;
}

// A missing key and an empty value look the same to the callers.
std::string KeyValue(const std::vector<std::string>& lines)
{
    long section = -1;
    const long at = FindKey(lines, &section);
    return at < 0 ? std::string() : ValueOf(lines[static_cast<size_t>(at)]);
}

} // namespace

std::optional<std::string> LauncherParamStore::read() const
{
    std::vector<std::string> lines;
    const auto lock = LockAndRead(*this, false, lines);
    if (!lock) return std::nullopt;
    if (whileLocked) whileLocked();
    return KeyValue(lines);
}

bool LauncherParamStore::write(const std::string& value)
{
    // The value is written as it stands, so a line break in it would start a new line of the file
    // and could add another key.
    if (value.find_first_of("\r\n") != std::string::npos) {
        qWarning().noquote() << "LauncherParamStore: a value with a line break is refused";
        return false;
    }
    std::vector<std::string> lines;
    const auto lock = LockAndRead(*this, true, lines);
    if (!lock) return false;
    SetValue(lines, value);
    if (whileLocked) whileLocked();
    return ReplaceFile(m_path, lines);
}

std::optional<std::string> LauncherParamStore::take()
{
    std::vector<std::string> lines;
    // Exclusive from the start, although there may be nothing to empty: changing from a shared
    // lock later would leave a gap in which a writer could store a new request.
    const auto lock = LockAndRead(*this, true, lines);
    if (!lock) return std::nullopt;
    const std::string value = KeyValue(lines);
    if (whileLocked) whileLocked();
    // Nothing to empty, so repeated polling does not rewrite the file.
    if (value.empty()) return value;
    SetValue(lines, std::string());
    // The value is held back when it could not be emptied; otherwise the same request would be
    // handed out again by the next call.
    if (!ReplaceFile(m_path, lines)) return std::nullopt;
    return value;
}
