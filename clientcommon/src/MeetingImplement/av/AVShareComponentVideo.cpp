// The AV share component's cameras: the copy of the machine's cameras, their take-over after the
// media-processor login (default camera, video sources, the local user's published channels),
// camera queries and settings, and the description of the cameras for a remote user.
#include "av/AVShareComponent.h"

#include "ConfigCenter.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "app/QzApplication.h"
#include "av/AVConfigRead.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "av/AppAVDevice.h"
#include "av/VirtualVideoDevConfig.h"
#include "config/IAppConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/RelayRecords.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace meetingcore {

namespace {

constexpr uint8_t kDeviceTypeHd = 1;  // published at 1920x1080
constexpr uint8_t kDeviceTypeNetwork = 2;  // a network camera, sent at its stream's size

// Stops at the first terminator, or takes all 256 characters when there is none.
std::u16string InfoText(const char16_t (&text)[256])
{
    return std::u16string(text, std::find(text, text + std::size(text), u'\0'));
}

// The caller's buffer must have room for the text and a terminator, up to 257 characters for a
// full array. A null buffer means the caller does not want this text.
void CopyInfoText(const char16_t (&text)[256], char16_t* out)
{
    if (!out) return;
    std::u16string value = InfoText(text);
    std::copy(value.begin(), value.end(), out);
    out[value.size()] = u'\0';
}

// Counts as off when the application's configuration cannot be read. The flag is copied out before
// the parameter record is given back.
bool VirtualVideoDevicesOn()
{
    IAppConfig* config = QzApplication::Instance()->GetAppConfig();
    AppConfigParam* param = nullptr;
    if (!config || !config->GetAppConfigParamCopy(&param) || !param) return false;
    bool on = param->VirtualVideoDevice != 0;
    config->FreeAppConfigParam(param, false);
    return on;
}

// The meeting's VideoParam of a channel index, a fresh one for that index when none is stored.
VideoParam StoredVideoParam(IMeetingConfig* config, uint8_t channel)
{
    // The record is returned by value, as the stored copy belongs to this local holder.
    avshare::VideoParamCopy stored(config, channel);
    if (stored.record) return *stored.record;
    VideoParam param;
    param.CapDevId = channel;
    return param;
}

} // namespace

LocalVideoDevice* AVShareComponent::AppLocalVideo()
{
    return m_localAVDevice ? m_localAVDevice->GetLocalVideo() : nullptr;
}

// Replaces the meeting's copy as a whole, or empties it when there is no local AV device, so
// cameras of an earlier device do not linger. Device pointers read from the copy are therefore
// dependable just while m_deviceLock is held, unless a reference is taken.
void AVShareComponent::CopyLocalVideo()
{
    LocalVideoDevice* source = AppLocalVideo();
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    if (source)
        source->CopyVideoInfo(m_localVideo);
    else
        m_localVideo.ReleaseVideoDevices();
}

