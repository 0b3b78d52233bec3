// The recorder component: writes the frames of one camera into a numbered file, started with a
// record of parameters and stopped, then closed. One object records one file at a time.
#pragma once

#include "PlatformTypes.h"

#include <cstddef>
#include <cstdint>

// {31FE1C15-FDAB-484D-B1F7-E714516DD886}
constexpr GUID CLSID_Recorder = {0x31FE1C15, 0xFDAB, 0x484D, {0xB1, 0xF7, 0xE7, 0x14, 0x51, 0x6D, 0xD8, 0x86}};
// {56C38B7B-2776-40BB-BCD5-A76F7178D077}
constexpr GUID IID_IRecorder = {0x56C38B7B, 0x2776, 0x40BB, {0xBC, 0xD5, 0xA7, 0x6F, 0x71, 0x78, 0xD0, 0x77}};

// The FOURCC of raw I420 frames.
constexpr uint32_t kFourccI420 = 0x30323449;

// The record handed to Start. Field order and widths as the recorder takes them; the file name
// pointer takes a full word here, so every later field sits 4 bytes further than on 32 bits.
struct RecordParam {
    const char16_t* FileName = nullptr;
    int32_t VideoOn = 0;
    int32_t AudioOn = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint16_t FrameRate = 0;
    uint16_t Value18 = 0;
    uint32_t PixelFormat = 0;
    int32_t Value24 = 0;
    uint16_t KeyFrameInterval = 0;
    uint16_t Value30 = 0;
    uint16_t Value32 = 0;
    uint16_t Unused34 = 0;
    uint32_t VideoBitRate = 0;  // bit/s
    uint32_t Codec = 0;
    uint32_t AudioSampleRate = 0;
    uint32_t AudioChannels = 0;
    uint32_t AudioBitRate = 0;
    uint32_t Value56 = 0;
    uint32_t Value60 = 0;
};
static_assert(offsetof(RecordParam, VideoOn) == sizeof(void*), "fields follow the name pointer");
static_assert(offsetof(RecordParam, Value60) - offsetof(RecordParam, VideoOn) == 56, "60 bytes after the name");

class IRecorder : public IUnknown {
public:
    // 4: 0 when the file was created and recording began.
    virtual int32_t Start(const RecordParam* param) = 0;
    // 5: completes the file; 0 on success.
    virtual HRESULT Stop() = 0;
    // 6, 7: not used by the client.
    virtual HRESULT Pause() = 0;
    virtual HRESULT Resume() = 0;
    // 8: after a successful Stop; the object may start again.
    virtual HRESULT Close() = 0;
    // 9: whether the recording carries audio.
    virtual HRESULT SetAudio(bool on) = 0;
    // 10: one video frame at `timestampMs` from the file's start.
    virtual HRESULT WriteVideo(int64_t timestampMs, const uint8_t* data, uint32_t length, int32_t keyFrame) = 0;
};
