/*
 * Hands the room password to StartupMeetingImpl and, when the request is accepted, leaves the step
 * open for the later answer. WaitForAnswer goes before the request, ahead of an answer the call
 * itself might raise.
 */
#include "MeetingFront/WFLoginFrontRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/StartupMeetingImpl.h"

WFLoginFrontRoom::WFLoginFrontRoom() : WFStartupAnswerStep("WFLoginFrontRoom", StartupMeetingImpl::kFrontRoomMsgId) {}

bool WFLoginFrontRoom::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFLoginFrontRoom", listener)) return false;
    return LoginFrontRoom();
}

bool WFLoginFrontRoom::LoginFrontRoom()
{
    QZLOG("%s()\n", "WFLoginFrontRoom::LoginFrontRoom");
    WaitForAnswer();
    const meetingcore::LoginParam param = MeetingFrontDataContainer::Instance()->GetLoginParam();
    // A zero room id short-circuits the test, so StartMeeting is not called without a room.
    if (param.room_id == 0 || !StartupMeetingImpl::Instance()->StartMeeting(param.room_password.c_str())) {
        NotifyResult(false, 0);
        return false;
    }
    return true;
}
