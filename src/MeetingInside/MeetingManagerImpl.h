// The meeting-inside object behind the meeting facade: the room's host-related notifications
// turned into host events, and the local screen recorder it owns.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "MeetingInside/ScreenRecordManager.h"
#include "room/IMeetingStateAction.h"
#include "room/IMeetingStateNotify.h"
#include "room/MeetingRolePermission.h"
#include "room/MeetingUserControl.h"

#include <mutex>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingManagerImpl : public MeetingInsideObject,
                           public meetingcore::IMeetingUserControlNotify,
                           public meetingcore::IMeetingStateNotify,
                           public meetingcore::IRolePermissionNotify {
public:
    explicit MeetingManagerImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}
    ~MeetingManagerImpl() override;

    // True; binds the meeting application, listens to its room and prepares the recorder.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion: stops any recording and leaves the room's listeners.
    void UnInit();
    // A lost session: leaves the room's listeners and lets go of the actions.
    void Detach();

    // The configured recording into `folder` (when not empty) as MP4; ScreenRecordManager's
    // result, or its "not initialised" without a meeting.
    int StartLocalRecord(const char16_t* folder, const char16_t* name);
    ScreenRecordManager& GetScreenRecorder() { return m_recorder; }

    meetingcore::IMeetingApplication* GetMeetingApplication() const;
    // The room actions the facade sends through; null outside a meeting.
    meetingcore::IMeetingUserControlAction* GetUserControlAction() const;
    meetingcore::IMeetingStateAction* GetStateAction() const;
    meetingcore::IRolePermissionAction* GetRolePermissionAction() const;

    void OnKickUser(uint32_t userId) override;
    void OnRequestChairRights(int result, uint8_t managerState) override;
    void OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user) override;
    void OnApplyAVRight(uint32_t mask, const meetingcore::ApplyAVRightInfo* info) override;

private:
    void LeaveActions();

    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingUserControlAction* m_userControl = nullptr;
    meetingcore::IMeetingStateAction* m_state = nullptr;
    meetingcore::IRolePermissionAction* m_rolePermission = nullptr;
    ScreenRecordManager m_recorder;
};
