// Cameras, video views and RTSP cameras. Device operations go to the local AV device the AV
// device manager holds (they work before a meeting); meeting operations go to the meeting-inside
// AV share object and give 71 outside a meeting.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace meetingcore {
struct VideoParam;
}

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
    friend class commonutil::ExitProof<VynVideoManager>;
    VynVideoManager() = default;
};

// An RTSP address: more than three characters, starting with "rtsp" in any case.
bool IsRtspUrl(const char16_t* url);
// A recording path: at least four characters, ending in ".mp4" in any case.
bool IsMp4Path(const char16_t* path);

// The resolution code of a stored width (1 to 6; any other width reads 4).
int VideoResolutionCode(int32_t width);
// Keys 0 to 8 of the video parameters: false for any other key.
bool ReadVideoParamKey(const meetingcore::VideoParam& param, int key, int* value);
// Key 5 stores both sides of the code's resolution (codes other than 1, 2, 3, 5, 6: 1280 x 720).
bool WriteVideoParamKey(meetingcore::VideoParam& param, int key, int value);

} // namespace XV_SDK
