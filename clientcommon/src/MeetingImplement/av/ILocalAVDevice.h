// The application's local audio and video devices as every meeting, the AV share component and
// the SDK's facades reach them.
#pragma once

#include "AudioDevice.h"
#include "AVDeviceManager.h"
#include "config/ConfigRecords.h"
#include "VideoDevice.h"
#include "WBaseNotify.h"

#include <cstdint>
#include <functional>

namespace meetingcore {

class IAudioDeviceChangeNotify;
class IVideoDeviceChangeNotify;
class ISystemDefaultDeviceChangeNotify;

// The caller's record of one local video window.
struct LocalVideoView {
    // CreateLocalVideoView and DestroyVideoView both take this record by non-const pointer, so
    // either may write to it. Keep the same record from the creation of a view to its destruction.
    uint8_t created = 0;
    uint8_t deviceId = 0;
    int32_t ownerId = 0;   // only logged
    int32_t mode = 0;
    int32_t view = 0;      // out
    // Borrowed, like `camera` below: the holder of the record must not release either pointer, and
    // needs a reference of its own to keep one for longer.
    IVideoRenderManager* render = nullptr;  // out, no new reference
    IVideoDevice* camera = nullptr;         // out, no new reference
    uintptr_t window = 0;
    // A rectangle with left 10 and right 10 is empty whatever its height.
    VideoRect rect{0, 0, 0, 0};  // empty when left = right or top = bottom
};

// One entry of GetPluginVideoInfo.
struct PluginVideoEntry {
    GUID guid;
    // Holds 63 UTF-16 units and a terminator. With the 16 bytes of the GUID an entry takes 144
    // bytes, the stride of the array handed to GetPluginVideoInfo.
    char16_t name[64];
};

// Told the camera id when a device recording fails.
using LocalRecordDone = std::function<void(int32_t cameraId)>;

// Callers reach audio and cameras through this one abstract class. The trailing numbers count the
// methods in declaration order from InitDefaultData, without the destructor. Inserting a method in
// the middle shifts the virtual slots behind it, so implementer and callers must be rebuilt
// together, and the numbers corrected.
class ILocalAVDevice {
public:
    virtual ~ILocalAVDevice() = default;

