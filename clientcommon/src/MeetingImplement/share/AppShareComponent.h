// The application-sharing side of a meeting. For now it only keeps what it is given; the remote
// view, the desktop-sharing components and the sharing itself come with the meeting-room side.
#pragma once

#include "FrameWork.h"

class MsgPumpClient;
namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

class MeetingDataContainer;

class AppShareComponent {
public:
    AppShareComponent();
    virtual ~AppShareComponent();
    AppShareComponent(const AppShareComponent&) = delete;
    AppShareComponent& operator=(const AppShareComponent&) = delete;

    // 0 when the four pointers are kept; non-zero when one is missing.
    int Init(IComponentFactory* factory, avcore::IXvpConnection* connection, MeetingDataContainer* container,
             MsgPumpClient* pumpClient);

private:
    IComponentFactory* m_factory = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
};

} // namespace meetingcore
