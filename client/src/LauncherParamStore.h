// The launcher's request value: one key of a per-user INI file, owner-only, rewritten atomically
// (temporary file, rename) under a lock file that the launcher and the client both take, so a
// request written while the client reads and empties the value is never wiped.
#pragma once

#include <functional>
#include <optional>
#include <string>

class LauncherParamStore {
public:
    static constexpr const char* kKey = "QtVynMeetingParam";

    // $XDG_CONFIG_HOME/ResTovn/ShowZubDlg.ini, $HOME/.config standing in for an unset
    // XDG_CONFIG_HOME; empty when neither is set.
    static std::string defaultPath();

    explicit LauncherParamStore(std::string path = defaultPath());

    const std::string& path() const { return m_path; }
    std::string lockPath() const { return m_path + ".lock"; }

    // The value (empty when the file or the key is missing); nullopt when the store cannot be read.
    std::optional<std::string> read() const;
    // Sets the value, keeping every other line of the file. A value with a line break is refused.
    bool write(const std::string& value);
    // Reads the value and, when it is not empty, empties it, both under one hold of the lock;
    // nullopt when the store cannot be read or emptied.
    std::optional<std::string> take();

    // Called while the lock is held (after the read, before the rename): tests look at the lock.
    std::function<void()> whileLocked;

private:
    std::string m_path;
};
