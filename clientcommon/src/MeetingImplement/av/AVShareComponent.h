// The audio-video side of one meeting: its copy of the machine's audio devices, its media
// processor and the session with it, and the remote audio it receives.
#pragma once

#include "av/AVMonitorData.h"
#include "av/AVShareNotify.h"
#include "av/AVShareUtil.h"
#include "av/IAVShareComponent.h"
#include "av/LocalAudioDevice.h"
#include "av/LocalVideoDevice.h"
#include "av/VideoViewParam.h"
#include "CommonUtil/MsgPumpClient.h"
#include "config/ConfigRecords.h"
#include "MediaGrabber.h"

#include <climits>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class IComponentFactory;

namespace meetingcore {

class AppAVDevice;
class ILocalAVDevice;
struct AudioNameChange;
class MeetingDataContainer;
class IAVMonitorData;
struct RemoteAudioParam;
struct RemoteVideoParam;
class RenderNotifyUtil;
class VirtualVideoDevConfig;
struct RoomUserInfo;

// Pump messages of the component besides MEETING_MSG_AVMP_NOTIFY.
constexpr uint32_t MEETING_MSG_DEVICE_CHANGE_NOTIFY = 1006;
constexpr uint32_t MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY = 1013;
constexpr uint32_t MEETING_MSG_SYSTEM_DEFAULT_DEVICE_CHANGE_NOTIFY = 1014;
// Render events: of the remote render manager, and of local camera N as the base + N.
constexpr uint32_t MEETING_MSG_REMOTE_RENDER_NOTIFY = 888800;
constexpr uint32_t MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE = 999900;
// One notifier slot per camera id a channel can carry: network cameras are numbered from 100.
constexpr size_t kLocalRenderNotifierSlots = 256;

class AVShareComponent : public IAVShareComponent,
                         public IAudioDeviceChangeNotify,
                         public IVideoDeviceChangeNotify,
                         public ISystemDefaultDeviceChangeNotify,
                         public IAudioRestartCaptureNotify,
                         public commonutil::IMsgHandler {
public:
    AVShareComponent();
    ~AVShareComponent() override;
    AVShareComponent(const AVShareComponent&) = delete;
    AVShareComponent& operator=(const AVShareComponent&) = delete;

    // E_FAIL for a missing pump client, container or pump, a refused handler registration, or a
    // local AV device that is not the application's.
    HRESULT Init(MsgPumpClient* pumpClient, MeetingDataContainer* container);
    // Leaving the meeting: logs out and lets go of the media processor. Safe to repeat and while
    // other threads call in: their calls after it reach no processor and fail.
    void Release();

    IAVMonitorData* GetAVMonitorData() const { return m_monitorData; }

    // Recording and live pushing, as the room's recorder and live objects reach them. Nothing
    // records the room here: the start answers kNoRecording and starts nothing, the rest answer
    // 0, and the file a null text.
    static constexpr int kNoRecording = 100000;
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

    // Updates from the local AV device, on the setter's thread: the meeting's AudioParam,
    // DefaultDeviceInfo and VideoParam follow the application's settings.
    virtual void UpdateCapVolume(int32_t volume);
    virtual void UpdatePlayVolume(int32_t volume);
    virtual void UpdateCapDevice(int32_t index, bool explicitly);
    virtual void UpdatePlayDevice(int32_t index, bool explicitly);
    virtual void OnApplyAudioParam(const AudioParam& param);
    virtual int32_t OnApplyVideoParam(int32_t id, const VideoParam& param);
    // Handled on this meeting's pump, after the camera changes posted before it.
    virtual void OnSetDefaultVideoDevice(int32_t id);

    // A shared screen's converted frame (format 3: I420). Nothing takes frames in this build.
    void InputScreenFrame(const uint8_t* /*i420*/, size_t /*bytes*/, int32_t /*width*/, int32_t /*height*/,
                          int32_t /*format*/)
    {
    }

    // The room's receivers. The room sets and clears them; the component reaches them only
    // through WithRoomNotifies, whose lock the room's clearing takes too, so a receiver is never
    // called once the room has let go of it, and a call in progress ends before the room goes on.
    template <typename Fn>
    void WithRoomNotifies(Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> guard(m_roomNotifyLock);
        fn(m_roomNotifies);
    }

    // IAVShareComponent
    bool LoginMultiAVMP(IUnknown* connection, IAVShareComponentNotify* notify) override;
    void LogoutMultiAVMP() override;
    IAudioDevice* GetAudioDevice() override;
    int32_t RecvAudio(uint32_t userId, const RoomUserInfo* info, uint8_t operation, uint8_t channel,
                      bool updateState) override;
    void PauseAudio(uint32_t userId, uint8_t channel, bool pause) override;
    bool SetAudioDeviceParam(const AudioParam* param) override;
    void SetEnableCapDevice(bool enable) override;
    void SetCapVolume(int32_t volume) override;
    void SelectCapDevice(int32_t index) override;
    void SetEnablePlayDevice(bool enable) override;
    void SetPlayVolume(int32_t volume) override;
    void SelectPlayDevice(int32_t index) override;
    void SetPlaySoftMute(bool mute) override;
    void RestartAudioDevice() override;
    void RestartAudioCapture() override;
    int32_t GetAudioDeviceIndexByName(const char16_t* name, bool capture) override;
    void ReportMediaState(uint32_t userId, int32_t mediaType, uint8_t mediaId, bool on) override;

    // The local user's broadcast state of its microphone (media type 1, id 0) or a camera channel
    // (type 2): the processor encodes and sends a device only while it is published (2), and
    // stops at once otherwise.
    void PublishLocalMedia(int32_t mediaType, uint8_t mediaId, bool published);

    // The held media processor, no new reference; null before the login created it.
    IMultiAVMP* GetMediaProcessor();
    int32_t GetCapDeviceCount();
    int32_t GetPlayDeviceCount();
    void BuildRemoteAudioParam(RemoteAudioParam* out);

    // Video views, remote video and cameras (AVShareComponentView.cpp, AVShareComponentVideo.cpp).
    void SetAllVideoBackground(int32_t group, bool background) override;
    IVideoRenderManager* GetRenderManager() override;
    int32_t CreateLocalVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) override;
    bool CreateRemoteVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) override;
    void SetRenderNotify(VideoViewParam* view, const WBASE_NOTIFY* notify) override;
    void DestroyVideoView(VideoViewParam* view, bool removeRecord) override;
    void SetVideoViewPos(VideoViewParam* view, const VideoRect* rect) override;
    void ShowVideoView(VideoViewParam* view) override;
    void SetVideoDisplayMode(VideoViewParam* view) override;
    void UpdateDraw(VideoViewParam* view) override;
    void RecvVideo(VideoViewParam* view, uint8_t operation) override;
    void PauseVideo(VideoViewParam* view, bool remote, bool pause) override;
    bool SetUserVideoFrameDataSkin(uint32_t userId, uint8_t channel, int32_t mediaType, int32_t value,
                                   IMediaDataSink* sink) override;
    void SetEnableVideo(bool enable) override;
    bool SetDefaultVideoDevice(int32_t id) override;
    bool SetVideoDeviceParam(uint8_t id, const VideoParam* param) override;
    bool ApplyVideoParam(const VideoParam* param) override;
    bool GetVideoDeviceInfo(uint8_t id, int32_t* index, char16_t* path, char16_t* name, uint8_t* type) override;
    void GetVideoDeviceIds(std::vector<int32_t>* ids) override;
    bool IsFlaggedVideoDevice(uint8_t id) override;
    // A remote user's question for this client's cameras, as the room's video share answers it.
    void BuildRemoteVideoParam(RemoteVideoParam* out);
    int32_t GetDefaultVideoDeviceId() const { return m_defaultVideoDeviceId.load(); }

    // Media-file sharing and device changes (AVShareComponentMedia.cpp, AVShareComponentDevice.cpp).
    bool StartMediaShare(const char16_t* media, MediaGrabberInfo* info) override;
    bool PauseMediaShare(MediaGrabberInfo* info, int32_t pause) override;
    bool StartNextMediaShare(const char16_t* media, MediaGrabberInfo* info) override;
    void StopMediaShare() override;
    void ApplyMediaShareParam(const MediaShareParam* param) override;
    // The device listeners: each copies what it is told and posts it to the meeting pump.
    void OnAudioDeviceChange(const std::vector<std::u16string>& addedCapture,
                             const std::vector<std::u16string>& removedCapture,
                             const std::vector<std::u16string>& addedPlayback,
                             const std::vector<std::u16string>& removedPlayback) override;
    void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                             const std::vector<VideoDeviceRecord>& removed) override;
    void OnSystemDefaultDeviceChange() override;
    void OnAudioRestartCapture() override;

    bool HandleProcess(commonutil::Message* message) override;

