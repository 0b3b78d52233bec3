// Drives one meeting application through its start-up the way the login side will once it is in
// the build: the front session logs the user in (30000/30001) and into a room (30004/30005), the
// meeting session logs into the room (6501/6601, written by the meeting's start-up object) and
// the reply is merged into the meeting's stores. Then the session goes to the room: InitMeeting,
// RestoreMeeting, the role list, StartMeeting (6517) and StartMeetingCompleted. Until the room has
// started, the driver passes every event on to the room; then the room's own gated handler takes
// the session, and the room keeps the user list. Used by the end-to-end tests and the demo.
#pragma once

#include "protocol/FrontServerProtocol.h"
#include "app/MeetingApplication.h"
#include "config/MeetingConfig.h"
#include "protocol/MeetingRightsProtocol.h"
#include "data/MeetingDataContainer.h"
#include "protocol/MeetingServerProtocol.h"
#include "data/MeetingUserManager.h"
#include "app/QzApplication.h"
#include "protocol/RoomStateRecords.h"
#include "session/ServerMsgProcessor.h"
#include "room/MeetingRoom.h"
#include "startup/StartupMeeting.h"
#include "TestWait.h"

#include "CommonUtil/CallGate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vyntest {

class MeetingDriver {
public:
    explicit MeetingDriver(meetingcore::MeetingApplication* meeting) : m_meeting(meeting) {}
    ~MeetingDriver() { Leave(); }
    MeetingDriver(const MeetingDriver&) = delete;
    MeetingDriver& operator=(const MeetingDriver&) = delete;

    // 30000 -> 30001 on the front session opened on `link`; the login parameters go into the
    // meeting's store first. True for Result 0.
    bool LoginFront(const std::string& link, const meetingcore::LoginParam& login)
    {
        using namespace meetingcore;
        MeetingDataContainer* container = m_meeting->GetDataContainer();
        container->GetMeetingConfigImpl()->SetLoginParam(&login);
        ServerMsgProcessor* front = container->GetFrontServerProcessor();
        AppConfigParam* config = QzApplication::Instance()->GetAppConfig()->GetAppConfigParam();
        uint16_t appId = static_cast<uint16_t>(config ? config->FrontSrvAppID : 0);
        if (!front->Create2(link.c_str(), appId, Gated([this](int type, SessionData* data) { OnFront(type, data); })))
            return Fail("the front session could not be opened");
        if (!Wait([this] { return m_frontCreated != 0; })) return Fail("no front session");
        if (m_frontCreated < 0) return Fail("the front session failed");
        uint16_t session = front->GetSessionId();
        LoginParam* stored = container->GetMeetingConfig()->GetLoginParam();
        if (!front->SendCmd(WriteFrontUserLoginReq, session, static_cast<const LoginParam*>(stored),
                            static_cast<const AppConfigParam*>(config), container->GetConnection()))
            return Fail("30000 was not sent");
        if (!Wait([this] { return m_userLoginResult != kNone; })) return Fail("no 30001");
        return m_userLoginResult == 0 || Fail("30001 Result " + std::to_string(m_userLoginResult));
    }

    // 30004 -> 30005: the room is allocated and its record stored in the meeting's store.
    bool LoginFrontRoom(uint32_t roomId, const std::u16string& password)
    {
        using namespace meetingcore;
        MeetingDataContainer* container = m_meeting->GetDataContainer();
        LocalDoMainInfo* domain = container->GetMeetingConfig()->GetLocalDoMainInfo();
        std::string node = domain->LocalNodeID;
        AppConfigParam* config = QzApplication::Instance()->GetAppConfig()->GetAppConfigParam();
        int32_t roomApp = config ? config->RoomAppID : 0;
        if (!container->GetFrontServerProcessor()->SendCmd(WriteLoginFrontRoomReq, roomId, password.c_str(),
                                                           node.c_str(), roomApp))
            return Fail("30004 was not sent");
        if (!Wait([this] { return m_roomLoginResult != kNone; })) return Fail("no 30005");
        return m_roomLoginResult == 0 || Fail("30005 Result " + std::to_string(m_roomLoginResult));
    }

