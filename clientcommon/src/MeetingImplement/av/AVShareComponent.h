// The audio-video side of a meeting. For now it keeps its meeting, its pump client and the
// application's monitoring collector; devices, views and media come with the audio-video side.
#pragma once

#include "av/AVShareNotify.h"
#include "config/ConfigRecords.h"

#include <cstdint>

#include <cstddef>
#include <cstdint>
#include <mutex>

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;
class IAVMonitorData;
struct RoomUserInfo;

class AVShareComponent {
public:
    AVShareComponent();
    virtual ~AVShareComponent();
    AVShareComponent(const AVShareComponent&) = delete;
    AVShareComponent& operator=(const AVShareComponent&) = delete;

    // 0 when the pump client and the container are given; non-zero otherwise.
    int Init(MsgPumpClient* pumpClient, MeetingDataContainer* container);

    IAVMonitorData* GetAVMonitorData() const { return m_monitorData; }

    // Recording and live pushing, as the room's recorder and live objects reach them. Only the
    // recording start does something (it starts local playback once the component drives local
    // audio); the rest answer 0, and the file a null text.
    virtual int StartRecord();
    virtual void StopRecord() {}
    virtual void PauseRestoreRecord() {}
    virtual int GetRecordState() { return 0; }
    virtual const char16_t* GetRecordFile() { return nullptr; }
    virtual int GetRecordTime() { return 0; }
    virtual void SetRecordOption(int /*option*/) {}
    virtual void StartPushLive() {}
    virtual void StopPushLive() {}
    virtual void StopLivePush2() {}
    virtual int GetLiveState() { return 0; }

    // Updates from the local AV device, on the setter's thread. For now each writes its entry
    // line; the meeting's own device handling takes them up.
    virtual void UpdateCapVolume(int32_t volume);
    virtual void UpdatePlayVolume(int32_t volume);
    virtual void UpdateCapDevice(int32_t index, bool explicitly);
    virtual void UpdatePlayDevice(int32_t index, bool explicitly);
    virtual void OnApplyAudioParam(const AudioParam& param);
    virtual void OnApplyVideoParam(int32_t id, const VideoParam& param);
    virtual void OnSetDefaultVideoDevice(int32_t id);

    // The multi-AV media processor and the shared audio device: not made in this build, so null;
    // the sharing side then takes its plain paths.
    void* GetMediaProcessor() const { return nullptr; }
    void* GetAudioDevice() const { return nullptr; }
    // A shared screen's converted frame (format 3: I420). Nothing takes frames in this build.
    void InputScreenFrame(const uint8_t* /*i420*/, size_t /*bytes*/, int32_t /*width*/, int32_t /*height*/,
                          int32_t /*format*/)
    {
    }
    // Receives (state 2) or ends (0) the audio of a user's channel; needs the media processor,
    // so for now it only logs what was asked.
    void RecvAudio(uint32_t userId, const RoomUserInfo* user, int32_t state, uint8_t audioId, int32_t flag);

    // The room's receivers. The room sets and clears them; the component reaches them only
    // through WithRoomNotifies, whose lock the room's clearing takes too, so a receiver is never
    // called once the room has let go of it, and a call in progress ends before the room goes on.
    template <typename Fn>
    void WithRoomNotifies(Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> guard(m_roomNotifyLock);
        fn(m_roomNotifies);
    }

private:
    MsgPumpClient* m_pumpClient = nullptr;
    MeetingDataContainer* m_container = nullptr;
    IAVMonitorData* m_monitorData = nullptr; // the application's; not owned
    std::recursive_mutex m_roomNotifyLock;
    AVShareRoomNotifies m_roomNotifies;
};

} // namespace meetingcore
