// The meeting room of one meeting: owner of the room's feature objects (created by InitMeeting,
// released by ReleaseData), the room's own operations, and the router of everything the meeting
// server sends once the room has taken the meeting session over.
//
// Its code is split by topic: MeetingRoom.cpp (feature objects and life cycle), MeetingRoomInbound.cpp
// (the routing tables of server messages and relays), MeetingRoomHandlers.cpp (the room's own
// message handlers), MeetingRoomStateActions.cpp (the state setters) and MeetingRoomLayout.cpp
// (the layout senders).
#pragma once

#include "CommonUtil/CallGate.h"
#include "CommonUtil/NotifyList.h"
#include "CommonUtil/SingleObject.h"
#include "protocol/LayoutRecords.h"
#include "room/IMeetingStateAction.h"
#include "room/IMeetingStateNotify.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace meetingcore {

class MeetingDataContainer;
struct SessionData;
struct SessionMsg;

// Permission indexes the room checks before it announces the local user's channels.
constexpr uint32_t kPermissionAudioCanBeBroadcasted = 2;
constexpr uint32_t kPermissionVideoCanBeBroadcasted = 12;

VncBlock GetVncBlock(const RoomUserInfo& user);
MediaShareBlock GetMediaShareBlock(const RoomUserInfo& user);