// Takes over the cameras in order: copy, default camera, video sources, virtual devices if
// switched on, and finally a channel per camera in the local user's record. Having no camera is
// the failure, E_FAIL; video being disabled, or a first camera without a device object, returns
// S_OK with the remaining steps left out.
HRESULT AVShareComponent::CreateVideoComponent()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::CreateVideoComponent");
    if (avshare::ClientRoomConfig().EnableVideo == 0) return S_OK;
    CopyLocalVideo();
    // Holds the camera values the publishing loop needs, so that the loop runs without
    // m_deviceLock and is not disturbed by a refresh of the copy.
    struct Camera {
        int32_t id;
        uint8_t type;
        std::u16string name;
        std::u16string path;
    };
    std::vector<Camera> cameras;
    IVideoDevice* first = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
        const std::vector<VideoDeviceRecord>& records = m_localVideo.GetRecords();
        if (records.empty()) return E_FAIL;
        // Sets the id that is read as defaultId further down. It takes m_deviceLock again, which
        // works because the lock is recursive.
        InitDefaultVideoDevice();
        SetVideoSources(records, true);
        first = records.front().device;
        // Taken while the lock still protects the record, so the device outlives a later refresh
        // of the copy.
        if (first) first->AddRef();
        for (const VideoDeviceRecord& record : records)
            cameras.push_back(Camera{record.id, record.info.flag, InfoText(record.info.name), InfoText(record.info.path)});
    }
    // Gives the reference back on each of the returns below.
    struct Held {
        IVideoDevice* device;
        ~Held()
        {
            if (device) device->Release();
        }
    } held{first};

    const bool virtualDevices = VirtualVideoDevicesOn();
    if (virtualDevices) {
        if (!first) return S_OK;
        // The previous set is cleared before its object is replaced, so a second login does not
        // leave the old virtual devices behind.
        if (m_virtualVideoConfig) m_virtualVideoConfig->ClearVirtualDevices();
        m_virtualVideoConfig = std::make_unique<VirtualVideoDevConfig>();
        m_virtualVideoConfig->Initialise(first, m_container);
    }
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    avshare::RoomConfigCopy room(config);
    if (!first || !room.record || room.record->EnableVideo == 0) return S_OK;
    const bool multi = room.record->EnableMultiVideo != 0;
    // Read once, so that all channels are compared with the same default even if it changes during
    // the loop.
    const int32_t defaultId = m_defaultVideoDeviceId.load();

    MeetingUserManager* users = m_container->GetUserManager();
    avshare::UserCopy local(users, 0);
    if (local.record) {
        RoomUserInfo& user = *local.record;
        for (const Camera& camera : cameras) {
            // In a room with one video per user just the default camera is published. With cameras
            // 0, 1 and 2 and default 1, the loop passes over 0 and 2 and publishes channel 1.
            if (!multi && camera.id != defaultId) continue;
            VideoChannel channel;
            channel.ID = static_cast<uint8_t>(camera.id);
            channel.Type = camera.type;
            channel.State = 0;
            VideoParam param = StoredVideoParam(config, channel.ID);
            param.DefCamera = camera.id == defaultId ? 1 : 0;
            // An HD camera is set to this size whatever size was stored for it, and the line below
            // stores the new size.
            if (camera.type == kDeviceTypeHd) {
                param.Width = 1920;
                param.Heigth = 1080;
            }
            config->SetVideoParam(channel.ID, &param);
            // The channel is marked valid just when the local AV device accepted the parameters.
            channel.Valid = SetVideoDeviceParam(channel.ID, &param) ? 1 : 0;
            channel.Flag = 0;
            channel.Operation = 1;
            if (virtualDevices) {
                if (m_virtualVideoConfig) {
                    char name[32];
                    // The number is the count of virtual devices, not the camera's id: with a
                    // count of 3 the name is VVDEV@3. The buffer is ample for the prefix, an int
                    // and the terminator.
                    std::snprintf(name, sizeof name, "VVDEV@%d",
                                  static_cast<int>(m_virtualVideoConfig->GetVirtualDeviceCount()));
                    channel.Name.assign(name, name + std::char_traits<char>::length(name));
                    channel.LocalText1 = channel.Name;
                }
            } else {
                channel.Name = camera.name;
                channel.LocalText1 = camera.path;
            }
            // The user may already have a channel from before. In a room with one video per user
            // that channel stays the only one and nothing is added.
            if (!multi && user.Video.size() == 1) break;
            // An entry that already has this ID is kept as it is; emplace does not replace it.
            user.Video.emplace(channel.ID, channel);
            user.DefVideoDevID = defaultId;
            users->SetLocalUser(user);
            users->UpdateUser(user.UserID, user);
        }
    }
    QZLOG("Finished initialize video device.\n");
    return S_OK;
}

// The id is written under the lock together with the read of the copy. Other methods read it with
// load() and without the lock.
void AVShareComponent::InitDefaultVideoDevice()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::InitDefaultVideoDevice");
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    m_defaultVideoDeviceId = m_localVideo.GetDefaultVideoDeviceId();
}

