// The local AV device's video operations: cameras, views, parameters, the on-screen time,
// plug-in video sources and network cameras.
#include "av/AppAVDevice.h"

#include "av/AVConfigRead.h"
#include "av/AVPluginConfig.h"
#include "av/AVShareComponent.h"
#include "av/OwnPumpMessage.h"
#include "av/VideoChannelUtil.h"
#include "CommonUtil/QzCLogUtil.h"
#include "config/IAppConfig.h"

#include <algorithm>
#include <ctime>

namespace meetingcore {

namespace {

// One second between ticks, which is the finest step the on-screen time shows.
constexpr uint64_t kTimeTickMs = 1000;

// The search ends at the end of the array, so a path that fills it without a terminator is still
// read within bounds.
std::u16string PathText(const VideoCapDeviceInfo& info)
{
    return std::u16string(info.path, std::find(info.path, info.path + std::size(info.path), u'\0'));
}

} // namespace

int32_t AppAVDevice::GetVideoInputCount(int32_t)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::GetVideoInputCount");
    return 0;
}

void AppAVDevice::GetVideoInputInfo(int32_t, int32_t, char16_t*, int32_t, int32_t*)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::GetVideoInputInfo");
}

int32_t AppAVDevice::GetVideoDeviceCount()
{
    return m_video ? static_cast<int32_t>(m_video->GetRecordCount()) : 0;
}

// Counts the cameras whose info.kind is not zero, the same test IsFlaggedVideoDevice applies to a
// single id.
int32_t AppAVDevice::GetFlaggedVideoDeviceCount()
{
    if (!m_video) return 0;
    const auto& records = m_video->GetRecords();
    return static_cast<int32_t>(
        std::count_if(records.begin(), records.end(), [](const VideoDeviceRecord& r) { return r.info.kind != 0; }));
}

bool AppAVDevice::IsFlaggedVideoDevice(uint8_t id)
{
    if (!m_video) return false;
    for (const VideoDeviceRecord& record : m_video->GetRecords())
        if (record.info.id == id && record.info.kind != 0) return true;
    return false;
}

// Meant for two calls: with null infos only the count is written, and the second call fills the
// array. The array needs room for as many entries as the count reports.
void AppAVDevice::GetLocalVideoDevice(VideoCapDeviceInfo* infos, int32_t* count)
{
    if (!count) return;
    if (!m_video) {
        *count = 0;
        return;
    }
    const auto& records = m_video->GetRecords();
    *count = static_cast<int32_t>(records.size());
    if (!infos) return;
    for (size_t i = 0; i < records.size(); ++i) infos[i] = records[i].info;
}

// Compares whole paths unit by unit, so a difference in letter case makes them different cameras.
bool AppAVDevice::HasVideoDevicePath(const char16_t* path)
{
    if (!m_video || !path) return false;
    for (const VideoDeviceRecord& record : m_video->GetRecords())
        if (PathText(record.info) == path) return true;
    return false;
}

bool AppAVDevice::GetEnableVideo()
{
    return m_video && m_video->IsEnabled();
}

// Switches each camera that has a device object and then records the new state, all inside one
// pass over the records.
void AppAVDevice::SetEnableVideo(bool enable)
{
    if (!m_video) return;
    m_video->WithRecords([&](const std::vector<VideoDeviceRecord>& records) {
        for (const VideoDeviceRecord& record : records)
            if (record.device) record.device->EnableCapture(enable ? 1 : 0);
        m_video->SetEnabled(enable);
    });
}

// Also refreshes m_defaultVideoId, which SetDefaultVideoDevice compares against. Without the video
// part the last known id is returned.
int32_t AppAVDevice::GetDefaultVideoDevice()
{
    if (m_video) m_defaultVideoId = m_video->GetDefaultVideoDeviceId();
    return m_defaultVideoId;
}

