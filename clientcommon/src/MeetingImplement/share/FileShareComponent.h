// The file-sharing side of a meeting. For now it keeps what it is given and the local user's id;
// the file-server login and the transfers come with the meeting-room side.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "FrameWork.h"

#include <cstdint>

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;

class FileShareComponent {
public:
    FileShareComponent();
    virtual ~FileShareComponent();
    FileShareComponent(const FileShareComponent&) = delete;
    FileShareComponent& operator=(const FileShareComponent&) = delete;

    // Keeps the pointers and the local user's id; 0.
    int Init(IComponentFactory* factory, MeetingDataContainer* container, MsgPumpClient* pumpClient);

    uint32_t GetLocalUserID() const { return m_localUserId; }
    int32_t GetLoginState() const { return m_loginState; }

private:
    NotifyList<INotify> m_notifies;
    IComponentFactory* m_factory = nullptr;
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    uint32_t m_localUserId = 0;
    int32_t m_loginState = -1; // not logged in to a file server
};

} // namespace meetingcore
