// The front side's host as the SDK runs it: brings the front frame up and down as the SDK's start
// and release do, records every login event and the reconnection events, calls LoginImpl as the
// login facade does, and leaves the room as the meeting facade does. The meeting-inside layer
// starts the room after a login (6517) and logs in again when the meeting server drops the session.
#pragma once

#include "SdkTestHandlers.h"
#include "TestWait.h"

#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "SdkManager/SdkNotify.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fronttest {

class FrontTestHost : public sdktest::LoginHandler, public sdktest::SdkManagerHandler {
public:
    FrontTestHost() = default;
    FrontTestHost(const FrontTestHost&) = delete;
    FrontTestHost& operator=(const FrontTestHost&) = delete;
    ~FrontTestHost() { UnInit(); }

    // What the SDK's start asks of the front side.
    bool Init(meetingcore::IQzApplication* app)
    {
        m_up = true;
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(this);
        XV_SDK::SdkNotify::Instance()->SetSdkManagerEventHandler(this);
        return MeetingFrontFrame::Instance()->Init(app);
    }

    bool IsUp() const { return m_up; }

    // What the SDK's release asks of it; no reconnection is started after this.
    void UnInit()
    {
        if (!m_up) return;
        m_up = false;
        MeetingFrontFrame::Instance()->UnInit();
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(nullptr);
        XV_SDK::SdkNotify::Instance()->SetSdkManagerEventHandler(nullptr);
    }

    // The login facade's calls.
    bool SetServerAddr(const std::string& host, uint16_t port)
    {
        const std::u16string address(host.begin(), host.end());
        return LoginImpl::Instance()->SetServerAddr(address.c_str(), port);
    }
    bool LoginWithCode(uint32_t roomId, const std::u16string& password, const std::u16string& nick)
    {
        return LoginImpl::Instance()->LoginWithCode(roomId, password.c_str(), nick.c_str(), 0, 0, nullptr);
    }
    bool LoginWithAccount(const std::u16string& account, const std::u16string& password)
    {
        return LoginImpl::Instance()->LoginWithAccount(account.c_str(), password.c_str(), false, 0, nullptr);
    }
    bool EnterRoom(uint32_t roomId, const std::u16string& password)
    {
        return LoginImpl::Instance()->EnterRoom(false, roomId, password.c_str(), 0);
    }
    void Logout() { LoginImpl::Instance()->Logout(); }

    // Leaving the room as the meeting facade does.
    void Leave()
    {
        if (std::shared_ptr<MeetingRoomImpl> room = MeetingInsideFrame::Instance()->GetRoomImpl())
            room->Exit(false);
        else
            MeetingFrontFrame::Instance()->DestroyMeeting();
    }

    // Events as "room 0", "account 0", "enter 0", "paas 0", "offline 3", "started", "closed",
    // "reconnected", "exit".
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
    void onInitCompleted() override { Add("started"); }
    void onReconnectStart() override { Add("closed"); }
    void onReconnectSuccess() override { Add("reconnected"); }

private:
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
        }
        m_wake.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_events;
    bool m_up = false;
};

} // namespace fronttest
