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
    // The room's own state action (it lives as long as the meeting); null outside a meeting.
    meetingcore::IMeetingStateAction* GetStateAction() const;
    // Calls `use` with the room's feature action and answers true, or false outside a meeting.
    // The action is held until `use` returns: leaving the meeting (after which the room frees
    // it) waits for that.
    template <typename Use>
    bool WithUserControl(Use&& use)
    {
        return WithAction(m_userControl, use);
    }
    template <typename Use>
    bool WithRolePermission(Use&& use)
    {
        return WithAction(m_rolePermission, use);
    }

    void OnKickUser(uint32_t userId) override;
    void OnRequestChairRights(int result, uint8_t managerState) override;
    void OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user) override;
    void OnApplyAVRight(uint32_t mask, const meetingcore::ApplyAVRightInfo* info) override;

private:
    void LeaveActions();
    template <typename T, typename Use>
    bool WithAction(T* const& slot, Use& use)
    {
        std::lock_guard<std::recursive_mutex> held(m_useLock);
        T* action = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            action = slot;
        }
        if (action) use(*action);
        return action != nullptr;
    }

    // Held while a feature action is used and while the actions are let go.
    std::recursive_mutex m_useLock;
    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingUserControlAction* m_userControl = nullptr;
    meetingcore::IMeetingStateAction* m_state = nullptr;
    meetingcore::IRolePermissionAction* m_rolePermission = nullptr;
    ScreenRecordManager m_recorder;
};
