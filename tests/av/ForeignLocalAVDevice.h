// A local AV device that is not the application's: it only records who registers with it, so
// that a test can check what the AV share component does with a device it cannot use.
#pragma once

#include "CallLog.h"
#include "av/ILocalAVDevice.h"

namespace avtest {

using namespace meetingcore;

// Stands for a device with no hardware behind it. Only adding and removing listeners leaves a
// trace, as method names in the inherited CallLog. The other methods answer with zero, false or
// null, or do nothing, so a caller gets no data from it.
class ForeignLocalAVDevice : public ILocalAVDevice, public vyntest::CallLog {
public:
    // Tells the caller that no default data could be set up.
    bool InitDefaultData() override { return false; }
    // The listener itself is dropped and only the name is logged. It is therefore never called
    // back, and a test can see that a registration was tried but not by whom.
    void AddAudioDeviceChangeNotify(IAudioDeviceChangeNotify*) override { Add("AddAudioDeviceChangeNotify"); }
    void RemoveAudioDeviceChangeNotify(IAudioDeviceChangeNotify*) override { Add("RemoveAudioDeviceChangeNotify"); }
    // The three Clear methods leave no entry, so a test that compares the log will not notice such
    // a call.
    void ClearAudioDeviceChangeNotify() override { }
    void AddVideoDeviceChangeNotify(IVideoDeviceChangeNotify*) override { Add("AddVideoDeviceChangeNotify"); }
    void RemoveVideoDeviceChangeNotify(IVideoDeviceChangeNotify*) override { Add("RemoveVideoDeviceChangeNotify"); }
    void ClearVideoDeviceChangeNotify() override { }
    void AddSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify*) override { Add("AddSystemDefaultDeviceChangeNotify"); }
    void RemoveSystemDefaultDeviceChangeNotify(ISystemDefaultDeviceChangeNotify*) override { Add("RemoveSystemDefaultDeviceChangeNotify"); }
    void ClearSystemDefaultDeviceChangeNotify() override { }
    int32_t GetCapDeviceCount() override { return 0; }
    // The text buffer is left as the caller passed it. The same goes for the other Info methods,
    // so a caller has to set its buffers beforehand.
    void GetCapDeviceInfo(int32_t, char16_t*, int32_t) override { }
    bool IsCapDeviceEnabled() override { return false; }
    void SetEnableCapDevice(bool) override { }
    // False goes with an untouched output value, here and in the other volume and level getters;
    // the result must be checked before the number is read.
    bool GetCapVolume(int32_t*, uintptr_t, uintptr_t) override { return false; }
    void SetCapVolume(int32_t) override { }
    bool GetCapLevel(int32_t*, uintptr_t, uintptr_t) override { return false; }
    void SelectCapDevice(int32_t, bool) override { }
    // Zero looks like a valid index, yet the device count is zero as well. Code that skips the
    // count would take it for a real device.
    int32_t GetCurrentCapDevice() override { return 0; }
    int32_t GetPlayDeviceCount() override { return 0; }
    void GetPlayDeviceInfo(int32_t, char16_t*, int32_t) override { }
    bool IsPlayDeviceEnabled() override { return false; }
    void SetEnablePlayDevice(bool) override { }
    void SetPlaySoftMute(int32_t) override { }
    bool GetPlayVolume(int32_t*, uintptr_t, uintptr_t) override { return false; }
    void SetPlayVolume(int32_t) override { }
    bool GetPlayLevel(int32_t*, uintptr_t, uintptr_t) override { return false; }
    void SelectPlayDevice(int32_t, bool) override { }
    int32_t GetCurrentPlayDevice() override { return 0; }
    int32_t GetVideoInputCount(int32_t) override { return 0; }
    void GetVideoInputInfo(int32_t, int32_t, char16_t*, int32_t, int32_t*) override { }
    int32_t GetVideoDeviceCount() override { return 0; }
    int32_t GetFlaggedVideoDeviceCount() override { return 0; }
    bool IsFlaggedVideoDevice(uint8_t) override { return false; }
    // Neither the array nor the count is written, so a caller's own starting count survives the
    // call.
    void GetLocalVideoDevice(VideoCapDeviceInfo*, int32_t*) override { }
    bool HasVideoDevicePath(const char16_t*) override { return false; }
    bool GetEnableVideo() override { return false; }
    void SetEnableVideo(bool) override { }
    int32_t GetDefaultVideoDevice() override { return 0; }
    bool SetDefaultVideoDevice(int32_t) override { return false; }
    int32_t GetVideoDeviceIndexByID(uint8_t) override { return 0; }
    int32_t GetVideoDeviceIDByIndex(int32_t) override { return 0; }
    // Refuses without touching the view or keeping the notify target.
    bool CreateLocalVideoView(LocalVideoView*, const WBASE_NOTIFY*) override { return false; }
    void DestroyVideoView(LocalVideoView*) override { }
    void ShowPropertyPage(int32_t, uintptr_t) override { }
    bool GetStreamLevel(int32_t, int32_t*, uintptr_t, uintptr_t) override { return false; }
    bool ApplyAudioParam(const AudioParam&) override { return false; }
    bool ApplyVideoParam(int32_t, const VideoParam&) override { return false; }
    bool ApplyVideoParam(const VideoParam&) override { return false; }
    int32_t GetPluginVideoInfo(PluginVideoEntry*, int32_t*) override { return 0; }
    IAudioDevice* GetAudioDevice() override { return nullptr; }
    // Null for every index, so users of this device must check before they call into a component.
    IVideoDevice* GetVideoDevice(int32_t) override { return nullptr; }
    void SetBackgroundFolder(const char16_t*) override { }
    void SetAudioOption(uint8_t) override { }
    int32_t AddRtspDevice(const char*, const char*, int32_t) override { return 0; }
    void RemoveRtspDevice(int32_t) override { }
    void SetRtspNotify(const WBASE_NOTIFY*) override { }
    // Recording never starts and the completion callback is dropped without being called. A caller
    // must go by the false result and not wait for it.
    bool StartLocalDeviceRecord(const char16_t*, int32_t, bool, uintptr_t, LocalRecordDone) override { return false; }
    bool StopLocalDeviceRecord(int32_t) override { return false; }
    bool IsLocalDeviceRecording(int32_t) override { return false; }
};

} // namespace avtest
