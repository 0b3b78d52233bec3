// The local video polling of a meeting. For now it holds its meeting and pump client; the
// polling itself comes with the audio-video side.
#pragma once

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

private:
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
};

} // namespace meetingcore