    // 6501 -> 6601 on a meeting session to the room's servers; the reply is merged into
    // the stores and the local user set up, and the room takes the session and starts the
    // meeting once the role list is in. With `waitStart` false it returns after 6601.
    bool LoginRoom(bool waitStart = true)
    {
        using namespace meetingcore;
        MeetingDataContainer* container = m_meeting->GetDataContainer();
        RoomInfo* room = container->GetMeetingConfig()->GetRoomInfo();
        if (room->Servers.empty()) return Fail("the room has no server");
        // As the start-up object builds it: every server's address, each ended by ";".
        std::string link;
        for (const RoomServerItem& server : room->Servers)
            if (!server.SrvAddr.empty()) link += server.SrvAddr + ";";
        ServerMsgProcessor* session = container->GetMeetingServerProcessor();
        uint16_t appId = static_cast<uint16_t>(room->RoomAppID);
        if (!session->Create2(link.c_str(), appId, Gated([this](int type, SessionData* data) { OnMeeting(type, data); })))
            return Fail("the meeting session could not be opened");
        if (!Wait([this] { return m_meetingCreated != 0; })) return Fail("no meeting session");
        if (m_meetingCreated < 0) return Fail("the meeting session failed");
        StartupMeeting* startup = m_meeting->GetStartupMeeting();
        if (!session->SendCmd([startup](TiXmlElement* cmd) { return startup->DoLoginMeetingRoom(cmd); }))
            return Fail("6501 was not sent");
        if (!Wait([this] { return m_meetingLoginResult != kNone; })) return Fail("no 6601");
        if (m_meetingLoginResult != 0) return Fail("6601 Result " + std::to_string(m_meetingLoginResult));
        if (!waitStart) return true;
        if (!Wait([this] { return m_started != 0; })) return Fail("the meeting did not start (no role list?)");
        return m_started > 0 || Fail("StartMeeting refused: no role permissions");
    }

    // The room logs out (6505, both sessions closed) and releases its feature objects; the
    // driver takes no session event afterwards.
    void Logout()
    {
        meetingcore::MeetingRoom* room = m_meeting ? m_meeting->GetMeetingRoom() : nullptr;
        if (!room || m_started <= 0) return;
        room->LogoutMeeting();
        // The sessions are closed; a handler copy still running on the pump ends first.
        m_gate->Close();
        room->ExitMeeting();
        m_started = 0;
    }

    // Waits until the user store holds `count` users (the local user among them).
    bool WaitUsers(int count)
    {
        meetingcore::MeetingUserManager* users = m_meeting->GetDataContainer()->GetUserManager();
        return WaitUntil([&] { return users->GetUserCount() == count; }) || Fail("user count " + std::to_string(users->GetUserCount()));
    }

    // Waits until the room's role list has reached the role-permission engine.
    bool WaitRoleList()
    {
        return Wait([this] { return m_roleLists > 0; }) || Fail("no role list (6631)");
    }

    // Logs out of a started room, else ends both sessions (the meeting session first).
    void Leave()
    {
        meetingcore::MeetingDataContainer* container = m_meeting ? m_meeting->GetDataContainer() : nullptr;
        if (!container) return;
        Logout();
        container->GetMeetingServerProcessor()->Closed();
        container->GetFrontServerProcessor()->Closed();
        // Closed() drops the handler, but a copy may still be running on the meeting's pump: wait
        // for it, and turn away any later one, so the driver may be destroyed right after.
        m_gate->Close();
    }

    const std::string& Error() const { return m_error; }

    // Runs on the meeting pump's thread right before StartMeeting (tests set up the local user).
    std::function<void()> beforeStart;

private:
    static constexpr int kNone = -1000;

    // Session events reach the driver only while it has not left.
    meetingcore::SessionHandler Gated(meetingcore::SessionHandler handler)
    {
        return [gate = m_gate, handler = std::move(handler)](int type, meetingcore::SessionData* data) {
            commonutil::CallGate::Pass pass(*gate);
            if (pass) handler(type, data);
        };
    }

    bool Fail(const std::string& what)
    {
        m_error = what;
        return false;
    }

