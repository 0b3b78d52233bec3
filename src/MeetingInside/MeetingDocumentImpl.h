// Logs the meeting into its file server and makes that login a start condition of the meeting:
// a failed login is tried again twice, each retry shortly after the failure report, on the
// cancellable timer. Also mirrors the file list the file server reports.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "MeetingInside/MeetingInsideObject.h"
#include "PlatformTypes.h"
#include "room/IMeetingStateNotify.h"
#include "room/MeetingFile.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace meetingcore {
class IMeetingApplication;
class IMeetingStateAction;
} // namespace meetingcore

class MeetingDocumentImpl : public MeetingInsideObject,
                            public meetingcore::IMeetingStateNotify,
                            public meetingcore::IMeetingFileNotify {
public:
    static constexpr int kMaxLoginAttempts = 3;
    static constexpr uint64_t kRetryDelayMs = 20;

    // A file or folder as the file server lists it.
    struct FileEntry {
        GUID id{};
        GUID parentId{};
        std::u16string name;
        uint64_t size = 0;
        bool isDir = false;
        uint32_t ownerUserId = 0;
    };

    // `clock` null: the system clock. It must outlive the object.
    MeetingDocumentImpl(MeetingInsideObjects* holder, commonutil::IMonotonicClock* clock = nullptr);
    ~MeetingDocumentImpl() override;

    // Registers with the room's state and file actions and logs into the file server; false
    // without either action.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // `factor` 0 registers a new start condition; another value is the kept one (a retry).
    bool LoginFileServer(int factor);
    // A lost session: leaves both actions, stops a pending retry, forgets the actions and the
    // reported flag.
    void Detach();
    // Before deletion: as Detach, and forgets the meeting.
    void UnInit();

    bool IsLoginReported() const;
    int GetFactor() const;
    // Login requests the file action accepted since the last Init.
    int GetLoginAttempts() const;
    size_t PendingRetries();
    std::list<FileEntry> GetFileList() const;

    // ---- IMeetingFileNotify ----
    void OnFileServerLogined(int result) override;
    void OnAddFile(const filemanager::FileItem* item) override;
    void OnDelFile(const filemanager::FileItem* item) override;
    void OnAddDir(const filemanager::FileItem* item) override;
    void OnDelDir(const filemanager::FileItem* item) override;
    void OnRenameRep(const GUID* id, const char16_t* newName, short result) override;
    void OnMoveFileRep(const GUID* id, const GUID* newParentId, short result) override;

private:
    void LeaveActions();
    void AddEntry(const filemanager::FileItem* item);
    void RemoveEntryLocked(const GUID& id);
    void Retry(int factor);

    commonutil::IMonotonicClock* m_clock;
    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingStateAction* m_stateAction = nullptr;
    meetingcore::IMeetingFileAction* m_fileAction = nullptr;
    bool m_reported = false;   // the login succeeded
    bool m_finished = false;   // the condition got its final report
    int m_factor = 0;
    int m_failures = 0;
    int m_attempts = 0;
    std::list<FileEntry> m_files;
    // Made on the first retry; stopped by Detach, UnInit and the destructor.
    std::unique_ptr<commonutil::CancellableTimer> m_timer;
    std::mutex m_timerLock;
};
