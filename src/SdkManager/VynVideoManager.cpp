#include "VynVideoManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "SdkNotify.h"

namespace XV_SDK {

namespace {
char16_t LowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringCase(const char16_t* text, const char16_t* lowerAscii, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (LowerAscii(text[i]) != lowerAscii[i]) return false;
    }
    return true;
}

bool IsVideoParamKey(int key)
{
    return key >= 0 && key <= 8;
}
} // namespace

bool IsRtspUrl(const char16_t* url)
{
    return url && commonutil::WideLength(url) > 3 && EqualsIgnoringCase(url, u"rtsp", 4);
}

bool IsMp4Path(const char16_t* path)
{
    if (!path) return false;
    const size_t length = commonutil::WideLength(path);
    return length >= 4 && EqualsIgnoringCase(path + length - 4, u".mp4", 4);
}

VynVideoManager* VynVideoManager::Instance()
{
    static VynVideoManager manager;
    return &manager;
}

void VynVideoManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetVideoEventHandler(dynamic_cast<IVideoEventHandler*>(handler));
}

SdkArray<VideoChannelInfo> VynVideoManager::getVideoDeviceList()
{
    return {0, 0, nullptr};
}

int VynVideoManager::setDefaultVideoDevice(uint8_t deviceId)
{
    QZLOG("SDK VynVideoManager::setDefaultVideoDevice id:%d\n", deviceId);
    return ERR_FAIL;
}

int VynVideoManager::getVideoParam(uint8_t channel, int key, int* value)
{
    QZLOG("SDK VynVideoManager::getVideoParam id:%d,key:%d,value:%d\n", channel, key, value ? *value : 0);
    if (!IsVideoParamKey(key)) return ERR_INVALID_PARAM;
    return ERR_FAIL; // no configured record for the channel
}

int VynVideoManager::setVideoParam(uint8_t channel, int key, int value)
{
    QZLOG("SDK VynVideoManager::setVideoParam id:%d,key:%d,value:%d\n", channel, key, value);
    if (!IsVideoParamKey(key)) return ERR_INVALID_PARAM;
    return ERR_FAIL;
}

int VynVideoManager::startLocalVideoPreview(uint8_t channel, intptr_t windowHandle)
{
    QZLOG("SDK VynVideoManager::startLocalVideoPreview channel:%d,hWnd:%p.\n", channel,
          reinterpret_cast<void*>(windowHandle));
    return ERR_FAIL;
}

int VynVideoManager::stopLocalVideoPreview(uint8_t channel)
{
    QZLOG("SDK VynVideoManager::startLocalVideoPreview channel:%d\n", channel);
    return ERR_FAIL;
}

int VynVideoManager::startCheckVideoView(int userId, uint8_t channel, intptr_t windowHandle)
{
    QZLOG("SDK VynVideoManager::startCheckVideoView UserId:%d,channel:%d,hWnd:%p.\n", userId, channel,
          reinterpret_cast<void*>(windowHandle));
    return ERR_FAIL;
}

int VynVideoManager::stopCheckVideoView(int userId, uint8_t channel)
{
    QZLOG("SDK VynVideoManager::stopCheckVideoView UserId:%d,channel:%d\n", userId, channel);
    return ERR_FAIL;
}

int VynVideoManager::pauseVideo(int userId, uint8_t channel, bool pause)
{
    QZLOG("SDK VynVideoManager::pauseVideo UserId:%d,channel:%d,pause:%d.\n", userId, channel, pause ? 1 : 0);
    return ERR_FAIL;
}

int VynVideoManager::setDisplayMode(int userId, uint8_t channel, int mode)
{
    QZLOG("SDK VynVideoManager::setDisplayMode UserId:%d,channel:%d,mode:%d.\n", userId, channel, mode);
    return ERR_FAIL;
}

int VynVideoManager::applyBroadcastVideo(uint8_t channel, bool open)
{
    QZLOG("SDK VynVideoManager::applyBroadcastVideo channel:%d,bstate:%d.\n", channel, open ? 1 : 0);
    return ERR_FAIL;
}

int VynVideoManager::broadcastVideo(int userId, uint8_t channel, bool open)
{
    QZLOG("SDK VynVideoManager::broadcastVideo UserId:%d,channel:%d,bState:%d.\n", userId, channel, open ? 1 : 0);
    return ERR_FAIL;
}

int VynVideoManager::answerApplyVideo(const AvApplyInfo*)
{
    return ERR_FAIL;
}

int VynVideoManager::saveRawPicture(int userId, uint8_t channel, const char16_t* folder, const char16_t*)
{
    if (folder)
        QZLOGW(u"SDK VynVideoManager::saveRawPicture UserId:%d,channel:%d,path=%s\n", userId, channel, folder);
    else
        QZLOG("SDK VynVideoManager::saveRawPicture UserId:%d,channel:%d\n", userId, channel);
    return ERR_FAIL;
}

int VynVideoManager::setVideoFrameDataObserver(int userId, uint8_t channel, bool on)
{
    QZLOG("SDK VynVideoManager::setVideoFrameDataObserver UserId:%d,channel:%d,back:%d.\n", userId, channel, on ? 1 : 0);
    return ERR_FAIL;
}

int VynVideoManager::addRtspDevice(const char16_t*, const char16_t* url, int)
{
    if (!IsRtspUrl(url)) {
        // Reported at once, on the caller's thread, as well as by the result.
        SdkNotify::Instance()->RaiseVideoEvent(
            [](IVideoEventHandler& handler) { handler.onAddRtspDevice(ERR_RTSP_WEBCAM_NOT_FOUND, -1); });
        return -1;
    }
    return -1; // no device manager to add it
}

int VynVideoManager::removeRtspDevice(int)
{
    return ERR_FAIL;
}

int VynVideoManager::startLocalDeviceRecord(const char16_t* path, uint8_t, int, int)
{
    if (!IsMp4Path(path)) return ERR_INVALID_PARAM;
    return ERR_FAIL;
}

int VynVideoManager::stopLocalDeviceRecord(uint8_t)
{
    return ERR_FAIL;
}

bool VynVideoManager::isLocalDeviceRecording(uint8_t)
{
    return false;
}

} // namespace XV_SDK
