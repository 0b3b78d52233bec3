// Preparing virtual video devices: one start and stop per capture device, at the fixed size.
#include "av/VirtualVideoDevConfig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A camera component that only records the capture sessions asked of it.
class RecordingCameras : public IVideoDevice {
public:
    explicit RecordingCameras(int32_t count) : m_count(count) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the reference count is a constant and releasing it
    // never deletes anything.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    int32_t GetCapDevicesCount() override { return m_count; }
    int32_t GetCapDeviceInfo(VideoCapDeviceInfo*, int32_t) override { return 0; }
    HRESULT NotifyCapDeviceChange() override { return S_OK; }
    HRESULT SetVideoParam(const VideoCaptureParam*) override { return S_OK; }
    HRESULT ShowPropertyPage(uintptr_t) override { return S_OK; }
    HRESULT SetOsdText(int32_t, const char16_t*, uint32_t, int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT EnableCapture(int32_t) override { return S_OK; }
    HRESULT SetSegmentBgSource(const char*) override { return S_OK; }
    HRESULT AddRawDataSink(IVideoFrameSink*) override { return S_OK; }
    HRESULT RemoveRawDataSink(IVideoFrameSink*) override { return S_OK; }
    HRESULT GetCaptureParam(VideoCaptureParam*) override { return E_FAIL; }
    HRESULT StartCapture(const VideoCaptureParam* param) override
    {
        // Stores a copy, so the checks can read each call's parameters after the caller's own
        // struct is gone or reused.
        m_calls.push_back(*param);
        return S_OK;
    }
    HRESULT StopCapture() override
    {
        ++m_stops;
        return S_OK;
    }
    int32_t GetCurrentFrameRate() override { return 0; }

    int32_t m_count;
    std::vector<VideoCaptureParam> m_calls;
    int m_stops = 0;
};

TEST(VirtualVideoDevConfigTest, EveryDeviceStartsAndStopsOnce)
{
    RecordingCameras cameras(3);
    meetingcore::VirtualVideoDevConfig config;
    // Only a non-null pointer is needed to pass the argument check. It really points at the
    // cameras, so reading it as a container would be undefined behaviour.
    auto* container = reinterpret_cast<meetingcore::MeetingDataContainer*>(&cameras);  // kept, never used
    EXPECT_EQ(config.Initialise(nullptr, container), 0);
    EXPECT_EQ(config.Initialise(&cameras, nullptr), 0);
    // Both refused calls must return before any capture starts; otherwise their sessions would add
    // to the three counted below.
    EXPECT_TRUE(cameras.m_calls.empty());
    ASSERT_EQ(config.Initialise(&cameras, container), 1);
    // Must stop the test on a mismatch, since the loop indexes m_calls up to 2.
    ASSERT_EQ(cameras.m_calls.size(), 3u);
    // Starts and stops are counted separately, so this proves three of each but not that every
    // stop comes right after its start.
    EXPECT_EQ(cameras.m_stops, 3);
    for (int32_t i = 0; i < 3; ++i) {
        const VideoCaptureParam& p = cameras.m_calls[static_cast<size_t>(i)];
        EXPECT_EQ(p.DevIndex, i);
        EXPECT_EQ(p.Width, 160);
        EXPECT_EQ(p.Height, 120);
        EXPECT_EQ(p.FrameRate, 15);
        EXPECT_EQ(p.EncoderFrameRate, 15);
        EXPECT_EQ(p.BitRate, 256000);
        EXPECT_EQ(p.Profile, 2);
        // A fresh VideoCaptureParam has -1 in these words, as the capture parameter test shows, so
        // 0 here means they were set and not left at their initial values.
        EXPECT_EQ(p.Word76, 0);  // all unnamed words 0
        EXPECT_EQ(p.Words220[0], 0);
    }
    // The three capture devices do not count as virtual ones: preparing them leaves this at 0.
    EXPECT_EQ(config.GetVirtualDeviceCount(), 0u);
}

} // namespace
