// The meeting-inside object behind the audio and video facades: opens and closes users' audio
// and video through the room, keeps the local previews and the remote views it created, saves
// pictures of remote views, and turns the room's audio and video notifications and the raw media
// callbacks into host events.
#pragma once

#include "AudioDevice.h"
#include "CommonUtil/CallGate.h"
#include "MeetingInside/MeetingInsideObject.h"
#include "MultiAVMP.h"
#include "WBaseNotify.h"
#include "av/VideoViewParam.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingVideoShare.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace meetingcore {
class IMeetingApplication;
class MeetingUserManager;
class AVShareComponent;
struct RoomUserInfo;
} // namespace meetingcore

class MeetingAvShareImpl : public MeetingInsideObject,
                           public IAudioDataSink,
                           public meetingcore::IMeetingVideoShareNotify,
                           public meetingcore::IMeetingAudioShareNotify {
public:
    // Results of the operations (SDK result codes).
    static constexpr int kOk = 0;
    static constexpr int kChannelUnknown = 5;
    static constexpr int kUserUnknown = 7;
    // A camera of this machine that the room keeps out: it allows one camera per user.
    static constexpr int kOneCameraRoom = 70;
    static constexpr int kFailed = 71;
    // Channel id that stands for the user's default camera in BroadcastVideo.
    static constexpr uint8_t kDefaultChannel = 255;

    explicit MeetingAvShareImpl(MeetingInsideObjects* holder);
    ~MeetingAvShareImpl() override;

    // True; binds the meeting application and registers with the room's audio and video.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion: every view closed, the room let go.
    void UnInit();
    // The session is found lost: what the user publishes now (state 2) is noted for Republish,
    // before the room is marked as not started, so that a stop of the user's at any moment from
    // here on is either seen in that note or taken out of it. Once per loss; Detach calls it too.
    void NoteLoss();
    // A lost session: the local audio and cameras closed and every view closed (with their
    // events), the room let go. What the user published (state 2) is kept for Republish.
    void Detach();
    // The room started again after a lost session: the microphone and cameras the user published
    // before it, and did not stop meanwhile, are asked for again (the usual requests and events)
    // where the room still keeps the channel; every other channel of the user's has its state
    // told once, so that the host's buttons follow. Once.
    void Republish();
    // While the session is lost (from NoteLoss to Republish): a stop of the own microphone or of
    // one of the own cameras is taken there, the channel is not published again, and its state
    // 0 is told. kOk, kChannelUnknown for a camera the user did not have, or kNotLost when no
    // session is lost or `userId` is not the own user's.
    static constexpr int kNotLost = -1;
    int StopAudioWhileLost(uint32_t userId);
    int StopVideoWhileLost(uint32_t userId, uint8_t channel);

    meetingcore::IMeetingApplication* GetMeetingApplication() const;

    // `open`: 2 opens, 0 closes.
    int BroadcastAudio(uint32_t userId, uint8_t open);
    int StartRemoteAudio(uint32_t userId);
    int StopRemoteAudio(uint32_t userId);
    int SetAudioDataSkin(bool on);
    int BroadcastVideo(uint32_t userId, uint8_t channel, uint8_t open);
    int StartLocalVideoPreview(uint8_t channel, uintptr_t window);
    int StopLocalVideoPreview(uint8_t channel);
    int StartCheckVideoView(uint32_t userId, uint8_t channel, uintptr_t window);
    int StopCheckVideoView(uint32_t userId, uint8_t channel);
    int PauseVideo(uint32_t userId, uint8_t channel, bool pause);
    int SetDisplayMode(uint32_t userId, uint8_t channel, int32_t mode);
    int SetVideoFrameDataObserver(uint32_t userId, uint8_t channel, bool on);
    // Empty folder: the data folder's "Video Picture"; empty name: "<user>_<room>_<time>.bmp".
    // The full path, or empty when nothing was asked of the renderer.
    std::u16string SavePicture(uint32_t userId, uint8_t channel, const std::u16string& folder,
                               const std::u16string& name);

    bool HasLocalPreview(uint8_t channel) const;
    bool HasRemoteView(uint32_t userId, uint8_t channel) const;

    // ---- IAudioDataSink (the outside components' threads) ----
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t kind) override;

    // ---- IMeetingVideoShareNotify ----
    void OnRemoteVideoStarted(uint32_t userId, uint8_t channel) override;
    void OnRemoteVideoStopped(uint32_t userId, uint8_t channel) override;
    void OnRemoteVideoApplying(uint32_t userId, uint8_t channel) override;
    void OnVideoDeviceChange(const std::vector<meetingcore::VideoDeviceRecord>& added,
                             const std::vector<meetingcore::VideoDeviceRecord>& removed) override;

    // ---- IMeetingAudioShareNotify ----
    void OnRemoteAudioStarted(uint32_t userId) override;
    void OnRemoteAudioStopped(uint32_t userId) override;
    void OnRemoteAudioApplying(uint32_t userId) override;
    void OnAudioCapDeviceChange(const std::vector<std::u16string>& added,
                                const std::vector<std::u16string>& removed) override;
    void OnAudioPlayDeviceChange(const std::vector<std::u16string>& added,
                                 const std::vector<std::u16string>& removed) override;

