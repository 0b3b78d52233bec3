// The local video polling of a meeting. For now it holds its meeting and pump client and the
// polling table; the polling clock comes with the audio-video side.
#pragma once

#include "CommonUtil/WLock.h"
#include "protocol/LayoutRecords.h"

#include <cstdint>
#include <map>

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;

class MeetingLocalVideoPolling {
public:
    MeetingLocalVideoPolling() = default;
    virtual ~MeetingLocalVideoPolling() = default;
    MeetingLocalVideoPolling(const MeetingLocalVideoPolling&) = delete;
    MeetingLocalVideoPolling& operator=(const MeetingLocalVideoPolling&) = delete;

    void SetDataContainer(MeetingDataContainer* container) { m_container = container; }
    void SetMsgPumpClient(MsgPumpClient* pumpClient) { m_pumpClient = pumpClient; }
    MeetingDataContainer* GetDataContainer() const { return m_container; }

    // A copy of the polling table, taken under the lock the polling updates take, so a caller on
    // another thread never reads a half-changed entry.
    std::map<uint8_t, VideoPollingParam> GetVideoPollingCopy()
    {
        WBASELIB::WAutoLock hold(&m_lock);
        return m_pollings;
    }

private:
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    WBASELIB::WLock m_lock;
    std::map<uint8_t, VideoPollingParam> m_pollings;
};

} // namespace meetingcore
