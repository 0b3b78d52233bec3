// The front side's host until the SDK's life cycle and the inside room exist: brings the front
// frame up and down as the SDK's start and release do, records every login event, calls LoginImpl
// as the login facade does, starts the meeting's room once a login reached it (6517) as the inside
// room will, logs in again when the meeting server drops the session, and leaves the room
// (exit, then DestroyMeeting). Work the events set off runs on the host's own thread, never on
// the thread that reported.
#pragma once

#include "SdkTestHandlers.h"
#include "TestWait.h"

#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "SdkManager/SdkNotify.h"
#include "app/MeetingApplication.h"
#include "data/MeetingDataContainer.h"
#include "data/RolePermissionEngine.h"
#include "room/IMeetingStateNotify.h"
#include "room/MeetingRoom.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fronttest {

class FrontTestHost : public sdktest::LoginHandler, public meetingcore::IMeetingStateNotify {
public:
    FrontTestHost() = default;
    FrontTestHost(const FrontTestHost&) = delete;
    FrontTestHost& operator=(const FrontTestHost&) = delete;
    ~FrontTestHost() { UnInit(); }

    // What the SDK's start asks of the front side.
    bool Init(meetingcore::IQzApplication* app)
    {
        m_worker = std::thread([this] { Work(); });
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(this);
        InstallRoomStarter();
        return MeetingFrontFrame::Instance()->Init(app);
    }

    bool IsUp() const { return m_worker.joinable(); }

    // What the SDK's release asks of it; no reconnection is started after this.
    void UnInit()
    {
        if (!m_worker.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
        DetachRoom();
        MeetingInsideFrame::Instance()->SetRoomStarter(nullptr);
        MeetingFrontFrame::Instance()->UnInit();
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(nullptr);
    }

    // The login facade's calls.
    bool SetServerAddr(const std::string& host, uint16_t port)
    {
        const std::u16string address(host.begin(), host.end());
        return LoginImpl::Instance()->SetServerAddr(address.c_str(), port);
    }
    bool LoginWithCode(uint32_t roomId, const std::u16string& password, const std::u16string& nick)
    {
        InstallRoomStarter();
        return LoginImpl::Instance()->LoginWithCode(roomId, password.c_str(), nick.c_str(), 0, 0, nullptr);
    }
    bool LoginWithAccount(const std::u16string& account, const std::u16string& password)
    {
        return LoginImpl::Instance()->LoginWithAccount(account.c_str(), password.c_str(), false, 0, nullptr);
    }
    bool EnterRoom(uint32_t roomId, const std::u16string& password)
    {
        InstallRoomStarter();
        return LoginImpl::Instance()->EnterRoom(false, roomId, password.c_str(), 0);
    }
    void Logout() { LoginImpl::Instance()->Logout(); }

    // Leaving the room as the inside layer does: the room exits, then the meeting goes.
    void Leave()
    {
        meetingcore::MeetingRoom* room = DetachRoom();
        if (room) room->ExitMeeting();
        MeetingFrontFrame::Instance()->DestroyMeeting();
    }

    // Events as "room 0", "account 0", "enter 0", "paas 0", "offline 3", "started", "closed", "exit".
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }
    bool WaitFor(const std::string& event, int count = 1)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] {
            return std::count(m_events.begin(), m_events.end(), event) >= count;
        });
    }
    // Waits for the first event of the login with code (after `skip` earlier ones); its text.
    std::string WaitForResult(const std::string& kind, int skip = 0)
    {
        std::string found;
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] {
            int seen = 0;
            for (const std::string& event : m_events)
                if (event.compare(0, kind.size() + 1, kind + " ") == 0 && seen++ == skip) found = event;
            return !found.empty();
        });
        return found;
    }

    void onLoginAccount(int code) override { Add("account " + std::to_string(code)); }
    void onOffline(int code) override { Add("offline " + std::to_string(code)); }
    void onLoginRoom(int code) override { Add("room " + std::to_string(code)); }
    void onEnterRoom(int code) override { Add("enter " + std::to_string(code)); }
    void onLoginPaas(int code) override { Add("paas " + std::to_string(code)); }
    void onExitRoom() override { Add("exit"); }

    // The meeting server dropped the session: log in again, as the inside layer does.
    void OnSessionClosed() override
    {
        Add("closed");
        Post([] { LoginImpl::Instance()->ReconnectMeeting(); });
    }

private:
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
        }
        m_wake.notify_all();
    }

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) return;
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }

    void Work()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping) return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    // Set again before each login: leaving the room releases the inside frame.
    void InstallRoomStarter()
    {
        MeetingInsideFrame::Instance()->SetRoomStarter(
            [this](meetingcore::IMeetingApplication* meeting) { return StartRoom(meeting); });
    }

    // After the start-up is done the session is the room's: it starts once the role list is in.
    int StartRoom(meetingcore::IMeetingApplication* meeting)
    {
        auto* application = dynamic_cast<meetingcore::MeetingApplication*>(meeting);
        meetingcore::MeetingRoom* room = application ? application->GetMeetingRoom() : nullptr;
        if (!room) return -1;
        meetingcore::RolePermissionEngine* rights = application->GetDataContainer()->GetRolePermissionEngine();
        DetachRoom();
        room->InitMeeting();
        room->RestoreMeeting();
        room->AddNotify(this);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_room = room;
        }
        if (!rights || !vyntest::WaitUntil([&] { return rights->IsInit(); }) || !room->StartMeeting()) return -1;
        room->StartMeetingCompleted();
        Add("started");
        return 0;
    }

    meetingcore::MeetingRoom* DetachRoom()
    {
        meetingcore::MeetingRoom* room = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::swap(room, m_room);
        }
        if (room) room->RemoveNotify(this);
        return room;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_events;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_worker;
    meetingcore::MeetingRoom* m_room = nullptr;
};

} // namespace fronttest