void AVShareComponent::SetVideoSources(const std::vector<VideoDeviceRecord>& records, bool add)
{
    if (avshare::ClientRoomConfig().EnableVideo == 0) return;
    for (const VideoDeviceRecord& record : records) SetVideoSource(record, add);
}

// Registers a camera with the processor or takes it off. The old source is removed first in both
// cases, so offering a camera again replaces its source.
void AVShareComponent::SetVideoSource(const VideoDeviceRecord& record, bool add)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoSource");
    std::shared_ptr<AVShareUtil> util = Util();
    // An id of -1 means no camera and would turn into 255 in the cast below, which is a possible
    // id.
    if (!record.device || record.id == -1 || !AVMPCall::IsValid(util)) return;
    const auto id = static_cast<uint8_t>(record.id);
    AVMPCall::RemoveMediaSource(util, AVMP_MEDIA_VIDEO, id);
    if (!add) return;
    // The published state comes from the local user's record and is set before the source is
    // added, so it is already in place when the source arrives.
    PublishLocalMedia(AVMP_MEDIA_VIDEO, id, LocalMediaPublished(AVMP_MEDIA_VIDEO, id));
    if (AVMPCall::AddMediaSource(util, AVMP_MEDIA_VIDEO, id, record.device, 1) < 0) QZLOG("add video device failed.\n");
}

// Stores first parameters for a camera that arrived during the meeting. In a room without multiple
// videos this is done for network cameras alone. OnCamerasChanged applies the result afterwards.
void AVShareComponent::GiveArrivedCameraParams(const VideoDeviceRecord& record)
{
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    avshare::RoomConfigCopy room(config);
    const bool network = record.info.flag == kDeviceTypeNetwork;
    if (record.id < 0 || !room.record || room.record->EnableVideo == 0 ||
        (room.record->EnableMultiVideo == 0 && !network))
        return;
    const auto channel = static_cast<uint8_t>(record.id);
    // Parameters that are already stored win, so a camera that is unplugged and returns under the
    // same id keeps its settings.
    if (avshare::VideoParamCopy(config, channel).record) return;
    // The application's default picture for a camera, as a camera set up before the meeting has.
    IAppConfig* app = QzApplication::Instance()->GetAppConfig();
    VideoParam param = app ? app->GetDefaultVideoParam(channel) : StoredVideoParam(config, channel);
    param.CapDevId = channel;
    if (network) {
        // The stream's own size, brought within the client's limits with its shape kept (a
        // default 4:3 size would squash a 16:9 stream or throw most of a large one away). Not
        // known: no size asked, the camera shows its pictures as they come.
        int32_t width = 0, height = 0;
        RoomConfig limits;
        if (m_localAVDevice) m_localAVDevice->GetNetworkCameraSize(record.id, &width, &height);
        if (width > 0 && height > 0 && app && ReadClientRoomConfig(app, &limits) && limits.VideoWidth > 0 && limits.VideoHeight > 0) {
            // The smaller ratio decides, so both sides fit. A 1280x720 stream under limits of
            // 640x480 has the ratios 0.5 and 0.67 and becomes 640x360. The 1.0 keeps a smaller
            // stream from being enlarged.
            const double scale = std::min({1.0, static_cast<double>(limits.VideoWidth) / width,
                                           static_cast<double>(limits.VideoHeight) / height});
            width = static_cast<int32_t>(width * scale);
            height = static_cast<int32_t>(height * scale);
        }
        // Clearing the lowest bit makes the sizes even, 641 becoming 640, and an unknown size
        // stays 0.
        param.Width = width & ~1;
        param.Heigth = height & ~1;
    }
    config->SetVideoParam(channel, &param);
}

