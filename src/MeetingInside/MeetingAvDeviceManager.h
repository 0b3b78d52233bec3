// The SDK's audio and video device manager, bound to the front meeting application while the SDK
// is initialised. Only the binding exists so far; the device operations come with the facade.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <atomic>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingAvDeviceManager : public commonutil::SingleObject<MeetingAvDeviceManager> {
public:
    // False for a null meeting application.
    bool Init(meetingcore::IMeetingApplication* meeting);
    void UnInit();

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }

private:
    friend class commonutil::SingleObject<MeetingAvDeviceManager>;
    MeetingAvDeviceManager() = default;

    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
};
