// The room's feature object for video in the room: views of local and remote video, broadcasting
// users' cameras, exchanging video parameters with other users, video polling, and following the
// local cameras.
#pragma once

#include "av/AVShareNotify.h"
#include "av/MeetingLocalVideoPolling.h"
#include "room/MeetingRoom.h"
#include "room/ParamAskers.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// Declared at global scope on purpose: moved inside meetingcore, this line would declare a
// different type and the signatures below would no longer match callers holding the global one.
struct WBASE_NOTIFY;

namespace meetingcore {

// Forward declarations are enough because this header uses these types only through pointers,
// references and shared_ptr. A source file that reads their members has to include the definitions
// itself.
struct ApplyAVRightInfo;
struct RemoteConfigVideoParam;
struct RemoteVideoParam;
struct RoomUserInfo;
struct SessionMsg;
struct VideoOSDParam;
struct VideoParam;
struct VideoViewParam;

// Each callback has an empty body, so a listener overrides just the ones it cares about. Mark
// those with override: a signature that differs slightly would otherwise compile and leave the
// empty default running.
class IMeetingVideoShareNotify : public INotify {
public:
    virtual void OnRemoteVideoStarted(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnRemoteVideoStopped(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnVideoChannelFlagCleared(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnRemoteVideoApplying(uint32_t /*userId*/, uint8_t /*channel*/) {}
    // Never raised by the room.
    virtual void OnVideoReserved1(uint32_t /*value*/) {}
    // The parameter object is passed by non-const reference, so a change made by a listener lands
    // in the caller's object.
    virtual void OnRemoteVideoParam(uint32_t /*srcUserId*/, RemoteVideoParam& /*param*/) {}
    // Another user asks this client to apply these parameters.
    virtual void OnRemoteConfigVideoParam(uint32_t /*srcUserId*/, RemoteConfigVideoParam& /*param*/) {}
    // Never raised by the room.
    virtual void OnVideoReserved2(uint32_t /*value*/) {}
    virtual void OnOperateBroadcastVideoPolling(int /*result*/, OperateRightsData& /*data*/) {}
    // source 0: the local polling, 1: the server's.
    virtual void OnVideoPollingList(int /*source*/, std::list<VideoPollingParam>& /*list*/, bool /*ok*/) {}
    virtual void OnVideoPollingState(int /*source*/, VideoPollingState& /*state*/) {}
    // Removals and additions arrive in one call, so a listener can handle a swapped camera as a
    // single change. Either list has to be tolerated empty.
    virtual void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& /*added*/,
                                     const std::vector<VideoDeviceRecord>& /*removed*/)
    {
    }
};

// Everything here is pure virtual, unlike the listener interface: adding an action breaks each
// implementer until it supplies a body.
class IMeetingVideoShareAction : public IRoomAction {
public:
    // The one action that returns a result. The others return void, so their callers learn nothing
    // from the call itself.
    virtual bool OpenVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) = 0;
    // Takes the same pair of arguments as OpenVideoView, which lets the notify target be given
    // separately from opening the view.
    virtual void SetVideoNotify(VideoViewParam* view, const WBASE_NOTIFY* notify) = 0;
    virtual void CloseVideoView(VideoViewParam* view) = 0;
    virtual void UpdateVideoView(VideoViewParam* view) = 0;
    virtual void ShowVideoView(VideoViewParam* view) = 0;
    virtual void SetVideoDisplayMode(VideoViewParam* view) = 0;
    virtual void SetAllVideoBackground(int group, bool background) = 0;
    virtual void BroadUserVideo(uint32_t userId, uint8_t channel, bool broadcast) = 0;
    virtual void StopBroadUserVideo(uint32_t userId, uint8_t channel) = 0;
    virtual void AnswerApplyVideoRight(const ApplyAVRightInfo& info) = 0;
    virtual void ApplyBroadOtherVideo(const ApplyAVRightInfo& info) = 0;
    virtual void ApplyViewOtherVideo(const ApplyAVRightInfo& info) = 0;
    // Both ids are uint32_t, so swapped arguments compile without complaint. The order is source
    // first, then destination, here and in the two calls that follow.
    virtual void QueryVideoParam(uint32_t srcUserId, uint32_t dstUserId) = 0;
    virtual void SendVideoParam(uint32_t srcUserId, uint32_t dstUserId, const RemoteVideoParam& param) = 0;
    // enableQos is an int rather than a bool; a caller passing true sends 1.
    virtual void SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param, int enableQos) = 0;
    virtual void SetVideoOSDParam(const VideoOSDParam& param) = 0;
    virtual void QueryOperateBroadcastVideoPolling(bool take) = 0;
    // A listener interested in both lists must look at the source argument of OnVideoPollingList,
    // where 0 marks the local list and 1 the server's.
    virtual void QueryVideoPollingList(bool server) = 0;
    virtual void OperateVideoPolling(int operation, const VideoPollingParam& param) = 0;
    virtual void SendSysMsg(uint32_t userId) = 0;
};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingVideoShare
    : public RoomFeature<IMeetingVideoShareAction, IMeetingVideoShareNotify>,
      public IMeetingLocalVideoPollingNotify,
      public IVideoDeviceChangeNotify,
      public IDefaultVideoDeviceChangeNotify {
public:
    MeetingVideoShare(MeetingDataContainer* container, MeetingRoom* room);
    // The audio-video component calls into this object, partly on its own thread, so the object
    // has to stay alive for as long as the component can still reach its receivers.
    ~MeetingVideoShare() override;

    bool OpenVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) override;
    void SetVideoNotify(VideoViewParam* view, const WBASE_NOTIFY* notify) override;
    void CloseVideoView(VideoViewParam* view) override;
    void UpdateVideoView(VideoViewParam* view) override;
    void ShowVideoView(VideoViewParam* view) override;
    void SetVideoDisplayMode(VideoViewParam* view) override;
    void SetAllVideoBackground(int group, bool background) override;
    void BroadUserVideo(uint32_t userId, uint8_t channel, bool broadcast) override;
    void StopBroadUserVideo(uint32_t userId, uint8_t channel) override;
    void AnswerApplyVideoRight(const ApplyAVRightInfo& info) override;
    void ApplyBroadOtherVideo(const ApplyAVRightInfo& info) override;
    void ApplyViewOtherVideo(const ApplyAVRightInfo& info) override;
    void QueryVideoParam(uint32_t srcUserId, uint32_t dstUserId) override;
    void SendVideoParam(uint32_t srcUserId, uint32_t dstUserId, const RemoteVideoParam& param) override;
    void SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param, int enableQos) override;
    void SetVideoOSDParam(const VideoOSDParam& param) override;
    void QueryOperateBroadcastVideoPolling(bool take) override;
    void QueryVideoPollingList(bool server) override;
    void OperateVideoPolling(int operation, const VideoPollingParam& param) override;
    void SendSysMsg(uint32_t userId) override;

    // ---- called by the room (pump thread) ----
    void OnUserVideoStateChanged(uint32_t userId, const VideoChannelMap& channels);
    // Relays 6737, 6720 and 6705. The room has checked the sender of 6737 and 6705.
    void OnQueryVideoParamData(uint32_t srcUserId, uint32_t dstUserId, const std::shared_ptr<SessionMsg>& message);
    void OnRemoteVideoParamData(uint32_t srcUserId, const std::shared_ptr<SessionMsg>& message);
    // OnRemoteConfigVideoParam carries the source user but no destination, so a decision that
    // depends on dstUserId has to be made here, before the listeners are told.
    void OnSetVideoParamData(uint32_t srcUserId, uint32_t dstUserId, const std::shared_ptr<SessionMsg>& message);
    // The data comes in const while OnOperateBroadcastVideoPolling wants a modifiable reference,
    // so it can't be passed straight through; the listeners need a modifiable copy.
    void OnOperateBroadcastVideoPollingData(int32_t result, const OperateRightsData& data);
    void OnVideoPollingListData(const std::shared_ptr<SessionMsg>& message);
    void OnVideoPollingStateData(const std::shared_ptr<SessionMsg>& message);
    // Only tells the listeners; the caller changes the record.
    void StopVideoDeviceChannel(const RoomUserInfo& user, uint8_t channelId);
    // Forgets a user who left.
    void RemoveUser(uint32_t userId);

    // ---- IMeetingLocalVideoPollingNotify (pump thread) ----
    void OnPollingList(const std::list<VideoPollingParam>& list) override;
    // The state is a pointer, but OnVideoPollingState takes a reference. A null pointer therefore
    // has no direct counterpart for listeners and must not be dereferenced to make one.
    void OnPollingEntry(const VideoPollingState* state) override;

    // ---- camera changes (the component's thread) ----
    void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                             const std::vector<VideoDeviceRecord>& removed) override;
    // Runs on the component's thread while the relays above run on the pump thread, so state used
    // by both groups needs to tolerate concurrent access. The argument is a device index, not a
    // channel id, although both are uint8_t.
    void OnDefaultVideoDeviceChange(uint8_t deviceIndex) override;

    // Returns its own vector, so the caller can loop over it while the set changes. A user who
    // asks after the call is missing from it.
    std::vector<uint32_t> VideoParamAskers() const { return m_askers.Snapshot(); }
    // False has two meanings: the user never asked, or asked without announcing SVC.
    bool AskerAnnouncedSvc(uint32_t userId) const { return m_svcAskers.Contains(userId); }

