// Test control of the recorders (libRecorder.so). Reached through the export
// "RecorderTestControl" of the loaded library, never by linking.
//
// Both recorders write fragmented MP4 files: H.264 video, and AAC sound in screen recordings that
// take audio and in camera recordings with audio on (the default microphone, captured through the
// recorder's own audio device component). The screen recorder's pictures are the X display's
// ($DISPLAY), the record's rectangle or the whole screen. A write that fails ends the file at its
// last whole fragment; the recorder's Stop then fails. The camera recorder also writes a sidecar
// "<file>.txt" with the record's parameters and the audio flag as "key=value" lines.
#pragma once

#include "LoadedExport.h"
#include "ScreenRecorder.h"

#include <cstdint>
#include <vector>

class IRecorderTestControl {
public:
    // The next Start (or Stop) calls fail until switched off again.
    virtual void FailStart(bool on) = 0;
    virtual void FailStop(bool on) = 0;
    virtual int LiveRecorders() = 0;
    // Frames written by every recorder so far.
    virtual uint64_t FramesWritten() = 0;
    // Bytes of microphone sound the camera recorders have encoded so far.
    virtual uint64_t SoundBytes() = 0;
    // While on, the files being written fail at their next fragment as on a full disk.
    virtual void FailWrites(bool on) = 0;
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
    // The sound blocks taken since the last call (or Reset), as the client wrote them, the first
    // 1024 of them: the file holds them encoded.
    virtual std::vector<std::vector<uint8_t>> TakeAudioWrites() = 0;
    // The record the last successful Start was given.
    virtual ScreenRecordParam LastParam() = 0;
    // While on, the files being written fail at their next fragment as on a full disk.
    virtual void FailWrites(bool on) = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IScreenRecorderTestControl() = default;
};

inline IScreenRecorderTestControl* GetScreenRecorderTestControl()
{
    return CallLoadedExport<IScreenRecorderTestControl>("libRecorder.so", "ScreenRecorderTestControl");
}