class MeetingRoom : public commonutil::ObjContainer<MeetingDataContainer>,
                    public ActionNotifyImpl<IMeetingStateAction, IMeetingStateNotify> {
public:
    // The feature objects, each in its own header of this folder; MeetingApplication::GetAction
    // hands them out by MeetingActionType.
    class MeetingRolePermission;
    class ProductFunctionsData;
    class TranslateData;
    class MeetingControl;
    class MeetingUserControl;
    class LockMeetingRoom;
    class MeetingSubtitleControl;
    class MeetingWaterMark;
    class MeetingRollCall;
    class MeetingManualRollCall;
    class MeetingMessage;
    class MeetingFile;
    class MeetingMediaShare;
    class MeetingAppShare;
    class MeetingVoteShare;
    class MeetingAudioShare;
    class MeetingVideoShare;
    class MeetingRecorder;
    class MeetingLive;
    class MeetingPTZCameraControl;
    class VirtualVideoDevice;
    class MeetingAVMixConfig;
    class TerminalInvite;
    class GroupMeeting;
    class TransferRoom;

    explicit MeetingRoom(MeetingDataContainer* container);
    ~MeetingRoom() override;
    MeetingRoom(const MeetingRoom&) = delete;
    MeetingRoom& operator=(const MeetingRoom&) = delete;

    MeetingDataContainer* GetDataContainer() const { return GetObj(); }

    // ---- IMeetingStateAction ----
    bool InitMeeting() override;
    bool StartMeeting() override;
    void StartMeetingCompleted() override;
    bool RestoreMeeting() override;
    bool CloseMeeting(int reason, const std::u16string& description) override;
    void LogoutMeeting() override;
    void ExitMeeting() override;
    bool QueryRoomInviteCode() override;
    void SetRoomLayout(bool sync) override;
    void SendRoomLayoutInfo(uint8_t sync, int32_t extensionScreenOnOff, int32_t extensionScreenNum,
                            int32_t followLayoutOnOff, uint32_t destination) override;
    void SendVideoPollingInfo(uint32_t destination) override;
    void SendRecvVideoList(uint32_t destination, const std::list<RecvVideo>* list) override;
    void SetFollowLayoutState(int32_t on) override;
    void SetRoomInfoState(uint32_t mask, const RoomInfo* info) override;
    void SetRoomUserDataState(uint32_t user, uint8_t state) override;
    void SetRoomUserAppShareState(uint32_t user, const VncBlock* vnc) override;
    void SetRoomUserMediaShareState(uint32_t user, const MediaShareBlock* block) override;
    void SetRoomUserOutMuteState(uint32_t user, uint8_t mute) override;
    void SetRoomUserPrivateTalkState(uint32_t user, const PrivateTalkInfo* talk) override;
    void SetRoomUserAudioShareState(uint32_t user, uint8_t channelId, uint8_t state) override;
    void SetRoomUserVideoShareState(uint32_t user, uint8_t channelId, uint8_t state) override;
    void SetAnswerApplyAudioRight(const ApplyAVRightInfo* info) override;
    void SetAnswerApplyVideoRight(const ApplyAVRightInfo* info) override;
    void SetApplyOthresAudioRight(const ApplyAVRightInfo* info) override;
    void SetApplyOthresVideoRight(const ApplyAVRightInfo* info) override;
    void SetApplyViewOthersVideo(const ApplyAVRightInfo* info) override;
    void SetRoomUserManagerRightsState(uint32_t user, uint8_t state) override;
    void SetRoomUserGroupMeetingState(uint32_t user, uint8_t state) override;
    void SetRoomUserInfo(uint32_t user, const UserContactInfo* contact, int32_t seatList) override;
    void SetRoomUserLanCode(uint32_t user, uint32_t lanCode) override;
    void SetRoomUserSpeakerState(uint32_t user, uint8_t state) override;
    void SetRoomUserLocalRecordState(uint32_t user, uint8_t state) override;
    void SetRoomUserState(uint32_t mask, const RoomUserInfo* user) override;
    void SetUserAVInfo(uint32_t user, const AudioChannel* audio, const VideoChannelMap* video,
                       int32_t defVideoDevId) override;
    void SetRoomMultiSharer(uint8_t enable, uint8_t force) override;
    void SendUserData(const std::u16string& language) override;
    void QueryOperateRights(const OperateRightsData* data) override;
    void QueryMeetingWebCtrlUrl(const WebCtrlUrlParam* param) override;
    void QueryClientUserSupportAbility(uint32_t user) override;
    void QuerySupportAbilityUserList(const std::u16string& feature) override;
    void SetLayoutAbilityRenegotiate(const RoomLayoutAbility& ability) override;

    // The room for MAT_ROOM, the feature object of a MeetingActionType, null for 11, above 24
    // and for an object not created.
    IAction* GetAction(uint32_t type);

    bool IsStarted() const { return m_started; }
    // Where the messages the session brought before the room took it over are waiting: the
    // room's first event of its session on the pump hands them to the room, in order, first.
    using EarlyMessages = std::function<void(const std::function<void(SessionData*)>&)>;
    void SetEarlyMessages(EarlyMessages source);
    // Marks the role list in; true when a start waits for it (the caller starts the meeting then).
    bool RoleListArrived() { return m_startState.exchange(kRoleListIn) == kStartWaiting; }
    uint32_t GetOperateRightHolder() const { return m_operateRightHolder; }

    // ---- inbound: bound as session handlers by StartMeetingCompleted and RestoreMeeting ----
    void OnSessionEvent(int type, SessionData* data);
    void OnMeetingServerMessage(SessionData* data);
    void OnRelayMessage(uint32_t& msgId, uint32_t& srcUserId, uint32_t& dstUserId, std::shared_ptr<SessionMsg>& inner);
    void OnMainMeetingSessionEvent(int type, SessionData* data);
    void OnMainMeetingServerMessage(SessionData* data);

private:
    using Handler = void (MeetingRoom::*)(int, SessionData*);
    // The routing tables of MeetingRoomInbound.cpp reach the handlers and feature objects.
    friend struct MeetingRoomRoutes;

    // ---- the room's own handlers of meeting-server messages (pump thread) ----
    void OnRoomUserList(std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals,
                        const UserPermissionMap& permissions);                                 // 6602
    // Stores each user of a list; the active ones are appended to `active`.
    void StoreUsers(const std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& active);
    void AnnounceActiveUser(const RoomUserInfo& user);
    void OnOfflineUserList(const std::list<RoomUserInfo>& users);                             // 6603
    void OnUserLeave(uint32_t userId);                                                         // 6605
    void OnUserAVInfo(uint32_t userId, bool audioGiven, const AudioChannel& audio, bool videoGiven,
                      const VideoChannelMap& video, int32_t defVideoDevId);                   // 6608
    void OnRoomUserState(uint32_t mask, const RoomUserInfo& incoming);                          // 6609
    void OnRoomInfoState(uint32_t srcUserId, uint32_t mask, const RoomInfo& incoming);         // 6610
    void OnRoomLayout(const MeetingLayoutInfo& layout);                                        // 6613
    void OnWebLayout(MeetingLayoutInfo& layout, int32_t extensionScreen, int32_t followLayout); // relay 6754
    void OnOperateRights(int32_t result, const OperateRightsData& data);                      // 6630
    void OnRoomProperty(const std::map<uint32_t, std::shared_ptr<SessionMsg>>& items);         // 6634
    void OnMultiSharer(int32_t result, bool enable, bool force, uint32_t srcUserId);           // 6638
    void OnReceiveLanguage(uint32_t srcUserId, uint32_t userId, const std::u16string& language); // 6640
    void OnApplyAVRight(bool answer, uint32_t mask, const ApplyAVRightInfo& info);             // 6642, 6643
    void OnLayoutAbilityRenegotiate(const std::string& code);                                  // 6660
    void OnCloseMeeting(int32_t reason, const std::u16string& description);                    // 6607
    void OnRoomData(uint32_t itemId, const std::shared_ptr<SessionMsg>& item);                 // 6619
    void OnProductFunctions(ProductFunctionMap& table, bool end);                              // 6639
    void OnTranslateInfo(TranslateInfoMap& table, bool end);                                   // 6641
    void OnApplyAVRightAsked(uint32_t mask, const ApplyAVRightInfo& info);                     // 6642
    void OnApplyAVRightAnswered(uint32_t mask, const ApplyAVRightInfo& info);                  // 6643
    void OnUserSupportFeatures(uint32_t userId, const std::u16string& features);               // 6644
    void OnSupportAbilityUserList(const std::u16string& feature, const std::u16string& users); // 6645
    // A web controller's questions (relays 6752, 6755, 6761) and settings (6757, 6763).
    void OnWebQueryLayout(uint32_t srcUserId);
    void OnWebQueryVideoPolling(uint32_t srcUserId);
    void OnWebQueryRecvVideoList(uint32_t srcUserId);
    void OnWebVideoPolling(std::map<uint8_t, VideoPollingParam>& table);
    void OnWebRecvVideoList(std::list<RecvVideo>& list);
    // Merges into the stored RoomInfo in one step and raises OnRoomInfoChanged with the result.
    // Sends 6509 with `mask` when the room has started.
    void SendUserState(uint32_t mask, const RoomUserInfo& user);
    void SendFreshUserState(const char* name, uint32_t user, uint32_t mask,
                            const std::function<void(RoomUserInfo&)>& fill);
    void SendApplyAVRight(bool answer, uint32_t mask, const ApplyAVRightInfo* info, const char* name);
    // The stored layout as the local user sends it: source, sync flag and version 2 set.
    MeetingLayoutInfo OwnLayoutCopy(bool sync);
    void ChangeRoomInfo(uint32_t srcUserId, uint32_t mask, const std::function<void(RoomInfo&)>& change);
    // Whom a relay must be addressed to, and who may send it, for this client to act on it.
    enum class RelayReach {
        kLocalUser,      // the local user; from a host, a manager or a holder of the permission
        kLocalUserOrAll, // the local user or all (0); same senders
        kAnyMember,      // anyone; from any user in the room (a question this client answers)
        kAddressedOnly,  // the local user; from anyone (an answer to this client's own request)
    };
    // True when this client may act on the relay as `reach` says; a null `permission` leaves
    // hosts and managers only. Otherwise logs why it is dropped.
    bool RelaySenderAllowed(uint32_t msgId, uint32_t srcUserId, uint32_t dstUserId, const char16_t* permission,
                            RelayReach reach = RelayReach::kLocalUser);

    // Deletes every feature object, after taking the room's receivers out of the audio-video
    // component. The caller holds the gate closed.
    void ReleaseData();
    void ReleaseFeatures();
    // The room's receivers in the audio-video component: all of them wired to the feature
    // objects, the device receivers taken out (a logout: the screen-data one stays with its
    // object), or all taken out (the objects go).
    enum class AVShareWiring { kWired, kDevicesOut, kAllOut };
    void SetAVShareNotifies(AVShareWiring wiring);
    // The session handler that reaches `handler` only through the gate.
    std::function<void(int, SessionData*)> Bind(Handler handler);
    uint32_t LocalUserID() const;
    // StartMeeting found no role list: true when the start now waits for it, false when it came
    // in since the check.
    bool WaitForRoleList();
    // Under m_lifeLock: true (logged) when a start may not go on, the room being left or logged
    // out with no meeting session opened since.
    bool StartRefusedLocked(const char* caller);
    std::u16string TakeStartLanguage();

    // What a start announced of the local user's channels (6508), field by field as sent.
    struct AnnouncedChannels {
        std::optional<std::tuple<uint8_t, int32_t, std::u16string>> audio; // ID, Operation, Name
        int32_t defVideoDevId = -1;
        std::vector<std::tuple<uint8_t, int32_t, std::u16string, uint8_t>> video; // ID, Operation, Name, Type
        bool operator==(const AnnouncedChannels& other) const
        {
            return audio == other.audio && defVideoDevId == other.defVideoDevId && video == other.video;
        }
    };
    static AnnouncedChannels Announced(const RoomUserInfo& local);

    // Set by the start on whichever thread completes it, read by every sender.
    std::atomic<bool> m_started{false};
    // A start without the role list waits for it; the role list's handler then starts. Each side
    // takes its turn in one atomic step, so a role list that comes between the start's check and
    // its wait is not lost: the start sees it and goes on by itself.
    enum StartState : int { kStartIdle, kStartWaiting, kRoleListIn };
    std::atomic<int> m_startState{kStartIdle};
    // A start runs on the pump while the leave runs on the host's thread: the start's body holds
    // this lock, and the leave takes it only to mark the room left, so a start under way ends
    // before the leave goes on and a later one does nothing. Never held across a wait for the pump.
    // Recursive: the start's listeners complete the start (and may leave) on the start's thread.
    std::recursive_mutex m_lifeLock;
    bool m_left = false; // under m_lifeLock; set by LogoutMeeting and ExitMeeting, reset by InitMeeting
    bool m_leaving = false; // under m_lifeLock; a LogoutMeeting sends the leave and closes the sessions
    // Under m_lifeLock; set by LogoutMeeting, reset by InitMeeting. A reconnection starts the room
    // again without InitMeeting, but on a meeting session opened since: a start without one is
    // refused, since it would bind the room to the closed session.
    bool m_loggedOut = false;
    // Under m_lifeLock: what the room's start sent on the meeting session it runs on, forgotten
    // by a logout and by InitMeeting. A start on that session again (the role list came once more)
    // sends none of it twice: only changed channels are announced again. A channel list the
    // server echoes late would otherwise land after the channels' states and close them.
    bool m_startSent = false;
    std::optional<AnnouncedChannels> m_announced;
    std::mutex m_earlyLock;
    EarlyMessages m_early; // under m_earlyLock; taken by the first event of the session
    // The local user's language given before the start, for the start to send first: the
    // inside layer hands it over just before it asks for the start, when nothing may be sent yet.
    std::mutex m_startLanguageLock;
    std::u16string m_startLanguage;
    // Set on the pump, cleared by a logout on the leaving thread.
    std::atomic<uint32_t> m_operateRightHolder{0};
    // Closed while the feature objects are released, and for good once the room is destroyed:
    // a copy of a bound handler still running on the pump then never reaches a deleted object.
    std::shared_ptr<commonutil::CallGate> m_gate = std::make_shared<commonutil::CallGate>();

    std::unique_ptr<MeetingRolePermission> m_rolePermission;
    std::unique_ptr<ProductFunctionsData> m_productFunctions;
    std::unique_ptr<TranslateData> m_translate;
    std::unique_ptr<MeetingControl> m_control;
    std::unique_ptr<MeetingUserControl> m_userControl;
    std::unique_ptr<LockMeetingRoom> m_lockRoom;
    std::unique_ptr<MeetingSubtitleControl> m_subtitleControl;
    std::unique_ptr<MeetingWaterMark> m_waterMark;
    std::unique_ptr<MeetingRollCall> m_rollCall;
    std::unique_ptr<MeetingManualRollCall> m_manualRollCall;
    std::unique_ptr<MeetingMessage> m_message;
    std::unique_ptr<MeetingFile> m_file;
    std::unique_ptr<MeetingMediaShare> m_mediaShare;
    std::unique_ptr<MeetingAppShare> m_appShare;
    std::unique_ptr<MeetingVoteShare> m_voteShare;
    std::unique_ptr<MeetingAudioShare> m_audioShare;
    std::unique_ptr<MeetingVideoShare> m_videoShare;
    std::unique_ptr<MeetingRecorder> m_recorder;
    std::unique_ptr<MeetingLive> m_live;
    std::unique_ptr<MeetingPTZCameraControl> m_ptzCameraControl;
    std::unique_ptr<VirtualVideoDevice> m_virtualVideoDevice;
    std::unique_ptr<MeetingAVMixConfig> m_avMixConfig;
    std::unique_ptr<TerminalInvite> m_terminalInvite;
    std::unique_ptr<GroupMeeting> m_groupMeeting;
    // No main-meeting tracker: main-meeting messages are ignored.
    std::unique_ptr<TransferRoom> m_transferRoom;
};

} // namespace meetingcore
