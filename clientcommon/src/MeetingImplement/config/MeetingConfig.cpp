/*
 * Keeps the settings of one meeting and passes some of them on to the application's client store.
 * The constructor fills several records from that store; after that the record accessors are thin
 * wrappers over the configstore templates, which take m_lock around each copy in or out. Setters
 * that write through keep m_lock while they update the client store, so both stores see concurrent
 * updates in the same order. The functions that load defaults, set screen layouts or limit media
 * sharing work on the members without locking, so their callers must keep other threads out.
 */
#include "config/MeetingConfig.h"

#include "config/AppConfig.h"
#include "CommonUtil/QzCLogUtil.h"
#include "config/ConfigStoreUtil.h"
#include "app/QzApplication.h"

#include <algorithm>

using WBASELIB::WAutoLock;

namespace meetingcore {

using namespace configstore;

namespace {

// The application's client store, made on first use.
AppConfig* ClientStore()
{
    // The cast is unchecked: the application has to hand out an AppConfig here, not some other
    // IAppConfig implementation.
    return static_cast<AppConfig*>(QzApplication::Instance()->GetAppConfig());
}

} // namespace

// No lock is taken, because no other thread can know the object yet. The two Load calls are
// virtual, but during construction they resolve to this class's own versions, so an override in a
// derived class would not run here.
MeetingConfig::MeetingConfig()
{
    // Room values in force until SetRoomConfig replaces the whole record. Size, bitrate and frame
    // rate equal the maximum video numbers of the built-in client document.
    m_roomConfig.EnableAudio = 1;
    m_roomConfig.EnableVideo = 1;
    m_roomConfig.VideoWidth = 1920;
    m_roomConfig.VideoHeight = 1080;
    m_roomConfig.VideoBitrate = 3000;
    m_roomConfig.VideoFrameRate = 30;
    LoadDefaultAudioParam();
    LoadDefaultVideoParam();
    AppConfig* client = ClientStore();
    m_videoOSD = client->GetDefaultVideoOSDParam();
    // A null answer leaves the member at its record's own initial values.
    if (const MediaShareParam* media = client->GetDefaultMediaShareParam()) m_mediaShare = *media;
    if (const LocalRecordConfig* record = client->GetDefaultLocalRecordConfig()) m_localRecord = *record;
    // Unlike the records above, this is the client store's current choice, so devices written
    // through by an earlier meeting are picked up here.
    if (const DefaultDeviceInfo* devices = client->GetDefaultDeviceInfo()) m_defaultDevice = *devices;
}

// The client store is not touched, so values written through to it outlive the meeting. Addresses
// handed out by the Get calls end with the object, while copies last until they are freed.
MeetingConfig::~MeetingConfig() = default;

// ---- login parameters ----
bool MeetingConfig::GetLoginParamCopy(LoginParam** out) { return CopyOut(m_lock, m_loginParam, out); }
LoginParam* MeetingConfig::GetLoginParam() { return Address(m_lock, m_loginParam); }
void MeetingConfig::SetLoginParam(const LoginParam* value) { Assign("MeetingConfig", m_lock, m_loginParam, value, "LoginParam"); }
// Needs no lock: the copy belongs to the caller and shares nothing with m_loginParam.
void MeetingConfig::FreeLoginParam(LoginParam* p, bool array) { FreeRecord(p, array); }

// ---- server table ----
bool MeetingConfig::GetServerParamCopy(int32_t kind, ServerParam** out) { return CopyKeyed(m_lock, m_servers, kind, out); }
ServerParam* MeetingConfig::GetServerParam(int32_t kind) { return AddressKeyed(m_lock, m_servers, kind); }
// Adds the kind or overwrites its record in place. A std::map keeps its nodes, so an address given
// out earlier for this kind stays valid and shows the new values.
void MeetingConfig::SetServerParam(int32_t kind, const ServerParam* value)
{
    AssignKeyed("MeetingConfig", m_lock, m_servers, kind, value, "ServerParam");
}
void MeetingConfig::RemoveServerParam(int32_t kind)
{
    WAutoLock guard(&m_lock);
    // Erasing an absent kind changes nothing. The records of other kinds stay where they are.
    m_servers.erase(kind);
}
void MeetingConfig::ClearServerParam()
{
    WAutoLock guard(&m_lock);
    m_servers.clear();
}

// ---- room servers and local domain ----
bool MeetingConfig::GetRoomSrvInfoCopy(RoomSrvInfo** out) { return CopyOut(m_lock, m_roomServers, out); }
RoomSrvInfo* MeetingConfig::GetRoomSrvInfo() { return Address(m_lock, m_roomServers); }
void MeetingConfig::SetRoomSrvInfo(const RoomSrvInfo* value) { Assign("MeetingConfig", m_lock, m_roomServers, value, "RoomSrvInfo"); }

bool MeetingConfig::GetLocalDoMainInfoCopy(LocalDoMainInfo** out) { return CopyOut(m_lock, m_localDomain, out); }
LocalDoMainInfo* MeetingConfig::GetLocalDoMainInfo() { return Address(m_lock, m_localDomain); }
void MeetingConfig::SetLocalDoMainInfo(const LocalDoMainInfo* value)
{
    Assign("MeetingConfig", m_lock, m_localDomain, value, "LocalDoMainInfo");
}

bool MeetingConfig::GetGroupRoomInfoCopy(GroupRoomInfo** out) { return CopyOut(m_lock, m_groupRoom, out); }
GroupRoomInfo* MeetingConfig::GetGroupRoomInfo() { return Address(m_lock, m_groupRoom); }
void MeetingConfig::SetGroupRoomInfo(const GroupRoomInfo* value) { Assign("MeetingConfig", m_lock, m_groupRoom, value, "GroupRoomInfo"); }
void MeetingConfig::FreeGroupRoomInfo(GroupRoomInfo* p, bool array) { FreeRecord(p, array); }

// ---- room records ----
bool MeetingConfig::GetRoomInfoCopy(RoomInfo** out) { return CopyOut(m_lock, m_roomInfo, out); }
RoomInfo* MeetingConfig::GetRoomInfo() { return Address(m_lock, m_roomInfo); }
void MeetingConfig::SetRoomInfo(const RoomInfo* value) { Assign("MeetingConfig", m_lock, m_roomInfo, value, "RoomInfo"); }
void MeetingConfig::FreeRoomInfo(RoomInfo* p, bool array) { FreeRecord(p, array); }
// The callback runs while the lock is held, so the read, the change and the copy for the caller
// form one step. It should be short and must not wait for a thread that needs this store. An empty
// function throws std::bad_function_call before anything changes.
RoomInfo MeetingConfig::ModifyRoomInfo(const std::function<void(RoomInfo&)>& change)
{
    WAutoLock guard(&m_lock);
    change(m_roomInfo);
    // The return value is copied before the guard releases the lock, so the caller gets exactly
    // the state its own change produced.
    return m_roomInfo;
}

bool MeetingConfig::GetRoomConfigCopy(RoomConfig** out) { return CopyOut(m_lock, m_roomConfig, out); }
RoomConfig* MeetingConfig::GetRoomConfig() { return Address(m_lock, m_roomConfig); }
void MeetingConfig::SetRoomConfig(const RoomConfig* value) { Assign("MeetingConfig", m_lock, m_roomConfig, value, "RoomConfig"); }
void MeetingConfig::FreeRoomConfig(RoomConfig* p, bool array) { FreeRecord(p, array); }

bool MeetingConfig::GetRoomDefaultAVConfigCopy(RoomDefaultAVConfig** out)
{
    return CopyOut(m_lock, m_roomDefaultAV, out);
}
RoomDefaultAVConfig* MeetingConfig::GetRoomDefaultAVConfig() { return Address(m_lock, m_roomDefaultAV); }
void MeetingConfig::SetRoomDefaultAVConfig(const RoomDefaultAVConfig* value)
{
    Assign("MeetingConfig", m_lock, m_roomDefaultAV, value, "RoomDefaultAVConfig");
}
void MeetingConfig::FreeRoomDefaultAVConfig(RoomDefaultAVConfig* p, bool array) { FreeRecord(p, array); }

bool MeetingConfig::GetMeetingLayoutInfoCopy(MeetingLayoutInfo** out) { return CopyOut(m_lock, m_layout, out); }
MeetingLayoutInfo* MeetingConfig::GetMeetingLayoutInfo() { return Address(m_lock, m_layout); }
void MeetingConfig::SetMeetingLayoutInfo(const MeetingLayoutInfo* value)
{
    Assign("MeetingConfig", m_lock, m_layout, value, "MeetingLayoutInfo");
}
void MeetingConfig::FreeMeetingLayoutInfo(MeetingLayoutInfo* p, bool array) { FreeRecord(p, array); }

// Stores the layout of one screen, then overrides two parts of it with the room's values, so the
// count and layout list passed in have no effect. The room configuration must therefore be set
// first; a later SetRoomConfig does not refresh screens already stored.
void MeetingConfig::SetScreenLayout(uint8_t screen, const RoomWndState& layout)
{
    RoomWndState copy = layout; // the layout may be an entry of the map itself
    RoomWndState& entry = m_layout.Screens[screen];
    entry = std::move(copy);
    entry.MaxPageVideoCount = m_roomConfig.VideoBrdCount;
    entry.LayoutList = m_roomConfig.LayoutCodes;
    // Screen 0 keeps the room's whole list. On screen 1, a room list of W1, W2 and one code not
    // named below shrinks to that one code; erasing a code the list lacks does nothing.
    if (screen != 0) {
        // A second screen shows no data or full-screen layouts.
        for (const char* code : {"WFA", "WDFS", "WDFA", "W1", "WVT", "WDVUD", "W3", "W2"}) entry.LayoutList.erase(code);
        // This list came with the layout passed in, not from the room, and is emptied as a whole.
        entry.DataVideoLayoutList.clear();
    }
}

// Drops the entries of all screens, screen 0 included, and leaves the rest of the layout record as
// it was.
void MeetingConfig::ClearScreenLayouts() { m_layout.Screens.clear(); }

bool MeetingConfig::GetRoomLayoutAbilityCopy(RoomLayoutAbility** out) { return CopyOut(m_lock, m_layoutAbility, out); }
RoomLayoutAbility* MeetingConfig::GetRoomLayoutAbility() { return Address(m_lock, m_layoutAbility); }
void MeetingConfig::SetRoomLayoutAbility(const RoomLayoutAbility* value)
{
    Assign("MeetingConfig", m_lock, m_layoutAbility, value, "RoomLayoutAbility");
}
void MeetingConfig::FreeRoomLayoutAbility(RoomLayoutAbility* p, bool array) { FreeRecord(p, array); }

// ---- audio ----
bool MeetingConfig::GetAudioParamCopy(AudioParam** out) { return CopyOut(m_lock, m_audio, out); }
AudioParam* MeetingConfig::GetAudioParam() { return Address(m_lock, m_audio); }
void MeetingConfig::SetAudioParam(const AudioParam* value)
{
    // Meeting store first, client store second: the client store never calls back.
    WAutoLock guard(&m_lock);
    // Assign locks m_lock a second time on this thread, so WLock must allow nested locking. A null
    // record ends here, before the client store sees it.
    if (!Assign("MeetingConfig", m_lock, m_audio, value, "AudioParam")) return;
    // Still under the guard: otherwise two threads could store A then B here but B then A in the
    // client store, and the stores would end with different values.
    ClientStore()->SetAudioParam(value);
}
void MeetingConfig::SetAudioParamLocal(const AudioParam* value) { Assign("MeetingConfig", m_lock, m_audio, value, "AudioParam"); }
void MeetingConfig::FreeAudioParam(AudioParam* p, bool array) { FreeRecord(p, array); }

// Replaces all audio fields of the meeting, device names included, without writing them to the
// client store. When there are no defaults, the current values stay.
void MeetingConfig::LoadDefaultAudioParam()
{
    if (const AudioParam* defaults = ClientStore()->GetDefaultAudioParam()) m_audio = *defaults;
}

// ---- video ----
bool MeetingConfig::GetVideoParamCopy(uint8_t channel, VideoParam** out) { return CopyKeyed(m_lock, m_video, channel, out); }
VideoParam* MeetingConfig::GetVideoParam(uint8_t channel) { return AddressKeyed(m_lock, m_video, channel); }
void MeetingConfig::SetVideoParam(uint8_t channel, const VideoParam* value)
{
    WAutoLock guard(&m_lock);
    if (!AssignKeyed("MeetingConfig", m_lock, m_video, channel, value, "VideoParam")) return;
    // The lookup cannot insert, since AssignKeyed has just stored this channel and the lock is
    // still held.
    ClientStore()->SetVideoParam(channel, &m_video[channel]);
}
void MeetingConfig::SetVideoParamLocal(uint8_t channel, const VideoParam* value)
{
    AssignKeyed("MeetingConfig", m_lock, m_video, channel, value, "VideoParam");
}
void MeetingConfig::RemoveVideoParam(uint8_t channel)
{
    // Held across both removals, so no other thread can set the channel again in between and lose
    // only the client store's entry.
    WAutoLock guard(&m_lock);
    // An absent channel leaves the client store's entry alone.
    if (m_video.erase(channel) == 0) return;
    ClientStore()->RemoveVideoParam(channel);
}
// A later RemoveVideoParam for the same channel finds nothing here and so does not reach the
// client store either.
void MeetingConfig::RemoveVideoParamLocal(uint8_t channel)
{
    WAutoLock guard(&m_lock);
    m_video.erase(channel);
}
void MeetingConfig::ClearVideoParam()
{
    WAutoLock guard(&m_lock);
    m_video.clear();
    // Runs even when the meeting's table was already empty, unlike the removal of a single
    // channel.
    ClientStore()->ClearVideoParam();
}
void MeetingConfig::ClearVideoParamLocal()
{
    WAutoLock guard(&m_lock);
    m_video.clear();
}
void MeetingConfig::FreeVideoParam(VideoParam* p, bool array) { FreeRecord(p, array); }

// Puts channels 0 to 63 back to the client store's built-in values and creates those that are
// missing. Entries with keys 64 to 255, which the setters accept, are left alone, and nothing is
// written to the client store.
void MeetingConfig::LoadDefaultVideoParam()
{
    AppConfig* client = ClientStore();
    for (int channel = 0; channel < kVideoChannelCount; ++channel) {
        VideoParam defaults = client->GetDefaultVideoParam(static_cast<uint8_t>(channel));
        // The index operator creates an absent channel with Spare2 at 0, so a new entry ends with
        // 0, while a channel whose Spare2 was 5 still has 5 after the reload.
        VideoParam& entry = m_video[static_cast<uint8_t>(channel)];
        // The word after BeautyLevel belongs to the meeting, not to the defaults.
        const int32_t kept = entry.Spare2;
        // Assigning the whole record overwrites Spare2, which is why it is saved before this line
        // and put back after it.
        entry = defaults;
        entry.Spare2 = kept;
    }
}

// ---- devices and overlay ----
bool MeetingConfig::GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) { return CopyOut(m_lock, m_defaultDevice, out); }
DefaultDeviceInfo* MeetingConfig::GetDefaultDeviceInfo() { return Address(m_lock, m_defaultDevice); }
void MeetingConfig::SetDefaultDeviceInfo(const DefaultDeviceInfo* value)
{
    WAutoLock guard(&m_lock);
    if (!Assign("MeetingConfig", m_lock, m_defaultDevice, value, "DefaultDeviceInfo")) return;
    // Passes the stored record while the lock is held, so the client store receives what this
    // meeting now has.
    ClientStore()->SetDefaultDeviceInfo(&m_defaultDevice);
}
void MeetingConfig::SetDefaultDeviceInfoLocal(const DefaultDeviceInfo* value)
{
    Assign("MeetingConfig", m_lock, m_defaultDevice, value, "DefaultDeviceInfo");
}
void MeetingConfig::FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) { FreeRecord(p, array); }

