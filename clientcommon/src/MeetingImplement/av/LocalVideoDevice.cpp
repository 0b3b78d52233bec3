/*
 * Keeps the client's cameras in two lists: the result of the last enumeration (m_infos, of which
 * m_allDeviceCount entries count) and the cameras opened as components (m_records). Init fills
 * both, and a refresh enumerates again, compares by device path, closes what has gone and opens
 * what is new. Settings and queries find an opened camera by its id, and recordings borrow its
 * component. The lists are guarded by a recursive lock, since the methods call each other while
 * holding it. Recordings are started and stopped outside that lock, because their failure reports
 * may come back here.
 */
#include "av/LocalVideoDevice.h"

#include "av/AVConfigRead.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "config/IAppConfig.h"
#include "FrameWork.h"

#include <algorithm>
#include <cstdio>

namespace meetingcore {

namespace {

// Makes a string of the path array, so that paths are compared by content.
std::u16string PathOf(const VideoCapDeviceInfo& info) { return std::u16string(info.path); }

bool HasPath(const std::vector<VideoCapDeviceInfo>& infos, int32_t count, const std::u16string& path)
{
    // Goes by `count` and not by the vector's size, because ReadInfos pads the vector with blank
    // entries.
    for (int32_t i = 0; i < count; ++i)
        if (PathOf(infos[static_cast<size_t>(i)]) == path) return true;
    return false;
}

// A record for the added and removed lists: no component pointers.
VideoDeviceRecord Report(const VideoCapDeviceInfo& info, const VideoDeviceRecord* record)
{
    // Without a record, the id and the active flag keep the defaults of the type.
    VideoDeviceRecord entry;
    entry.info = info;
    if (record) {
        entry.id = record->id;
        entry.active = record->active;
    }
    return entry;
}

} // namespace

const std::vector<CaptureSize>& CaptureSizes()
{
    // Ordered by width, then by height. SetSegmentBgSource takes the first entry that fits, so the
    // order decides which one it finds.
    static const std::vector<CaptureSize> sizes = {
        {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},  {640, 480},  {800, 448},   {864, 480},
        {960, 544},  {960, 720},  {1024, 576}, {1184, 656}, {1280, 720}, {1280, 960}, {1920, 1080},
    };
    return sizes;
}

LocalVideoDevice::LocalVideoDevice(IAppConfig* config) : m_config(config) {}

LocalVideoDevice::~LocalVideoDevice()
{
    ReleaseVideoDevices();
}

bool LocalVideoDevice::VideoEnabled() const
{
    RoomConfig room;
    // A configuration that cannot be read counts as enabled.
    return !ReadClientRoomConfig(m_config, &room) || room.EnableVideo != 0;
}

// The two interfaces hold a reference each, so both are released. Clearing the pointers makes a
// repeated call harmless.
void LocalVideoDevice::Release(VideoDeviceRecord& record)
{
    if (record.render) record.render->Release();
    if (record.device) record.device->Release();
    record.render = nullptr;
    record.device = nullptr;
}

int32_t LocalVideoDevice::ReadInfos(IVideoDevice* device, std::vector<VideoCapDeviceInfo>& infos)
{
    // The vector always has full length; only the returned number of entries is filled. That
    // number is held between 0 and kMaxVideoCapDevices, so a negative answer reads as no camera.
    infos.assign(kMaxVideoCapDevices, VideoCapDeviceInfo());
    int32_t filled = device->GetCapDeviceInfo(infos.data(), kMaxVideoCapDevices);
    return std::max(0, std::min(filled, kMaxVideoCapDevices));
}

// A probe: the component is released again at once, and only the result of creating it is of use.
HRESULT LocalVideoDevice::CreateVideoComponent(IComponentFactory* factory)
{
    if (!VideoEnabled() || !factory) return E_FAIL;
    void* object = nullptr;
    HRESULT hr = factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object);
    if (hr >= 0 && object) static_cast<IVideoDevice*>(object)->Release();
    return hr;
}

