// The room's feature object for audio in the room: broadcasting users' audio, hearing remote
// users (and, in a multi-language room, the right interpreters), exchanging audio device
// parameters with other users, and following the local microphones and speakers.
#pragma once

#include "av/AVShareNotify.h"
#include "av/AudioTestImpl.h"
#include "room/MeetingRoom.h"
#include "room/ParamAskers.h"
#include "room/RoomFeature.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace meetingcore {

struct ApplyAVRightInfo;
struct AudioParam;
struct RemoteAudioParam;
struct RoomUserInfo;
struct SessionMsg;

class IMeetingAudioShareNotify : public INotify {
public:
    virtual void OnRemoteAudioStarted(uint32_t /*userId*/) {}
    virtual void OnRemoteAudioStopped(uint32_t /*userId*/) {}
    virtual void OnRemoteAudioApplying(uint32_t /*userId*/) {}
    // Never raised by the room.
    virtual void OnRemoteAudioReserved(uint32_t /*first*/, uint32_t /*second*/) {}
    virtual void OnRemoteAudioParam(uint32_t /*srcUserId*/, RemoteAudioParam& /*param*/) {}
    // Another user asks this client to apply these parameters.
    virtual void OnAudioParam(uint32_t /*srcUserId*/, AudioParam& /*param*/) {}
    virtual void OnAudioCapDeviceChange(const std::vector<std::u16string>& /*added*/,
                                        const std::vector<std::u16string>& /*removed*/)
    {
    }
    virtual void OnAudioPlayDeviceChange(const std::vector<std::u16string>& /*added*/,
                                         const std::vector<std::u16string>& /*removed*/)
    {
    }
    // Never raised by the room.
    virtual void OnAudioReserved() {}
    virtual void OnPlayingResult(int /*result*/) {}
    virtual void OnHowlChanged(uint32_t /*result*/) {}
};

class IMeetingAudioShareAction : public IRoomAction {
public:
    virtual void BroadUserAudio(uint32_t userId, bool broadcast) = 0;
    virtual void StopBroadUserAudio(uint32_t userId) = 0;
    virtual void AnswerApplyAudioRight(const ApplyAVRightInfo& info) = 0;
    virtual void ApplyOthersAudioRight(uint32_t srcUserId, uint32_t dstUserId, int type) = 0;
    virtual void QueryUserAudioParam(uint32_t srcUserId, uint32_t dstUserId) = 0;
    virtual void SendAudioParam(uint32_t srcUserId, uint32_t dstUserId, const RemoteAudioParam& param) = 0;
    virtual void SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) = 0;
    virtual void MuteRemoteAudio(uint32_t userId, bool mute) = 0;
};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingAudioShare
    : public RoomFeature<IMeetingAudioShareAction, IMeetingAudioShareNotify>,
      public IAudioDeviceChangeNotify,
      public IAudioTestNotify {
public:
    MeetingAudioShare(MeetingDataContainer* container, MeetingRoom* room);
    ~MeetingAudioShare() override;

    void BroadUserAudio(uint32_t userId, bool broadcast) override;
    void StopBroadUserAudio(uint32_t userId) override;
    void AnswerApplyAudioRight(const ApplyAVRightInfo& info) override;
    void ApplyOthersAudioRight(uint32_t srcUserId, uint32_t dstUserId, int type) override;
    void QueryUserAudioParam(uint32_t srcUserId, uint32_t dstUserId) override;
    void SendAudioParam(uint32_t srcUserId, uint32_t dstUserId, const RemoteAudioParam& param) override;
    void SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param) override;
    void MuteRemoteAudio(uint32_t userId, bool mute) override;

    // ---- called by the room (pump thread) ----
    void OnUserAudioStateChanged(const RoomUserInfo& user, uint8_t state);
    void OnUpdateReceiveAudio();
    // Relays 6718, 6719 and 6735. The room has checked the sender of 6718 and 6735.
    void OnQueryUserAudioParam(uint32_t srcUserId, uint32_t dstUserId);
    void OnRemoteAudioParamData(uint32_t srcUserId, const std::shared_ptr<SessionMsg>& message);
    void OnSetAudioParamData(uint32_t srcUserId, uint32_t dstUserId, const std::shared_ptr<SessionMsg>& message);
    // Forgets a user who left.
    void RemoveUser(uint32_t userId);

    // ---- IAudioDeviceChangeNotify (the component's thread) ----
    void OnAudioDeviceChange(const std::vector<std::u16string>& addedCapture,
                             const std::vector<std::u16string>& removedCapture,
                             const std::vector<std::u16string>& addedPlayback,
                             const std::vector<std::u16string>& removedPlayback) override;

    // ---- IAudioTestNotify ----
    void OnPlayingResult(uintptr_t value) override;
    void OnHowlChanged(uintptr_t value) override;

    std::vector<uint32_t> AudioParamAskers() const { return m_askers.Snapshot(); }

    // For the room's release: true when the caller runs inside this feature's audio-test report
    // (a listener leaves the meeting from it). The feature then frees itself once the report is
    // done, as its listener walk still stands on it; the room just forgets it.
    bool DeleteAfterReport();

private:
    // Runs the listeners of an audio-test report, on the application pump.
    template <typename Fn>
    void Report(Fn&& notify);

    void ApplyReceiveAudio(const RoomUserInfo& user, uint8_t state, bool updateState);
    void OnHandleTranslateAudio(const RoomUserInfo& user, uint8_t state);
    void PauseTranslateAudio(uint32_t userId, uint8_t audioId, bool pause);
    bool MultiLanguageRoom();
    bool BuildLocalAudioParam(RemoteAudioParam* out, bool reportMutes);
    void HandleAudioDeviceListChange(const std::vector<std::u16string>& list, bool added, bool capture);
    void SwitchCaptureDevice(const std::vector<std::u16string>& list, bool added);
    void SwitchPlayDevice(bool added);
    uint32_t LocalUserID() const;

    IAudioTest* m_audioTest = nullptr;
    ParamAskers m_askers;
    // The thread of a report under way; only that thread sets the flag below.
    std::atomic<std::thread::id> m_reportThread{};
    bool m_deleteAfterReport = false;
};

} // namespace meetingcore
