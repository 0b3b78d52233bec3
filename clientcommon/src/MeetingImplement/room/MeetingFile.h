// The room's feature object for shared files: the file offer (6516 out, 6616 in), the receive
// state of a transferred file (relay 6706 both ways), and the room-side face of the meeting's
// file server, whose reports it passes on to its own listeners.
#pragma once

#include "config/ServerParam.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"
#include "share/FileShareComponent.h"

#include <list>
#include <memory>
#include <string>

namespace meetingcore {

struct SessionMsg;

class IMeetingFileNotify : public INotify {
public:
    virtual void OnFileInfo(unsigned /*srcUserId*/, const GUID& /*fileId*/, const std::u16string& /*name*/,
                            unsigned /*size*/, const ServerParam& /*server*/)
    {
    }
    virtual void OnTransDataFileStatus(unsigned /*srcUserId*/, unsigned /*dstUserId*/, const GUID& /*fileId*/,
                                       unsigned char /*state*/)
    {
    }
    virtual void OnFileServerLogined(int /*result*/) {}
    virtual void OnAddFile(const filemanager::FileItem* /*item*/) {}
    virtual void OnDelFile(const filemanager::FileItem* /*item*/) {}
    virtual void OnAddDir(const filemanager::FileItem* /*item*/) {}
    virtual void OnDelDir(const filemanager::FileItem* /*item*/) {}
    virtual void OnRenameRep(const GUID* /*id*/, const char16_t* /*newName*/, short /*result*/) {}
    virtual void OnMoveFileRep(const GUID* /*id*/, const GUID* /*newParentId*/, short /*result*/) {}
};

class IMeetingFileAction : public IRoomAction {
public:
    virtual bool LoginFileServer(const char16_t* dataPath) = 0;
    virtual void SendFile(const std::list<unsigned>& users, const GUID& fileId, const std::u16string& name,
                          unsigned size, const ServerParam& server) = 0;
    virtual void TransDataFileStatus(unsigned srcUserId, unsigned dstUserId, const GUID& fileId,
                                     unsigned char state) = 0;
    // Without the meeting's file-share component: E_FAIL.
    virtual int ReName(const GUID* id, const char16_t* newName) = 0;
    virtual int DelFile(const GUID* id) = 0;
    virtual int DelDir(const GUID* id) = 0;
    virtual int AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId) = 0;
};

class MeetingRoom::MeetingFile : public RoomFeature<IMeetingFileAction, IMeetingFileNotify>,
                                 public IFileShareComponentNotify {
public:
    MeetingFile(MeetingDataContainer* container, MeetingRoom* room);
    ~MeetingFile() override;

    bool LoginFileServer(const char16_t* dataPath) override;
    void SendFile(const std::list<unsigned>& users, const GUID& fileId, const std::u16string& name, unsigned size,
                  const ServerParam& server) override;
    void TransDataFileStatus(unsigned srcUserId, unsigned dstUserId, const GUID& fileId, unsigned char state) override;
    int ReName(const GUID* id, const char16_t* newName) override;
    int DelFile(const GUID* id) override;
    int DelDir(const GUID* id) override;
    int AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId) override;

    // ---- called by the room (pump thread) ----
    void OnSendFileRsp(const std::shared_ptr<SessionMsg>& message);                                  // 6616
    void OnFileStatusData(uint32_t src, uint32_t dst, const std::shared_ptr<SessionMsg>& message);   // relay 6706

    // ---- IFileShareComponentNotify (file manager threads) ----
    void OnLoginResult(int result) override;
    void OnAddFile(const filemanager::FileItem* item) override;
    void OnDelFile(const filemanager::FileItem* item) override;
    void OnAddDir(const filemanager::FileItem* item) override;
    void OnDelDir(const filemanager::FileItem* item) override;
    void OnRenameRep(const GUID* id, const char16_t* newName, short result) override;
    void OnMoveFileRep(const GUID* id, const GUID* newParentId, short result) override;

private:
    void OnFileInfo(uint32_t src, const GUID& id, const std::u16string& name, uint32_t size, const ServerParam& server);
    // The offer names the room's own file server: its application id and only its addresses.
    bool IsRoomFileServer(const ServerParam& server);
};

} // namespace meetingcore