// Enumerates through a component made just for that, then opens cameras with components of their
// own. The cameras are appended to m_records, so the list should be empty before; RefreshLocked
// calls this only then. The result tells whether the enumerating component could be created, not
// whether a camera was opened.
HRESULT LocalVideoDevice::Init(IComponentFactory* factory)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    void* object = nullptr;
    HRESULT hr = factory ? factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object) : E_FAIL;
    if (hr < 0 || !object) {
        QZLOG("Create Video Component Failed .");
        return hr < 0 ? hr : E_FAIL;
    }
    IVideoDevice* enumerator = static_cast<IVideoDevice*>(object);
    enumerator->NotifyCapDeviceChange();
    int32_t count = enumerator->GetCapDevicesCount();
    RoomConfig room;
    // Several cameras are opened also when the configuration cannot be read.
    bool multi = !ReadClientRoomConfig(m_config, &room) || room.EnableMultiVideo != 0;
    // The cast turns a negative count into a huge one, which is then cut to kMaxRecords. The loop
    // below also stops at the end of m_infos, and AddVideoDevice refuses entries with a blank path
    // or name.
    size_t toOpen = multi ? std::min<size_t>(static_cast<uint32_t>(count), kMaxRecords) : 1;
    m_allDeviceCount = ReadInfos(enumerator, m_infos);
    enumerator->Release();
    // Must come before the loop, as AddVideoDevice refuses to work without a factory.
    m_factory = factory;
    for (size_t i = 0; i < toOpen && i < m_infos.size(); ++i) {
        VideoDeviceRecord record;
        if (AddVideoDevice(m_infos[i], record)) m_records.push_back(record);
    }
    m_recordings.SetFactory(factory);
    return hr;
}

bool LocalVideoDevice::StartDeviceRecord(const std::u16string& path, int32_t id, int32_t audioIndex, int32_t minutes,
                                         LocalRecordVideo::FailureCallback done)
{
    IVideoDevice* camera = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (const VideoDeviceRecord& record : m_records)
            if (record.id == id && record.device) camera = record.device;
        if (!camera) return false;
        // Keeps the camera alive after the lock is released, when a refresh may drop its record.
        // The reference covers just the start; the recording takes its own.
        camera->AddRef();
    }
    // Started outside the list's lock: the start takes the camera's lock, under which the
    // camera's thread reports a failure that may reach back here.
    const bool started = m_recordings.StartRecord(path, id, audioIndex, minutes, camera, std::move(done));
    camera->Release();
    return started;
}

// Opens one camera and fills `record` only on success. It does not add the record to the list: the
// caller does, and with it takes over the two references.
bool LocalVideoDevice::AddVideoDevice(const VideoCapDeviceInfo& info, VideoDeviceRecord& record)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (info.path[0] == 0 || info.name[0] == 0 || !m_factory) return false;
    void* object = nullptr;
    if (m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object) < 0 || !object) {
        QZLOG("VideoDeviceAdd Craete VideoComponent Failed.");
        return false;
    }
    auto* device = static_cast<IVideoDevice*>(object);
    void* render = nullptr;
    if (device->QueryInterface(IID_IVideoRenderManager, &render) < 0 || !render) {
        QZLOG("VideoDeviceAdd QueryInterface VedioRenderManage Failed.");
        // The component was created but cannot be used without its render interface, so it must
        // not leak.
        device->Release();
        return false;
    }
    record.id = info.id;
    record.device = device;
    record.render = static_cast<IVideoRenderManager*>(render);
    record.active = 1;
    record.info = info;
    QZLOGW(u"LocalVideoDevice::AddVideoDevice ID = %d,Name = %s,Active = %d", record.id, info.name, record.active);
    return true;
}

void LocalVideoDevice::ReleaseVideoDevices()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (VideoDeviceRecord& record : m_records) Release(record);
    // The result of the enumeration stays. With no records left, the next refresh goes through
    // Init again.
    m_records.clear();
}

bool LocalVideoDevice::HasVideoDevice(int32_t id) const
{
    return GetVideoDeviceInfo(id, nullptr);
}

bool LocalVideoDevice::GetVideoDeviceInfo(int32_t id, VideoCapDeviceInfo* info) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const VideoDeviceRecord& record : m_records) {
        if (record.id != id) continue;
        if (info) *info = record.info;
        return true;
    }
    return false;
}