protected:
    HRESULT CreateRemoteRenderComponent();
    HRESULT CreateMultiAVMPComponent(IUnknown* connection);
    HRESULT CreateAudioComponent();
    void InitAudioDevAndUserInfo();
    bool SetAudioSource();
    bool LocalUserHasTerminalType16();
    // The application's audio devices that the meeting copies: the local AV device's audio part,
    // null while it holds none.
    virtual LocalAudioDevice* AppLocalAudio();
    // Video take-over after the login (AVShareComponentVideo.cpp).
    HRESULT CreateVideoComponent();
    void InitDefaultVideoDevice();
    void SetVideoSources(const std::vector<VideoDeviceRecord>& records, bool add);
    void SetVideoSource(const VideoDeviceRecord& record, bool add);
    void ApplyChannelVideoParams();
    // The application's cameras that the meeting copies, null while it holds none.
    virtual LocalVideoDevice* AppLocalVideo();
    // Whether the stored local user publishes its microphone (type 1) or camera channel `mediaId`.
    bool LocalMediaPublished(int32_t mediaType, uint8_t mediaId);
    // False only for a camera channel of `userId` that is known and not published (state 2).
    bool RemoteVideoPublished(uint32_t userId, uint8_t channel);
    // A camera that came during the meeting in a room of several cameras, and a network camera in
    // any room, gets its channel's own parameters when it has none, as the cameras at the login
    // do: it then captures, and is sent once published. A network camera asks the size its
    // stream reported (within the client's limits, its shape kept).
    void GiveArrivedCameraParams(const VideoDeviceRecord& record);
    // Takes the application's cameras over (under m_deviceLock).
    void CopyLocalVideo();

    // Media sharing and device changes.
    HRESULT CreateMediaGrabelComponent();
    // The application's local AV device that Init registers with (tests give a foreign one).
    virtual ILocalAVDevice* AppLocalAVDevice();

