// The machine's cameras: enumerated through the video device component, one component instance
// and render interface per opened camera (at most six), capture parameters and background
// pictures applied per camera, and which cameras came and went.
#pragma once

#include "av/LocalVideoDeviceRecord.h"
#include "config/ConfigRecords.h"
#include "VideoDevice.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class IComponentFactory;

namespace meetingcore {

class IAppConfig;

// One camera. Entries of the added and removed lists of a refresh carry no component pointers.
struct VideoDeviceRecord {
    int32_t id = -1;
    IVideoDevice* device = nullptr;         // one reference
    IVideoRenderManager* render = nullptr;  // one reference
    int32_t active = 0;
    VideoCapDeviceInfo info;
};

// The capture sizes that background pictures are made for, smallest first.
struct CaptureSize {
    int32_t width;
    int32_t height;
};
const std::vector<CaptureSize>& CaptureSizes();

// The application's list is refreshed on the device reports' thread while meetings and the host
// read it, so every operation takes the list's lock; camera objects are used under it
// (WithRecords) because a refresh releases those of cameras that went.
class LocalVideoDevice {
public:
    static constexpr size_t kMaxRecords = 6;

    // `config`: EnableVideo, SupportMultiVideoChannel and the default camera; not owned. Without
    // one, video and multi-video count as on and there is no default camera.
    explicit LocalVideoDevice(IAppConfig* config);
    ~LocalVideoDevice();
    LocalVideoDevice(const LocalVideoDevice&) = delete;
    LocalVideoDevice& operator=(const LocalVideoDevice&) = delete;

    HRESULT CreateVideoComponent(IComponentFactory* factory);
    HRESULT Init(IComponentFactory* factory);
    bool AddVideoDevice(const VideoCapDeviceInfo& info, VideoDeviceRecord& record);
    void ReleaseVideoDevices();
    bool HasVideoDevice(int32_t id) const;
    // False when no camera has `id`; `info` may be null.
    bool GetVideoDeviceInfo(int32_t id, VideoCapDeviceInfo* info) const;
    bool IndexOfVideoDevice(int32_t id, int32_t* index) const;
    bool SetVideoParam(int32_t id, const VideoCaptureParam& param);
    bool SetSegmentBgSource(int32_t id, const VideoParam& video);
    int32_t GetDefaultVideoDeviceId() const;
    int32_t CopyVideoInfo(LocalVideoDevice& target) const;
    // `factory` makes the instances of new cameras (and the first enumeration when none is open).
    void RefreshVideoDevices(IComponentFactory* factory, std::vector<VideoDeviceRecord>& added,
                             std::vector<VideoDeviceRecord>& removed);

    // Local recording of the camera with `id` (its record must hold a camera object); a running
    // recording of it is started again. `audioIndex` -1: no audio.
    bool StartDeviceRecord(const std::u16string& path, int32_t id, int32_t audioIndex, int32_t minutes,
                           LocalRecordVideo::FailureCallback done);
    bool StopDeviceRecord(int32_t id) { return m_recordings.StopRecord(id); }
    bool IsDeviceRecording(int32_t id) { return m_recordings.IsRecording(id); }

    // A copy: its camera objects are borrowed and may go with the next refresh; call them only
    // inside WithRecords.
    std::vector<VideoDeviceRecord> GetRecords() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_records;
    }
    // `fn(const std::vector<VideoDeviceRecord>&)` under the list's lock; it must not wait for a
    // thread that refreshes the list.
    template <typename Fn>
    decltype(auto) WithRecords(Fn&& fn) const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return fn(static_cast<const std::vector<VideoDeviceRecord>&>(m_records));
    }
    size_t GetRecordCount() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_records.size();
    }
    int32_t GetAllDeviceCount() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_allDeviceCount;
    }
    bool IsEnabled() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_enabled != 0;
    }
    void SetEnabled(bool enabled)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_enabled = enabled ? 1 : 0;
    }
    void SetBackgroundFolder(const std::u16string& folder)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_backgroundFolder = folder;
    }

private:
    bool VideoEnabled() const;
    void RefreshLocked(IComponentFactory* factory, std::vector<VideoDeviceRecord>& added,
                       std::vector<VideoDeviceRecord>& removed);
    // Reads at most kMaxVideoCapDevices entries; a larger count from the component is cut.
    static int32_t ReadInfos(IVideoDevice* device, std::vector<VideoCapDeviceInfo>& infos);
    static void Release(VideoDeviceRecord& record);

    IAppConfig* m_config;
    // Recursive: a refresh with no camera left opens them again through Init.
    mutable std::recursive_mutex m_lock;
    IComponentFactory* m_factory = nullptr;
    int32_t m_allDeviceCount = 0;
    std::vector<VideoDeviceRecord> m_records;
    uint8_t m_enabled = 1;
    std::u16string m_backgroundFolder;
    std::vector<VideoCapDeviceInfo> m_infos = std::vector<VideoCapDeviceInfo>(kMaxVideoCapDevices);
    LocalVideoDeviceRecord m_recordings;
};

} // namespace meetingcore