// Leaves the output untouched on failure, so a caller can fill in defaults first and let stored
// settings replace them.
bool AppAVDevice::VideoParamOf(int32_t id, VideoParam* out) const
{
    // The config is keyed by one byte. Without the range check an id of 256 would be cut to 0 and
    // read another camera's settings.
    if (!m_config || id < 0 || id > 255) return false;
    VideoParam* stored = nullptr;
    if (!m_config->GetVideoParamCopy(static_cast<uint8_t>(id), &stored) || !stored) return false;
    *out = *stored;
    m_config->FreeVideoParam(stored, false);
    return true;
}

// Initialises the output before anything can fail. Callers that go on after a false result
// therefore still hold defined values, though none taken from the video settings.
bool AppAVDevice::MakeCaptureParam(int32_t id, const VideoParam& video, VideoCaptureParam* out) const
{
    InitVideoCaptureParam(out);
    RoomConfig limits;
    if (!ReadClientRoomConfig(m_config, &limits)) return false;
    MakeVideoCaptureParam(id, video, out, limits);
    return true;
}

// Applies the camera's settings first, then stores it as the default, and tells the meetings last.
// The current default returns true at once, without its settings being applied again.
bool AppAVDevice::SetDefaultVideoDevice(int32_t id)
{
    if (!m_video) return false;
    if (id == m_defaultVideoId) return true;
    VideoCapDeviceInfo info;
    // The config remembers the default camera by its path, so one without a path could not be
    // stored and is refused.
    if (!m_video->GetVideoDeviceInfo(id, &info) || PathText(info).empty()) return false;
    std::u16string path = PathText(info);
    // The defaults go in first; VideoParamOf overwrites them only when settings are stored for
    // this camera.
    VideoParam video = m_config ? m_config->GetDefaultVideoParam(static_cast<uint8_t>(id)) : VideoParam();
    VideoParamOf(id, &video);
    VideoCaptureParam capture;
    MakeCaptureParam(id, video, &capture);
    m_video->SetVideoParam(id, capture);
    m_video->SetSegmentBgSource(id, video);
    EditDefaultDeviceInfo([&path](DefaultDeviceInfo& info) { info.VideoDeviceName = path; });
    m_defaultVideoId = id;
    ForEachMeeting([id](AVShareComponent* share) { share->OnSetDefaultVideoDevice(id); });
    return true;
}

int32_t AppAVDevice::GetVideoDeviceIndexByID(uint8_t id)
{
    int32_t index = -1;
    if (m_video && m_video->IndexOfVideoDevice(id, &index)) return index;
    return -1;
}

int32_t AppAVDevice::GetVideoDeviceIDByIndex(int32_t index)
{
    // A negative index is turned away before the cast to size_t, and one past the end gives -1
    // below.
    if (!m_video || index < 0) return -1;
    const auto& records = m_video->GetRecords();
    return static_cast<size_t>(index) < records.size() ? records[static_cast<size_t>(index)].id : -1;
}

// Applies the settings to the camera given by id, while the config is read and written under the
// CapDevId inside the settings. Only a set the video part accepted is stored and announced to the
// meetings.
bool AppAVDevice::ApplyVideoParam(int32_t id, const VideoParam& param)
{
    if (!m_video || !m_video->HasVideoDevice(id)) {
        QZLOG("ApplyVideoParam ID = %d Failed.\n", id);
        return false;
    }
    VideoParam copy = param;
    // In these two fields -1 means that the caller gave no value. The gap is filled from the
    // stored settings, then from the config's defaults, and with 0 when there is no config.
    if (copy.HSlip == -1 || copy.BeautyLevel == -1) {
        VideoParam source;
        bool found = VideoParamOf(copy.CapDevId, &source);
        if (!found && m_config) {
            source = m_config->GetDefaultVideoParam(static_cast<uint8_t>(copy.CapDevId));
            found = true;
        }
        // Each field is filled on its own. With HSlip -1 and BeautyLevel 3 given and 1 and 5
        // stored, the result is 1 and 3.
        if (copy.HSlip == -1) copy.HSlip = found ? source.HSlip : 0;
        if (copy.BeautyLevel == -1) copy.BeautyLevel = found ? source.BeautyLevel : 0;
    }
    VideoCaptureParam capture;
    MakeCaptureParam(id, copy, &capture);
    bool result = m_video->SetVideoParam(id, capture);
    m_video->SetSegmentBgSource(id, copy);
    if (result) {
        // The size worked out for the capture replaces the requested one, so the config and the
        // meetings get the size handed to the camera.
        copy.Width = capture.Width;
        copy.Heigth = capture.Height;
        if (m_config && copy.CapDevId >= 0 && copy.CapDevId <= 255)
            m_config->SetVideoParam(static_cast<uint8_t>(copy.CapDevId), &copy);
        ForEachMeeting([id, &copy](AVShareComponent* share) { share->OnApplyVideoParam(id, copy); });
    }
    // Can run on each apply, because ShowVideoSystemTime returns early once the timer has been
    // started.
    if (copy.ShowSysTime) ShowVideoSystemTime();
    return result;
}

