// The configuration of one meeting: login parameters, server records, the room's information,
// configuration and layout, and the meeting's audio, video, device, overlay, sharing, recording
// and folder settings. The audio, video, device and overlay setters also write the client store,
// so the last values carry over to the next meeting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "CommonUtil/WLock.h"
#include "config/ConfigRecords.h"
#include "protocol/FrontServerProtocol.h"
#include "protocol/LayoutRecords.h"
#include "config/LoginRecords.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "config/RoomRecords.h"
#include "config/SdkRecords.h"
#include "config/ServerParam.h"


namespace meetingcore {

// Declares the settings store a meeting works with, in two layers. IMeetingConfig is the face for
// other code and offers copies, addresses and setters of the records. MeetingConfig implements it
// and adds operations that a holder of the interface cannot call, such as the setters that skip
// the client store, the camera table and the one-step change of the room information. Each object
// has its own records and one lock for them. Copies are independent of the store, whereas
// addresses point into it and show later changes.
class IAppConfig;

// Three values of the meeting that leaving the room sets back to {0, false, 0}.
struct RoomLeaveRecord {
    // A newly made record already has the reset values, so passing a fresh one to
    // SetRoomLeaveRecord performs the reset.
    int32_t First = 0;
    bool Flag = false;
    int32_t Second = 0;
};

// Accessors follow the family of the client store (IAppConfig.h): GetXCopy gives a new copy the
// caller frees with FreeX, GetX the address of the stored record (not guarded once returned),
// SetX assigns the whole record, keyed tables return false / null for an absent key.
class IMeetingConfig {
public:
    // Lets an owner delete the implementation through a pointer to this interface.
    virtual ~IMeetingConfig() = default;

    // The copy calls write the out pointer only on success. A pointer already in it is
    // overwritten, not freed.
    virtual bool GetLoginParamCopy(LoginParam** out) = 0;
    virtual LoginParam* GetLoginParam() = 0;
    // The setters return nothing: a null record is logged and ignored, so the old values stay and
    // the caller is not told.
    virtual void SetLoginParam(const LoginParam* value) = 0;
    // Pass false for a record from GetLoginParamCopy, which comes from a single new; delete[] on
    // it would be undefined behaviour. The same holds for the other Free calls.
    virtual void FreeLoginParam(LoginParam* p, bool array) = 0;

    // Server table by signed server kind; no free operation.
    virtual bool GetServerParamCopy(int32_t kind, ServerParam** out) = 0;
    // The address stays good until this kind is removed or the table is cleared.
    virtual ServerParam* GetServerParam(int32_t kind) = 0;
    virtual void SetServerParam(int32_t kind, const ServerParam* value) = 0;
    virtual void RemoveServerParam(int32_t kind) = 0;
    virtual void ClearServerParam() = 0;

    // There is no free operation for this record either: the copy is a single object from new,
    // which the caller must delete.
    virtual bool GetRoomSrvInfoCopy(RoomSrvInfo** out) = 0;
    virtual RoomSrvInfo* GetRoomSrvInfo() = 0;
    virtual void SetRoomSrvInfo(const RoomSrvInfo* value) = 0;

    virtual bool GetLocalDoMainInfoCopy(LocalDoMainInfo** out) = 0;
    // Replacing the whole record takes MeetingConfig::SetLocalDoMainInfo, since this interface has
    // no setter for it.
    virtual LocalDoMainInfo* GetLocalDoMainInfo() = 0;

    virtual bool GetGroupRoomInfoCopy(GroupRoomInfo** out) = 0;
    virtual GroupRoomInfo* GetGroupRoomInfo() = 0;
    virtual void SetGroupRoomInfo(const GroupRoomInfo* value) = 0;
    virtual void FreeGroupRoomInfo(GroupRoomInfo* p, bool array) = 0;

    virtual bool GetRoomInfoCopy(RoomInfo** out) = 0;
    // Reading, changing and writing back through this address is not one step for other threads;
    // MeetingConfig::ModifyRoomInfo is.
    virtual RoomInfo* GetRoomInfo() = 0;
    virtual void SetRoomInfo(const RoomInfo* value) = 0;
    virtual void FreeRoomInfo(RoomInfo* p, bool array) = 0;

    virtual bool GetRoomConfigCopy(RoomConfig** out) = 0;
    virtual RoomConfig* GetRoomConfig() = 0;
    // Assigns the record and nothing else: the limits a room puts on media sharing need a separate
    // call to MeetingConfig::LimitMediaShareParam.
    virtual void SetRoomConfig(const RoomConfig* value) = 0;
    virtual void FreeRoomConfig(RoomConfig* p, bool array) = 0;

