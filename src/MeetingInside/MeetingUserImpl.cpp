/*
 * Answers user queries by copying records out of the meeting's user store, and tells the host that
 * everyone left when a meeting is torn down. The queries all go through CopyUser, so a missing
 * container, store or user gives false or null. The leave events go through RoomEventHold, which
 * may raise, queue or drop them.
 */
#include "MeetingInside/MeetingUserImpl.h"

#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkManager/SdkNotify.h"
#include "data/MeetingUserManager.h"

bool MeetingUserImpl::CopyUser(uint32_t userId, meetingcore::RoomUserInfo& out)
{
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    meetingcore::RoomUserInfo* copy = nullptr;
    // On failure the caller's record stays untouched.
    if (!users || !users->GetUserCopy(userId, &copy) || !copy) return false;
    out = *copy;
    // The store allocated this copy, so it goes back to the store once its contents are taken.
    users->FreeUserCopy(copy);
    return true;
}

const meetingcore::RoomUserInfo* MeetingUserImpl::GetUserInfo(uint32_t userId)
{
    // One record per thread: a caller on another thread cannot overwrite what this one reads.
    thread_local meetingcore::RoomUserInfo buffer;
    meetingcore::RoomUserInfo user;
    if (!CopyUser(userId, user)) return nullptr;
    // Written only after a successful lookup, so a failed one leaves the thread's previous result
    // intact.
    buffer = user;
    return &buffer;
}

bool MeetingUserImpl::IsManager(uint32_t userId)
{
    meetingcore::RoomUserInfo user;
    return CopyUser(userId, user) && user.ManagerState == 2;
}

bool MeetingUserImpl::IsHost(uint32_t userId)
{
    meetingcore::RoomUserInfo user;
    if (!CopyUser(userId, user)) return false;
    // A record with a zero UserID is decided by ids instead: host 7 and local 7 give true.
    if (user.UserID != 0) return user.DataState == 2;
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    return container && container->GetHostId() == container->GetLocalUserId();
}

void MeetingUserImpl::ReportUsersLeft()
{
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    // The leaves of this object's meeting: a leave meanwhile ends the walk's events.
    const meetinginside::MeetingToken meeting = Meeting();
    auto tell = [meeting](uint32_t id) {
        meetinginside::RoomEventHold::Instance().Raise(meeting, [id] {
            XV_SDK::SdkNotify::Instance()->RaiseUserEvent(&XV_SDK::IUserEventHandler::onUserLeave, id);
        });
    };
    if (users) {
        for (uint32_t id : users->GetUserIds()) tell(id);
    }
    // Told last, and even without a user store; with no container the id is 0.
    tell(container ? container->GetLocalUserId() : 0);
    Unbind();
}
