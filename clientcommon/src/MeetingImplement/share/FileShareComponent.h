// The file-sharing side of a meeting: the outside file manager logged in to the meeting's file
// server, its operations, the meeting's shared-file list kept up to date from its reports, and
// those reports passed on to the listeners. A group sub-meeting borrows its main meeting's file
// manager instead of logging in again, with a reference of its own: the main meeting's logout
// ends the session, and the sub-meeting's calls then fail, but never reach a freed object.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "FileManager.h"
#include "FrameWork.h"
#include "av/UnknownRef.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;

class IFileShareComponentNotify {
public:
    virtual ~IFileShareComponentNotify() = default;
    virtual void OnLoginResult(int result) = 0;
    virtual void OnAddFile(const filemanager::FileItem* item) = 0;
    virtual void OnDelFile(const filemanager::FileItem* item) = 0;
    virtual void OnAddDir(const filemanager::FileItem* item) = 0;
    virtual void OnDelDir(const filemanager::FileItem* item) = 0;
    virtual void OnRenameRep(const GUID* id, const char16_t* newName, short result) = 0;
    virtual void OnMoveFileRep(const GUID* id, const GUID* newParentId, short result) = 0;
};

class IFileShareComponent {
public:
    virtual ~IFileShareComponent() = default;
    virtual void AddNotify(IFileShareComponentNotify* notify) = 0;
    virtual void RemoveNotify(IFileShareComponentNotify* notify) = 0;
    virtual void ClearNotify() = 0;
    virtual bool LoginFileServer(const char16_t* dataPath) = 0;
    virtual void LogoutFileServer() = 0;
    virtual uint32_t GetFirstValue() = 0;
    virtual uint32_t GetSecondValue() = 0;
    virtual bool Reserved(uintptr_t first, uintptr_t second) = 0;
    virtual void ReservedNoop() = 0;
    virtual HRESULT InitRemoteFileConvertComponent() = 0;
    virtual int ReName(const GUID* id, const char16_t* newName) = 0;
    virtual int DelFile(const GUID* id) = 0;
    virtual int DelDir(const GUID* id) = 0;
    virtual int AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId) = 0;
};

class FileShareComponent : public IFileShareComponent, public filemanager::IFileListNotify {
public:
    FileShareComponent();
    ~FileShareComponent() override;
    FileShareComponent(const FileShareComponent&) = delete;
    FileShareComponent& operator=(const FileShareComponent&) = delete;

    // Keeps the pointers; a sub-meeting also takes its main meeting's file manager. 0.
    int Init(IComponentFactory* factory, MeetingDataContainer* container, MsgPumpClient* pumpClient);

    void AddNotify(IFileShareComponentNotify* notify) override { m_notifies.Add(notify); }
    void RemoveNotify(IFileShareComponentNotify* notify) override { m_notifies.Remove(notify); }
    void ClearNotify() override { m_notifies.Clear(); }
    bool LoginFileServer(const char16_t* dataPath) override;
    void LogoutFileServer() override;
    uint32_t GetFirstValue() override { return m_firstValue; }
    uint32_t GetSecondValue() override { return m_secondValue; }
    bool Reserved(uintptr_t, uintptr_t) override { return false; }
    void ReservedNoop() override {}
    HRESULT InitRemoteFileConvertComponent() override;
    int ReName(const GUID* id, const char16_t* newName) override;
    int DelFile(const GUID* id) override;
    int DelDir(const GUID* id) override;
    int AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId) override;

    // ---- filemanager::IFileListNotify (the file manager's threads) ----
    int32_t OnAddFile(const filemanager::FileItem* item) override;
    int32_t OnDelFile(const filemanager::FileItem* item) override;
    int32_t OnAddDir(const filemanager::FileItem* item) override;
    int32_t OnDelDir(const filemanager::FileItem* item) override;
    int32_t OnRenameRep(const GUID* id, const char16_t* newName, int16_t result) override;
    int32_t OnMoveFileRep(const GUID* id, const GUID* newParentId, int16_t result) override;
    int32_t OnLoginResult(int32_t result, int32_t userId, uint8_t userRight, int32_t saveInServer) override;

    // The file manager for the length of a call: a logout on another thread cannot free it then.
    UnknownRef<filemanager::IFileManager> HoldFileManager() const
    {
        std::lock_guard<std::mutex> guard(m_managerLock);
        return m_fileManager;
    }
    filemanager::IFileManager* GetFileManager() const { return HoldFileManager().Get(); }
    int32_t GetLoginResult() const { return m_loginResult.load(); }
    uint32_t GetLocalUserID() const;

private:
    int InitFileComponent(const char16_t* dataPath);
    bool IsSubMeeting() const;
    template <typename Fn>
    void NotifyAll(Fn&& fn)
    {
        m_notifies.Notify([&fn](IFileShareComponentNotify* listener) { fn(listener); });
    }

    NotifyList<IFileShareComponentNotify> m_notifies;
    IComponentFactory* m_factory = nullptr;
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    // Taken by calls on the caller's thread while a logout on another lets it go.
    mutable std::mutex m_managerLock;
    UnknownRef<filemanager::IFileManager> m_fileManager;
    filemanager::IRemoteFileConvert* m_converter = nullptr;
    uint32_t m_firstValue = 0;
    uint32_t m_secondValue = 0;
    // Set by the file manager's threads, read by the SDK: one result per login. -1 while a
    // login waits for its result; kNoLogin while none does (an old login logging out).
    static constexpr int32_t kNoLogin = INT32_MIN;
    std::atomic<int32_t> m_loginResult{-1};
};

} // namespace meetingcore
