// Keeps the host events that the room's messages raise (chat, users and their states, remote
// media, shares and remote control, the meeting's close) while the entry that brought them has
// not told its onEnterRoom(0): the host hears of a room only once it is in it. Every event of the
// room's own families (user, chat, meeting, screen share) passes here: SdkNotify drops one raised
// around the hold while it keeps events. The room holds from the moment it takes its session; the entry's outcome releases
// what was kept, in order, or drops it when the entry failed or was left. Kept events are
// bounded by the bytes they hold (their decoded texts and a fixed share for the record); one
// past the bound is dropped with a logged error. Every event carries the meeting it belongs to
// (MeetingToken): one of a meeting no longer served is dropped when raised and when its turn
// comes in a release, so a walk that a kept object of a left meeting still runs (a user list)
// raises nothing after the leave, nor into the next entry's hold.
#pragma once

#include "MeetingInside/MeetingToken.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace meetinginside {

class RoomEventHold {
public:
    static constexpr size_t kMaxKeptBytes = 16u << 20;
    // What an event costs beside its texts: its record and the call that raises it.
    static constexpr size_t kEventCost = 256;

    explicit RoomEventHold(size_t maxKeptBytes = kMaxKeptBytes) : m_maxKeptBytes(maxKeptBytes) {}
    static RoomEventHold& Instance();

    // From now on room events wait (the room took the session of an entry).
    void Hold();
    // The entry told onEnterRoom(0): what waits is raised on this thread, in order; events raised
    // meanwhile on other threads come after it. Later events pass at once.
    void Release();
    // The entry failed or was left: what waits is never raised; later events pass at once.
    void Drop();
    // The entry's onEnterRoom was told with `code`: Release for 0, else Drop.
    void EntryTold(int code);

    // Raises `event` of `meeting` now, or keeps it while the room's entry has not told its
    // success; drops it when `meeting` is no longer the one served. `textBytes`: the bytes of
    // the texts it holds.
    void Raise(MeetingToken meeting, std::function<void()> event, size_t textBytes = 0);

    bool Holding() const;

private:
    size_t m_maxKeptBytes;
    mutable std::mutex m_lock;
    bool m_holding = false;
    bool m_draining = false; // a Release raises what was kept: new events queue behind it
    struct Kept {
        MeetingToken meeting;
        std::function<void()> event;
        size_t cost = 0;
    };
    // Under m_lock: an event of a meeting left, dropped; the first of a run is logged.
    void DropLeftLocked();
    void LogLeftLocked();

    std::deque<Kept> m_kept;
    size_t m_keptBytes = 0;
    size_t m_dropped = 0;
    size_t m_left = 0; // events of a meeting left dropped since the last was logged
};

} // namespace meetinginside
