// Test control of the recorder stand-in (libRecorder.so), and the layout of the files it writes.
// Reached through the export "RecorderTestControl" of the loaded library, never by linking.
//
// A recording is a frame-index container, not a playable MP4: a header, then per frame
// {timestamp ms: int64, key flag: uint8, length: uint32, bytes}, all little-endian. The header's
// frame count is written at Stop. A sidecar "<file>.txt" holds the parameters and the audio flag
// as "key=value" lines.
//
// The screen recorder writes the same container: its video entries carry key flag 1 (every
// synthetic frame is whole I420), its audio entries flag kRecordingAudioFlag with the bytes as
// written; the header's audio word is the record's AudioOn. No sidecar.
#pragma once

#include "LoadedExport.h"

#include <cstdint>

constexpr char kRecordingMagic[8] = {'V', 'Y', 'N', 'R', 'E', 'C', '0', '1'};
// magic[8], frame count u32, width u16, height u16, frame rate u16, key interval u16,
// pixel format u32, bit rate u32, codec u32, audio u32.
constexpr uint32_t kRecordingHeaderSize = 36;
constexpr uint32_t kRecordingFrameCountOffset = 8;
constexpr uint32_t kRecordingFrameHeaderSize = 13;
constexpr uint8_t kRecordingAudioFlag = 2;

class IRecorderTestControl {
public:
    // The next Start (or Stop) calls fail until switched off again.
    virtual void FailStart(bool on) = 0;
    virtual void FailStop(bool on) = 0;
    virtual int LiveRecorders() = 0;
    // Frames written by every recorder so far.
    virtual uint64_t FramesWritten() = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IRecorderTestControl() = default;
};

inline IRecorderTestControl* GetRecorderTestControl()
{
    return CallLoadedExport<IRecorderTestControl>("libRecorder.so", "RecorderTestControl");
}

class IScreenRecorderTestControl {
public:
    // Start (or Stop) fails while on.
    virtual void FailStart(bool on) = 0;
    virtual void FailStop(bool on) = 0;
    virtual int LiveScreenRecorders() = 0;
    // Screen frames and audio bytes written by every screen recorder so far.
    virtual uint64_t ScreenFrames() = 0;
    virtual uint64_t AudioBytes() = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IScreenRecorderTestControl() = default;
};

inline IScreenRecorderTestControl* GetScreenRecorderTestControl()
{
    return CallLoadedExport<IScreenRecorderTestControl>("libRecorder.so", "ScreenRecorderTestControl");
}