    virtual bool GetRoomDefaultAVConfigCopy(RoomDefaultAVConfig** out) = 0;
    virtual RoomDefaultAVConfig* GetRoomDefaultAVConfig() = 0;
    virtual void SetRoomDefaultAVConfig(const RoomDefaultAVConfig* value) = 0;
    virtual void FreeRoomDefaultAVConfig(RoomDefaultAVConfig* p, bool array) = 0;

    virtual bool GetMeetingLayoutInfoCopy(MeetingLayoutInfo** out) = 0;
    virtual MeetingLayoutInfo* GetMeetingLayoutInfo() = 0;
    // The per-screen layouts are part of this record, so they are replaced too, without the
    // adjustments SetScreenLayout makes.
    virtual void SetMeetingLayoutInfo(const MeetingLayoutInfo* value) = 0;
    virtual void FreeMeetingLayoutInfo(MeetingLayoutInfo* p, bool array) = 0;
    // No lock: the caller must not run them while another thread uses the layout.
    virtual void SetScreenLayout(uint8_t screen, const RoomWndState& layout) = 0;
    virtual void ClearScreenLayouts() = 0;

    virtual bool GetRoomLayoutAbilityCopy(RoomLayoutAbility** out) = 0;
    virtual RoomLayoutAbility* GetRoomLayoutAbility() = 0;
    virtual void SetRoomLayoutAbility(const RoomLayoutAbility* value) = 0;
    virtual void FreeRoomLayoutAbility(RoomLayoutAbility* p, bool array) = 0;

    virtual bool GetAudioParamCopy(AudioParam** out) = 0;
    virtual AudioParam* GetAudioParam() = 0;
    virtual void SetAudioParam(const AudioParam* value) = 0; // writes through
    virtual void FreeAudioParam(AudioParam* p, bool array) = 0;
    // Stays within the meeting, unlike SetAudioParam, and takes no lock, so it needs the same care
    // as SetScreenLayout.
    virtual void LoadDefaultAudioParam() = 0;

    virtual bool GetVideoParamCopy(uint8_t channel, VideoParam** out) = 0;
    // A new meeting has channels 0 to 63, so null for one of them means it was removed since.
    virtual VideoParam* GetVideoParam(uint8_t channel) = 0;
    virtual void SetVideoParam(uint8_t channel, const VideoParam* value) = 0; // writes through
    virtual void RemoveVideoParam(uint8_t channel) = 0;                      // writes through
    virtual void ClearVideoParam() = 0;                                      // writes through
    virtual void FreeVideoParam(VideoParam* p, bool array) = 0;
    // Spare2 of an existing channel survives the reload; its other fields take the built-in
    // values. No lock is taken here either.
    virtual void LoadDefaultVideoParam() = 0;

    virtual bool GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) = 0;
    virtual DefaultDeviceInfo* GetDefaultDeviceInfo() = 0;
    virtual void SetDefaultDeviceInfo(const DefaultDeviceInfo* value) = 0; // writes through
    virtual void FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) = 0;

    virtual bool GetVideoOSDParamCopy(VideoOSDParam** out) = 0;
    virtual VideoOSDParam* GetVideoOSDParam() = 0;
    virtual void SetVideoOSDParam(const VideoOSDParam* value) = 0; // writes through
    virtual void FreeVideoOSDParam(VideoOSDParam* p, bool array) = 0;

    // VideoSource travels as a plain number: a copy of the record does not keep the source behind
    // it alive.
    virtual bool GetMediaShareParamCopy(MediaShareParam** out) = 0;
    virtual MediaShareParam* GetMediaShareParam() = 0;
    virtual void SetMediaShareParam(const MediaShareParam* value) = 0;
    virtual void FreeMediaShareParam(MediaShareParam* p, bool array) = 0;

    virtual bool GetLocalRecordConfigCopy(LocalRecordConfig** out) = 0;
    virtual LocalRecordConfig* GetLocalRecordConfig() = 0;
    virtual void SetLocalRecordConfig(const LocalRecordConfig* value) = 0;
    virtual void FreeLocalRecordConfig(LocalRecordConfig* p, bool array) = 0;

    virtual bool GetMeetingPathInfoCopy(MeetingPathInfo** out) = 0;
    virtual MeetingPathInfo* GetMeetingPathInfo() = 0;
    virtual void SetMeetingPathInfo(const MeetingPathInfo* value) = 0;
    virtual void FreeMeetingPathInfo(MeetingPathInfo* p, bool array) = 0;

    // Reading the record back needs MeetingConfig::GetRoomLeaveRecord, as this interface only sets
    // it.
    virtual void SetRoomLeaveRecord(const RoomLeaveRecord* value) = 0;
};

