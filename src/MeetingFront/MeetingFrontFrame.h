// Root of the front side. Init creates the front meeting application with its own pump thread and
// the front singletons in a fixed order; UnInit takes them down in another fixed order.
// CreateMeeting brings up the meeting-inside layer after a login produced a room; DestroyMeeting
// takes it down when the user leaves.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <functional>
#include <mutex>

namespace meetingcore {
class IQzApplication;
class IMeetingApplication;
} // namespace meetingcore
namespace threadpump {
class IMsgPump;
}

class MeetingFrontFrame : public commonutil::SingleObject<MeetingFrontFrame> {
public:
    // False for a null application or when a front part cannot be set up; what was made is
    // released by UnInit.
    bool Init(meetingcore::IQzApplication* app);
    void UnInit();
    bool CreateMeeting();
    void DestroyMeeting();
    // Called once the meeting application's components are initialised.
    void SetInitCallback(std::function<void()> callback);
    // The PaaS reconnection's stop, run by UnInit before the meeting application goes.
    void SetPaasReconnectStop(std::function<void()> stop);

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting; }
    threadpump::IMsgPump* GetMsgPump() const { return m_pump; }

private:
    friend class commonutil::SingleObject<MeetingFrontFrame>;
    MeetingFrontFrame() = default;

    void OnComponentsReady();

    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IQzApplication* m_app = nullptr;
    threadpump::IMsgPump* m_pump = nullptr;
    std::mutex m_callbackLock;
    std::function<void()> m_initCallback;
    std::function<void()> m_paasReconnectStop;
};
