/*
 * Binds to a meeting's user-control, state and role-permission actions, forwards their
 * notifications to the Raise functions with this object's meeting token, and starts local
 * recordings. Init fills the action slots and registers; LeaveActions, shared by Init, UnInit,
 * Detach and the destructor, empties them and unregisters. m_lock guards the pointers for short
 * reads and writes, while m_useLock keeps an action from being let go during a use.
 */
#include "MeetingInside/MeetingManagerImpl.h"

#include "MeetingInside/MeetingManagerEvents.h"
#include "app/MeetingApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

MeetingManagerImpl::~MeetingManagerImpl()
{
    // After UnInit or Detach the slots are already null and this does nothing.
    LeaveActions();
}

bool MeetingManagerImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    // A repeated Init first unregisters from the earlier actions, whose pointers would otherwise
    // be overwritten and never left.
    LeaveActions();
    // A null meeting, or an action lacking the expected interface, leaves its slot null;
    // registration then skips it and Init still answers true.
    auto* userControl = meeting ? dynamic_cast<meetingcore::IMeetingUserControlAction*>(
                                      meeting->GetAction(meetingcore::MAT_USER_CONTROL))
                                : nullptr;
    auto* state = meeting ? dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM))
                          : nullptr;
    auto* rolePermission = meeting ? dynamic_cast<meetingcore::IRolePermissionAction*>(
                                         meeting->GetAction(meetingcore::MAT_ROLE_PERMISSION))
                                   : nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_meeting = meeting;
        m_userControl = userControl;
        m_state = state;
        m_rolePermission = rolePermission;
    }
    if (userControl) userControl->AddNotify(static_cast<meetingcore::IMeetingUserControlNotify*>(this));
    if (state) state->AddNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    if (rolePermission) rolePermission->AddNotify(static_cast<meetingcore::IRolePermissionNotify*>(this));
    m_recorder.Init(meeting);
    return true;
}

void MeetingManagerImpl::LeaveActions()
{
    meetingcore::IMeetingUserControlAction* userControl = nullptr;
    meetingcore::IMeetingStateAction* state = nullptr;
    meetingcore::IRolePermissionAction* rolePermission = nullptr;
    {
        // After the uses under way.
        std::lock_guard<std::recursive_mutex> held(m_useLock);
        // m_useLock comes before m_lock here as in WithAction; taking them in the opposite order
        // could deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(userControl, m_userControl);
        std::swap(state, m_state);
        std::swap(rolePermission, m_rolePermission);
    }
    // The swap gave the pointers to this call alone, so repeated or concurrent leaves remove each
    // registration once. Both locks are free by now, so a notification handler that needs them is
    // not blocked by this thread.
    if (userControl) userControl->RemoveNotify(static_cast<meetingcore::IMeetingUserControlNotify*>(this));
    if (state) state->RemoveNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    if (rolePermission) rolePermission->RemoveNotify(static_cast<meetingcore::IRolePermissionNotify*>(this));
}

void MeetingManagerImpl::UnInit()
{
    // Stopped first, while the actions and m_meeting are still in place.
    m_recorder.StopRecord();
    LeaveActions();
    std::lock_guard<std::mutex> guard(m_lock);
    m_meeting = nullptr;
}

void MeetingManagerImpl::Detach()
{
    // Unlike UnInit, this neither stops the recorder nor clears m_meeting, so
    // GetMeetingApplication still answers after a lost session.
    LeaveActions();
}

meetingcore::IMeetingApplication* MeetingManagerImpl::GetMeetingApplication() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_meeting;
}

meetingcore::IMeetingStateAction* MeetingManagerImpl::GetStateAction() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

int MeetingManagerImpl::StartLocalRecord(const char16_t* folder, const char16_t* name)
{
    meetingcore::IMeetingApplication* meeting = GetMeetingApplication();
    meetingcore::MeetingDataContainer* container = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    if (config) {
        meetingcore::LocalRecordConfig settings;
        meetingcore::LocalRecordConfig* copy = nullptr;
        if (config->GetLocalRecordConfigCopy(&copy) && copy) {
            // Taken over by value before the copy goes back to the config that allocated it;
            // `copy` must not be used after that.
            settings = *copy;
            config->FreeLocalRecordConfig(copy, false);
        }
        // A null or empty folder keeps the configured one.
        if (folder && folder[0]) settings.Folder = folder;
        settings.Values[ScreenRecordManager::kWordFormat] = ScreenRecordManager::kFormatMp4;
        // The settings travel through the config, as StartRecord receives only the name. They are
        // not put back afterwards, so the folder and MP4 format stay configured.
        config->SetLocalRecordConfig(&settings);
    }
    // Reached without a config too; the recorder then decides the result.
    return m_recorder.StartRecord(name);
}

void MeetingManagerImpl::OnKickUser(uint32_t userId)
{
    meetinginside::RaiseUserKicked(Meeting(), userId);
}

// The room hands on the server's result and the manager state the answer names; only the
// result tells success (a refused request for the manager right still names state 2).
void MeetingManagerImpl::OnRequestChairRights(int result, uint8_t /*managerState*/)
{
    // `result` is both flag and code: 0 raises nothing, while 8471 reaches the host as
    // ERR_ROOM_NO_ALLOW_ADMIN.
    meetinginside::RaiseChairRightsAnswer(Meeting(), result, result == 0);
}

void MeetingManagerImpl::OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user)
{
    meetinginside::RaiseUserStateChanged(Meeting(), mask, user);
}

void MeetingManagerImpl::OnApplyAVRight(uint32_t mask, const meetingcore::ApplyAVRightInfo* info)
{
    meetinginside::RaiseApplyAVRight(Meeting(), mask, info);
}