// The index is the position in m_records. It holds only until a refresh removes a camera or sorts
// in a new one; an unknown id gives -1.
bool LocalVideoDevice::IndexOfVideoDevice(int32_t id, int32_t* index) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].id == id) {
            if (index) *index = static_cast<int32_t>(i);
            return true;
        }
    }
    if (index) *index = -1;
    return false;
}

bool LocalVideoDevice::SetVideoParam(int32_t id, const VideoCaptureParam& param)
{
    QZLOG("VideoParam 1: %d >>>-----------------------------------------------", id);
    QZLOG("DevIndex=%d, Width=%d, Height=%d, FrameRate=%d, EncoderFrameRate=%d, BitRate=%d, KeyFrameInterval=%d, "
          "EncoderMode=%d, EncoderQuality=%d",
          param.DevIndex, param.Width, param.Height, param.FrameRate, param.EncoderFrameRate, param.BitRate,
          param.KeyFrameInterval, param.nEncoderMode, param.EncoderQuality);
    QZLOG("VideoParam: -----------------------------------------------<<<");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // True when at least one record with this id took the parameters.
    bool accepted = false;
    for (VideoDeviceRecord& record : m_records)
        if (record.id == id && record.device && record.device->SetVideoParam(&param) == 0) accepted = true;
    return accepted;
}

bool LocalVideoDevice::SetSegmentBgSource(int32_t id, const VideoParam& video)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::string source;
    // Spare2 carries the number of the background picture. Below 1, or while m_enabled is off, the
    // source stays empty and is still handed to the camera.
    int32_t vbgIndex = video.Spare2;
    if (m_enabled && vbgIndex >= 1) {
        // Used when no size in the table is large enough. A 700x400 video takes 800x448, the first
        // entry that covers both sides, and with picture 3 the name becomes "800_448/vbg_3.jpg".
        CaptureSize chosen{1920, 1080};
        for (const CaptureSize& size : CaptureSizes()) {
            if (size.width >= video.Width && size.height >= video.Heigth) {
                chosen = size;
                break;
            }
        }
        char name[64];
        std::snprintf(name, sizeof(name), "%d_%d/vbg_%d.jpg", chosen.width, chosen.height, vbgIndex);
        // Joined without a separator, so the folder has to bring its own at the end.
        source = commonutil::ToUtf8(m_backgroundFolder) + name;
    }
    bool accepted = false;
    for (VideoDeviceRecord& record : m_records) {
        // Only cameras of kind 0 get a background.
        if (record.id != id || !record.device || record.info.kind != 0) continue;
        if (record.device->SetSegmentBgSource(source.c_str()) == 0) accepted = true;
        if (!source.empty()) QZLOG("SetSegmentBgSource: find=%d, source=(%s)", id, source.c_str());
    }
    return accepted;
}

// Gives 0 without a configuration, without a stored default and when the stored camera is not
// open, so 0 alone does not prove a match.
int32_t LocalVideoDevice::GetDefaultVideoDeviceId() const
{
    if (!m_config) return 0;
    DefaultDeviceInfo* info = nullptr;
    if (!m_config->GetDefaultDeviceInfoCopy(&info) || !info) return 0;
    // Copied before the record is freed. Despite its name, the field is compared with device paths
    // below.
    std::u16string wanted = info->VideoDeviceName;
    m_config->FreeDefaultDeviceInfo(info, false);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const VideoDeviceRecord& record : m_records)
        if (PathOf(record.info) == wanted) return record.id;
    return 0;
}

int32_t LocalVideoDevice::CopyVideoInfo(LocalVideoDevice& target) const
{
    // Always this list first, then the copy: the application's list before a meeting's.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::lock_guard<std::recursive_mutex> targetGuard(target.m_lock);
    // The target gives back its old components before it takes the new ones.
    target.ReleaseVideoDevices();
    for (const VideoDeviceRecord& record : m_records) {
        VideoDeviceRecord copy = record;
        copy.device = nullptr;
        copy.render = nullptr;
        void* object = nullptr;
        if (record.device) {
            // QueryInterface adds a reference for the copy, so both lists can release their
            // cameras independently. A camera that refuses is left out.
            if (record.device->QueryInterface(IID_IVideoDevice, &object) < 0) continue;
            copy.device = static_cast<IVideoDevice*>(object);
        }
        if (record.render) {
            object = nullptr;
            if (record.render->QueryInterface(IID_IVideoRenderManager, &object) < 0) {
                // Gives back the device reference taken just above.
                Release(copy);
                continue;
            }
            copy.render = static_cast<IVideoRenderManager*>(object);
        }
        target.m_records.push_back(copy);
    }
    target.m_allDeviceCount = m_allDeviceCount;
    // The number found by the last enumeration, which can be larger than the number of cameras
    // copied.
    return m_allDeviceCount;
}