private:
    using RemoteKey = std::pair<uint32_t, uint8_t>;
    struct Bound {
        meetingcore::IMeetingApplication* meeting = nullptr;
        meetingcore::IMeetingAudioShareAction* audio = nullptr;
        meetingcore::IMeetingVideoShareAction* video = nullptr;
        meetingcore::MeetingUserManager* users = nullptr;
        meetingcore::AVShareComponent* component = nullptr;
    };

    Bound Snapshot() const;
    // A snapshot whose room actions stay valid while it lives: Leave, after which the room may
    // free them, waits for every Held of other threads. Empty while a Leave runs.
    struct Held {
        explicit Held(const MeetingAvShareImpl& owner)
            : pass(owner.m_actionUsers), bound(pass ? owner.Snapshot() : Bound())
        {
        }
        const commonutil::CallGate::Pass pass; // taken before the snapshot
        const Bound bound;
    };
    uint32_t LocalUserId() const;
    // A copy of the user's record; false when the user is unknown.
    static bool CopyUser(meetingcore::MeetingUserManager* users, uint32_t userId, meetingcore::RoomUserInfo& out);
    bool ForceOperateUserAV(const Bound& bound) const;
    // The channel `channel` stands for: kDefaultChannel is the user's default camera, or its first.
    static uint8_t ResolveChannel(const meetingcore::RoomUserInfo& user, uint8_t channel);
    // A stop of the own channel in a started room: what a reconnection would publish again of it
    // is forgotten too (the room may have started again before Republish ran).
    void ForgetRepublish(bool audio, uint8_t channel);
    // Whether `channel`, not among the local user's channels, is a camera of this machine that the
    // room keeps out because it allows one camera per user and the user has one.
    static bool SecondCameraRefused(const Bound& bound, const meetingcore::RoomUserInfo& local, uint8_t channel);
    meetingcore::VideoViewParam MakeView(uint32_t userId, uint8_t channelType, uint8_t channel,
                                         uintptr_t window) const;
    // The user and channel checks shared by the view operations: kOk, kUserUnknown or kChannelUnknown.
    static int CheckChannel(meetingcore::MeetingUserManager* users, uint32_t userId, uint8_t channel,
                            meetingcore::RoomUserInfo* user = nullptr);
    bool AutoOpenRemoteAudio(const Bound& bound) const;
    template <typename Fn>
    int WithRemoteView(bool bound, uint32_t userId, uint8_t channel, Fn&& change);
    int MuteRemoteAudio(uint32_t userId, bool mute, const char* operation);
    void DestroyLocalPreviews(meetingcore::AVShareComponent* component);
    // Closes every remote view; with `report` also clears the channel states and raises events.
    void CloseRemoteViews(const Bound& bound, bool report);
    // Drops the room's actions and unregisters from them.
    void Leave();
    // A camera channel's new broadcast state: the local user's own camera is sent only while it is
    // 2, a remote one's open view receives only while it is 2.
    void FollowVideoState(uint32_t userId, uint8_t channel, uint8_t state);
    // The local user's microphone is sent only while its state is 2.
    void FollowAudioState(uint32_t userId, uint8_t state);

    mutable std::recursive_mutex m_lock;
    Bound m_bound;
    mutable commonutil::CallGate m_actionUsers; // the Held of the bound actions
    WBASE_NOTIFY m_renderNotify;

    // One change of the own channels at a time, held over a stop's or a publish's record and
    // request: a stop of the user's and the loss's note, or the publishing again after it, never
    // interleave (the later sees what the earlier did, and their requests leave in that order).
    std::recursive_mutex m_republishLock;
    bool m_republishAudio = false;
    std::set<uint8_t> m_republishVideo;
    // The own user as it was when the session was lost; empty while no session is lost.
    std::unique_ptr<meetingcore::RoomUserInfo> m_lostSelf;

    mutable std::recursive_mutex m_localLock;
    std::map<uint8_t, meetingcore::VideoViewParam> m_localViews;
    mutable std::recursive_mutex m_remoteLock;
    std::map<RemoteKey, meetingcore::VideoViewParam> m_remoteViews;
    // Left (UnInit): no stream is observed for the host any more (FrameSinkRelay).
    std::atomic<bool> m_left{false};
};
