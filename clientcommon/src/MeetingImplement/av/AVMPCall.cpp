#include "av/AVMPCall.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"

#include <string>

namespace meetingcore {
namespace AVMPCall {

namespace {

// The result when there is no media processor to call.
constexpr HRESULT kNoProcessor = 1;

// The processor with a reference held for the call, so that a release meanwhile cannot free it
// under the call; none once the utility was destroyed, and the call is refused.
UnknownRef<IMultiAVMP> Processor(const Util& util, const char* operation)
{
    UnknownRef<IMultiAVMP> avmp = util ? util->HoldMediaProcessor() : nullptr;
    if (!avmp) QZLOG("AVMPCall::%s refused: no media processor.\n", operation);
    return avmp;
}

} // namespace

bool IsValid(Util util) { return util && util->GetMediaProcessor() != nullptr; }

HRESULT AddMediaSource(Util util, int32_t mediaType, uint8_t mediaId, IUnknown* source, int32_t flag)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "AddMediaSource");
    if (!avmp) return kNoProcessor;
    HRESULT hr = avmp->AddMediaSource(mediaType, std::to_string(mediaId).c_str(), source, flag);
    if (hr >= 0) util->NoteSource(mediaType, mediaId, source, flag);
    return hr;
}

HRESULT RemoveMediaSource(Util util, int32_t mediaType, uint8_t mediaId)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "RemoveMediaSource");
    if (!avmp) return kNoProcessor;
    util->NoteSourceRemoved(mediaType, mediaId);
    return avmp->RemoveMediaSource(mediaType, std::to_string(mediaId).c_str());
}

HRESULT SetMediaSourceParam(Util util, int32_t mediaType, uint8_t mediaId, int32_t value)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "SetMediaSourceParam");
    return avmp ? avmp->SetMediaSourceParam(mediaType, std::to_string(mediaId).c_str(), value) : kNoProcessor;
}

HRESULT StartRecvMedia2(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId, uint32_t renderId, int32_t eType)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "StartRecvMedia2");
    if (!avmp) return kNoProcessor;
    QZLOGW(u"AVMPCall::StartRecvMedia2 remoteUser:%d,mediaType:%d,mediaID:%d,dwRenderID:%d,eType:%d.\n", userId,
           mediaType, mediaId, renderId, eType);
    // Noted whatever the processor answers, until it is stopped: a stream that could not be
    // opened because the media session was lost meanwhile is asked for again on the renewed one.
    util->NoteReception(userId, mediaType, mediaId, renderId, eType);
    return avmp->StartRecvMedia2(std::to_string(userId).c_str(), mediaType, std::to_string(mediaId).c_str(), renderId,
                                 eType);
}

HRESULT StopRecvMedia(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "StopRecvMedia");
    if (!avmp) return kNoProcessor;
    QZLOGW(u"AVMPCall::StopRecvMedia remoteUser:%d,mediaType:%d,mediaID:%d.\n", userId, mediaType, mediaId);
    util->NoteStop(userId, mediaType, mediaId);
    return avmp->StopRecvMedia(std::to_string(userId).c_str(), mediaType, std::to_string(mediaId).c_str());
}

HRESULT PauseRecvMedia(Util util, uint32_t userId, uint8_t mediaType, uint8_t mediaId, int32_t pause)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "PauseRecvMedia");
    if (!avmp) return kNoProcessor;
    commonutil::TestPoint("AVMPCall::PauseRecvMedia");
    return util->PauseReception(avmp.Get(), userId, mediaType, mediaId, pause);
}

HRESULT SetUserVideoFrameDataSkin(Util util, uint32_t userId, int32_t mediaType, int32_t value, uint8_t channel,
                                  IMediaDataSink* sink)
{
    UnknownRef<IMultiAVMP> avmp = Processor(util, "SetUserVideoFrameDataSkin");
    return avmp ? avmp->SetUserVideoFrameDataSkin(std::to_string(userId).c_str(), mediaType, value,
                                                  std::to_string(channel).c_str(), sink)
                : kNoProcessor;
}

} // namespace AVMPCall
} // namespace meetingcore
