// The per-stream operations of the meeting's media processor. Each takes the utility by value, so
// it stays alive for the call, and returns the processor's result, or 1 when there is none.
#pragma once

#include "av/AVShareUtil.h"

#include <cstdint>
#include <memory>

namespace meetingcore {
namespace AVMPCall {

using Util = std::shared_ptr<AVShareUtil>;

bool IsValid(Util util);
HRESULT AddMediaSource(Util util, int32_t mediaType, uint8_t mediaId, IUnknown* source, int32_t flag);
HRESULT RemoveMediaSource(Util util, int32_t mediaType, uint8_t mediaId);
HRESULT SetMediaSourceParam(Util util, int32_t mediaType, uint8_t mediaId, int32_t value);
HRESULT StartRecvMedia2(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId, uint32_t renderId, int32_t eType);
HRESULT StopRecvMedia(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId);
HRESULT PauseRecvMedia(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId, int32_t pause);
HRESULT SetUserVideoFrameDataSkin(Util util, uint32_t userId, int32_t mediaType, int32_t value, uint8_t channel,
                                  IMediaDataSink* sink);

} // namespace AVMPCall
} // namespace meetingcore