// The view carries both input and output: deviceId, window, rect and mode are read, while view,
// render, camera and created are filled in. DestroyVideoView later works from the view alone and
// does not look the camera up again.
bool AppAVDevice::CreateLocalVideoView(LocalVideoView* view, const WBASE_NOTIFY* target)
{
    if (!view || !m_video || m_video->GetRecordCount() == 0) {
        QZLOG("AppAVDevice::CreateLocalVideoView Fail.\n");
        return false;
    }
    const bool made = m_video->WithRecords([&](const std::vector<VideoDeviceRecord>& records) {
        auto record = std::find_if(records.begin(), records.end(),
                                   [view](const VideoDeviceRecord& r) { return r.id == view->deviceId; });
        if (record == records.end() || !record->render) {
            QZLOG("AppAVDevice::CreateLocalVideoView Fail 2.\n");
            return false;
        }
        record->render->CreateView(view->window, target, &view->view);
        // CreateView reports through the handle, and zero means that no view was made. Render and
        // camera are then left unset.
        if (view->view == 0) return false;
        // A rectangle without width or height is not sent. One of all zeros, for instance, leaves
        // the placement that CreateView gave.
        if (view->rect.left != view->rect.right && view->rect.top != view->rect.bottom)
            record->render->SetViewRect(view->view, &view->rect);
        record->render->SetViewMode(view->view, view->mode);
        view->render = record->render;
        view->camera = record->device;
        return true;
    });
    if (!made) return false;
    view->created = 1;
    QZLOG("AppAVDevice::CreateLocalVideoView [%d,%d]:%d,%p.\n", view->ownerId, view->deviceId, view->view,
          reinterpret_cast<void*>(view->window));
    return true;
}

// Needs the handle and render that CreateLocalVideoView filled in. Both are cleared afterwards, so
// a second call on the same view ends in the first check and does not destroy it twice.
void AppAVDevice::DestroyVideoView(LocalVideoView* view)
{
    if (!view || !view->view || !view->render) {
        QZLOG("AppAVDevice::DestroyVideoView Fail.\n");
        return;
    }
    view->render->DestroyView(view->view);
    view->view = 0;
    view->render = nullptr;
    view->camera = nullptr;
}

void AppAVDevice::ShowPropertyPage(int32_t id, uintptr_t window)
{
    if (!m_video || !window) return;
    m_video->WithRecords([&](const std::vector<VideoDeviceRecord>& records) {
        for (const VideoDeviceRecord& record : records)
            if (record.id == id && record.device) record.device->ShowPropertyPage(window);
    });
}

IVideoDevice* AppAVDevice::GetVideoDevice(int32_t id)
{
    if (!m_video) return nullptr;
    // Borrowed: valid while the camera stays listed.
    return m_video->WithRecords([id](const std::vector<VideoDeviceRecord>& records) -> IVideoDevice* {
        for (const VideoDeviceRecord& record : records)
            if (record.id == id) return record.device;
        return nullptr;
    });
}

void AppAVDevice::SetBackgroundFolder(const char16_t* folder)
{
    if (m_video) m_video->SetBackgroundFolder(folder ? folder : u"");
}

