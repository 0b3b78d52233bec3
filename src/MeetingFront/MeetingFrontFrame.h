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
    // A release asked inside a handler, once its thread is there: the meeting counts as left from
    // now on, so that what goes on once that handler returns (the reconnection that raised
    // onReconnectStart) starts nothing.
    static void MarkLeftForRelease();
    bool CreateMeeting();
    // `tellHost`: raises onExitRoom (a meeting the host was in); false for the remains of an
    // entry whose start failed, which the host never entered.
    void DestroyMeeting(bool tellHost = true);
    // Called once the meeting application's components are initialised.
    void SetInitCallback(std::function<void()> callback);
    // Initialises the meeting application's components (device features, components, devices,
    // feature rules) now and waits for it, so that devices work before any login; a login's
    // component step then finds the device features done. False when it could not run.
    bool InitComponents();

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
};
