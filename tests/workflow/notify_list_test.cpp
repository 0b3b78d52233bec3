#include "CommonUtil/HostCode.h"
#include "CommonUtil/NotifyList.h"
#include "CommonUtil/TestPoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listener that records its calls and may act on the list from inside its notification.
struct Listener : meetingcore::INotify {
    explicit Listener(std::string n) : name(std::move(n)) {}
    std::string name;
    std::function<void()> onCall;
};

struct NotifyListTest : ::testing::Test {
    NotifyList<meetingcore::INotify> list;
    std::vector<std::string> calls;

    std::vector<std::string> Walk()
    {
        calls.clear();
        list.Notify([this](meetingcore::INotify* n) {
            auto* l = static_cast<Listener*>(n);
            calls.push_back(l->name);
            if (l->onCall) l->onCall();
        });
        return calls;
    }
};

using Names = std::vector<std::string>;

TEST_F(NotifyListTest, AddKeepsOneEntryPerListenerInRegistrationOrder)
{
    Listener a("a"), b("b");
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Walk(), (Names{"a", "b"}));
}

TEST_F(NotifyListTest, ReAddBeforePurgeReactivatesInPlaceAfterPurgeAppends)
{
    Listener a("a"), b("b");
    list.Add(&a);
    list.Add(&b);

    // Removed and added again before any notification: the same entry, same place.
    list.Remove(&a);
    list.Add(&a);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Walk(), (Names{"a", "b"}));

    // Removed, then a notification purges the entry; adding again appends.
    list.Remove(&a);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Walk(), (Names{"b"}));
    EXPECT_EQ(list.GetCount(), 1u);
    list.Add(&a);
    EXPECT_EQ(Walk(), (Names{"b", "a"}));
}

