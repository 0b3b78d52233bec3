// The one local audio/video device object of the process: the machine's microphones, speakers
// and cameras, the AV device and plug-in managers, the plug-in configuration, the device-change
// listeners and the on-screen time of the cameras. Setters that every open meeting must know are
// pushed into each meeting's AV share component on the caller's thread.
#pragma once

#include "av/AppVideoDevice.h"
#include "av/AVShareNotify.h"
#include "av/ILocalAVDevice.h"
#include "av/LocalAudioDevice.h"
#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/NotifyList.h"
#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace meetingcore {

class IAppComponent;
class IAppConfig;
class AVPluginConfig;
class AVShareComponent;
struct EnableDeviceParam;

class AppAVDevice : public ILocalAVDevice, public commonutil::IMsgHandler {
public:
    static constexpr uint32_t kMsgDevice = 1007;  // the on-screen time
    // Calls `fn` with the AV share component of every open meeting that has one.
    using MeetingWalker = std::function<void(const std::function<void(AVShareComponent*)>& fn)>;

    // `component` gives the framework's factory, `config` is the client configuration; neither
    // owned, either may be null (then there are no devices, resp. nothing stored).
    AppAVDevice(IAppComponent* component = nullptr, IAppConfig* config = nullptr);
    // Stops the time thread and releases the managers and the plug-in configuration.
    ~AppAVDevice() override;
    AppAVDevice(const AppAVDevice&) = delete;
    AppAVDevice& operator=(const AppAVDevice&) = delete;

    HRESULT PreInit();
    HRESULT Init(MsgPumpClient* client);
    int Release();
    bool RefreshDeviceList(bool checkVideo, bool refresh);
    void SetAVDeviceChangeNotify(const WBASE_NOTIFY* notify);
    const WBASE_NOTIFY& GetAVDeviceChangeNotify() const { return m_deviceNotify; }
    void NotifySystemDefaultDeviceChange();
    HRESULT CreateAVPluginComponent();
    AVPluginConfig* GetAVPluginConfig() { return m_pluginConfig.get(); }

    // Where the meeting updates go (default: the application's meetings).
    void SetMeetingWalker(MeetingWalker walker) { m_walker = std::move(walker); }
    // The clock of the on-screen time (default: the system's); set before the time starts.
    void SetClock(commonutil::IMonotonicClock* clock) { m_clock = clock; }
    // Starts the on-screen time thread, once per object.
    void ShowVideoSystemTime();

    // ILocalAVDevice
    bool InitDefaultData() override;
    void AddAudioDeviceChangeNotify(IAudioDeviceChangeNotify* notify) override { m_audioListeners.Add(notify); }
    void RemoveAudioDeviceChangeNotify(IAudioDeviceChangeNotify* notify) override { m_audioListeners.Remove(notify); }
    void ClearAudioDeviceChangeNotify() override { m_audioListeners.Clear(); }
    void AddVideoDeviceChangeNotify(IVideoDeviceChangeNotify* notify) override { m_videoListeners.Add(notify); }
    void RemoveVideoDeviceChangeNotify(IVideoDeviceChangeNotify* notify) override { m_videoListeners.Remove(notify); }
    void ClearVideoDeviceChangeNotify() override { m_videoListeners.Clear(); }
    void AddSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify* notify) override
    {
        m_defaultListeners.Add(notify);
    }
    void RemoveSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify* notify) override
    {
        m_defaultListeners.Remove(notify);
    }
    void ClearSystemDefaultDeviceChangeNotify() override { m_defaultListeners.Clear(); }
    int32_t GetCapDeviceCount() override;
    void GetCapDeviceInfo(int32_t index, char16_t* out, int32_t count) override;
    bool IsCapDeviceEnabled() override;
    void SetEnableCapDevice(bool enable) override;
    bool GetCapVolume(int32_t* volume, uintptr_t word1, uintptr_t word2) override;
    void SetCapVolume(int32_t volume) override;
    bool GetCapLevel(int32_t* level, uintptr_t word1, uintptr_t word2) override;
    void SelectCapDevice(int32_t index, bool explicitly) override;
    int32_t GetCurrentCapDevice() override;
    int32_t GetPlayDeviceCount() override;
    void GetPlayDeviceInfo(int32_t index, char16_t* out, int32_t count) override;
    bool IsPlayDeviceEnabled() override;
    void SetEnablePlayDevice(bool enable) override;
    void SetPlaySoftMute(int32_t flag) override;
    bool GetPlayVolume(int32_t* volume, uintptr_t word1, uintptr_t word2) override;
    void SetPlayVolume(int32_t volume) override;
    bool GetPlayLevel(int32_t* level, uintptr_t word1, uintptr_t word2) override;
    void SelectPlayDevice(int32_t index, bool explicitly) override;
    int32_t GetCurrentPlayDevice() override;
    int32_t GetVideoInputCount(int32_t id) override;
    void GetVideoInputInfo(int32_t id, int32_t index, char16_t* out, int32_t count, int32_t* kind) override;
    int32_t GetVideoDeviceCount() override;
    int32_t GetFlaggedVideoDeviceCount() override;
    bool IsFlaggedVideoDevice(uint8_t id) override;
    void GetLocalVideoDevice(VideoCapDeviceInfo* infos, int32_t* count) override;
    bool HasVideoDevicePath(const char16_t* path) override;
    bool GetEnableVideo() override;
    void SetEnableVideo(bool enable) override;
    int32_t GetDefaultVideoDevice() override;
    bool SetDefaultVideoDevice(int32_t id) override;
    int32_t GetVideoDeviceIndexByID(uint8_t id) override;
    int32_t GetVideoDeviceIDByIndex(int32_t index) override;
    bool CreateLocalVideoView(LocalVideoView* view, const WBASE_NOTIFY* target) override;
    void DestroyVideoView(LocalVideoView* view) override;
    void ShowPropertyPage(int32_t id, uintptr_t window) override;
    bool GetStreamLevel(int32_t source, int32_t* level, uintptr_t word1, uintptr_t word2) override;
    bool ApplyAudioParam(const AudioParam& param) override;
    bool ApplyVideoParam(int32_t id, const VideoParam& param) override;
    bool ApplyVideoParam(const VideoParam& param) override { return ApplyVideoParam(param.CapDevId, param); }
    int32_t GetPluginVideoInfo(PluginVideoEntry* entries, int32_t* count) override;
    IAudioDevice* GetAudioDevice() override;
    // The audio part that every meeting copies; null until PreInit set it up.
    LocalAudioDevice* GetLocalAudio() { return m_audio; }
    // The cameras that every meeting copies; null until Init opened them.
    LocalVideoDevice* GetLocalVideo() { return m_video; }
    IVideoDevice* GetVideoDevice(int32_t id) override;
    void SetBackgroundFolder(const char16_t* folder) override;
    void SetAudioOption(uint8_t option) override;
    int32_t AddRtspDevice(const char* name, const char* url, int32_t streamType) override;
    // The picture size the network camera `id` reported when it connected; its channel in a
    // meeting is sent at that size unless the host set one.
    void SetNetworkCameraSize(int32_t id, int32_t width, int32_t height);
    bool GetNetworkCameraSize(int32_t id, int32_t* width, int32_t* height) const;
    void RemoveRtspDevice(int32_t id) override;
    void SetRtspNotify(const WBASE_NOTIFY* notify) override;
    bool StartLocalDeviceRecord(const char16_t* path, int32_t id, bool withAudio, uintptr_t word,
                                LocalRecordDone done) override;
    bool StopLocalDeviceRecord(int32_t id) override;
    bool IsLocalDeviceRecording(int32_t id) override;

    bool HandleProcess(commonutil::Message* message) override;

