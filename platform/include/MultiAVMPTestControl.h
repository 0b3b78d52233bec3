// Test control of the media processor stand-in in libAVEnv.so: refusals, a lost session, the
// synthetic streams' format, what the processor was given and what it moved. Reached through the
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
    // Size and rate of the synthetic video streams started from now on (default 320x240, 15/s).
    virtual void SetVideoFormat(int width, int height, int rate) = 0;
    // Hands a frame of `length` bytes (shorter than the frame header) to the frame-data sink of
    // that user's stream; false when no sink is set for it.
    virtual bool SendShortFrame(uint32_t userId, uint8_t mediaId, int length) = 0;

    // The calls made since the last take, one text each: the operation and its arguments
    // separated by spaces, texts as given ("StartRecvMedia2 7 1 240 5 1").
    virtual std::vector<std::string> TakeCallLog() = 0;
    // What the last Initialize was given, in its order (pointers as numbers, 0 for null).
    virtual std::vector<uintptr_t> LastInitialize() = 0;
    // Bytes (audio) or frames (video) a local source of that type and media id has delivered.
    virtual uint64_t SourceCount(int32_t mediaType, uint8_t mediaId) = 0;
    // Frames (video) or 10 ms blocks (audio) a remote stream has produced; -1 when not running.
    virtual int64_t StreamCount(uint32_t userId, int32_t mediaType, uint8_t mediaId) = 0;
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

// The label every synthetic video frame of a received stream carries, written with the cameras'
// font on a dark box at (kMultiAVMPLabelX, kMultiAVMPLabelY), scale MultiAVMPLabelScale (height).
inline std::string MultiAVMPVideoLabel(uint32_t userId, uint8_t mediaId)
{
    return "user " + std::to_string(userId) + " ch " + std::to_string(mediaId);
}
constexpr int kMultiAVMPLabelX = 4;
constexpr int kMultiAVMPLabelY = 10;  // below the cameras' strip
constexpr int MultiAVMPLabelScale(int height) { return height / 120 > 1 ? height / 120 : 1; }

// The tone of a received user's audio, in Hz.
constexpr int MultiAVMPToneHz(uint32_t userId) { return 400 + static_cast<int>(userId % 16) * 50; }

inline IMultiAVMPTestControl* GetMultiAVMPTestControl()
{
    return CallLoadedExport<IMultiAVMPTestControl>("libAVEnv.so", "MultiAVMPTestControl");
}
