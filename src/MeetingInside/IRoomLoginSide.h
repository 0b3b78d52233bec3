// What the meeting-inside layer asks of the login side that creates the meeting: whether a
// logout stopped the creation, to hold work back while the creation holds its locks, the outcome
// of the room's start, and a reconnection of a lost meeting. The login side implements it and
// puts itself in place, so the room reaches it without knowing it.
#pragma once

#include "CommonUtil/CallGate.h"
#include "CommonUtil/TestPoint.h"
#include "MeetingInside/MeetingToken.h"

#include <atomic>
#include <functional>

class IRoomLoginSide {
public:
    // A logout asked the meeting's creation under way to give up its waits.
    virtual bool IsCreationStopped() const = 0;
    // On the creating thread: keeps `work` until the creation has let go of its locks, and true;
    // false (nothing kept) on any other thread.
    virtual bool DeferWhileCreating(std::function<void()> work) = 0;
    // 0 when every start condition succeeded, else the failure's SDK code.
    virtual void OnStartDecided(int code) = 0;
    // The host left the meeting before its start was decided: no decision will come.
    virtual void OnStartAbandoned() = 0;
    // The session of `meeting` was lost: it is logged into again while it is still the one served.
    virtual void ReconnectMeeting(meetinginside::MeetingToken meeting) = 0;

    // The login side in place while this is held, or none (none made yet, or released). The room
    // calls it from its own threads (the components' reports, the reconnection) while the SDK's
    // release may be taking the login side away: the release waits for every use in progress.
    class Use {
    public:
        Use()
        {
            Registry& registry = Places();
            if (!registry.gate.Enter()) return;
            m_side = registry.side.load();
            if (!m_side) registry.gate.Leave();
        }
        ~Use()
        {
            if (m_side) Places().gate.Leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        explicit operator bool() const { return m_side != nullptr; }
        IRoomLoginSide* operator->() const { return m_side; }
        IRoomLoginSide* get() const { return m_side; }

    private:
        IRoomLoginSide* m_side = nullptr;
    };

    // The login side puts itself in place when made...
    static void Place(IRoomLoginSide* side)
    {
        Registry& registry = Places();
        registry.side.store(side);
        registry.gate.Open();
    }
    // ...and withdraws before it goes: no new use finds it, and the uses in progress on other
    // threads end first (a use on this thread can not end while it waits, so it is not waited for).
    static void Withdraw(IRoomLoginSide* side)
    {
        Registry& registry = Places();
        if (!registry.side.compare_exchange_strong(side, nullptr)) return;
        commonutil::TestPoint("IRoomLoginSide::Withdraw: uses in progress");
        registry.gate.Close();
    }

protected:
    ~IRoomLoginSide() = default;

private:
    struct Registry {
        Registry() { gate.Close(); } // nobody passes until a login side is placed
        commonutil::CallGate gate;
        std::atomic<IRoomLoginSide*> side{nullptr};
    };
    // Never destroyed: a login side released at the process's exit still withdraws.
    static Registry& Places()
    {
        static Registry* registry = new Registry;
        return *registry;
    }
};
