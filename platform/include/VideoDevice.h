// The video device component: camera enumeration, one camera's capture, its frames and the
// renderer that draws a camera's (or the remote streams') video into windows.
#pragma once

#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <cstddef>
#include <cstdint>

// {01E61E19-F77F-40C3-9C03-0A4FBAAB6A6A}
constexpr GUID CLSID_VideoDevice = {0x01E61E19, 0xF77F, 0x40C3, {0x9C, 0x03, 0x0A, 0x4F, 0xBA, 0xAB, 0x6A, 0x6A}};
// {180E0C5C-5987-4EE0-94CC-B7921044EFDC}
constexpr GUID IID_IVideoDevice = {0x180E0C5C, 0x5987, 0x4EE0, {0x94, 0xCC, 0xB7, 0x92, 0x10, 0x44, 0xEF, 0xDC}};
// {0BD30380-54BF-4C48-849B-DD410C63C9F1}
constexpr GUID IID_IVideoRenderManager = {0x0BD30380, 0x54BF, 0x4C48, {0x84, 0x9B, 0xDD, 0x41, 0x0C, 0x63, 0xC9, 0xF1}};
// The remote render manager: {03663AB5-FBFA-43D8-B16A-0FDF52BB9BB7}
constexpr GUID CLSID_RemoteRenderManager = {0x03663AB5, 0xFBFA, 0x43D8, {0xB1, 0x6A, 0x0F, 0xDF, 0x52, 0xBB, 0x9B, 0xB7}};

constexpr int32_t kMaxVideoCapDevices = 64;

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

// One frame of a camera: raw I420, or encoded (codec, key flag, payload from `dataOffset`).
struct VideoFrame {
    int32_t encoded = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t codec = 0;
    int32_t keyFrame = 0;
    uint32_t dataOffset = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Receives every frame of a camera, on its capture thread.
class IVideoFrameSink {
public:
    virtual void OnVideoFrame(int32_t devIndex, const VideoFrame* frame) = 0;

protected:
    virtual ~IVideoFrameSink() = default;
};

struct VideoRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class IVideoDevice : public IUnknown {
public:
    virtual int32_t GetCapDevicesCount() = 0;
    // (table, its length, at most kMaxVideoCapDevices) -> entries filled.
    virtual int32_t GetCapDeviceInfo(VideoCapDeviceInfo* table, int32_t count) = 0;
    virtual HRESULT NotifyCapDeviceChange() = 0;
    // 0 when accepted; the record's DevIndex names the camera this instance serves.
    virtual HRESULT SetVideoParam(const VideoCaptureParam* param) = 0;
    virtual HRESULT ShowPropertyPage(uintptr_t parentWindow) = 0;
    // (1, text or null to remove it, colour, font size, 20, x, y).
    virtual HRESULT SetOsdText(int32_t kind, const char16_t* text, uint32_t colour, int32_t fontSize, int32_t reserved,
                               int32_t x, int32_t y) = 0;
    virtual HRESULT EnableCapture(int32_t flag) = 0;
    // (narrow picture path, or "" for none) -> 0 when accepted.
    virtual HRESULT SetSegmentBgSource(const char* path) = 0;
    // Frames of this instance go to every sink added, in the order added; adding one twice adds
    // nothing. Several consumers of one camera (the meeting's sending, a local recording) each
    // add their own and never stop another's.
    virtual HRESULT AddRawDataSink(IVideoFrameSink* sink) = 0;
    // Returns once no call to `sink` runs, and none comes after; a sink may remove itself (or
    // another) from inside its call. S_FALSE for a sink not added.
    virtual HRESULT RemoveRawDataSink(IVideoFrameSink* sink) = 0;
    virtual HRESULT GetCaptureParam(VideoCaptureParam* param) = 0;
    // A capture session of the camera the record's DevIndex names, and its end.
    virtual HRESULT StartCapture(const VideoCaptureParam* param) = 0;
    virtual HRESULT StopCapture() = 0;
    virtual int32_t GetCurrentFrameRate() = 0;
};

// Writes the picture a view of a render manager shows into a 24-bit BMP file; asked of the render
// manager through QueryInterface.
constexpr GUID IID_IVideoViewSnapshot = {0x5E2B7A41, 0x93C6, 0x4D0F, {0xA1, 0x58, 0x2C, 0x7E, 0x64, 0x0B, 0xD9, 0x13}};
class IVideoViewSnapshot : public IUnknown {
public:
    // (view handle, UTF-8 path) -> 0 when the file was written; fails while the view has no picture.
    virtual HRESULT SaveViewPicture(int32_t view, const char* path) = 0;
};

// Draws video into windows. Events of a view go to the target record given at its creation.
class IVideoRenderManager : public IUnknown {
public:
    // (window, target record, view handle out); handle 0 = failed.
    virtual HRESULT CreateView(uintptr_t window, const WBASE_NOTIFY* target, int32_t* view) = 0;
    virtual HRESULT DestroyView(int32_t view) = 0;
    virtual HRESULT SetViewMode(int32_t view, int32_t mode) = 0;
    virtual HRESULT SetViewRect(int32_t view, const VideoRect* rect) = 0;
    virtual HRESULT ShowView(int32_t view, int32_t show) = 0;
    virtual HRESULT UpdateView(int32_t view) = 0;
    virtual HRESULT SetViewWindow(int32_t view, uintptr_t window) = 0;
    virtual HRESULT PauseView(int32_t view, int32_t pause) = 0;
};
