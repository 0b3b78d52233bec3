// The audio-video side of a meeting. For now it keeps its meeting, its pump client and the
// application's monitoring collector; devices, views and media come with the audio-video side.
#pragma once

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;
class IAVMonitorData;

class AVShareComponent {
public:
    AVShareComponent();
    virtual ~AVShareComponent();
    AVShareComponent(const AVShareComponent&) = delete;
    AVShareComponent& operator=(const AVShareComponent&) = delete;

    // 0 when the pump client and the container are given; non-zero otherwise.
    int Init(MsgPumpClient* pumpClient, MeetingDataContainer* container);

    IAVMonitorData* GetAVMonitorData() const { return m_monitorData; }

private:
    MsgPumpClient* m_pumpClient = nullptr;
    MeetingDataContainer* m_container = nullptr;
    IAVMonitorData* m_monitorData = nullptr; // the application's; not owned
};

} // namespace meetingcore
