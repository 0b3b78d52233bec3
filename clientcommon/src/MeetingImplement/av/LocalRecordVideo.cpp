/*
 * Writes the frames of one camera into a chain of numbered mp4 files. A start checks the path,
 * creates the recorder, adds this object as the camera's raw-data sink and starts the capture, but
 * opens no file. The frames then drive the rest on the capture thread: the first one opens file 1,
 * later ones are written with their age in the file, and a late enough key frame moves on to the
 * next file. The recorder and the file state are guarded by m_lock, while the sink is taken away
 * outside that lock on a stop. A failure met in a frame is remembered and reported through the
 * callback once the lock is free.
 */
#include "av/LocalRecordVideo.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

namespace meetingcore {

namespace {

// Also the shortest file name a start accepts, since this many units are cut from its end.
constexpr size_t kExtensionLength = 4;  // ".mp4"
constexpr int32_t kDefaultFrameRate = 15;

// Digits and the minus sign are ASCII, so widening each char by itself gives valid UTF-16.
std::u16string Number(int32_t value)
{
    std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace

LocalRecordVideo::LocalRecordVideo(int32_t deviceIndex, int32_t audioIndex, IVideoDevice* device,
                                   IComponentFactory* factory, commonutil::IMonotonicClock* clock)
    : m_factory(factory),
      m_device(device),
      m_deviceIndex(deviceIndex),
      m_audioIndex(audioIndex),
      m_clock(clock ? clock : commonutil::GetSystemClock())
{
    // Balanced by the Release at the end of the destructor, so the camera outlives each call made
    // here.
    if (m_device) m_device->AddRef();
}

LocalRecordVideo::~LocalRecordVideo()
{
    // A stop that fails keeps its recorder, so the steps below repeat the clean-up. The sink must
    // be gone before the recorder and this object are, because the component holds a plain pointer
    // to it.
    if (m_recorder) StopRecordVideo();
    Unregister();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ReleaseRecorder();
    }
    if (m_device) m_device->Release();
}

uint32_t LocalRecordVideo::RawBitRate(int32_t frameRate, int32_t width, int32_t height)
{
    // Keeps the logarithm away from zero and negative sizes; the caller gets a bit rate of 0.
    if (frameRate <= 0 || width <= 0 || height <= 0) return 0;
    double ratio = static_cast<double>(width) * height / 76800.0;
    // At 320x240 the ratio is 1, its logarithm 0 and the result 10000 per frame, so 15 frames a
    // second give 150000. At 640x480 the ratio is 4 and the result 23980 per frame, or 359700 at
    // the same rate.
    double perFrame = std::trunc(std::pow(2.0, std::log(ratio) / std::log(3.0)) * 10000.0);
    return static_cast<uint32_t>(frameRate * perFrame);
}

void LocalRecordVideo::FillRecordParam(const VideoFrame& frame, int32_t cameraFrameRate, bool withAudio,
                                       const char16_t* fileName, RecordParam& param)
{
    param = RecordParam();
    param.FileName = fileName;
    param.VideoOn = 1;
    param.AudioOn = withAudio ? 1 : 0;
    param.Width = static_cast<uint16_t>(frame.width);
    param.Height = static_cast<uint16_t>(frame.height);
    param.Value30 = 23;
    // Encoded frames get fixed values and keep their codec. Raw frames are described as I420, and
    // their key frame interval and bit rate follow the camera: a rate of 25 gives an interval of
    // 50, and an unknown rate (0 or less) counts as 15.
    if (frame.encoded) {
        param.FrameRate = 15;
        param.Value18 = 12;
        param.KeyFrameInterval = 10;
        param.Value32 = 80;
        param.VideoBitRate = 500000;
        param.Codec = static_cast<uint32_t>(frame.codec);
    } else {
        int32_t rate = cameraFrameRate > 0 ? cameraFrameRate : kDefaultFrameRate;
        param.FrameRate = static_cast<uint16_t>(rate);
        param.Value18 = 8;
        param.PixelFormat = kFourccI420;
        param.KeyFrameInterval = static_cast<uint16_t>(2 * rate);
        param.Value32 = 75;
        param.VideoBitRate = RawBitRate(rate, frame.width, frame.height);
    }
    param.AudioSampleRate = 48000;
    param.AudioChannels = 1;
    param.AudioBitRate = withAudio ? 192000 : 32000;
    param.Value56 = withAudio ? 1 : 0;
}

void LocalRecordVideo::Unregister()
{
    // Outside m_lock: the component returns once no call to this sink runs, and a running call
    // may be waiting for m_lock.
    if (m_device && m_registered) m_device->RemoveRawDataSink(this);
    // Makes a second call do nothing. The flag is atomic because it is changed here without
    // m_lock.
    m_registered = false;
}

// The caller holds m_lock. The segment number, the file name and m_failed stay, so they can still
// be asked for after the end.
void LocalRecordVideo::ReleaseRecorder()
{
    if (m_recorder) m_recorder->Release();
    m_recorder = nullptr;
    m_fileOpen = false;
    m_segmentStart = m_lastFrame = 0;
}

// Returns true once the camera delivers to this sink; whether a file can be opened shows only at
// the first frame. Each failing step undoes the ones before it, and the callback is dropped, so a
// start that returns false reports nothing later.
bool LocalRecordVideo::StartRecordVideo(const std::u16string& path, int32_t minutes, FailureCallback failure)
{
    if (m_recorder) StopRecordVideo();
    if (!m_device) {
        QZLOG("StartRecordVideo Invalid video device\n");
        return false;
    }
    if (path.empty()) {
        QZLOG("StartRecordVideo path is null\n");
        return false;
    }
    QZLOGW(u"StartRecordVideo path=%s\n", path.c_str());
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || path.size() - slash - 1 < kExtensionLength) {
        QZLOG("StartRecordVideo GetFilePathAndName is fail\n");
        return false;
    }
    // "/rec/cam.mp4" gives the folder "/rec" and the base name "cam", and the first file becomes
    // "/rec/cam_1.mp4".
    std::u16string directory = path.substr(0, slash);
    std::u16string name = path.substr(slash + 1);
    // The folder must be there: a mistyped path makes no folders anywhere on the disk.
    std::error_code error;
    if (directory.empty() || !std::filesystem::is_directory(commonutil::ToUtf8(directory), error)) {
        QZLOG("StartRecordVideo Create path fail\n");
        return false;
    }
    std::unique_lock<std::mutex> guard(m_lock);
    ReleaseRecorder();  // one whose stop failed above
    m_directory = directory;
    m_baseName = name.substr(0, name.size() - kExtensionLength);
    m_segment = 1;
    void* object = nullptr;
    if (!m_factory || m_factory->CreateComponent(CLSID_Recorder, IID_IRecorder, nullptr, &object) < 0 || !object) {
        QZLOG("StartRecordVideo Invalid recorder\n");
        return false;
    }
    m_recorder = static_cast<IRecorder*>(object);
    m_fileOpen = false;
    m_failed = false;
    m_segmentStart = m_lastFrame = 0;
    // All set before the sink is added: a running camera hands its first frame over from its own
    // thread at once, and a failure met there must find the callback to report it.
    m_failure = std::move(failure);
    // 5 minutes become 300000 ms. With 0 or less the length is 0, and each key frame that passes
    // the minimum gap begins a new file.
    m_segmentLength = static_cast<uint64_t>(minutes > 0 ? minutes : 0) * 60000u;
    // Set before the sink is added, so that a failure on the first frame, which clears it, is not
    // overwritten.
    m_registered = true;
    // OnVideoFrame takes m_lock, and frames may come in while the sink is still being added.
    guard.unlock();
    if (m_device->AddRawDataSink(this) != 0) {
        QZLOG("StartRecordVideo device set raw data callback fail\n");
        m_registered = false;
        guard.lock();
        m_failure = nullptr;
        ReleaseRecorder();
        return false;
    }
    VideoCaptureParam capture;
    InitVideoCaptureParam(&capture);
    // Starts from the parameters the component has now, so only the device index is replaced.
    m_device->GetCaptureParam(&capture);
    capture.DevIndex = m_deviceIndex;
    if (m_device->StartCapture(&capture) < 0) {
        QZLOG("StartRecordVideo StartCapture %d failed\n", m_deviceIndex);
        Unregister();
        guard.lock();
        // A frame already failed the recording and its callback tells the owner: that is the
        // one outcome, so the start itself does not fail a second time.
        if (m_failed) return true;
        m_failure = nullptr;
        ReleaseRecorder();
        return false;
    }
    return true;
}

// Fails when no recorder is left, which is also the case after a failed write has let it go. Only
// S_OK counts as stopped; otherwise the recorder is kept, and the next start or the destructor
// releases it.
bool LocalRecordVideo::StopRecordVideo()
{
    if (!m_device || !m_recorder) {
        QZLOG("StopRecordVideo Invalid video device or recorder\n");
        return false;
    }
    Unregister();
    std::lock_guard<std::mutex> guard(m_lock);
    // Asked again under the lock: a frame running until Unregister returned may have ended the
    // recording and released the recorder.
    HRESULT hr = m_recorder ? m_recorder->Stop() : E_FAIL;
    if (hr == S_OK) {
        m_recorder->Close();
        ReleaseRecorder();
    }
    QZLOG("LocalRecordVideo::StopRecordVideo hr:%d\n", static_cast<int>(hr));
    return hr == S_OK;
}

bool LocalRecordVideo::OpenSegment(const VideoFrame& frame)
{
    // Kept in a member, so the name can be asked for while the file is written and after it ends.
    m_fileName = m_directory + u"/" + m_baseName + u"_" + Number(m_segment) + u".mp4";
    RecordParam param;
    FillRecordParam(frame, m_device->GetCurrentFrameRate(), m_audioIndex != -1, m_fileName.c_str(), param);
    if (m_recorder->Start(&param) != 0) return false;
    m_recorder->SetAudio(m_audioIndex != -1);
    m_fileOpen = true;
    m_segmentStart = m_clock->NowMs();
    // File time starts at 0 here, so a frame less than kMinFrameGapMs after the opening is
    // dropped.
    m_lastFrame = 0;
    return true;
}

// Ends the current file and begins the next on the same recorder object. The caller has already
// raised m_segment, from which the new name is built.
bool LocalRecordVideo::Restart(const VideoFrame& frame)
{
    if (!m_device || !m_recorder) {
        QZLOG("LocalRecordVideo ReStartRecord Invalid video device or recorder\n");
        return false;
    }
    if (m_recorder->Stop() != 0) {
        QZLOG("LocalRecordVideo ReStartRecord StopRecord fail\n");
        return false;
    }
    if (!OpenSegment(frame)) {
        QZLOG("LocalRecordVideo ReStartRecord start fail\n");
        m_fileOpen = false;
        m_device->RemoveRawDataSink(this);
        m_registered = false;
        return false;
    }
    return true;
}

// False means that the recording must end. A single bad frame is skipped and still returns true.
bool LocalRecordVideo::WriteFrame(const VideoFrame& frame, uint64_t timestampMs)
{
    HRESULT hr = S_OK;
    if (frame.encoded) {
        // Checked before the subtraction below, which needs an offset within the length. With
        // length 1000 and offset 40, 960 bytes are written from byte 40 on.
        if (!frame.data || frame.dataOffset > frame.length) {
            QZLOG("LocalRecordVideo frame refused: offset %u past length %u\n", frame.dataOffset, frame.length);
            return true;
        }
        hr = m_recorder->WriteVideo(static_cast<int64_t>(timestampMs), frame.data + frame.dataOffset,
                                    frame.length - frame.dataOffset, frame.keyFrame);
    } else {
        hr = m_recorder->WriteVideo(static_cast<int64_t>(timestampMs), frame.data, frame.length, frame.keyFrame);
    }
    // A picture the recorder refuses alone (E_INVALIDARG) leaves its file as it was.
    if (hr >= 0 || hr == E_INVALIDARG) return true;
    QZLOG("LocalRecordVideo WriteVideo hr:%d, the recording ends\n", static_cast<int>(hr));
    return false;
}

void LocalRecordVideo::EndAfterFailedWrite()
{
    // On the capturing thread, inside the component's call: it may take this sink away here.
    m_device->RemoveRawDataSink(this);
    m_registered = false;
    const HRESULT hr = m_recorder->Stop();
    if (hr == S_OK) m_recorder->Close();
    ReleaseRecorder();
}

// True even before the first frame, when no file exists yet.
bool LocalRecordVideo::IsRecording()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_recorder && m_registered && !m_failed;
}