private:
    // The media-processor utility as it is now (empty after Release); callers keep the copy for
    // the whole operation.
    std::shared_ptr<AVShareUtil> Util() const;
    std::shared_ptr<AVShareUtil> MakeUtil();
    std::shared_ptr<AVShareUtil> TakeUtil();
    void OnAvmpNotify(uintptr_t parameter, uintptr_t login);
    // Takes the application's audio device and both name lists over (under m_audioLock); true
    // when the copy now holds another audio device object.
    bool CopyLocalAudio();

    // Media sharing and device changes.
    bool MediaShareReady(const MediaGrabberInfo* info);
    // The stored media-share record, after the room's video-broadcast rule was applied to `info`.
    MediaShareParam OpenedMediaState(MediaGrabberInfo* info);
    // Registers (present) or removes the shared file's audio and video as media 240.
    void SetMediaShareSource(int32_t mediaType, bool present);
    void ReleaseMediaGrabber();
    // Posts a device notice; the heap lists of a 1006 are freed when the post is refused.
    void PostDeviceChange(uint32_t id, uintptr_t kind, uintptr_t data1, uintptr_t data2);
    void OnDeviceChangeMessage(uintptr_t kind, uintptr_t data1, uintptr_t data2);
    void OnAudioDevicesChanged(const AudioNameChange& capture, const AudioNameChange& playback);
    void UpdateAudioDevice(bool playback, int32_t index, bool explicitly);
    void OnCamerasChanged(const std::vector<VideoDeviceRecord>& added, const std::vector<VideoDeviceRecord>& removed);
    void OnDefaultCameraChanged(int32_t id);
    // Off the local AV device's and the monitor data's lists; pending lists freed.
    void StopListening();
    // Views (AVShareComponentView.cpp).
    void OnRenderNotify(uint32_t id, int32_t renderId, uintptr_t event);
    // The notifier of camera `channel` (made and registered on first use), or the remote one.
    std::shared_ptr<RenderNotifyUtil> LocalNotifier(uint8_t channel, bool create);
    std::shared_ptr<RenderNotifyUtil> RemoteNotifier(bool create);
    std::shared_ptr<RenderNotifyUtil> NotifierOf(const VideoViewParam* view);
    std::shared_ptr<RenderNotifyUtil> MakeNotifier(uint32_t messageId);
    void AddRenderRecord(const VideoViewParam* view);
    void UpdateRenderFlags(const VideoViewParam* view, int32_t mask, bool set);
    void RemoveRenderRecord(const VideoViewParam* view);
    bool InBackground(int32_t group);

    // Locks, in the order they may be taken: one is never taken while a lock further down the
    // list is held, and the leaves take no other lock of this component.
    //   m_roomNotifyLock  the room's receivers; one runs under it (and may call back in), so it
    //                     is taken with no other lock of the component held.
    //   m_sessionLock     login, logout and release of the media session, one at a time.
    //   m_mediaLock       the media grabber and the steps of a media share.
    //   m_deviceLock      the camera copy; the render notifier slots are reached under it.
    //   m_viewLock        the views' records and the background groups.
    //   leaves            m_audioLock (the audio device copy), m_recvLock (received audio),
    //                     m_avutilLock (the utility pointer, copied out), m_notifierLock (the
    //                     render notifier slots), m_changeLock (device changes not yet handled).
    IComponentFactory* m_factory = nullptr;
    AppAVDevice* m_localAVDevice = nullptr;
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    IAVMonitorData* m_monitorData = nullptr; // the application's; not owned
    // Guards the audio copy: it is replaced on the pump thread while callers read it.
    mutable std::recursive_mutex m_audioLock;
    LocalAudioDevice m_localAudio;
    IVideoRenderManager* m_renderManager = nullptr;
    // -1: a media login waits for its answer; 0: logged in; kAvmpLeft: left before the answer
    // came; kAvmpNoLogin: none was asked for since the start or the last logout; else the refusal.
    static constexpr int32_t kAvmpLeft = -2;
    static constexpr int32_t kAvmpNoLogin = INT32_MIN;
    std::atomic<int32_t> m_avmpState{kAvmpNoLogin};
    // The number of the latest media login; its answer carries it, so an earlier login's answer
    // still on the pump is not taken for it (0: an answer that names no login).
    std::atomic<uint32_t> m_avmpLogin{0};
    // Login, logout and release of the media session one at a time (Release repeated, or racing
    // the room's logout).
    std::recursive_mutex m_sessionLock;
    mutable std::mutex m_avutilLock;  // guards m_avutil; callers copy it, Release empties it
    std::shared_ptr<AVShareUtil> m_avutil;
    std::atomic<IAVShareComponentNotify*> m_notify{nullptr};
    bool m_handlerAdded = false;
    std::recursive_mutex m_recvLock; // guards m_audioSources and m_recvAudio
    std::list<int32_t> m_audioSources;
    std::multimap<uint32_t, uint8_t> m_recvAudio;
    // Cameras, views and remote video.
    mutable std::recursive_mutex m_deviceLock;  // guards m_localVideo
    LocalVideoDevice m_localVideo;
    std::atomic<int32_t> m_defaultVideoDeviceId{0};
    std::unique_ptr<VirtualVideoDevConfig> m_virtualVideoConfig;  // pump thread only
    // The notifier slots are filled on callers' threads and read on the pump thread.
    std::mutex m_notifierLock;
    std::vector<std::shared_ptr<RenderNotifyUtil>> m_localRenderNotifiers;
    std::shared_ptr<RenderNotifyUtil> m_remoteRenderNotifier;
    std::recursive_mutex m_viewLock;  // guards m_backgroundGroups and m_renders
    std::map<int32_t, bool> m_backgroundGroups;
    std::map<int32_t, RenderRecord> m_renders;
    std::recursive_mutex m_roomNotifyLock;
    AVShareRoomNotifies m_roomNotifies;

    // Media sharing and device changes.
    std::recursive_mutex m_mediaLock;  // guards m_mediaGrabber and the share's steps
    IMediaGrabber* m_mediaGrabber = nullptr;
    ILocalAVDevice* m_listenedDevice = nullptr;  // where Init registered the listeners
    bool m_monitorListened = false;
    // Device changes posted and not yet handled: {kind, data1, data2}. Closed once the component
    // stops listening; a listener running then posts nothing.
    struct PendingChange {
        uintptr_t kind;
        uintptr_t data1;
        uintptr_t data2;
    };
    std::mutex m_changeLock;
    bool m_changesClosed = false;
    std::vector<PendingChange> m_pendingChanges;
};

} // namespace meetingcore