// The single records are plain members, so the addresses given out for them stay the same for the
// object's whole life. Entries of the keyed tables move out of reach once they are removed.
class MeetingConfig : public IMeetingConfig {
public:
    // Starts from the client store's defaults (audio, video channels 0 to 63, overlay, media
    // sharing, local recording) and its current default devices.
    MeetingConfig();
    ~MeetingConfig() override;
    // Copying is off: addresses already given out refer to one object's members, and the lock
    // belongs to those members alone.
    MeetingConfig(const MeetingConfig&) = delete;
    MeetingConfig& operator=(const MeetingConfig&) = delete;

    bool GetLoginParamCopy(LoginParam** out) override;
    LoginParam* GetLoginParam() override;
    void SetLoginParam(const LoginParam* value) override;
    void FreeLoginParam(LoginParam* p, bool array) override;

    bool GetServerParamCopy(int32_t kind, ServerParam** out) override;
    ServerParam* GetServerParam(int32_t kind) override;
    void SetServerParam(int32_t kind, const ServerParam* value) override;
    void RemoveServerParam(int32_t kind) override;
    void ClearServerParam() override;

    bool GetRoomSrvInfoCopy(RoomSrvInfo** out) override;
    RoomSrvInfo* GetRoomSrvInfo() override;
    void SetRoomSrvInfo(const RoomSrvInfo* value) override;

    bool GetLocalDoMainInfoCopy(LocalDoMainInfo** out) override;
    LocalDoMainInfo* GetLocalDoMainInfo() override;

    bool GetGroupRoomInfoCopy(GroupRoomInfo** out) override;
    GroupRoomInfo* GetGroupRoomInfo() override;
    void SetGroupRoomInfo(const GroupRoomInfo* value) override;
    void FreeGroupRoomInfo(GroupRoomInfo* p, bool array) override;

    bool GetRoomInfoCopy(RoomInfo** out) override;
    RoomInfo* GetRoomInfo() override;
    void SetRoomInfo(const RoomInfo* value) override;
    void FreeRoomInfo(RoomInfo* p, bool array) override;
    // Changes the stored RoomInfo in one step under the store lock and returns the result, so
    // merges from two threads never lose each other's fields.
    RoomInfo ModifyRoomInfo(const std::function<void(RoomInfo&)>& change);

    bool GetRoomConfigCopy(RoomConfig** out) override;
    RoomConfig* GetRoomConfig() override;
    void SetRoomConfig(const RoomConfig* value) override;
    void FreeRoomConfig(RoomConfig* p, bool array) override;

    bool GetRoomDefaultAVConfigCopy(RoomDefaultAVConfig** out) override;
    RoomDefaultAVConfig* GetRoomDefaultAVConfig() override;
    void SetRoomDefaultAVConfig(const RoomDefaultAVConfig* value) override;
    void FreeRoomDefaultAVConfig(RoomDefaultAVConfig* p, bool array) override;

    bool GetMeetingLayoutInfoCopy(MeetingLayoutInfo** out) override;
    MeetingLayoutInfo* GetMeetingLayoutInfo() override;
    void SetMeetingLayoutInfo(const MeetingLayoutInfo* value) override;
    void FreeMeetingLayoutInfo(MeetingLayoutInfo* p, bool array) override;
    void SetScreenLayout(uint8_t screen, const RoomWndState& layout) override;
    void ClearScreenLayouts() override;

    bool GetRoomLayoutAbilityCopy(RoomLayoutAbility** out) override;
    RoomLayoutAbility* GetRoomLayoutAbility() override;
    void SetRoomLayoutAbility(const RoomLayoutAbility* value) override;
    void FreeRoomLayoutAbility(RoomLayoutAbility* p, bool array) override;

    bool GetAudioParamCopy(AudioParam** out) override;
    AudioParam* GetAudioParam() override;
    void SetAudioParam(const AudioParam* value) override;
    void FreeAudioParam(AudioParam* p, bool array) override;
    void LoadDefaultAudioParam() override;

    bool GetVideoParamCopy(uint8_t channel, VideoParam** out) override;
    VideoParam* GetVideoParam(uint8_t channel) override;
    void SetVideoParam(uint8_t channel, const VideoParam* value) override;
    void RemoveVideoParam(uint8_t channel) override;
    void ClearVideoParam() override;
    void FreeVideoParam(VideoParam* p, bool array) override;
    void LoadDefaultVideoParam() override;