bool LocalRecordVideo::HasFailed()
{
    // A start clears the flag only after it has created the recorder, so one refused earlier, for
    // its path for example, leaves the old answer.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_failed;
}

void LocalRecordVideo::OnVideoFrame(int32_t, const VideoFrame* frame)
{
    if (!frame) return;
    // Kept alive across the failure callback, which may drop this recording from its owner.
    std::shared_ptr<LocalRecordVideo> self = weak_from_this().lock();
    bool failed = false;
    FailureCallback failure;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_recorder || frame->width <= 0 || frame->height <= 0) return;
        if (!m_fileOpen) {
            // Decoding cannot begin in the middle of an encoded stream, so such a first frame
            // counts as a failure. Raw frames have no such condition.
            if (frame->encoded && !frame->keyFrame) {
                QZLOG("LocalRecordVideo is not key frame\n");
                failed = true;
            } else if (!OpenSegment(*frame)) {
                QZLOG("RecordVideo start fail\n");
                m_device->RemoveRawDataSink(this);
                m_registered = false;
                failed = true;
            } else if (!WriteFrame(*frame, 0)) {
                EndAfterFailedWrite();
                failed = true;
            }
        } else {
            uint64_t now = m_clock->NowMs();
            uint64_t elapsed = now > m_segmentStart ? now - m_segmentStart : 0;
            // With the last frame at 100 ms, one at 110 ms is dropped and one at 115 ms is taken.
            // This holds for key frames too.
            if (elapsed <= m_lastFrame || elapsed - m_lastFrame < kMinFrameGapMs) return;
            m_lastFrame = elapsed;
            // With a length of 60000 ms, frames after that time still go to the old file until a
            // key frame comes; one at 61200 ms begins the next file.
            if (frame->keyFrame && elapsed >= m_segmentLength) {
                ++m_segment;
                if (!Restart(*frame)) {
                    // No new file came about, so the number goes back to the last one that was
                    // opened.
                    --m_segment;
                    failed = true;
                } else if (!WriteFrame(*frame, 0)) {  // a new file begins at 0, like the first
                    EndAfterFailedWrite();
                    failed = true;
                }
            } else if (!WriteFrame(*frame, elapsed)) {
                EndAfterFailedWrite();
                failed = true;
            }
        }
        if (failed) {
            m_failed = true;
            // Copied under the lock but called after it is released: the callback may call back
            // into this object, and m_lock is not recursive.
            failure = m_failure;
        }
    }
    if (failed && failure) failure(m_deviceIndex);
}

int32_t LocalRecordVideo::GetSegmentNumber()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_segment;
}

void LocalRecordVideo::SetSegmentLengthMs(uint64_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Applies from the next frame on, also to the open file. A later start replaces it with its
    // own minutes.
    m_segmentLength = milliseconds;
}

std::u16string LocalRecordVideo::GetCurrentFileName()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fileName;
}

} // namespace meetingcore
