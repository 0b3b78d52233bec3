// What the meeting-inside layer asks of the login side that creates the meeting: whether a
// logout stopped the creation, to hold work back while the creation holds its locks, the outcome
// of the room's start, and a reconnection of a lost meeting. The login side implements it and
// says where to find it, so the room reaches it without knowing it.
#pragma once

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
    virtual void ReconnectMeeting() = 0;

    // The login side in place, or null (none made yet, or released).
    using Locator = IRoomLoginSide* (*)();
    static IRoomLoginSide* Current()
    {
        Locator locate = s_locator.load(std::memory_order_acquire);
        return locate ? locate() : nullptr;
    }
    static void SetLocator(Locator locate) { s_locator.store(locate, std::memory_order_release); }

protected:
    ~IRoomLoginSide() = default;

private:
    static inline std::atomic<Locator> s_locator{nullptr};
};
