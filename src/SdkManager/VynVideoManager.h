// Cameras, video views and RTSP cameras. Until the local AV device, the device manager and the
// meeting-inside objects are reachable from here, every operation gives its result for a
// missing device or meeting; the argument checks are complete.
#pragma once

#include "SdkInterface.h"

namespace XV_SDK {

class VynVideoManager : public IVideoManager {
public:
    static VynVideoManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    SdkArray<VideoChannelInfo> getVideoDeviceList() override;
    int setDefaultVideoDevice(uint8_t deviceId) override;
    int getVideoParam(uint8_t channel, int key, int* value) override;
    int setVideoParam(uint8_t channel, int key, int value) override;
    int startLocalVideoPreview(uint8_t channel, intptr_t windowHandle) override;
    int stopLocalVideoPreview(uint8_t channel) override;
    int startCheckVideoView(int userId, uint8_t channel, intptr_t windowHandle) override;
    int stopCheckVideoView(int userId, uint8_t channel) override;
    int pauseVideo(int userId, uint8_t channel, bool pause) override;
    int setDisplayMode(int userId, uint8_t channel, int mode) override;
    int applyBroadcastVideo(uint8_t channel, bool open) override;
    int broadcastVideo(int userId, uint8_t channel, bool open) override;
    int answerApplyVideo(const AvApplyInfo* info) override;
    int saveRawPicture(int userId, uint8_t channel, const char16_t* folder, const char16_t* name) override;
    int setVideoFrameDataObserver(int userId, uint8_t channel, bool on) override;
    int addRtspDevice(const char16_t* name, const char16_t* url, int kind) override;
    int removeRtspDevice(int deviceId) override;
    int startLocalDeviceRecord(const char16_t* path, uint8_t deviceId, int a, int b) override;
    int stopLocalDeviceRecord(uint8_t deviceId) override;
    bool isLocalDeviceRecording(uint8_t deviceId) override;

private:
    VynVideoManager() = default;
};

// An RTSP address: more than three characters, starting with "rtsp" in any case.
bool IsRtspUrl(const char16_t* url);
// A recording path: at least four characters, ending in ".mp4" in any case.
bool IsMp4Path(const char16_t* path);

} // namespace XV_SDK
