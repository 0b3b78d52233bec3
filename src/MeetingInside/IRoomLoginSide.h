// What the meeting-inside layer asks of the login side that creates the meeting: whether a
// logout stopped the creation, to hold work back while the creation holds its locks, the outcome
// of the room's start, and a reconnection of a lost meeting. The login side implements it and
// puts itself in place, so the room reaches it without knowing it.
#pragma once

#include "CommonUtil/TestPoint.h"

#include <condition_variable>
#include <functional>
#include <mutex>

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
    virtual void ReconnectMeeting() = 0;

    // The login side in place while this is held, or none (none made yet, or released). The room
    // calls it from its own threads (the components' reports, the reconnection) while the SDK's
    // release may be taking the login side away: the release waits for every use in progress.
    class Use {
    public:
        Use()
        {
            Registry& registry = Places();
            std::lock_guard<std::mutex> guard(registry.lock);
            m_side = registry.side;
            if (!m_side) return;
            ++registry.uses;
            ++t_held;
        }
        ~Use()
        {
            if (!m_side) return;
            Registry& registry = Places();
            std::lock_guard<std::mutex> guard(registry.lock);
            --t_held;
            if (--registry.uses == 0) registry.idle.notify_all();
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
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.side = side;
    }
    // ...and withdraws before it goes: no new use finds it, and the uses in progress on other
    // threads end first (a use on this thread can not end while it waits, so it is not waited for).
    static void Withdraw(IRoomLoginSide* side)
    {
        Registry& registry = Places();
        std::unique_lock<std::mutex> guard(registry.lock);
        if (registry.side != side) return;
        registry.side = nullptr;
        const int own = t_held;
        if (registry.uses > own) commonutil::TestPoint("IRoomLoginSide::Withdraw: uses in progress");
        registry.idle.wait(guard, [&] { return registry.uses <= own; });
    }

protected:
    ~IRoomLoginSide() = default;

private:
    struct Registry {
        std::mutex lock;
        std::condition_variable idle;
        IRoomLoginSide* side = nullptr;
        int uses = 0;
    };
    // Never destroyed: a login side released at the process's exit still withdraws.
    static Registry& Places()
    {
        static Registry* registry = new Registry;
        return *registry;
    }
    static inline thread_local int t_held = 0;
};
