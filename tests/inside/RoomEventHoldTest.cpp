// The hold of the room's host events during an entry: kept in order until the entry tells its
// success, never raised for an entry that failed or was left, bounded by the bytes they keep, and
// events raised while the kept ones go out come after them.
#include "MeetingInside/RoomEventHold.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using meetinginside::RoomEventHold;

class Raised {
public:
    std::function<void()> Event(const std::string& name)
    {
        return [this, name] {
            std::lock_guard<std::mutex> guard(m_lock);
            m_names.push_back(name);
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_names, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

TEST(RoomEventHold, KeptEventsFollowTheEntrysOutcome)
{
    struct Row {
        const char* what;
        void (*end)(RoomEventHold&);
        std::vector<std::string> raised;
    } rows[] = {
        {"onEnterRoom(0) told", [](RoomEventHold& hold) { hold.EntryTold(0); }, {"chat 1", "user 2", "chat 3"}},
        {"onEnterRoom(27) told", [](RoomEventHold& hold) { hold.EntryTold(27); }, {}},
        {"the room left", [](RoomEventHold& hold) { hold.Drop(); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RoomEventHold hold;
        Raised raised;
        // Before any entry, and between entries, events pass at once.
        hold.Raise(raised.Event("before"));
        EXPECT_EQ(raised.Take(), std::vector<std::string>{"before"});
        hold.Hold();
        hold.Raise(raised.Event("chat 1"), 20);
        hold.Raise(raised.Event("user 2"));
        hold.Raise(raised.Event("chat 3"), 20);
        EXPECT_TRUE(raised.Take().empty());
        row.end(hold);
        EXPECT_EQ(raised.Take(), row.raised);
        hold.Raise(raised.Event("after"));
        EXPECT_EQ(raised.Take(), std::vector<std::string>{"after"});
        // A later outcome finds nothing kept.
        hold.EntryTold(0);
        EXPECT_TRUE(raised.Take().empty());
    }
}

// The bound counts each event's texts and its fixed share: one that would pass it is dropped,
// smaller ones after it are still kept, and a new entry starts from nothing.
TEST(RoomEventHold, KeptEventsStayWithinTheBound)
{
    constexpr size_t kBound = 3 * RoomEventHold::kEventCost + 1000;
    RoomEventHold hold(kBound);
    Raised raised;
    hold.Hold();
    hold.Raise(raised.Event("long 1"), 900);
    hold.Raise(raised.Event("long 2"), 900); // 1800 bytes of text: past the bound
    hold.Raise(raised.Event("short 3"));
    hold.Raise(raised.Event("short 4"));
    hold.Raise(raised.Event("short 5")); // a fourth fixed share: past it
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), (std::vector<std::string>{"long 1", "short 3", "short 4"}));

    // What the last entry kept does not count against the next one's bound.
    hold.Hold();
    hold.Raise(raised.Event("left over"));
    hold.Hold();
    hold.Raise(raised.Event("long 6"), 900);
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), std::vector<std::string>{"long 6"});
}

// Events raised while the kept ones go out (by another thread, or by a handler of a kept one on
// the releasing thread) come after them; the releasing thread holds no lock while it raises.
TEST(RoomEventHold, EventsRaisedDuringTheReleaseComeAfterTheKeptOnes)
{
    RoomEventHold hold;
    Raised raised;
    hold.Hold();
    hold.Raise([&] {
        raised.Event("kept 1")();
        std::thread other([&] { hold.Raise(raised.Event("other thread")); });
        other.join();
        hold.Raise(raised.Event("from the handler"));
        EXPECT_FALSE(hold.Holding());
    });
    hold.Raise(raised.Event("kept 2"));
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), (std::vector<std::string>{"kept 1", "kept 2", "other thread", "from the handler"}));
}

} // namespace