void MeetingConfig::LoadDefaultDevice()
{
    if (const DefaultDeviceInfo* devices = ClientStore()->GetDefaultDeviceInfo()) m_defaultDevice = *devices;
}

bool MeetingConfig::GetVideoOSDParamCopy(VideoOSDParam** out) { return CopyOut(m_lock, m_videoOSD, out); }
VideoOSDParam* MeetingConfig::GetVideoOSDParam() { return Address(m_lock, m_videoOSD); }
void MeetingConfig::SetVideoOSDParam(const VideoOSDParam* value)
{
    WAutoLock guard(&m_lock);
    // A null record has been logged by now and leaves both stores unchanged.
    if (!Assign("MeetingConfig", m_lock, m_videoOSD, value, "VideoOSDParam")) return;
    ClientStore()->SetVideoOSDParam(&m_videoOSD);
}
void MeetingConfig::SetVideoOSDParamLocal(const VideoOSDParam* value) { Assign("MeetingConfig", m_lock, m_videoOSD, value, "VideoOSDParam"); }
void MeetingConfig::FreeVideoOSDParam(VideoOSDParam* p, bool array) { FreeRecord(p, array); }

// ---- camera table (no write-through) ----
bool MeetingConfig::GetPTZCameraParamCopy(uint8_t camera, PTZCameraParam** out)
{
    return CopyKeyed(m_lock, m_cameras, camera, out);
}
PTZCameraParam* MeetingConfig::GetPTZCameraParam(uint8_t camera) { return AddressKeyed(m_lock, m_cameras, camera); }
// The client store has a camera table of its own, which this one neither reads nor changes.
void MeetingConfig::SetPTZCameraParam(uint8_t camera, const PTZCameraParam* value)
{
    AssignKeyed("MeetingConfig", m_lock, m_cameras, camera, value, "PTZCameraParam");
}
void MeetingConfig::RemovePTZCameraParam(uint8_t camera)
{
    WAutoLock guard(&m_lock);
    m_cameras.erase(camera);
}
void MeetingConfig::ClearPTZCameraParam()
{
    WAutoLock guard(&m_lock);
    m_cameras.clear();
}
void MeetingConfig::FreePTZCameraParam(PTZCameraParam* p, bool array) { FreeRecord(p, array); }

