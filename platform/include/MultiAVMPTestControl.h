// Test control of the media processor in libAVEnv.so: refusals, a lost session, what the
// processor was given and what it moved. Reached through the
// export "MultiAVMPTestControl" of the loaded library, never by linking.
#pragma once

#include "LoadedExport.h"

#include <cstdint>
#include <string>
#include <vector>

class IMultiAVMPTestControl {
public:
    // Initialize refuses (E_FAIL) while on.
    virtual void RefuseInitialize(bool on) = 0;
    // Every other operation refuses (E_FAIL) while on.
    virtual void RefuseOperations(bool on) = 0;
    // Every live processor loses its session: its streams stop and later operations fail.
    virtual void LoseSession() = 0;
    // Hands a frame of `length` bytes (shorter than the frame header) to the frame-data sink of
    // that user's stream; false when no sink is set for it.
    virtual bool SendShortFrame(uint32_t userId, uint8_t mediaId, int length) = 0;
    // Sends `frame`, coded VP8 of any size, as the next picture of the live local video source
    // of that type and media id, as a sender's own encoder would: what a member whose client is
    // not ours may send. False when no live processor has that source.
    virtual bool SendCodedFrame(int32_t mediaType, uint8_t mediaId, const std::vector<uint8_t>& frame) = 0;
    // Received pictures whose conversion wrote past their buffer (into its guard bytes) since
    // the library was loaded; each was dropped.
    virtual uint64_t PictureOverruns() = 0;

    // The calls made since the last take, one text each: the operation and its arguments
    // separated by spaces, texts as given ("StartRecvMedia2 7 1 240 5 1").
    virtual std::vector<std::string> TakeCallLog() = 0;
    // What the last Initialize was given, in its order (pointers as numbers, 0 for null).
    virtual std::vector<uintptr_t> LastInitialize() = 0;
    // Bytes (audio) or frames (video) a local source of that type and media id has delivered.
    virtual uint64_t SourceCount(int32_t mediaType, uint8_t mediaId) = 0;
    // Coded frames (video) or 20 ms packets (audio) a local source sent on the media link.
    virtual uint64_t SentCount(int32_t mediaType, uint8_t mediaId) = 0;
    // Key-frame requests the receivers of a local video source sent it.
    virtual uint64_t KeyFrameRequests(int32_t mediaType, uint8_t mediaId) = 0;
    // The bit rate (kbit/s) and frame rate a local video source is coded at now, as its receivers'
    // loss allows; false when no processor has coded a picture of it yet.
    virtual bool SenderRates(int32_t mediaType, uint8_t mediaId, int* kbps, int* frameRate) = 0;
    // Frames decoded and shown (video) or 10 ms blocks decoded and played (audio) of a received
    // stream; -1 when it is not being received.
    virtual int64_t StreamCount(uint32_t userId, int32_t mediaType, uint8_t mediaId) = 0;
    // Key-frame requests a received video stream sent its sender.
    virtual uint64_t RequestedKeyFrames(uint32_t userId, int32_t mediaType, uint8_t mediaId) = 0;
    virtual int LiveStreams() = 0;
    virtual int LiveProcessors() = 0;
    // While on, every call of `operation` ("StartRecvMedia2", ...) waits inside the processor,
    // after it was logged, until it is turned off (or Reset): a caller kept inside a call.
    virtual void HoldCalls(const std::string& operation, bool on) = 0;
    // Calls waiting in HoldCalls now.
    virtual int HeldCalls() = 0;
    // Back to the defaults.
    virtual void Reset() = 0;

protected:
    virtual ~IMultiAVMPTestControl() = default;
};

inline IMultiAVMPTestControl* GetMultiAVMPTestControl()
{
    return CallLoadedExport<IMultiAVMPTestControl>("libAVEnv.so", "MultiAVMPTestControl");
}
