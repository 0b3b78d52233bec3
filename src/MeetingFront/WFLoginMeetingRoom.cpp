/*
 * Passes the room password to the start-up object held by StartupMeetingImpl and leaves the
 * outcome to the step's later answer. WaitForAnswer goes first, ahead of an answer raised during
 * the Startup call.
 */
#include "MeetingFront/WFLoginMeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/StartupMeetingImpl.h"

WFLoginMeetingRoom::WFLoginMeetingRoom()
    : WFStartupAnswerStep("WFLoginMeetingRoom", StartupMeetingImpl::kMeetingRoomMsgId)
{
}

bool WFLoginMeetingRoom::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFLoginMeetingRoom", listener)) return false;
    return LoginMeetingRoom();
}

bool WFLoginMeetingRoom::LoginMeetingRoom()
{
    QZLOG("%s()\n", "WFLoginMeetingRoom::LoginMeetingRoom");
    WaitForAnswer();
    const meetingcore::LoginParam param = MeetingFrontDataContainer::Instance()->GetLoginParam();
    meetingcore::IStartupMeetingAction* startup = StartupMeetingImpl::Instance()->GetStartup();
    // No answer is reported here: the engine sees the false result.
    if (param.room_id == 0 || !startup) return false;
    // LPE_NONE means that the request was accepted, not that the room login succeeded; that is
    // known only with the answer.
    return startup->Startup(param.room_password) == meetingcore::LPE_NONE;
}