// Returns -2 without a plug-in manager, -1 without a count, 0 when only the number was asked for,
// and otherwise how many entries were filled. On the way in the count is the capacity of the
// array; on the way out it is the number of plug-ins, which may be larger.
int32_t AppAVDevice::GetPluginVideoInfo(PluginVideoEntry* entries, int32_t* count)
{
    if (!m_pluginManager) return -2;
    if (!count) return -1;
    if (!entries) {
        *count = m_pluginManager->GetPluginCount();
        return 0;
    }
    int32_t filled = 0;
    for (int32_t i = 0; i < *count; ++i) {
        avcore::AVPluginInfo info{};
        // A plug-in that cannot be read leaves its slot untouched. If number 1 of three fails,
        // slots 0 and 2 are filled and the result is 2, so the result is not the index of the last
        // entry.
        if (m_pluginManager->GetPluginInfo(i, &info) < 0) continue;
        PluginVideoEntry& entry = entries[i];
        entry.guid = info.guid;
        // At most 63 units: the name always ends with a terminator.
        std::fill(std::begin(entry.name), std::end(entry.name), u'\0');
        const char16_t* end = std::find(info.name, info.name + std::size(info.name), u'\0');
        size_t units = std::min(static_cast<size_t>(end - info.name), std::size(entry.name) - 1);
        std::copy(info.name, info.name + units, entry.name);
        ++filled;
    }
    *count = m_pluginManager->GetPluginCount();
    return filled;
}

// A missing manager, name or URL gives -1 without an attempt to add the camera, and the attempt is
// logged either way.
int32_t AppAVDevice::AddRtspDevice(const char* name, const char* url, int32_t streamType)
{
    int32_t id = -1;
    if (m_avDevManager && name && url) id = m_avDevManager->AddRtspDevice(name, url, streamType);
    // The URL may carry a password.
    QZLOG("AddRtspDevice: name=%s, rtspAddr=%s, streamType=%d, devId=%d.\n", name ? name : "",
          MaskUrlUserInfo(url ? url : "").c_str(), streamType, id);
    return id;
}

// Both sides must be positive for a size to be kept. Any other pair removes the entry, which is
// how RemoveRtspDevice forgets a camera.
void AppAVDevice::SetNetworkCameraSize(int32_t id, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> guard(m_streamSizeLock);
    if (width > 0 && height > 0)
        m_streamSizes[id] = {width, height};
    else
        m_streamSizes.erase(id);
}

// The outputs are written only on success, under the same lock that SetNetworkCameraSize takes, so
// width and height belong together.
bool AppAVDevice::GetNetworkCameraSize(int32_t id, int32_t* width, int32_t* height) const
{
    std::lock_guard<std::mutex> guard(m_streamSizeLock);
    auto found = m_streamSizes.find(id);
    if (found == m_streamSizes.end() || !width || !height) return false;
    *width = found->second.first;
    *height = found->second.second;
    return true;
}

void AppAVDevice::RemoveRtspDevice(int32_t id)
{
    QZLOG("RemoveRtspDevice: devId=%d.\n", id);
    // The remembered size is dropped whether or not the manager then manages to remove the camera.
    SetNetworkCameraSize(id, 0, 0);
    HRESULT result = m_avDevManager ? m_avDevManager->RemoveRtspDevice(id) : E_FAIL;
    QZLOG("RemoveRtspDevice: result=%x.\n", static_cast<unsigned>(result));
}

void AppAVDevice::SetRtspNotify(const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::SetRtspNotify");
    if (m_avDevManager) m_avDevManager->SetNotify(notify);
}

// `word` is the segment length in minutes; `done` is told the camera id when the recording fails.
bool AppAVDevice::StartLocalDeviceRecord(const char16_t* path, int32_t id, bool withAudio, uintptr_t word,
                                         LocalRecordDone done)
{
    if (!m_video || !path) return false;
    // The microphone is looked up at the moment the recording starts; -1 stands for a recording
    // without sound.
    const int32_t audioIndex = withAudio ? GetCurrentCapDevice() : -1;
    return m_video->StartDeviceRecord(path, id, audioIndex, static_cast<int32_t>(word), std::move(done));
}