TEST_F(NotifyListTest, RemovingUnknownOrNullAndAddingNullChangeNothing)
{
    Listener a("a"), stranger("x");
    list.Add(&a);
    list.Remove(&stranger);
    list.Remove(nullptr);
    list.Add(nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(Walk(), (Names{"a"}));
}

TEST_F(NotifyListTest, ChangesDuringAWalk)
{
    struct Case {
        const char* what;
        // Builds a, b, c and wires what a does when called.
        std::function<void(NotifyList<meetingcore::INotify>&, Listener&, Listener&, Listener&, Listener&)> wire;
        Names firstWalk;
        Names secondWalk;
    };
    const std::vector<Case> cases = {
        {"a removes b, which is skipped",
         [](auto& l, Listener& a, Listener& b, Listener&, Listener&) { a.onCall = [&] { l.Remove(&b); }; },
         {"a", "c"}, {"a", "c"}},
        {"a removes itself",
         [](auto& l, Listener& a, Listener&, Listener&, Listener&) { a.onCall = [&] { l.Remove(&a); }; },
         {"a", "b", "c"}, {"b", "c"}},
        {"a adds d, reached in the same walk",
         [](auto& l, Listener& a, Listener&, Listener&, Listener& d) { a.onCall = [&] { l.Add(&d); }; },
         {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"c, the last one, adds d",
         [](auto& l, Listener&, Listener&, Listener& c, Listener& d) { c.onCall = [&] { l.Add(&d); }; },
         {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {"a clears the list",
         [](auto& l, Listener& a, Listener&, Listener&, Listener&) { a.onCall = [&] { l.Clear(); }; },
         {"a"}, {}},
        {"b clears the list and adds d",
         [](auto& l, Listener&, Listener& b, Listener&, Listener& d) {
             b.onCall = [&] {
                 l.Clear();
                 l.Add(&d);
             };
         },
         {"a", "b", "d"}, {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotifyList<meetingcore::INotify> fresh;
        Listener a("a"), b("b"), cc("c"), d("d");
        fresh.Add(&a);
        fresh.Add(&b);
        fresh.Add(&cc);
        c.wire(fresh, a, b, cc, d);
        Names seen;
        auto walk = [&] {
            seen.clear();
            fresh.Notify([&](meetingcore::INotify* n) {
                auto* l = static_cast<Listener*>(n);
                seen.push_back(l->name);
                auto action = l->onCall;
                l->onCall = nullptr; // act once
                if (action) action();
            });
            return seen;
        };
        EXPECT_EQ(walk(), c.firstWalk);
        EXPECT_EQ(walk(), c.secondWalk);
        // Whatever the walk left inactive is gone after the next purge.
        fresh.Purge();
        EXPECT_EQ(fresh.GetCount(), c.secondWalk.size());
    }
}

TEST_F(NotifyListTest, ClearThenNotifyCallsNobody)
{
    Listener a("a"), b("b");
    list.Add(&a);
    list.Add(&b);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(Walk().empty());
}

TEST_F(NotifyListTest, NestedNotificationDoesNotFreeTheOuterWalksEntry)
{
    Listener a("a"), b("b");
    list.Add(&a);
    list.Add(&b);
    bool nested = false;
    a.onCall = [&] {
        list.Remove(&a);
        if (nested) return;
        nested = true;
        // The inner walk must not purge a's entry, on which the outer walk stands.
        list.Notify([](meetingcore::INotify*) {});
    };
    EXPECT_EQ(Walk(), (Names{"a", "b"}));
    EXPECT_EQ(Walk(), (Names{"b"}));
}

TEST(NotifyListThreads, AddAndRemoveFromAnotherThreadWhileWalking)
{
    NotifyList<meetingcore::INotify> list;
    std::vector<std::unique_ptr<Listener>> pool;
    for (int i = 0; i < 16; ++i) pool.push_back(std::make_unique<Listener>(std::to_string(i)));
    list.Add(pool[0].get());

    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; round < 2000; ++round) {
            Listener* l = pool[round % pool.size()].get();
            if (round % 3 == 0)
                list.Remove(l);
            else
                list.Add(l);
        }
        done = true;
    });
    std::atomic<int> delivered{0};
    while (!done) list.Notify([&](meetingcore::INotify*) { ++delivered; });
    churn.join();
    list.Notify([&](meetingcore::INotify*) { ++delivered; });
    EXPECT_LE(list.GetCount(), pool.size());
}

// Set when a Remove or Clear starts to wait for a call on another thread.
std::atomic<bool> g_listWaits{false};

// How long a call that must not wait may take before the test calls it waiting.
constexpr std::chrono::seconds kBound{10};

void NoteListWaits(const char* point)
{
    if (std::string(point) == "NotifyList: waits for a call in progress") g_listWaits = true;
}

// A listener is inside its call on a walking thread while another thread takes listeners away:
// taking away the one being called (or all) returns only after that call has ended, so the
// caller may free it; taking away another returns at once.
TEST(NotifyListThreads, RemovalWaitsForACallInProgressOnAnotherThread)
{
    struct Row {
        const char* what;
        std::function<void(NotifyList<meetingcore::INotify>&, Listener& called, Listener& other)> takeAway;
        bool waits;
    };
    const std::vector<Row> rows = {
        {"remove the listener being called", [](auto& l, Listener& called, Listener&) { l.Remove(&called); }, true},
        {"clear", [](auto& l, Listener&, Listener&) { l.Clear(); }, true},
        {"remove another listener", [](auto& l, Listener&, Listener& other) { l.Remove(&other); }, false},
    };
    commonutil::SetTestPointHandler(&NoteListWaits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_listWaits = false;
        NotifyList<meetingcore::INotify> list;
        Listener called("called"), other("other");
        list.Add(&called);
        list.Add(&other);
        std::atomic<bool> entered{false}, ended{false};
        std::atomic<bool> release{false};
        called.onCall = [&] {
            entered = true;
            while (!release.load() && !g_listWaits.load()) std::this_thread::yield();
            ended = true;
        };
        std::thread walker([&] {
            list.Notify([](meetingcore::INotify* n) {
                auto* l = static_cast<Listener*>(n);
                if (l->onCall) l->onCall();
            });
        });
        while (!entered.load()) std::this_thread::yield();
        row.takeAway(list, called, other);
        EXPECT_EQ(ended.load(), row.waits);
        EXPECT_EQ(g_listWaits.load(), row.waits);
        release = true;
        walker.join();
    }
    commonutil::SetTestPointHandler(nullptr);
}

// A listener its owner holds through shared_ptr, whose call still runs (slow host code, then its
// own next step under its own lock) when the owner takes it away and lets it go: the removal
// returns at once, and the object lives until the call has returned, then goes on the walk's
// thread. The same with the whole list cleared.
TEST(NotifyListThreads, ASharedListenerLetGoDuringItsCallLivesUntilTheCallReturns)
{
    struct Room : meetingcore::INotify, meetingcore::SharedNotify {
        std::atomic<bool>* inside;
        std::atomic<bool>* goOn;
        std::atomic<std::thread::id>* goneOn;
        std::mutex lock;
        std::vector<int> users;
        ~Room() override { *goneOn = std::this_thread::get_id(); }
        void OnUserEnter(int user)
        {
            {
                // The host's handler, which returns only once the owner has let go (or the
                // owner's removal is seen waiting for it, which is the fault looked for).
                const commonutil::InHostCode host;
                *inside = true;
                while (!goOn->load() && !g_listWaits.load()) std::this_thread::yield();
            }
            std::lock_guard<std::mutex> guard(lock);
            users.push_back(user);
        }
    };
    struct Row {
        const char* what;
        bool clear;
    };
    const Row rows[] = {{"removed", false}, {"list cleared", true}};
    commonutil::SetTestPointHandler(&NoteListWaits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_listWaits = false;
        std::atomic<bool> inside{false}, goOn{false};
        std::atomic<std::thread::id> goneOn{};
        NotifyList<meetingcore::INotify> list;
        // Its own allocation (not make_shared's, which the weak reference below would keep), so
        // that a use after it went is a use of freed memory.
        std::shared_ptr<Room> room(new Room);
        room->inside = &inside;
        room->goOn = &goOn;
        room->goneOn = &goneOn;
        std::weak_ptr<Room> watch = room;
        list.Add(room.get());
        std::thread walker([&] {
            list.Notify([](meetingcore::INotify* n) { static_cast<Room*>(n)->OnUserEnter(5); });
        });
        const std::thread::id walkerId = walker.get_id();
        const auto bound = std::chrono::steady_clock::now() + kBound;
        while (!inside.load() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        if (!inside.load()) {
            ADD_FAILURE() << "the walk never called the listener";
            goOn = true;
            walker.join();
            continue;
        }
        // On a thread of its own: a removal that waited for the call would wait for ever.
        std::future<void> removed = std::async(std::launch::async, [&] {
            if (row.clear)
                list.Clear();
            else
                list.Remove(room.get());
        });
        if (removed.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the removal still waited for the listener's call after " << kBound.count() << " s";
            goOn = true;
            removed.wait();
            walker.join();
            continue;
        }
        EXPECT_FALSE(g_listWaits.load()) << "the removal waited for the call";
        room.reset();
        EXPECT_FALSE(watch.expired()) << "freed under its call";
        goOn = true;
        walker.join();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(goneOn.load(), walkerId);
        // Let go: the next walk does not call it.
        list.Notify([](meetingcore::INotify*) { ADD_FAILURE() << "a listener let go was called"; });
    }
    commonutil::SetTestPointHandler(nullptr);
}

// A shared listener whose owner let it go before any walk reached it is skipped, not called.
TEST(NotifyListThreads, ASharedListenerLetGoWithoutRemovalIsSkipped)
{
    struct Shared : meetingcore::INotify, meetingcore::SharedNotify {};
    NotifyList<meetingcore::INotify> list;
    auto gone = std::make_shared<Shared>();
    auto kept = std::make_shared<Shared>();
    list.Add(gone.get());
    list.Add(kept.get());
    meetingcore::INotify* keptAddress = kept.get();
    gone.reset();
    std::vector<meetingcore::INotify*> called;
    list.Notify([&](meetingcore::INotify* n) { called.push_back(n); });
    EXPECT_EQ(called, std::vector<meetingcore::INotify*>{keptAddress});
}

// The one implementation of AddNotify / RemoveNotify / ClearNotify.
struct IChatNotify : meetingcore::INotify {
    virtual void OnChat(const std::string&) {}
};
struct IOtherNotify : meetingcore::INotify {};

struct IChatAction : meetingcore::IAction {
    virtual void AddNotify(meetingcore::INotify* notify) = 0;
    virtual void RemoveNotify(meetingcore::INotify* notify) = 0;
    virtual void ClearNotify() = 0;
    virtual void Say(const std::string& text) = 0;
};

struct Chat : meetingcore::ActionNotifyImpl<IChatAction, IChatNotify> {
    void Say(const std::string& text) override
    {
        NotifyAll([&](IChatNotify* n) { n->OnChat(text); });
    }
};

struct ChatListener : IChatNotify {
    std::vector<std::string> heard;
    void OnChat(const std::string& text) override { heard.push_back(text); }
};

TEST(ActionNotifyImpl, ForwardsToTheListAndRefusesListenersOfAnotherKind)
{
    Chat chat;
    IChatAction& action = chat;
    ChatListener one, two;
    IOtherNotify other;

    action.AddNotify(&one);
    action.AddNotify(&two);
    action.AddNotify(&other);
    action.AddNotify(nullptr);
    action.Say("hello");
    EXPECT_EQ(one.heard, (Names{"hello"}));
    EXPECT_EQ(two.heard, (Names{"hello"}));

    action.RemoveNotify(&one);
    action.Say("again");
    EXPECT_EQ(one.heard, (Names{"hello"}));
    EXPECT_EQ(two.heard, (Names{"hello", "again"}));

    action.ClearNotify();
    action.Say("nobody");
    EXPECT_EQ(two.heard, (Names{"hello", "again"}));
}

} // namespace