    bool GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) override;
    DefaultDeviceInfo* GetDefaultDeviceInfo() override;
    void SetDefaultDeviceInfo(const DefaultDeviceInfo* value) override;
    void FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) override;

    bool GetVideoOSDParamCopy(VideoOSDParam** out) override;
    VideoOSDParam* GetVideoOSDParam() override;
    void SetVideoOSDParam(const VideoOSDParam* value) override;
    void FreeVideoOSDParam(VideoOSDParam* p, bool array) override;

    bool GetMediaShareParamCopy(MediaShareParam** out) override;
    MediaShareParam* GetMediaShareParam() override;
    void SetMediaShareParam(const MediaShareParam* value) override;
    void FreeMediaShareParam(MediaShareParam* p, bool array) override;

    bool GetLocalRecordConfigCopy(LocalRecordConfig** out) override;
    LocalRecordConfig* GetLocalRecordConfig() override;
    void SetLocalRecordConfig(const LocalRecordConfig* value) override;
    void FreeLocalRecordConfig(LocalRecordConfig* p, bool array) override;

    bool GetMeetingPathInfoCopy(MeetingPathInfo** out) override;
    MeetingPathInfo* GetMeetingPathInfo() override;
    void SetMeetingPathInfo(const MeetingPathInfo* value) override;
    void FreeMeetingPathInfo(MeetingPathInfo* p, bool array) override;

    void SetRoomLeaveRecord(const RoomLeaveRecord* value) override;

    // The class's own operations.
    RoomLeaveRecord GetRoomLeaveRecord();
    // Logs and ignores null like the interface's setters.
    void SetLocalDoMainInfo(const LocalDoMainInfo* value);
    // The writing-through setters without the write-through.
    void SetAudioParamLocal(const AudioParam* value);
    // The channel is not checked against 63; any 8-bit key gets an entry.
    void SetVideoParamLocal(uint8_t channel, const VideoParam* value);
    void RemoveVideoParamLocal(uint8_t channel);
    void ClearVideoParamLocal();
    // LoadDefaultDevice undoes this by copying the client store's devices back.
    void SetDefaultDeviceInfoLocal(const DefaultDeviceInfo* value);
    void SetVideoOSDParamLocal(const VideoOSDParam* value);

    // The camera table starts empty, because the constructor loads no cameras. Until
    // SetPTZCameraParam adds one, this returns false and GetPTZCameraParam returns null.
    bool GetPTZCameraParamCopy(uint8_t camera, PTZCameraParam** out);
    PTZCameraParam* GetPTZCameraParam(uint8_t camera);
    void SetPTZCameraParam(uint8_t camera, const PTZCameraParam* value);
    void RemovePTZCameraParam(uint8_t camera);
    void ClearPTZCameraParam();
    void FreePTZCameraParam(PTZCameraParam* p, bool array);

    // No lock (see SetScreenLayout).
    void LoadDefaultDevice();
    // Lowers the media-sharing frame rate and bitrate to what the room configuration allows.
    void LimitMediaShareParam(const RoomConfig& room);

private:
    LoginParam m_loginParam;
    // Empty until SetServerParam adds a kind. The key is signed, so negative kinds are stored like
    // any others.
    std::map<int32_t, ServerParam> m_servers;
    LocalDoMainInfo m_localDomain;
    RoomSrvInfo m_roomServers;
    GroupRoomInfo m_groupRoom;
    RoomInfo m_roomInfo;
    // SetScreenLayout takes the video count and the layout codes of each screen from here.
    RoomConfig m_roomConfig;
    RoomDefaultAVConfig m_roomDefaultAV;
    // Its Screens map is changed by SetScreenLayout and ClearScreenLayouts without m_lock, while
    // the record accessors do lock.
    MeetingLayoutInfo m_layout;
    RoomLayoutAbility m_layoutAbility;
    AudioParam m_audio;
    // Keyed by channel. The mapped records carry a CapDevId of their own, and the setters do not
    // compare it with the key.
    std::map<uint8_t, VideoParam> m_video;
    DefaultDeviceInfo m_defaultDevice;
    VideoOSDParam m_videoOSD;
    std::map<uint8_t, PTZCameraParam> m_cameras;
    // Starts as the client store's default sharing record; LimitMediaShareParam lowers its frame
    // rate and bitrate in place.
    MediaShareParam m_mediaShare;
    // Starts as the client store's default recording settings. Their folder comes from the data
    // path at the first request, so a path set later does not change it.
    LocalRecordConfig m_localRecord;
    // The constructor leaves these texts empty, so they must be set before anything relies on a
    // folder.
    MeetingPathInfo m_paths;
    // Reached only through its setter and getter, which both lock; no address of it is given out.
    RoomLeaveRecord m_roomLeave;
    // One lock for all the records above. The setters that write through take it twice on the same
    // thread, so it has to stay re-entrant. Where both stores are involved, this lock comes first
    // and the client store is called inside it; code that held the client store's lock while
    // calling in here could deadlock.
    WBASELIB::WLock m_lock;
};

} // namespace meetingcore
