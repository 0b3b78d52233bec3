// Records one camera into numbered files: frames come from the video device component's raw-data
// callback, each file starts on a key frame and the next one begins at the first key frame after
// the segment length. A write the recorder fails (a full disk) ends the recording at once: no more
// frames are taken, the recorder is let go (its file ends at its last whole fragment), the failure
// callback is told and the stop that follows fails.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "Recorder.h"
#include "VideoDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class IComponentFactory;

namespace meetingcore {

class LocalRecordVideo : public IVideoFrameSink, public std::enable_shared_from_this<LocalRecordVideo> {
public:
    using FailureCallback = std::function<void(int32_t deviceIndex)>;
    static constexpr uint64_t kMinFrameGapMs = 15;

    // `device` (a reference is kept) and `factory` may be null, which fails the start. `audioIndex`
    // -1: no audio. `clock` null: the system clock; it must outlive the object.
    LocalRecordVideo(int32_t deviceIndex, int32_t audioIndex, IVideoDevice* device, IComponentFactory* factory,
                     commonutil::IMonotonicClock* clock = nullptr);
    ~LocalRecordVideo() override;
    LocalRecordVideo(const LocalRecordVideo&) = delete;
    LocalRecordVideo& operator=(const LocalRecordVideo&) = delete;

    bool StartRecordVideo(const std::u16string& path, int32_t minutes, FailureCallback failure);
    bool StopRecordVideo();
    void OnVideoFrame(int32_t devIndex, const VideoFrame* frame) override;
    // Started, taking frames, and not ended by a failure.
    bool IsRecording();
    // A failure was reported since the last start.
    bool HasFailed();

    // The bit rate of raw frames: rate x trunc(2^(log3(w x h / 76800)) x 10000).
    static uint32_t RawBitRate(int32_t frameRate, int32_t width, int32_t height);
    // The record handed to the recorder for the first frame of a file.
    static void FillRecordParam(const VideoFrame& frame, int32_t cameraFrameRate, bool withAudio,
                                const char16_t* fileName, RecordParam& param);

    int32_t GetSegmentNumber();
    std::u16string GetCurrentFileName();
    // Test hook: segments of `milliseconds` instead of the minutes the start gave.
    void SetSegmentLengthMs(uint64_t milliseconds);

private:
    // Under m_lock.
    bool OpenSegment(const VideoFrame& frame);
    bool Restart(const VideoFrame& frame);
    bool WriteFrame(const VideoFrame& frame, uint64_t timestampMs);
    // After a write the recorder failed: takes no more frames and lets the recorder go.
    void EndAfterFailedWrite();
    void ReleaseRecorder();
    void Unregister();

    IComponentFactory* m_factory;
    int32_t m_segment = 1;
    bool m_fileOpen = false;
    uint64_t m_segmentStart = 0;
    uint64_t m_lastFrame = 0;
    uint64_t m_segmentLength = 0;
    std::u16string m_directory;
    std::u16string m_baseName;
    std::u16string m_fileName;
    FailureCallback m_failure;
    IRecorder* m_recorder = nullptr;
    IVideoDevice* m_device;
    int32_t m_deviceIndex;
    int32_t m_audioIndex;
    commonutil::IMonotonicClock* m_clock;
    std::atomic<bool> m_registered{false};
    bool m_failed = false;  // under m_lock
    // Frames arrive on the capture thread while start, stop and restart change the recorder.
    std::mutex m_lock;
};

} // namespace meetingcore