private:
    // The user is delivered through out and success through the return value, so test the result
    // before reading out.
    bool LocalCameraUser(RoomUserInfo* out);
    bool MultiCamera();
    void HandleRemovedVideoDevices(const std::vector<VideoDeviceRecord>& removed);
    // Takes no list, unlike its counterpart for removals, so the cameras to add have to be found
    // from another source than the notification's records.
    void HandleAddedVideoDevices();
    // The user record is const here, so a new channel can't be stored through this argument.
    // deviceIndex names a camera, whereas the removal methods take a channel id.
    bool AddVideoDeviceChannel(const RoomUserInfo& user, uint8_t deviceIndex, bool makeDefault);
    void RemoveVideoDeviceChannel(const RoomUserInfo& user, uint8_t channelId);
    // Needs no user argument because the channel belongs to the local user.
    void RemoveLocalChannel(uint8_t channelId);
    void SendParamToAskers();
    uint32_t LocalUserID() const;

    // A user who leaves has to be dropped from both sets. An id left here would keep appearing in
    // VideoParamAskers, and one left in m_svcAskers would keep answering true in
    // AskerAnnouncedSvc.
    ParamAskers m_askers;
    // The askers that announced SVC in their 6737.
    ParamAskers m_svcAskers;
};

} // namespace meetingcore