void LocalVideoDevice::RefreshVideoDevices(IComponentFactory* factory, std::vector<VideoDeviceRecord>& added,
                                           std::vector<VideoDeviceRecord>& removed)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        RefreshLocked(factory, added, removed);
    }
    // Outside the list's lock: a stop waits for a running frame, whose failure report may reach
    // the host, which may read the list.
    for (const VideoDeviceRecord& gone : removed)
        if (gone.id >= 0) m_recordings.StopRecord(gone.id);
}

// The caller holds m_lock. Cameras that have gone are handled before new ones, so their places in
// m_records are free again when new ones are opened.
void LocalVideoDevice::RefreshLocked(IComponentFactory* factory, std::vector<VideoDeviceRecord>& added,
                                     std::vector<VideoDeviceRecord>& removed)
{
    added.clear();
    removed.clear();
    // With video disabled, both reports are empty and the open cameras stay as they are.
    if (!VideoEnabled()) return;
    // Nothing is open yet, so this is a first start: each camera Init opens is reported as added.
    if (m_records.empty()) {
        Init(factory);
        for (const VideoDeviceRecord& record : m_records) added.push_back(Report(record.info, &record));
        return;
    }
    // The first open camera serves as the enumerator, so no extra component is needed.
    IVideoDevice* camera = m_records.front().device;
    if (!camera) return;
    if (factory) m_factory = factory;
    std::vector<VideoCapDeviceInfo> fresh;
    int32_t freshCount = ReadInfos(camera, fresh);
    for (int32_t i = 0; i < m_allDeviceCount; ++i) {
        const VideoCapDeviceInfo& old = m_infos[static_cast<size_t>(i)];
        std::u16string path = PathOf(old);
        if (HasPath(fresh, freshCount, path)) continue;
        auto found = std::find_if(m_records.begin(), m_records.end(),
                                  [&path](const VideoDeviceRecord& record) { return PathOf(record.info) == path; });
        // It was enumerated but never opened, for example because the list was full or its
        // component failed. It is reported without the id of a record.
        if (found == m_records.end()) {
            removed.push_back(Report(old, nullptr));
            continue;
        }
        // Must come before the release and the erase, after which `found` no longer points to this
        // camera.
        removed.push_back(Report(old, &*found));
        Release(*found);
        m_records.erase(found);
    }
    for (int32_t i = 0; i < freshCount; ++i) {
        const VideoCapDeviceInfo& info = fresh[static_cast<size_t>(i)];
        std::u16string path = PathOf(info);
        bool recorded = std::any_of(m_records.begin(), m_records.end(),
                                    [&path](const VideoDeviceRecord& record) { return PathOf(record.info) == path; });
        VideoDeviceRecord record;
        bool created = false;
        // Also tries a known camera that was not open so far, for instance when a removal has just
        // made room.
        if (!recorded && m_records.size() < kMaxRecords && m_factory && AddVideoDevice(info, record)) {
            record.active = 1;
            m_records.push_back(record);
            // Keeps the list in id order, wherever the new camera was enumerated.
            std::sort(m_records.begin(), m_records.end(),
                      [](const VideoDeviceRecord& a, const VideoDeviceRecord& b) { return a.id < b.id; });
            created = true;
        }
        // Compared with the old enumeration, not with the records: a camera that was known before
        // and is opened only now is not reported as added.
        if (!HasPath(m_infos, m_allDeviceCount, path)) added.push_back(Report(info, created ? &record : nullptr));
    }
    // Replaced only now, because both loops need the old list to compare with.
    m_infos = fresh;
    m_allDeviceCount = freshCount;
    // Repeated for the whole list, so that cameras opened in this refresh get the switched-off
    // state too.
    if (!m_enabled)
        for (VideoDeviceRecord& record : m_records)
            if (record.device) record.device->EnableCapture(0);
}

} // namespace meetingcore
