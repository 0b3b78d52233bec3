/*
 * Raises the host's audio and video events through SdkNotify. The two publish events are passed on
 * as they come, while frames and captured audio are checked first, and a refused one gives false
 * without reaching a handler.
 */
#include "MeetingInside/MeetingAvShareEvents.h"

#include "AudioDevice.h"
#include "CommonUtil/QzCLogUtil.h"
#include "PictureGeometry.h"
#include "SdkManager/SdkNotify.h"

#include <climits>

namespace meetinginside {

void RaiseRemotePubAudio(uint32_t userId, int state)
{
    XV_SDK::SdkNotify::Instance()->RaiseAudioEvent(&XV_SDK::IAudioEventHandler::onRemotePubAudio,
                                                   static_cast<int>(userId), state);
}

void RaiseRemotePubVideo(uint32_t userId, int channel, int state)
{
    XV_SDK::SdkNotify::Instance()->RaiseVideoEvent(&XV_SDK::IVideoEventHandler::onRemotePubVideo,
                                                   static_cast<int>(userId), channel, state);
}

bool RaiseVideoFrame(uint32_t userId, uint8_t channel, int32_t mediaType, const uint8_t* data, int32_t length)
{
    if (mediaType != kMediaTypeVideo) return false;
    if (!data || length < kVideoFrameHeaderBytes) {
        // A cut frame would reach the host with a negative length.
        QZLOG("RaiseVideoFrame: frame of %d bytes from %u/%u dropped.\n", length, userId, channel);
        return false;
    }
    const uint8_t* payload = data + kVideoFrameHeaderBytes;
    const int payloadLength = length - kVideoFrameHeaderBytes;
    // The host reads the picture's size from the header: it must match the bytes handed on.
    const XV_SDK::VideoFrameSize size = XV_SDK::videoFrameSizeOf(payload);
    // A 640x480 picture takes 640 * 480 * 3 / 2 = 460800 bytes in I420, so its frame must be
    // 460808 bytes long with the 8-byte header. A frame of size 0x0 without picture bytes is let
    // through as empty.
    const size_t bytes = picture::I420Bytes(size.width, size.height);
    const bool empty = size.width == 0 && size.height == 0 && payloadLength == 0;
    if (!empty && (bytes == 0 || bytes != static_cast<size_t>(payloadLength))) {
        QZLOG("RaiseVideoFrame: frame of %d bytes from %u/%u says %dx%d, dropped.\n", payloadLength, userId, channel,
              size.width, size.height);
        return false;
    }
    // The lambda holds the pointer and not the bytes, so the frame has to stay valid until the
    // handlers have run.
    return XV_SDK::SdkNotify::Instance()->RaiseVideoData([=](XV_SDK::IVideoEventHandler& handler) {
        handler.onVideoFrameData(static_cast<int>(userId), channel, payload, payloadLength);
    });
}

bool RaiseLocalAudio(const uint8_t* data, uint32_t length, int32_t kind)
{
    // The handler takes a signed length; anything above INT_MAX would turn negative in the cast.
    if (kind != AUDIO_SINK_LOCAL_CAPTURE || !data || length > static_cast<uint32_t>(INT_MAX)) return false;
    return XV_SDK::SdkNotify::Instance()->RaiseAudioData([=](XV_SDK::IAudioEventHandler& handler) {
        handler.onLocalAudioData(data, static_cast<int>(length));
    });
}

} // namespace meetinginside