void MeetingConfig::SetRoomLeaveRecord(const RoomLeaveRecord* value)
{
    Assign("MeetingConfig", m_lock, m_roomLeave, value, "RoomLeaveRecord");
}
// Returns by value under the lock, so there is nothing to free and the three fields belong to the
// same assignment.
RoomLeaveRecord MeetingConfig::GetRoomLeaveRecord()
{
    WAutoLock guard(&m_lock);
    return m_roomLeave;
}

// ---- media sharing, recording, folders ----
bool MeetingConfig::GetMediaShareParamCopy(MediaShareParam** out) { return CopyOut(m_lock, m_mediaShare, out); }
MediaShareParam* MeetingConfig::GetMediaShareParam() { return Address(m_lock, m_mediaShare); }
void MeetingConfig::SetMediaShareParam(const MediaShareParam* value) { Assign("MeetingConfig", m_lock, m_mediaShare, value, "MediaShareParam"); }
void MeetingConfig::FreeMediaShareParam(MediaShareParam* p, bool array) { FreeRecord(p, array); }

// Caps the stored values by the room passed in, not by m_roomConfig. They only go down: a second
// call for a room with higher limits does not bring back what the first one cut, so the record has
// to be set again before that.
void MeetingConfig::LimitMediaShareParam(const RoomConfig& room)
{
    // One side is enough: 720 by 576 is not large, 720 by 577 is.
    const bool large = room.VideoWidth > 720 || room.VideoHeight > 576;
    // Unsigned, so a negative count counts as 25 or more.
    const uint32_t count = static_cast<uint32_t>(room.VideoBrdCount);
    int32_t frameRate = 20;
    int32_t bitrate = 1024000;
    // Tested before the size, so a count of 2 gives 10 and 384000 for large rooms too.
    if (count == 2) {
        frameRate = 10;
        bitrate = 384000;
    } else if (count < 25 && !large) {
        // Reached for counts 0, 1 and 3 to 24 in a room that is not large. A large room, or a
        // count of 25 and up, keeps the 20 and 1024000 set above.
        frameRate = 15;
        bitrate = 512000;
    }
    // With a count of 4 at 640 by 480, a stored 30 and 800000 become 15 and 512000, while a stored
    // 8 and 300000 stay. At 1920 by 1080 the same 30 and 800000 become 20 and 800000.
    m_mediaShare.FrameRate = std::min(m_mediaShare.FrameRate, frameRate);
    m_mediaShare.Bitrate = std::min(m_mediaShare.Bitrate, bitrate);
}

bool MeetingConfig::GetLocalRecordConfigCopy(LocalRecordConfig** out) { return CopyOut(m_lock, m_localRecord, out); }
LocalRecordConfig* MeetingConfig::GetLocalRecordConfig() { return Address(m_lock, m_localRecord); }
void MeetingConfig::SetLocalRecordConfig(const LocalRecordConfig* value)
{
    Assign("MeetingConfig", m_lock, m_localRecord, value, "LocalRecordConfig");
}
void MeetingConfig::FreeLocalRecordConfig(LocalRecordConfig* p, bool array) { FreeRecord(p, array); }

bool MeetingConfig::GetMeetingPathInfoCopy(MeetingPathInfo** out) { return CopyOut(m_lock, m_paths, out); }
MeetingPathInfo* MeetingConfig::GetMeetingPathInfo() { return Address(m_lock, m_paths); }
// Replaces all eight paths together; to change one, start from a copy of the stored record.
void MeetingConfig::SetMeetingPathInfo(const MeetingPathInfo* value) { Assign("MeetingConfig", m_lock, m_paths, value, "MeetingPathInfo"); }
void MeetingConfig::FreeMeetingPathInfo(MeetingPathInfo* p, bool array) { FreeRecord(p, array); }

} // namespace meetingcore
