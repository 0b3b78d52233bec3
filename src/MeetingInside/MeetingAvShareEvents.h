// The host events of the audio and video share object: users' published audio and video, the
// observed video frames and the local capture's audio.
#pragma once

#include <cstdint>

namespace meetinginside {

// Every observed video frame starts with a header of this many bytes that the host is not given.
constexpr int32_t kVideoFrameHeaderBytes = 8;
constexpr int32_t kMediaTypeVideo = 2;

void RaiseRemotePubAudio(uint32_t userId, int state);
void RaiseRemotePubVideo(uint32_t userId, int channel, int state);
// Only video frames at least as long as their header; the host gets what follows it. Whether
// an event was raised.
bool RaiseVideoFrame(uint32_t userId, uint8_t channel, int32_t mediaType, const uint8_t* data, int32_t length);
// Only the local capture's audio (kind 240).
bool RaiseLocalAudio(const uint8_t* data, uint32_t length, int32_t kind);

} // namespace meetinginside