// Tells the processor whether a local source counts as published. The interface is optional: a
// processor without it, or no processor at all, is logged and otherwise ignored.
void AVShareComponent::PublishLocalMedia(int32_t mediaType, uint8_t mediaId, bool published)
{
    std::shared_ptr<AVShareUtil> util = Util();  // holds the processor for the call
    IMultiAVMP* processor = util ? util->GetMediaProcessor() : nullptr;
    void* object = nullptr;
    if (!processor || processor->QueryInterface(IID_IMediaSourcePublish, &object) < 0 || !object) {
        QZLOG("AVShareComponent::PublishLocalMedia [%d,%d]:%d: no media processor takes it.\n", mediaType,
              static_cast<int>(mediaId), published ? 1 : 0);
        return;
    }
    auto* publish = static_cast<IMediaSourcePublish*>(object);
    // The id is passed as decimal text, so 3 goes out as "3". The temporary string lives until the
    // call has returned.
    const HRESULT hr = publish->SetMediaSourcePublished(mediaType, std::to_string(mediaId).c_str(), published ? 1 : 0);
    publish->Release();
    QZLOG("AVShareComponent::PublishLocalMedia [%d,%d]:%d,hr:0x%x.\n", mediaType, static_cast<int>(mediaId),
          published ? 1 : 0, static_cast<unsigned>(hr));
}

// Without a local user record or a matching channel the answer is no. Audio has one state for the
// user, so mediaId plays no part there.
bool AVShareComponent::LocalMediaPublished(int32_t mediaType, uint8_t mediaId)
{
    constexpr uint8_t kPublished = 2;
    avshare::UserCopy local(m_container ? m_container->GetUserManager() : nullptr, 0);
    if (!local.record) return false;
    if (mediaType == AVMP_MEDIA_AUDIO) return local.record->Audio.State == kPublished;
    auto channel = local.record->Video.find(mediaId);
    return channel != local.record->Video.end() && channel->second.State == kPublished;
}

// The fallback is the reverse of the local one: a user or channel that is not known counts as
// published, and just a known channel in another state gives false.
bool AVShareComponent::RemoteVideoPublished(uint32_t userId, uint8_t channel)
{
    constexpr uint8_t kPublished = 2;
    avshare::UserCopy user(m_container ? m_container->GetUserManager() : nullptr, userId);
    if (!user.record) return true;
    auto found = user.record->Video.find(channel);
    return found == user.record->Video.end() || found->second.State == kPublished;
}

// Applies stored parameters by channel index from 0 to the device count, after video has been
// enabled. Indexes with nothing stored are skipped, and so are flagged devices, which are looked
// up by the CapDevId in the record and not by the index.
void AVShareComponent::ApplyChannelVideoParams()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::ApplyChannelVideoParams");
    if (!m_localAVDevice || !m_container) return;
    const int32_t count = m_localAVDevice->GetVideoDeviceCount();
    m_localAVDevice->SetEnableVideo(true);
    IMeetingConfig* config = m_container->GetMeetingConfig();
    for (int32_t i = 0; i < count; ++i) {
        avshare::VideoParamCopy param(config, static_cast<uint8_t>(i));
        if (param.record && !m_localAVDevice->IsFlaggedVideoDevice(static_cast<uint8_t>(param.record->CapDevId)))
            m_localAVDevice->ApplyVideoParam(*param.record);
    }
}

void AVShareComponent::SetEnableVideo(bool enable)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetEnableVideo");
    if (m_localAVDevice) m_localAVDevice->SetEnableVideo(enable);
}

// Negative ids are refused here and do not reach the device.
bool AVShareComponent::SetDefaultVideoDevice(int32_t id)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetDefaultVideoDevice");
    return id >= 0 && m_localAVDevice && m_localAVDevice->SetDefaultVideoDevice(id);
}

// Names the camera explicitly; ApplyVideoParam below passes the parameters alone. Both return
// false without a local AV device or parameters.
bool AVShareComponent::SetVideoDeviceParam(uint8_t id, const VideoParam* param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoDeviceParam");
    return m_localAVDevice && param && m_localAVDevice->ApplyVideoParam(id, *param);
}

bool AVShareComponent::ApplyVideoParam(const VideoParam* param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::ApplyVideoParam");
    return m_localAVDevice && param && m_localAVDevice->ApplyVideoParam(*param);
}

