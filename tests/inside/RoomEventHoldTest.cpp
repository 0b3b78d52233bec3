// The hold of the room's host events during an entry: kept in order until the entry tells its
// success, never raised for an entry that failed or was left, bounded by the bytes they keep, and
// events raised while the kept ones go out come after them. An event of a meeting left is raised
// neither after the leave nor into the next entry.
#include "MeetingInside/RoomEventHold.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using meetinginside::MeetingToken;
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
        const MeetingToken meeting = MeetingToken::Current();
        // Before any entry, and between entries, events pass at once.
        hold.Raise(meeting, raised.Event("before"));
        EXPECT_EQ(raised.Take(), std::vector<std::string>{"before"});
        hold.Hold();
        hold.Raise(meeting, raised.Event("chat 1"), 20);
        hold.Raise(meeting, raised.Event("user 2"));
        hold.Raise(meeting, raised.Event("chat 3"), 20);
        EXPECT_TRUE(raised.Take().empty());
        row.end(hold);
        EXPECT_EQ(raised.Take(), row.raised);
        hold.Raise(meeting, raised.Event("after"));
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
    const MeetingToken meeting = MeetingToken::Current();
    hold.Hold();
    hold.Raise(meeting, raised.Event("long 1"), 900);
    hold.Raise(meeting, raised.Event("long 2"), 900); // 1800 bytes of text: past the bound
    hold.Raise(meeting, raised.Event("short 3"));
    hold.Raise(meeting, raised.Event("short 4"));
    hold.Raise(meeting, raised.Event("short 5")); // a fourth fixed share: past it
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), (std::vector<std::string>{"long 1", "short 3", "short 4"}));

    // What the last entry kept does not count against the next one's bound.
    hold.Hold();
    hold.Raise(meeting, raised.Event("left over"));
    hold.Hold();
    hold.Raise(meeting, raised.Event("long 6"), 900);
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), std::vector<std::string>{"long 6"});
}

// Events raised while the kept ones go out (by another thread, or by a handler of a kept one on
// the releasing thread) come after them; the releasing thread holds no lock while it raises.
TEST(RoomEventHold, EventsRaisedDuringTheReleaseComeAfterTheKeptOnes)
{
    RoomEventHold hold;
    Raised raised;
    const MeetingToken meeting = MeetingToken::Current();
    hold.Hold();
    hold.Raise(meeting, [&] {
        raised.Event("kept 1")();
        std::thread other([&] { hold.Raise(meeting, raised.Event("other thread")); });
        other.join();
        hold.Raise(meeting, raised.Event("from the handler"));
        EXPECT_FALSE(hold.Holding());
    });
    hold.Raise(meeting, raised.Event("kept 2"));
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(), (std::vector<std::string>{"kept 1", "kept 2", "other thread", "from the handler"}));
}

// A leave as the room's teardown makes it: the meeting's token ends first, then the hold drops
// what it kept and the host hears onExitRoom.
void Leave(RoomEventHold& hold, Raised& raised)
{
    MeetingToken::EndCurrent();
    hold.Drop();
    raised.Event("exit")();
}

// A kept object of the left meeting (held by a listener call) still walks its user list on its
// own thread while the host leaves and enters again: the rest of the walk is the old meeting's and
// goes neither into the next entry's hold nor to the host after its onEnterRoom(0).
TEST(RoomEventHold, AWalkOfALeftMeetingRaisesNothingIntoTheNextEntry)
{
    RoomEventHold hold;
    Raised raised;
    const MeetingToken first = MeetingToken::Current();
    hold.Hold();
    hold.EntryTold(0);

    std::promise<void> halfWalked, rejoined;
    std::thread walk([&] {
        for (int id = 1; id <= 5; ++id) {
            hold.Raise(first, raised.Event("first user " + std::to_string(id)));
            if (id == 2) {
                halfWalked.set_value();
                rejoined.get_future().wait();
            }
        }
    });
    halfWalked.get_future().wait();
    Leave(hold, raised);
    const MeetingToken next = MeetingToken::Current();
    hold.Hold();
    hold.Raise(next, raised.Event("next user 9"));
    rejoined.set_value();
    walk.join();
    hold.EntryTold(0);
    EXPECT_EQ(raised.Take(),
              (std::vector<std::string>{"first user 1", "first user 2", "exit", "next user 9"}));
    EXPECT_FALSE(first.IsCurrent());
    EXPECT_TRUE(next.IsCurrent());
}

// A handler of a user list's entry leaves the meeting: the rest of the list is not raised after
// onExitRoom, whether the list passes at once or was kept for the entry and goes out in its release.
TEST(RoomEventHold, TheRestOfAUserListIsNotRaisedAfterTheLeave)
{
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept for the entry" : "raised at once");
        RoomEventHold hold;
        Raised raised;
        const MeetingToken meeting = MeetingToken::Current();
        hold.Hold();
        if (!kept) hold.EntryTold(0);
        for (int id = 1; id <= 4; ++id) {
            hold.Raise(meeting, [&, id] {
                raised.Event("user " + std::to_string(id))();
                if (id == 2) Leave(hold, raised);
            });
        }
        if (kept) hold.EntryTold(0);
        EXPECT_EQ(raised.Take(), (std::vector<std::string>{"user 1", "user 2", "exit"}));
        // Nor later, once the hold passes events again.
        hold.Raise(meeting, raised.Event("user 5"));
        EXPECT_TRUE(raised.Take().empty());
    }
}

} // namespace
