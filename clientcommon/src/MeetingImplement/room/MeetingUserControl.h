// The room's feature object for control of users: the department tree, the users not online,
// removing a user, and the chair (manager) right asked for with a password.
#pragma once

#include "protocol/UserRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace meetingcore {

class IMeetingUserControlNotify : public INotify {
public:
    // One piece of the department tree; `complete` is 1 on the last piece.
    virtual void OnQueryDeptInfo(const std::list<DeptNodeInfo>& /*depts*/, int /*complete*/) {}
    virtual void OnKickUser(uint32_t /*kickId*/) {}
    // `result` 0 is success; `managerState` is 2 when the chair right was granted, else 0.
    virtual void OnRequestChairRights(int /*result*/, uint8_t /*managerState*/) {}
};

class IMeetingUserControlAction : public IRoomAction {
public:
    virtual void QueryDeptInfo() = 0;
    virtual void QueryOfflineUser() = 0;
    virtual void KickUser(uint32_t userId) = 0;
    // The host asks for the manager right with chair right 2.
    virtual void RequestChairRights(int chairRight, const std::u16string& password) = 0;
};

class MeetingRoom::MeetingUserControl : public RoomFeature<IMeetingUserControlAction, IMeetingUserControlNotify> {
public:
    using RoomFeature::RoomFeature;

    void QueryDeptInfo() override;
    void QueryOfflineUser() override;
    void KickUser(uint32_t userId) override;
    void RequestChairRights(int chairRight, const std::u16string& password) override;

    // ---- inbound (meeting pump) ----
    void OnDeptInfoData(const std::shared_ptr<SessionMsg>& message);    // 6628
    void OnKickUserData(const std::shared_ptr<SessionMsg>& message);    // 6606
    void OnChairRightsData(const std::shared_ptr<SessionMsg>& message); // 6611
};

} // namespace meetingcore
