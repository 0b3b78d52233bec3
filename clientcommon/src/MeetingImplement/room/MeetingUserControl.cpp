/*
 * Sends requests about users to the server and turns its replies into listener calls. Requests
 * need a started session and are dropped without one; no result is returned to the caller. Replies
 * are unpacked by DispatchReply, and an unreadable one is logged and ignored. The chair-rights
 * reply alone also changes the stored local user.
 */
#include "room/MeetingUserControl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

// Bit of the user-state change mask for ManagerState.
constexpr uint32_t kManagerStateMask = 0x100;

void MeetingRoom::MeetingUserControl::QueryDeptInfo()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingUserControl::QueryDeptInfo");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteQueryDeptInfoReq);
}

void MeetingRoom::MeetingUserControl::QueryOfflineUser()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingUserControl::QueryOfflineUser");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteQueryOfflineUserReq);
}

void MeetingRoom::MeetingUserControl::KickUser(uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingUserControl::KickUser");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteKickUserReq, userId);
}

void MeetingRoom::MeetingUserControl::RequestChairRights(int chairRight, const std::u16string& password)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingUserControl::RequestChairRights");
    // Keeps the low byte, the width the writer takes: 2 stays 2, while 258 (0x102) would also go
    // out as 2.
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteRequestChairRightsReq, static_cast<uint8_t>(chairRight & 0xFF), password);
}

void MeetingRoom::MeetingUserControl::OnDeptInfoData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read =
        DispatchReply<kCmdQueryDeptInfoRsp>(message, [this](std::list<DeptNodeInfo>& depts, int32_t& end) {
            // Brings any nonzero end mark to 1, so listeners can compare complete with 1.
            const int complete = end != 0 ? 1 : 0;
            NotifyAll([&](IMeetingUserControlNotify* listener) { listener->OnQueryDeptInfo(depts, complete); });
        });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingUserControl::OnDeptInfoData");
}

void MeetingRoom::MeetingUserControl::OnKickUserData(const std::shared_ptr<SessionMsg>& message)
{
    // The reply holds a second ID, which is read but not passed on to listeners.
    const bool read = DispatchReply<kCmdKickUserRsp>(message, [this](uint32_t& kickId, uint32_t&) {
        NotifyAll([&](IMeetingUserControlNotify* listener) { listener->OnKickUser(kickId); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingUserControl::OnKickUserData");
}

void MeetingRoom::MeetingUserControl::OnChairRightsData(const std::shared_ptr<SessionMsg>& message)
{
    // Listeners hear the result first, whether granted or refused. On success the state is then
    // written to the local user, and the room's state listeners are told of the changed record.
    const bool read = DispatchReply<kCmdRequestChairRightsRsp>(message, [this](int32_t& result, uint8_t& managerState) {
        NotifyAll([&](IMeetingUserControlNotify* listener) { listener->OnRequestChairRights(result, managerState); });
        // A nonzero result is a refusal, so the stored ManagerState must stay as it was.
        if (result != 0) return;
        MeetingUserManager* users = GetDataContainer()->GetUserManager();
        if (!users) return;
        RoomUserInfo local;
        // The changed record is copied out inside the callback, so the notification below works on
        // a private copy rather than on the stored user.
        const bool stored = users->ModifyUser(users->GetLocalUserID(), [&](RoomUserInfo& user) {
            user.ManagerState = managerState;
            local = user;
        });
        // With no stored local user the copy was never filled, so there is nothing to announce.
        if (!stored) return;
        GetRoom()->NotifyAll(
            [&](IMeetingStateNotify* listener) { listener->OnRoomUserStateChanged(kManagerStateMask, &local); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingUserControl::OnChairRightsData");
}

} // namespace meetingcore