    virtual bool InitDefaultData() = 0;                                            // 1
    // Listeners are raw pointers, so the signatures transfer no ownership: a listener has to be
    // removed before it is destroyed. The clear calls take no argument and so cannot be limited to
    // the caller's own listener.
    virtual void AddAudioDeviceChangeNotify(IAudioDeviceChangeNotify* notify) = 0;  // 2
    virtual void RemoveAudioDeviceChangeNotify(IAudioDeviceChangeNotify* notify) = 0;
    virtual void ClearAudioDeviceChangeNotify() = 0;
    virtual void AddVideoDeviceChangeNotify(IVideoDeviceChangeNotify* notify) = 0;  // 5
    virtual void RemoveVideoDeviceChangeNotify(IVideoDeviceChangeNotify* notify) = 0;
    virtual void ClearVideoDeviceChangeNotify() = 0;
    virtual void AddSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify* notify) = 0;  // 8
    virtual void RemoveSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify* notify) = 0;
    virtual void ClearSystemDefaultDeviceChangeNotify() = 0;
    virtual int32_t GetCapDeviceCount() = 0;                                            // 11
    virtual void GetCapDeviceInfo(int32_t index, char16_t* out, int32_t count) = 0;     // 12
    virtual bool IsCapDeviceEnabled() = 0;                                              // 13
    virtual void SetEnableCapDevice(bool enable) = 0;                                   // 14
    // The value comes back through the pointer and the result tells whether it was read, which
    // keeps a failed read apart from a volume of 0.
    virtual bool GetCapVolume(int32_t* volume, uintptr_t word1, uintptr_t word2) = 0;   // 15
    virtual void SetCapVolume(int32_t volume) = 0;                                      // 16
    virtual bool GetCapLevel(int32_t* level, uintptr_t word1, uintptr_t word2) = 0;     // 17
    // IAVShareComponent::SelectCapDevice has no such flag, so whoever forwards that call here must
    // choose a value for `explicitly`.
    virtual void SelectCapDevice(int32_t index, bool explicitly) = 0;                   // 18
    virtual int32_t GetCurrentCapDevice() = 0;                                          // 19
    virtual int32_t GetPlayDeviceCount() = 0;                                           // 20
    virtual void GetPlayDeviceInfo(int32_t index, char16_t* out, int32_t count) = 0;
    virtual bool IsPlayDeviceEnabled() = 0;
    virtual void SetEnablePlayDevice(bool enable) = 0;
    virtual void SetPlaySoftMute(int32_t flag) = 0;
    virtual bool GetPlayVolume(int32_t* volume, uintptr_t word1, uintptr_t word2) = 0;
    virtual void SetPlayVolume(int32_t volume) = 0;
    virtual bool GetPlayLevel(int32_t* level, uintptr_t word1, uintptr_t word2) = 0;
    virtual void SelectPlayDevice(int32_t index, bool explicitly) = 0;
    virtual int32_t GetCurrentPlayDevice() = 0;                                         // 29
    virtual int32_t GetVideoInputCount(int32_t id) = 0;                                 // 30
    virtual void GetVideoInputInfo(int32_t id, int32_t index, char16_t* out, int32_t count, int32_t* kind) = 0;
    virtual int32_t GetVideoDeviceCount() = 0;                                          // 32
    virtual int32_t GetFlaggedVideoDeviceCount() = 0;
    virtual bool IsFlaggedVideoDevice(uint8_t id) = 0;
    virtual void GetLocalVideoDevice(VideoCapDeviceInfo* infos, int32_t* count) = 0;    // 35
    virtual bool HasVideoDevicePath(const char16_t* path) = 0;
    virtual bool GetEnableVideo() = 0;
    virtual void SetEnableVideo(bool enable) = 0;                                       // 38
    virtual int32_t GetDefaultVideoDevice() = 0;
    virtual bool SetDefaultVideoDevice(int32_t id) = 0;
    // Positions and ids are different numbers, and these two calls translate between them. The id
    // narrows to eight bits here, so a negative "none" value must be filtered out first: -1 would
    // arrive as 255.
    virtual int32_t GetVideoDeviceIndexByID(uint8_t id) = 0;                            // 41
    virtual int32_t GetVideoDeviceIDByIndex(int32_t index) = 0;
    virtual bool CreateLocalVideoView(LocalVideoView* view, const WBASE_NOTIFY* target) = 0;  // 43
    virtual void DestroyVideoView(LocalVideoView* view) = 0;
    virtual void ShowPropertyPage(int32_t id, uintptr_t window) = 0;
    virtual bool GetStreamLevel(int32_t source, int32_t* level, uintptr_t word1, uintptr_t word2) = 0;  // 46
    // The record is const here, while LocalAudioDevice::ApplyDeviceParam may correct the one it is
    // given. An implementation that uses it has to pass a copy, and the caller does not see the
    // correction.
    virtual bool ApplyAudioParam(const AudioParam& param) = 0;                          // 47
    virtual bool ApplyVideoParam(int32_t id, const VideoParam& param) = 0;              // 48
    virtual bool ApplyVideoParam(const VideoParam& param) = 0;                          // 49
    virtual int32_t GetPluginVideoInfo(PluginVideoEntry* entries, int32_t* count) = 0;  // 50
    virtual IAudioDevice* GetAudioDevice() = 0;
    virtual IVideoDevice* GetVideoDevice(int32_t id) = 0;
    virtual void SetBackgroundFolder(const char16_t* folder) = 0;
    virtual void SetAudioOption(uint8_t option) = 0;                                    // 54
    // Name and address are narrow strings, whereas device names and paths elsewhere in this
    // interface are UTF-16, so callers holding UTF-16 text must convert it first.
    virtual int32_t AddRtspDevice(const char* name, const char* url, int32_t streamType) = 0;  // 55
    virtual void RemoveRtspDevice(int32_t id) = 0;
    virtual void SetRtspNotify(const WBASE_NOTIFY* notify) = 0;
    // `done` is passed by value, so a temporary lambda will do, but whatever it captures by
    // pointer or reference must outlive the last possible call. It reports failure, so its silence
    // does not mean that the recording has finished.
    virtual bool StartLocalDeviceRecord(const char16_t* path, int32_t id, bool withAudio, uintptr_t word,
                                        LocalRecordDone done) = 0;  // 58
    virtual bool StopLocalDeviceRecord(int32_t id) = 0;
    virtual bool IsLocalDeviceRecording(int32_t id) = 0;  // 60
};

} // namespace meetingcore
