// The meeting-inside layer's shared state: the meeting-core objects the other inside classes
// need, the mirror of what the room reports, and the conditions that must all succeed before the
// meeting is started (the media-processor login, the file-server login).
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "MeetingInside/MeetingToken.h"
#include "config/RoomRecords.h"
#include "protocol/LayoutRecords.h"
#include "room/IMeetingStateNotify.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace meetingcore {
class IMeetingApplication;
class IMeetingStateAction;
class IMeetingConfig;
class MeetingUserManager;
class CCallInfoManager;
class RolePermissionEngine;
class ProductFunctionsEngine;
class TranslateEngine;
class IAppConfig;
class IAppComponent;
} // namespace meetingcore
namespace meetingmanager {
class IMeetingManager;
}

class MeetingInsideDataContainer : public MeetingInsideObject, public meetingcore::IMeetingStateNotify {
public:
    explicit MeetingInsideDataContainer(MeetingInsideObjects* holder);
    ~MeetingInsideDataContainer() override;

    // False for a null meeting or one without a room.
    bool Init(meetingcore::IMeetingApplication* meeting);
    bool InitMeetingData(int unused = 0);
    void RefreshRoomInfo();

    // Start conditions. A new condition's id, or -1.
    int AddStartMeetingFactor();
    // Takes back a condition whose login was not asked for after all; only before the seal.
    void RemoveStartMeetingFactor(int id);
    // True when this report completed the set and started the meeting. A repeated or unknown
    // report changes nothing.
    bool UpdateStartMeetingFactor(int id, bool succeeded, int result);
    // Called once per start when every condition has reported: with false when one failed,
    // with true (before the room's start is asked for) when all succeeded.
    void SetStartMeetingCallback(std::function<void(bool)> callback);
    // Every condition of this start is registered: the outcome may be decided from now on (at
    // once when all have reported, or none was registered). True when this started the meeting.
    bool SealStartMeetingFactors();
    // The start's time is up: the conditions that did not report fail, which decides a sealed
    // start. True when the start is decided (by this or before); false when none is sealed.
    bool FailUnreportedStartFactors();
    // Sends the room's start (6517) when every condition has succeeded.
    bool StartMeeting();

    void Exit();
    void ResetForReconnect();
    void Reset();

    // The translation engine's text of the user (empty when none), read at once by the caller.
    const std::u16string& GetTranslationText(uint32_t userId);

    uint32_t GetLocalUserId();
    uint32_t GetHostId() const { return m_hostId.load(); }
    meetingcore::RoomInfo GetRoomInfo() const;
    // The room has started (its start was sent and taken over): only then does the room send
    // what the local user does.
    bool IsRoomStarted() const;
    bool IsExiting() const { return m_exiting.load(); }
    // Marks the meeting as being left, and ends its token (MeetingToken): a reconnection keeps
    // it, so work that outlives the call that started it checks its token rather than the flags
    // here, which are cleared again for the next meeting.
    void SetExiting()
    {
        m_exiting = true;
        meetinginside::MeetingToken::EndCurrent();
    }
    // The loss of `meeting`'s session, told while it is the container's meeting or still being
    // left: marks the session closed and says whether it was already. A loss of a meeting the
    // container has moved on from (the next one started) changes nothing: kOtherMeeting.
    enum class SessionLoss { kNew, kKnown, kOtherMeeting };
    SessionLoss MarkSessionClosed(meetinginside::MeetingToken meeting);
    bool IsSessionClosed() const { return m_sessionClosed.load(); }
    bool IsReset() const { return m_reset.load(); }
    bool IsFileServerFactor() const { return m_fileServerFactor.load(); }
    int32_t GetInsideValue() const { return m_insideValue.load(); }
    int GetStartFactorCount() const;
    // Whether the condition `id` has reported its outcome.
    bool IsStartFactorReported(int id) const;

    meetingcore::IMeetingApplication* GetMeetingApplication() const;
    meetingcore::IMeetingStateAction* GetStateAction() const;
    meetingcore::IMeetingConfig* GetMeetingConfig() const;
    meetingcore::MeetingUserManager* GetUserManager() const;
    meetingcore::RolePermissionEngine* GetRolePermissionEngine() const;
    meetingcore::TranslateEngine* GetTranslateEngine() const;
    meetingcore::IAppConfig* GetAppConfig() const;

    // ---- IMeetingStateNotify ----
    void OnRoomInfoChanged(uint32_t srcUserId, uint32_t mask, const meetingcore::RoomInfo* room) override;
    void OnRoomLayout(const meetingcore::MeetingLayoutInfo* layout) override;
    void OnUserLeave(uint32_t userId) override;
    void OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user) override;

private:
    struct StartFactor {
        bool reported = false;
        bool succeeded = false;
        int result = -1;
    };
    // The start's outcome is decided once: started, or failed.
    struct StartMeetingFactors {
        std::map<int, StartFactor> factors;
        std::function<void(bool)> onFailed;
        bool sealed = false;
        bool decided = false;
    };
    enum class StartAction { kNothing, kStart, kFail };
    // Decides the outcome once, when sealed and every condition has reported.
    StartAction DecideLocked(std::function<void(bool)>& onFailed);
    void Act(StartAction action, const std::function<void(bool)>& onFailed);
    void ActNow(StartAction action, const std::function<void(bool)>& onDecided);
    bool AllSucceededLocked() const;
    void ResetLayoutLocked();
    // Removes this object from the state action and forgets the action.
    void LeaveStateAction();
    // Through the room implementation when there is one.
    void BeginStart();

    mutable std::recursive_mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingmanager::IMeetingManager* m_meetingManager = nullptr;
    meetingcore::IMeetingStateAction* m_stateAction = nullptr;
    meetingcore::IMeetingConfig* m_config = nullptr;
    meetingcore::MeetingUserManager* m_userManager = nullptr;
    meetingcore::CCallInfoManager* m_callInfo = nullptr;
    meetingcore::RolePermissionEngine* m_rolePermission = nullptr;
    meetingcore::ProductFunctionsEngine* m_productFunctions = nullptr;
    meetingcore::TranslateEngine* m_translate = nullptr;
    meetingcore::IAppConfig* m_appConfig = nullptr;
    meetingcore::IAppComponent* m_appComponent = nullptr;
    StartMeetingFactors m_factors;

    std::atomic<int32_t> m_insideValue{0};
    std::atomic<bool> m_exiting{true};
    std::atomic<bool> m_sessionClosed{true};
    std::atomic<bool> m_reset{false};
    std::atomic<bool> m_fileServerFactor{true};
    std::atomic<bool> m_entryFlag{false};
    std::atomic<bool> m_companyFlag{false};
    std::atomic<uint32_t> m_hostId{0};
    std::atomic<uint32_t> m_localUserId{0};
    meetingcore::RoomInfo m_roomInfo;
    bool m_layoutFlag = true;
    meetingcore::MeetingLayoutInfo m_layout;
    std::string m_svc2;
    std::string m_highResButton;
};