bool AppAVDevice::StopLocalDeviceRecord(int32_t id)
{
    return m_video && m_video->StopDeviceRecord(id);
}

bool AppAVDevice::IsLocalDeviceRecording(int32_t id)
{
    return m_video && m_video->IsDeviceRecording(id);
}

void AppAVDevice::ShowVideoSystemTime()
{
    QZLOG("%s()\n", "meetingcore::AppAVDevice::ShowVideoSystemTime");
    std::lock_guard<std::mutex> guard(m_timeLock);
    // Lets the timer be created once only. StopTimeThread leaves the flag set, so a call that
    // follows it returns here as well.
    if (m_timeStarted) return;
    m_timeStarted = true;
    m_timeThread = std::make_unique<commonutil::CancellableTimer>(m_clock);
    ScheduleTick();
}

// Under m_timeLock.
void AppAVDevice::ScheduleTick()
{
    // StopTimeThread takes the timer away under the same lock, so a tick that gets here afterwards
    // finds none and the chain ends.
    if (!m_timeThread) return;
    // Each tick arms the next one, so the spacing is a second plus the time the tick itself takes.
    // The tick only posts a message and draws nothing.
    m_timeThread->Schedule(kTimeTickMs, [this] {
        // Without a pump the time ends.
        if (!PostOwnMessage(m_client, this, kMsgDevice, 0)) return;
        // Taken after the post, so the message goes out without m_timeLock held.
        std::lock_guard<std::mutex> guard(m_timeLock);
        ScheduleTick();
    });
}

// Moving the timer out under the lock keeps ScheduleTick from arming another tick. The timer is
// also destroyed outside the lock, when the local pointer goes out of scope.
void AppAVDevice::StopTimeThread()
{
    std::unique_ptr<commonutil::CancellableTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timeLock);
        timer.swap(m_timeThread);
    }
    // Joined outside the lock: a tick may be waiting for it.
    if (timer) timer->Stop();
}

// Builds the time text once and offers it to each camera with the same colour, size and position,
// so all of them show the same second.
void AppAVDevice::UpdateOsd()
{
    if (!m_video || !m_config) return;
    VideoOSDItem item;
    VideoOSDParam* stored = nullptr;
    if (m_config->GetVideoOSDParamCopy(&stored) && stored) {
        item = stored->DateTime;
        m_config->FreeVideoOSDParam(stored, false);
    }
    // Only when all three values are zero does the item count as not set. A stored item with just
    // one of them non-zero is used as it is, zeros included.
    if (item.Color == 0 && item.Size == 0 && item.Pos == 0) {
        item.Color = 0xFF9731;
        item.Size = 12;
        item.Pos = 3;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char narrow[64];
    // The tm fields count years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as
    // 2024-01. A full text looks like 09:05:07 2024-01-31.
    std::snprintf(narrow, sizeof narrow, "%02d:%02d:%02d %04d-%02d-%02d", local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // The text holds only ASCII characters, so widening it one char at a time gives correct
    // UTF-16.
    std::u16string text(narrow, narrow + std::char_traits<char>::length(narrow));
    int32_t x = 0, y = 0;
    // Position 2 gives (-1, 0), 3 gives (0, -1) and 4 gives (-1, -1). Any other value stays at (0,
    // 0).
    if (item.Pos == 2) x = -1;
    if (item.Pos == 3) y = -1;
    if (item.Pos == 4) x = y = -1;
    m_video->WithRecords([&](const std::vector<VideoDeviceRecord>& records) {
        for (const VideoDeviceRecord& record : records) {
            VideoParam video;
            // A camera without a device object or without stored settings is passed over, and its
            // text is not touched.
            if (!record.device || !VideoParamOf(record.id, &video)) continue;
            // A camera whose ShowSysTime is off gets a null text in place of the time, while the
            // others in the same pass get the new one.
            record.device->SetOsdText(1, video.ShowSysTime ? text.c_str() : nullptr, item.Color, item.Size, 20, x, y);
        }
    });
}

} // namespace meetingcore
