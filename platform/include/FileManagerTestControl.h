// Test control of the file manager stand-in (libFileManager.so): where the file servers keep
// their folders, files put on a server as another client would, and injected failures. Reached
// through the export "FileManagerTestControl" of the loaded library, never by linking.
#pragma once

#include "LoadedExport.h"

#include <cstdint>
#include <string>
#include <vector>

class IFileManagerTestControl {
public:
    enum Failure {
        kRefuseLogin,      // the login result is 1
        kFailLogin,        // Login itself fails
        kDuplicateResult,  // the login result is reported twice
        kFailRename,       // renames are answered with 5 and change nothing
        kLateLoginResult,  // a login's result is held back until the next Logout, which makes it
                           // before it returns (a report already under way when the logout came)
    };
    // Folder under which every server keeps one folder per server and room (default: a folder of
    // the system's temporary folder).
    virtual void SetRoot(const std::string& root) = 0;
    // The folder of a server (address, application id) and room.
    virtual std::string RoomFolder(const std::string& address, uint16_t appId, int32_t roomId) = 0;
    // Writes a file into a room folder and tells every file manager logged in there.
    virtual bool PutFile(const std::string& roomFolder, const std::string& name, const std::string& content) = 0;
    virtual void Fail(Failure failure, bool on) = 0;
    // While held, login results wait; releasing sends those held.
    virtual void HoldLoginResults(bool hold) = 0;
    // File managers created and not yet released, and those logged in.
    virtual int LiveManagers() = 0;
    virtual int LoggedIn() = 0;
    // Waits until every report queued so far has been made.
    virtual bool WaitIdle(int timeoutMs) = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IFileManagerTestControl() = default;
};

inline IFileManagerTestControl* GetFileManagerTestControl()
{
    return CallLoadedExport<IFileManagerTestControl>("libFileManager.so", "FileManagerTestControl");
}
