// A camera that only keeps its frame sink: tests and benchmarks hand the frames in themselves.
#pragma once

#include "VideoDevice.h"

#include <atomic>
#include <functional>

namespace avtest {

class FrameFedCamera : public IVideoDevice {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    int32_t GetCapDevicesCount() override { return 1; }
    int32_t GetCapDeviceInfo(VideoCapDeviceInfo*, int32_t) override { return 0; }
    HRESULT NotifyCapDeviceChange() override { return S_OK; }
    HRESULT SetVideoParam(const VideoCaptureParam*) override { return S_OK; }
    HRESULT ShowPropertyPage(uintptr_t) override { return S_OK; }
    HRESULT SetOsdText(int32_t, const char16_t*, uint32_t, int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT EnableCapture(int32_t) override { return S_OK; }
    HRESULT SetSegmentBgSource(const char*) override { return S_OK; }
    // One sink at a time is all the tests here hand frames to.
    HRESULT AddRawDataSink(IVideoFrameSink* s) override
    {
        sink = s;
        if (onSinkAdded) onSinkAdded();  // as a running camera's thread may, before the adder returns
        return S_OK;
    }
    HRESULT RemoveRawDataSink(IVideoFrameSink* s) override
    {
        if (sink != s) return S_FALSE;
        sink = nullptr;
        return S_OK;
    }
    HRESULT GetCaptureParam(VideoCaptureParam* param) override
    {
        InitVideoCaptureParam(param);
        return S_OK;
    }
    HRESULT StartCapture(const VideoCaptureParam* param) override
    {
        startedIndex = param->DevIndex;
        return failCapture ? E_FAIL : S_OK;
    }
    HRESULT StopCapture() override { return S_OK; }
    int32_t GetCurrentFrameRate() override { return rate; }

    std::atomic<uint32_t> refs{0};
    IVideoFrameSink* sink = nullptr;
    int32_t startedIndex = -1;
    bool failCapture = false;
    std::function<void()> onSinkAdded;
    int32_t rate = 15;
};

} // namespace avtest
