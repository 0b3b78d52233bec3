// The screen recorder component (in libRecorder.so): records the screen, or a rectangle of it,
// and the audio the client writes into one file.
#pragma once

#include "PlatformTypes.h"

#include <cstddef>
#include <cstdint>

// {16FA842A-CE2E-42A5-B581-AC71B4DD65FE}
constexpr GUID CLSID_ScreenRecorder = {0x16FA842A, 0xCE2E, 0x42A5, {0xB5, 0x81, 0xAC, 0x71, 0xB4, 0xDD, 0x65, 0xFE}};
// {15CCDE4A-9EBA-47EB-BA1B-F4FD5099C928}
constexpr GUID IID_IScreenRecorder = {0x15CCDE4A, 0x9EBA, 0x47EB, {0xBA, 0x1B, 0xF4, 0xFD, 0x50, 0x99, 0xC9, 0x28}};

// The 92-byte record handed to Start; fields not named here are zero.
struct ScreenRecordParam {
    int32_t Size = sizeof(ScreenRecordParam);
    int32_t VideoOn = 0;
    int32_t Value8 = 0;   // three values passed through from the client's settings
    int32_t Value12 = 0;
    int32_t Value16 = 0;
    int32_t Left = 0;     // capture rectangle
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FrameRate = 0;
    int32_t VideoBitRate = 0;
    int32_t AudioOn = 0;
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    int32_t BitsPerSample = 0;
    int32_t AudioBitRate = 0;
    int32_t Reserved64 = 0;
    int32_t Reserved68 = 0;
    int32_t Mp4 = 0;
    int32_t Reserved76[4] = {};
};
static_assert(sizeof(ScreenRecordParam) == 92, "ScreenRecordParam is 92 bytes");
static_assert(offsetof(ScreenRecordParam, Left) == 20 && offsetof(ScreenRecordParam, FrameRate) == 36 &&
                  offsetof(ScreenRecordParam, AudioOn) == 44 && offsetof(ScreenRecordParam, AudioBitRate) == 60 &&
                  offsetof(ScreenRecordParam, Mp4) == 72,
              "ScreenRecordParam fields");

class IScreenRecorder : public IUnknown {
public:
    // 4: (record, file path) -> negative when the file was not created or recording did not begin.
    virtual int32_t Start(const ScreenRecordParam* param, const char16_t* path) = 0;
    // 5: 1 pauses the recording (nothing is taken while paused), 0 resumes it.
    virtual HRESULT Pause(int32_t pause) = 0;
    // 6: stops taking frames and audio and completes the file; 0 on success.
    virtual HRESULT Stop() = 0;
    // 7: after a successful Stop: lets go of the file; the object may start again.
    virtual HRESULT FinishStop() = 0;
    // 8: audio in the record's format, appended as it comes.
    virtual HRESULT WriteAudio(const uint8_t* data, uint32_t length) = 0;
};