    bool Wait(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWaitTimeout, done);
    }

    void Signal(const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }

    // On the meeting pump's thread.
    void OnFront(int type, meetingcore::SessionData* data)
    {
        using namespace meetingcore;
        if (type == SESSION_EVENT_CREATED || type == SESSION_EVENT_CREATE_FAIL) {
            Signal([&] { m_frontCreated = type == SESSION_EVENT_CREATED ? 1 : -1; });
            return;
        }
        if (type != SESSION_EVENT_DATA) return;
        MeetingConfig* config = m_meeting->GetDataContainer()->GetMeetingConfigImpl();
        if (data->cmdId == 30001) {
            DispatchSessionMsg<int32_t, LocalDoMainInfo>(data->message, [&](int32_t& result, LocalDoMainInfo& domain) {
                if (result == 0) config->SetLocalDoMainInfo(&domain);
                Signal([&] { m_userLoginResult = result; });
            });
        } else if (data->cmdId == 30005) {
            DispatchSessionMsg<int32_t, RoomInfo>(data->message, [&](int32_t& result, RoomInfo& room) {
                if (result == 0) config->SetRoomInfo(&room);
                Signal([&] { m_roomLoginResult = result; });
            });
        }
    }

    void OnMeeting(int type, meetingcore::SessionData* data)
    {
        // The room first: a role list it sees before the driver starts it only loads the roles,
        // where afterwards it would start the room a second time.
        const bool handedOver = m_handedOver;
        if (handedOver) m_meeting->GetMeetingRoom()->OnSessionEvent(type, data);
        Track(type, data);
    }

    void Track(int type, meetingcore::SessionData* data)
    {
        using namespace meetingcore;
        if (type == SESSION_EVENT_CREATED || type == SESSION_EVENT_CREATE_FAIL) {
            Signal([&] { m_meetingCreated = type == SESSION_EVENT_CREATED ? 1 : -1; });
            return;
        }
        if (type != SESSION_EVENT_DATA) return;
        MeetingDataContainer* container = m_meeting->GetDataContainer();
        switch (data->cmdId) {
        case 6601:
            DispatchSessionMsg<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig, RoomDefaultAVConfig,
                               RoomUserInfo, UserPermissionList, RoomLayoutAbility>(
                data->message, [&](int32_t& result, std::list<DeptNodeInfo>& depts, RoomSrvInfo& servers,
                                   RoomInfo& room, RoomConfig& roomConfig, RoomDefaultAVConfig& defaultAV,
                                   RoomUserInfo& user, UserPermissionList& permissions, RoomLayoutAbility&) {
                    if (result == 0) {
                        container->SetLoginRoomInfo(servers, room, roomConfig, defaultAV);
                        container->InitLocalUser(user, user, &depts, permissions);
                        HandOver();
                    }
                    Signal([&] { m_meetingLoginResult = result; });
                });
            break;
        // The room's roles go to the engine; the room starts once they are in.
        case 6631:
            DispatchSessionMsg<std::shared_ptr<RoleList>, std::shared_ptr<RolePermissionMap>>(
                data->message, [&](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& map) {
                    container->InitRolePermission(roles, map);
                    Signal([&] { ++m_roleLists; });
                    if (m_handedOver && m_started == 0) StartRoom();
                });
            break;
        default:
            break;
        }
    }

    // On the meeting pump's thread, so no event of the session slips past the driver while the
    // room binds itself: the room's handler is wrapped again at once.
    void HandOver()
    {
        meetingcore::MeetingRoom* room = m_meeting->GetMeetingRoom();
        room->InitMeeting();
        room->RestoreMeeting();
        Rebind();
        m_handedOver = true;
        if (m_roleLists > 0) StartRoom();
    }

    void StartRoom()
    {
        meetingcore::MeetingRoom* room = m_meeting->GetMeetingRoom();
        if (beforeStart) beforeStart();
        const bool started = room->StartMeeting();
        // A started room has bound its own gated handler: the driver lets go of the session.
        if (started)
            room->StartMeetingCompleted();
        else
            Rebind();
        Signal([&] { m_started = started ? 1 : -1; });
    }

    void Rebind()
    {
        m_meeting->GetDataContainer()->GetMeetingServerProcessor()->SetHandler(
            Gated([this](int type, meetingcore::SessionData* data) { OnMeeting(type, data); }));
    }

    meetingcore::MeetingApplication* m_meeting;
    std::shared_ptr<commonutil::CallGate> m_gate = std::make_shared<commonutil::CallGate>();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frontCreated = 0;
    int m_meetingCreated = 0;
    int m_userLoginResult = kNone;
    int m_roomLoginResult = kNone;
    int m_meetingLoginResult = kNone;
    int m_roleLists = 0;
    bool m_handedOver = false; // pump thread only
    std::atomic<int> m_started{0}; // 1 started, -1 refused
    std::string m_error;
};

} // namespace vyntest