// Finds a camera by the low eight bits of its id and fills whichever outputs are not null. The
// index is the position in the copy. When nothing matches the result is false and the index ends
// as the number of cameras, for example 3 with three cameras.
bool AVShareComponent::GetVideoDeviceInfo(uint8_t id, int32_t* index, char16_t* path, char16_t* name, uint8_t* type)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::GetVideoDeviceInfo");
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    int32_t position = 0;
    if (index) *index = 0;
    for (const VideoDeviceRecord& record : m_localVideo.GetRecords()) {
        if (static_cast<uint8_t>(record.id) == id) {
            CopyInfoText(record.info.path, path);
            CopyInfoText(record.info.name, name);
            if (type) *type = record.info.flag;
            return true;
        }
        ++position;
        if (index) *index = position;
    }
    return false;
}

// Earlier contents of the vector are dropped, and the ids come in the order of the copy, the same
// order GetVideoDeviceInfo counts positions in.
void AVShareComponent::GetVideoDeviceIds(std::vector<int32_t>* ids)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::GetVideoDeviceIds");
    if (!ids) return;
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    ids->clear();
    for (const VideoDeviceRecord& record : m_localVideo.GetRecords()) ids->push_back(record.id);
}

// Looks at info.kind, not at info.flag, which holds the camera type. An unknown id gives false.
bool AVShareComponent::IsFlaggedVideoDevice(uint8_t id)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::IsFlaggedVideoDevice");
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    const auto& records = m_localVideo.GetRecords();
    return std::any_of(records.begin(), records.end(),
                       [id](const VideoDeviceRecord& r) { return r.id == id && r.info.kind != 0; });
}

// Describes the cameras to a remote user, with the room's limits first and then one item per
// camera. With no cameras out is left untouched; without a room configuration its limits keep the
// values they had. Items are appended to those already in out.
void AVShareComponent::BuildRemoteVideoParam(RemoteVideoParam* out)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::BuildRemoteVideoParam");
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    const std::vector<VideoDeviceRecord>& records = m_localVideo.GetRecords();
    if (!out || m_localVideo.GetAllDeviceCount() <= 0 || records.empty()) return;
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    avshare::RoomConfigCopy room(config);
    if (room.record) {
        out->MaxVideoWidth = room.record->VideoWidth;
        out->MaxVideoHeight = room.record->VideoHeight;
        out->MaxBitRate = room.record->VideoBitrate;
        out->MaxFrameRate = room.record->VideoFrameRate;
    }
    out->MaxQulity = 100;
    out->EnableQos = 1;
    // Stays 0 when the factory offers no configuration center.
    int svc = 0;
    void* object = nullptr;
    if (m_factory && m_factory->QueryInterface(IID_IConfigCenter, &object) >= 0 && object) {
        auto* center = static_cast<IConfigCenter*>(object);
        center->GetInt("avcore.video.svc2.onoff", &svc);
        center->Release();
    }
    out->EnableSVC = svc;
    const int32_t defaultId = m_defaultVideoDeviceId.load();
    int32_t number = 0;
    for (const VideoDeviceRecord& record : records) {
        // Types other than 0 and HD, network cameras among them, are left out of the description.
        if (record.info.flag != 0 && record.info.flag != kDeviceTypeHd) continue;
        RemoteVideoParamItem item;
        item.Video = StoredVideoParam(config, static_cast<uint8_t>(record.id));
        // The parameters are looked up by the real id and then renumbered without gaps. Cameras of
        // types 0, 2 and 1 give two items, numbered 0 and 1, since the skipped one does not use up
        // a number.
        item.Video.CapDevId = number++;
        // Compared by the real id, because the number just assigned can differ from it.
        item.Video.DefCamera = record.id == defaultId ? 1 : 0;
        item.CapDevice = InfoText(record.info.name);
        out->Devices.push_back(item);
    }
}

} // namespace meetingcore
