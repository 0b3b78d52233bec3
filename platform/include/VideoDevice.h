// The video device component's records: the camera enumeration entry and the capture parameter
// record handed to a camera. The component's interfaces join them here as the cameras are built.
#pragma once

#include <cstddef>
#include <cstdint>

// One camera as the enumeration reports it. Entries are prepared with id -1 and empty texts.
struct VideoCapDeviceInfo {
    int32_t id = -1;
    int32_t kind = 0;  // background pictures are set only on cameras of kind 0
    char16_t path[256] = {};  // the device's unique text
    char16_t name[256] = {};
    char16_t extra[256] = {};  // carried along unchanged
    uint8_t flag = 0;          // carried along unchanged
};

// The 236-byte capture parameter record of a camera: 32-bit words, the initial values being the
// ones a fresh record starts with. Words without a name are passed through as they are.
struct VideoCaptureParam {
    int32_t Profile = 1;           // 0
    int32_t DevIndex = 0;          // 4
    int32_t Width = 0;             // 8
    int32_t Height = 0;            // 12
    int32_t CaptureFlag = 0;       // 16
    int32_t InputIndex = 0;        // 20
    int32_t VideoStandard = 0;     // 24
    int32_t Denoise = 0;           // 28
    int32_t VSlip = 0;             // 32
    int32_t nVideoCsp = 0;         // 36
    int32_t HSlip = 0;             // 40
    int32_t EncoderID = 0;         // 44
    int32_t EncoderQuality = 0;    // 48: 1 best, 2 for lower bit rates
    int32_t nEncoderMode = 0;      // 52
    int32_t QualityLevel = 0;      // 56
    int32_t KeyFrameInterval = 0;  // 60
    int32_t EncoderFrameRate = 0;  // 64
    int32_t Word68 = 0;
    int32_t Word72 = 1;
    int32_t Word76 = -1;
    int32_t Word80 = -1;
    int32_t Words84[8] = {};
    int32_t Word116 = 1;
    int32_t Words120[3] = {};
    int32_t FrameRate = 0;         // 132
    int32_t Words136[3] = {};
    int32_t BitRate = 0;           // 148, bit/s
    int32_t Words152[17] = {};
    int32_t Words220[4] = {-1, -1, -1, -1};
};
static_assert(sizeof(VideoCaptureParam) == 236, "VideoCaptureParam is 236 bytes");
static_assert(offsetof(VideoCaptureParam, InputIndex) == 20, "InputIndex at 20");
static_assert(offsetof(VideoCaptureParam, nVideoCsp) == 36, "nVideoCsp at 36");
static_assert(offsetof(VideoCaptureParam, nEncoderMode) == 52, "nEncoderMode at 52");
static_assert(offsetof(VideoCaptureParam, Word68) == 68, "word at 68");
static_assert(offsetof(VideoCaptureParam, Word116) == 116, "word at 116");
static_assert(offsetof(VideoCaptureParam, FrameRate) == 132, "FrameRate at 132");
static_assert(offsetof(VideoCaptureParam, BitRate) == 148, "BitRate at 148");
static_assert(offsetof(VideoCaptureParam, Words220) == 220, "words at 220");

// Back to the initial values.
inline void InitVideoCaptureParam(VideoCaptureParam* param)
{
    if (param) *param = VideoCaptureParam();
}
