// The pictures of the network camera server (tests/support/RtspCamera.h) as a camera object hands
// them on: the frame numbers its strip carries, read at the picture's width.
#pragma once

#include "FrameWork.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace avtest {

// The server's pictures are 640x480, 320x240 once /resize halved them; its strip names camera 7.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
constexpr int kServerCameraId = 7;

// The frame numbers a camera object hands to its sinks, read from the strip at the picture's
// width (the frame resampled to it when the picture was smaller).
class RtspFrameLog : public IVideoFrameSink {
public:
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        if (!frame || frame->encoded || frame->width != kPictureWidth) return;
        int number = -1;
        for (int pictureWidth : {kPictureWidth, kPictureWidth / 2}) {
            std::vector<uint8_t> strip(static_cast<size_t>(pictureWidth) * kCameraStripRows);
            const int rowScale = pictureWidth == kPictureWidth ? 1 : 2;
            for (int row = 0; row < kCameraStripRows; ++row)
                for (int x = 0; x < pictureWidth; ++x)
                    strip[static_cast<size_t>(row * pictureWidth + x)] =
                        frame->data[static_cast<size_t>(row * rowScale) * kPictureWidth + x * kPictureWidth / pictureWidth];
            int id = -1, n = -1;
            if (DecodeCameraStrip(strip.data(), pictureWidth, pictureWidth, &id, &n, nullptr) && id == kServerCameraId) {
                number = n;
                break;
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_numbers.push_back(number);
    }
    std::vector<int> Numbers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_numbers;
};

// A camera object capturing the network camera `id` at the picture's size into its own frame log;
// the capture ends (stopped, the log's sink removed) before the log goes, whichever way the test
// leaves, so that no frame is handed to a log that is gone.
class NetworkCapture {
public:
    NetworkCapture(IComponentFactory* factory, int32_t id)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
        m_camera = static_cast<IVideoDevice*>(object);
        if (!m_camera) return;
        EXPECT_EQ(m_camera->AddRawDataSink(&m_frames), S_OK);
        VideoCaptureParam param;
        param.DevIndex = id;
        param.Width = kPictureWidth;
        param.Height = kPictureHeight;
        param.FrameRate = 15;
        EXPECT_EQ(m_camera->StartCapture(&param), S_OK);
    }
    ~NetworkCapture() { End(); }
    NetworkCapture(const NetworkCapture&) = delete;
    NetworkCapture& operator=(const NetworkCapture&) = delete;

    bool Started() const { return m_camera != nullptr; }
    RtspFrameLog* Frames() { return &m_frames; }
    void End()
    {
        if (!m_camera) return;
        m_camera->StopCapture();
        m_camera->RemoveRawDataSink(&m_frames);
        m_camera->Release();
        m_camera = nullptr;
    }

private:
    RtspFrameLog m_frames; // declared first: it outlives the camera object
    IVideoDevice* m_camera = nullptr;
};

// Waits until, among the frames from now on, `count` decoded frames numbered above `above`
// follow the decoded frame before them by a small step forward (as a camera's frames do, a
// skipped one or two included): a garbled strip reads as jumps.
inline bool WaitAdvancingFrames(RtspFrameLog* log, int count, int above = -1)
{
    const size_t start = log->Numbers().size();
    return vyntest::WaitUntil([&] {
        std::vector<int> numbers = log->Numbers();
        int advancing = 0, last = -1;
        for (size_t i = start; i < numbers.size(); ++i) {
            if (numbers[i] < 0) continue;
            if (last > above && numbers[i] > last && numbers[i] - last <= 5) ++advancing;
            last = numbers[i];
        }
        return advancing >= count;
    });
}

} // namespace avtest