private:
    IComponentFactory* Factory() const;
    AudioParam StoredAudioParam() const;
    void StoreAudioParam(const AudioParam& param);
    // Copies the stored DefaultDeviceInfo, lets `edit` change it and stores it back.
    void EditDefaultDeviceInfo(const std::function<void(DefaultDeviceInfo&)>& edit);
    void ForEachMeeting(const std::function<void(AVShareComponent*)>& fn);
    void SelectDevice(int32_t index, bool explicitly, bool playback);
    bool VideoParamOf(int32_t id, VideoParam* out) const;
    bool MakeCaptureParam(int32_t id, const VideoParam& video, VideoCaptureParam* out) const;
    void UpdateOsd();
    void StopTimeThread();
    void ReleaseManagers();

    IAppComponent* m_component;
    IAppConfig* m_config;
    bool m_preInitDone = false;
    bool m_initDone = false;
    LocalAudioDevice m_localAudio;
    LocalAudioDevice* m_audio = nullptr;
    AppVideoDevice m_appVideo;
    LocalVideoDevice* m_video = nullptr;
    avcore::IAVDeviceManager* m_avDevManager = nullptr;
    std::unique_ptr<AVPluginConfig> m_pluginConfig;
    avcore::IAVPluginManager* m_pluginManager = nullptr;
    MsgPumpClient* m_client = nullptr;
    int32_t m_defaultVideoId = -1;
    WBASE_NOTIFY m_deviceNotify{};
    MeetingWalker m_walker;

    // The on-screen time: a timer on the injectable clock stands for the thread that sleeps and
    // posts 1007 every second.
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::mutex m_timeLock;
    std::unique_ptr<commonutil::CancellableTimer> m_timeThread;
    bool m_timeStarted = false;
    void ScheduleTick();

    mutable std::mutex m_streamSizeLock;
    std::map<int32_t, std::pair<int32_t, int32_t>> m_streamSizes;  // network camera id -> size

    NotifyList<IAudioDeviceChangeNotify> m_audioListeners;
    NotifyList<IVideoDeviceChangeNotify> m_videoListeners;
    NotifyList<ISystemDefaultDeviceChangeNotify> m_defaultListeners;
};

// Writes the names of the usable cameras, the microphones and the speakers of the component's
// local AV device, each followed by ";", into the record's camera, microphone and speaker texts.
// Nothing when either argument is null or there is no local AV device.
void FillClientDeviceNames(IAppComponent* component, EnableDeviceParam* record);

// An RTSP URL as it may be logged: user information replaced by "******".
std::string MaskUrlUserInfo(const std::string& url);

} // namespace meetingcore
