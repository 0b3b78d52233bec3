#include "FrameworkFixture.h"

#include "CommonUtil/MsgPumpClient.h"
#include "MsgPump.h"
#include "TestWait.h"
#include "ThreadPumpTestControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vyntest;
using commonutil::Message;
using threadpump::IMsgPump;
using threadpump::MSGPUMP_KIND_ATTACHABLE;
using threadpump::MSGPUMP_KIND_THREAD;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

struct Seen {
    uint32_t id;
    uintptr_t parameter;
    uintptr_t data1;
    uintptr_t data2;
    pthread_t thread;
    std::string who;
};

// Records what it receives, shared by several handlers so that the order across them shows.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Seen> seen;

    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWait, [&] { return seen.size() >= count; });
    }
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
};

class Handler : public commonutil::IMsgHandler {
public:
    Handler(Journal& journal, std::string name, MsgPumpClient* pool) : m_journal(journal), m_name(name), m_pool(pool) {}

    bool HandleProcess(Message* message) override
    {
        {
            std::lock_guard<std::mutex> guard(m_journal.lock);
            m_journal.seen.push_back(
                Seen{message->id, message->parameter, message->data1, message->data2, pthread_self(), m_name});
        }
        if (m_pool) m_pool->FreeMessage(message);
        m_journal.changed.notify_all();
        if (onMessage) onMessage(message);
        return true;
    }

    std::function<void(Message*)> onMessage;

private:
    Journal& m_journal;
    std::string m_name;
    MsgPumpClient* m_pool;
};

// A gate a handler waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cond;
    bool entered = false;
    bool open = false;
    void Enter()
    {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        cond.notify_all();
        cond.wait_for(guard, kWait, [&] { return open; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, kWait, [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        cond.notify_all();
    }
};

class PumpTest : public LoadedFramework {
protected:
    void SetUp() override
    {
        m_threadsBefore = ThreadCount();
        Load("libThreadPump.so;");
        void* object = nullptr;
        ASSERT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory,
                                             nullptr, &object),
                  S_OK);
        m_pumps = static_cast<threadpump::IMsgPumpFactory*>(object);
    }
    void TearDown() override
    {
        for (IMsgPump*& pump : m_created) m_pumps->DestroyMsgPump(&pump);
        // The pump library is loaded by SetUp: without its control the count would go unchecked.
        IThreadPumpTestControl* control = GetThreadPumpTestControl();
        EXPECT_NE(control, nullptr);
        if (control) {
            EXPECT_EQ(control->LivePumps(), 0);
            control->ClearFailures();
        }
        if (m_pumps) m_pumps->Release();
        LoadedFramework::TearDown();
        // Every pump thread is gone once its pump is destroyed.
        EXPECT_EQ(ThreadCount(), m_threadsBefore);
    }
    IMsgPump* NewPump(int kind)
    {
        IMsgPump* pump = nullptr;
        EXPECT_TRUE(m_pumps->CreateMsgPump(kind, &pump));
        m_created.push_back(pump);
        return pump;
    }

    threadpump::IMsgPumpFactory* m_pumps = nullptr;
    std::vector<IMsgPump*> m_created;
    int m_threadsBefore = 0;
};

TEST_F(PumpTest, CallbackOnForeignThreadReachesHandlerOnPumpThreadInOrder)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", &client);
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_NE(handler.GetTargetKey(), 0u);
    ASSERT_TRUE(pump->AddMsgHandlerForId(1001, &handler));
    WBASE_NOTIFY notify{};
    client.MakeNotify(1001, handler.GetTargetKey(), &notify);
    EXPECT_EQ(notify.mode, WBASE_NOTIFY_MODE_CALLBACK);
    EXPECT_EQ(notify.msgId, 1001u);

    constexpr int kCount = 500;
    pthread_t caller{};
    std::thread outside([&] {
        caller = pthread_self();
        for (int i = 1; i <= kCount; ++i) EXPECT_EQ(WBaseNotifyCall(&notify, i, i * 2, i * 3), 1);
    });
    outside.join();
    ASSERT_TRUE(journal.WaitFor(kCount));
    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(seen[i].id, 1001u);
        EXPECT_EQ(seen[i].parameter, static_cast<uintptr_t>(i + 1));
        EXPECT_EQ(seen[i].data1, static_cast<uintptr_t>((i + 1) * 2));
        EXPECT_EQ(seen[i].data2, static_cast<uintptr_t>((i + 1) * 3));
        EXPECT_TRUE(pthread_equal(seen[i].thread, seen[0].thread));
    }
    EXPECT_FALSE(pthread_equal(seen[0].thread, caller));
    EXPECT_FALSE(pthread_equal(seen[0].thread, pthread_self()));
    // Given back by the handler, the elements are reused: however far the pump lags, two
    // rounds never need more elements than one round has messages (without reuse: 1000).
    EXPECT_LE(client.GetPool().GetTotal(), static_cast<uint32_t>(kCount));
    for (int i = 1; i <= kCount; ++i) EXPECT_EQ(WBaseNotifyCall(&notify, i, 0, 0), 1);
    ASSERT_TRUE(journal.WaitFor(2 * kCount));
    EXPECT_LE(client.GetPool().GetTotal(), static_cast<uint32_t>(kCount));
    pump->RemoveMsgHandler(&handler);
}

TEST_F(PumpTest, AttachablePumpRunsOnItsParentsThreadInPostingOrder)
{
    IMsgPump* parent = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* child = NewPump(MSGPUMP_KIND_ATTACHABLE);
    MsgPumpClient parentClient;
    MsgPumpClient childClient;
    ASSERT_TRUE(parentClient.Attach(parent, nullptr));
    EXPECT_FALSE(childClient.Post(1, 1, 0, 0, 0)) << "posted before any pump was attached";
    ASSERT_TRUE(childClient.Attach(child, parent));
    EXPECT_EQ(childClient.GetParent(), parent);
    Journal journal;
    Handler onParent(journal, "parent", &parentClient);
    Handler onChild(journal, "child", &childClient);
    ASSERT_TRUE(parent->AddMsgHandler(&onParent));
    ASSERT_TRUE(child->AddMsgHandler(&onChild));
    ASSERT_TRUE(parent->AddMsgHandlerForId(7, &onParent));
    ASSERT_TRUE(child->AddMsgHandlerForId(7, &onChild));

    for (uintptr_t i = 0; i < 100; ++i) {
        if (i % 3 == 0)
            ASSERT_TRUE(childClient.Post(onChild.GetTargetKey(), 7, i, 0, 0));
        else
            ASSERT_TRUE(parentClient.Post(onParent.GetTargetKey(), 7, i, 0, 0));
    }
    ASSERT_TRUE(journal.WaitFor(100));
    std::vector<Seen> seen = journal.Take();
    for (uintptr_t i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i].parameter, i);
        EXPECT_EQ(seen[i].who, i % 3 == 0 ? "child" : "parent");
        EXPECT_TRUE(pthread_equal(seen[i].thread, seen[0].thread));
    }

    // Teardown in the SDK's order: handlers, Stop, Attach(0), destroy.
    child->RemoveMsgHandler(&onChild);
    parent->RemoveMsgHandler(&onParent);
    childClient.Detach();
    parentClient.Detach();
    EXPECT_FALSE(childClient.Post(onChild.GetTargetKey(), 7, 0, 0, 0));
    EXPECT_FALSE(parentClient.Post(onParent.GetTargetKey(), 7, 0, 0, 0));
}

TEST_F(PumpTest, DeliversOnlyToTheAddressedHandlerForItsIds)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* other = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler a(journal, "a", &client);
    Handler b(journal, "b", &client);
    Handler c(journal, "c", &client);
    ASSERT_TRUE(pump->AddMsgHandler(&a));
    ASSERT_TRUE(pump->AddMsgHandler(&b));
    ASSERT_TRUE(other->AddMsgHandler(&c));
    std::set<uint32_t> keys{a.GetTargetKey(), b.GetTargetKey(), c.GetTargetKey()};
    EXPECT_EQ(keys.size(), 3u) << "target keys repeat";
    EXPECT_FALSE(pump->AddMsgHandlerForId(1, &c)) << "a handler of another pump";
    ASSERT_TRUE(pump->AddMsgHandlerForId(1, &a));
    ASSERT_TRUE(pump->AddMsgHandlerForId(2, &b));

    ASSERT_TRUE(client.Post(a.GetTargetKey(), 2, 10, 0, 0));   // a did not register for 2
    ASSERT_TRUE(client.Post(c.GetTargetKey(), 1, 11, 0, 0));   // c is not on this pump
    ASSERT_TRUE(client.Post(b.GetTargetKey(), 2, 12, 0, 0));
    ASSERT_TRUE(client.Post(a.GetTargetKey(), 1, 13, 0, 0));
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_TRUE(pump->RemoveMsgHandlerForId(1));
    EXPECT_FALSE(pump->RemoveMsgHandlerForId(12345));          // nothing subscribed: nothing changes
    ASSERT_TRUE(client.Post(a.GetTargetKey(), 1, 14, 0, 0));
    ASSERT_TRUE(client.Post(b.GetTargetKey(), 2, 15, 0, 0));
    ASSERT_TRUE(journal.WaitFor(3));
    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].parameter, 12u);
    EXPECT_EQ(seen[1].parameter, 13u);
    EXPECT_EQ(seen[2].parameter, 15u);
    pump->RemoveMsgHandler(&a);
    pump->RemoveMsgHandler(&b);
    other->RemoveMsgHandler(&c);
}

// One handler on two pumps: one key reaches it on each, keys stay unique, and each pump answers
// only for what was registered on it.
TEST_F(PumpTest, HandlerOnTwoPumpsKeepsOneKey)
{
    IMsgPump* first = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* second = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient firstClient;
    MsgPumpClient secondClient;
    ASSERT_TRUE(firstClient.Attach(first, nullptr));
    ASSERT_TRUE(secondClient.Attach(second, nullptr));
    Journal journal;
    // Each message goes back to the pool it came from: the id tells which.
    Handler shared(journal, "shared", nullptr);
    shared.onMessage = [&](Message* message) {
        (message->id == 1 ? firstClient : secondClient).FreeMessage(message);
    };
    Handler other(journal, "other", &secondClient);
    ASSERT_TRUE(first->AddMsgHandler(&shared));
    const uint32_t key = shared.GetTargetKey();
    ASSERT_NE(key, 0u);
    ASSERT_TRUE(second->AddMsgHandler(&shared));
    EXPECT_EQ(shared.GetTargetKey(), key) << "the second pump gave a new key";
    ASSERT_TRUE(second->AddMsgHandler(&other));
    EXPECT_NE(other.GetTargetKey(), key);
    // A copy carries its original's key; on a pump that already routes that key it gets its own.
    Handler copy(shared);
    ASSERT_TRUE(second->AddMsgHandler(&copy));
    EXPECT_NE(copy.GetTargetKey(), key);
    EXPECT_NE(copy.GetTargetKey(), other.GetTargetKey());
    second->RemoveMsgHandler(&copy);

    ASSERT_TRUE(first->AddMsgHandlerForId(1, &shared));
    ASSERT_TRUE(second->AddMsgHandlerForId(2, &shared));
    ASSERT_TRUE(second->AddMsgHandlerForId(3, &other));
    ASSERT_TRUE(firstClient.Post(key, 2, 10, 0, 0));   // registered for 2 only on the other pump
    ASSERT_TRUE(firstClient.Post(key, 1, 11, 0, 0));
    ASSERT_TRUE(journal.WaitFor(1));
    ASSERT_TRUE(secondClient.Post(key, 1, 20, 0, 0));  // registered for 1 only on the other pump
    ASSERT_TRUE(secondClient.Post(key, 2, 21, 0, 0));
    ASSERT_TRUE(journal.WaitFor(2));

    // Off the first pump, the handler still receives on the second. A marker queued behind the
    // post on the first pump shows that post was passed over.
    Handler marker(journal, "marker", &firstClient);
    ASSERT_TRUE(first->AddMsgHandler(&marker));
    ASSERT_TRUE(first->AddMsgHandlerForId(4, &marker));
    EXPECT_TRUE(first->RemoveMsgHandler(&shared));
    ASSERT_TRUE(firstClient.Post(key, 1, 12, 0, 0));
    ASSERT_TRUE(firstClient.Post(marker.GetTargetKey(), 4, 30, 0, 0));
    ASSERT_TRUE(secondClient.Post(key, 2, 22, 0, 0));
    ASSERT_TRUE(secondClient.Post(other.GetTargetKey(), 3, 23, 0, 0));
    ASSERT_TRUE(journal.WaitFor(5));
    // Back on the first pump it keeps its key and receives there again.
    ASSERT_TRUE(first->AddMsgHandler(&shared));
    EXPECT_EQ(shared.GetTargetKey(), key);
    ASSERT_TRUE(first->AddMsgHandlerForId(1, &shared));
    ASSERT_TRUE(firstClient.Post(key, 1, 13, 0, 0));
    ASSERT_TRUE(journal.WaitFor(6));

    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].parameter, 11u);
    EXPECT_EQ(seen[1].parameter, 21u);
    EXPECT_FALSE(pthread_equal(seen[0].thread, seen[1].thread));
    // The two pumps run side by side: what they delivered meanwhile comes in either order.
    std::multiset<std::string> middle;
    for (size_t i = 2; i < 5; ++i) middle.insert(seen[i].who + ":" + std::to_string(seen[i].parameter));
    EXPECT_EQ(middle, (std::multiset<std::string>{"marker:30", "other:23", "shared:22"}));
    EXPECT_EQ(seen[5].parameter, 13u);
    EXPECT_EQ(seen[5].who, "shared");
    first->RemoveMsgHandler(&marker);
    first->RemoveMsgHandler(&shared);
    second->RemoveMsgHandler(&shared);
    second->RemoveMsgHandler(&other);
}

TEST_F(PumpTest, RemoveFromAnotherThreadWaitsForTheRunningHandler)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", &client);
    Gate gate;
    std::atomic<bool> returned{false};
    handler.onMessage = [&](Message*) {
        gate.Enter();
        // Still running when the remover has been waiting a while.
        EXPECT_FALSE(returned.load());
    };
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(5, &handler));
    ASSERT_TRUE(client.Post(handler.GetTargetKey(), 5, 0, 0, 0));
    ASSERT_TRUE(gate.WaitEntered());
    std::thread remover([&] {
        EXPECT_TRUE(pump->RemoveMsgHandler(&handler));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    gate.Open();
    remover.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(PumpTest, RemoveFromInsideTheHandlerJustRemoves)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", &client);
    handler.onMessage = [&](Message*) { EXPECT_TRUE(pump->RemoveMsgHandler(&handler)); };
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(5, &handler));
    ASSERT_TRUE(client.Post(handler.GetTargetKey(), 5, 1, 0, 0));
    ASSERT_TRUE(client.Post(handler.GetTargetKey(), 5, 2, 0, 0));
    ASSERT_TRUE(journal.WaitFor(1));
    // A marker through a second handler shows the queue moved past the second post.
    Handler marker(journal, "m", &client);
    ASSERT_TRUE(pump->AddMsgHandler(&marker));
    ASSERT_TRUE(pump->AddMsgHandlerForId(6, &marker));
    ASSERT_TRUE(client.Post(marker.GetTargetKey(), 6, 3, 0, 0));
    ASSERT_TRUE(journal.WaitFor(2));
    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].who, "m");
    pump->RemoveMsgHandler(&marker);
}

TEST_F(PumpTest, StopDropsWhatIsQueuedAndRefusedPostsGiveTheirElementBack)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", &client);
    Gate gate;
    handler.onMessage = [&](Message* message) {
        if (message->parameter == 0) gate.Enter();
    };
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(5, &handler));
    ASSERT_TRUE(client.Post(handler.GetTargetKey(), 5, 0, 0, 0));
    ASSERT_TRUE(gate.WaitEntered());
    for (uintptr_t i = 1; i <= 5; ++i) ASSERT_TRUE(client.Post(handler.GetTargetKey(), 5, i, 0, 0));
    pump->Stop();
    gate.Open();
    // Refused from now on; each refused element goes back, so the pool does not grow.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(client.Post(handler.GetTargetKey(), 5, 99, 0, 0));
    EXPECT_EQ(client.GetPool().GetTotal(), 100u);
    pump->RemoveMsgHandler(&handler);  // waits for the first message to return
    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parameter, 0u);
}

TEST_F(PumpTest, DetachingOneClientLeavesOtherClientsRecordsRouting)
{
    IMsgPump* pumpA = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* pumpB = NewPump(MSGPUMP_KIND_THREAD);
    Journal journal;
    auto clientA = std::make_unique<MsgPumpClient>();
    MsgPumpClient clientB;
    ASSERT_TRUE(clientA->Attach(pumpA, nullptr));
    ASSERT_TRUE(clientB.Attach(pumpB, nullptr));
    Handler a(journal, "a", nullptr);
    Handler b(journal, "b", &clientB);
    ASSERT_TRUE(pumpA->AddMsgHandler(&a));
    ASSERT_TRUE(pumpB->AddMsgHandler(&b));
    ASSERT_TRUE(pumpA->AddMsgHandlerForId(9, &a));
    ASSERT_TRUE(pumpB->AddMsgHandlerForId(9, &b));
    ASSERT_TRUE(pumpB->AddMsgHandlerForId(10, &b));

    WBASE_NOTIFY toA{}, toB{}, toB2{};
    clientA->MakeNotify(9, a.GetTargetKey(), &toA);
    clientB.MakeNotify(9, b.GetTargetKey(), &toB);
    clientB.MakeNotify(10, b.GetTargetKey(), &toB2);
    EXPECT_NE(toB.userData, toB2.userData);  // two records, each routing on its own
    EXPECT_EQ(WBaseNotifyCall(&toA, 1, 0, 0), 1);
    EXPECT_EQ(WBaseNotifyCall(&toB2, 2, 0, 0), 1);
    ASSERT_TRUE(journal.WaitFor(2));

    pumpA->RemoveMsgHandler(&a);
    clientA->Detach();
    EXPECT_EQ(WBaseNotifyCall(&toA, 3, 0, 0), 0);   // its own record is cleared
    EXPECT_EQ(WBaseNotifyCall(&toB, 4, 0, 0), 1);   // the other client's still routes
    clientA.reset();                                 // destroying it clears nothing more
    EXPECT_EQ(WBaseNotifyCall(&toB2, 5, 0, 0), 1);
    ASSERT_TRUE(journal.WaitFor(4));
    std::vector<Seen> seen = journal.Take();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].who, "b");
    EXPECT_EQ(seen[2].parameter, 4u);
    EXPECT_EQ(seen[3].id, 10u);
    pumpB->RemoveMsgHandler(&b);
}

TEST_F(PumpTest, ClientEdgeCases)
{
    MsgPumpClient client;
    EXPECT_FALSE(client.Attach(nullptr, nullptr));
    EXPECT_EQ(client.GetMsgPump(), nullptr);
    EXPECT_FALSE(client.Post(1, 1, 0, 0, 0));

    // A kind-0 pump attached to nothing refuses posts; the element goes back each time.
    IMsgPump* lonely = NewPump(MSGPUMP_KIND_ATTACHABLE);
    ASSERT_TRUE(client.Attach(lonely, nullptr));
    for (int i = 0; i < 300; ++i) EXPECT_FALSE(client.Post(1, 1, 0, 0, 0));
    EXPECT_EQ(client.GetPool().GetTotal(), 100u);
    // Only a pump with a thread can carry a kind-0 pump.
    IMsgPump* other = NewPump(MSGPUMP_KIND_ATTACHABLE);
    EXPECT_FALSE(lonely->Attach(other));
    // A client that holds a pump keeps it and attaches that one to the parent.
    IMsgPump* threaded = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* ignored = NewPump(MSGPUMP_KIND_ATTACHABLE);
    EXPECT_TRUE(client.Attach(ignored, threaded));
    EXPECT_EQ(client.GetMsgPump(), lonely);
    EXPECT_EQ(client.GetParent(), threaded);
    EXPECT_TRUE(client.Post(1, 1, 0, 0, 0));  // now carried by the parent (nobody handles it)
    client.Detach();
    EXPECT_EQ(client.GetMsgPump(), nullptr);
    EXPECT_FALSE(client.Post(1, 1, 0, 0, 0));

    // Callbacks that cannot route: null record, id 0, a record made with target 0.
    EXPECT_EQ(MsgPumpClient::OnPumpCallback(5, 0, 0, 0, nullptr), 0);
    PumpCallbackRecord* record = client.AddCallbackRecord(7);
    EXPECT_EQ(MsgPumpClient::OnPumpCallback(0, 0, 0, 0, record), 0);
    EXPECT_EQ(MsgPumpClient::OnPumpCallback(5, 0, 0, 0, client.AddCallbackRecord(0)), 0);
    // No pump any more: the post fails and the callback says so.
    EXPECT_EQ(MsgPumpClient::OnPumpCallback(5, 0, 0, 0, record), 0);
}

TEST_F(PumpTest, DestroyingPumpsLeavesNoThreadBehind)
{
    int before = ThreadCount();
    std::vector<IMsgPump*> pumps;
    for (int i = 0; i < 4; ++i) {
        IMsgPump* pump = nullptr;
        ASSERT_TRUE(m_pumps->CreateMsgPump(MSGPUMP_KIND_THREAD, &pump));
        pumps.push_back(pump);
    }
    IMsgPump* child = nullptr;
    ASSERT_TRUE(m_pumps->CreateMsgPump(MSGPUMP_KIND_ATTACHABLE, &child));
    ASSERT_TRUE(child->Attach(pumps[0]));
    EXPECT_EQ(ThreadCount(), before + 4);
    child->Stop();
    child->Attach(nullptr);
    m_pumps->DestroyMsgPump(&child);
    EXPECT_EQ(child, nullptr);
    for (IMsgPump*& pump : pumps) {
        pump->Stop();
        pump->Attach(nullptr);
        m_pumps->DestroyMsgPump(&pump);
    }
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(PumpTest, ChosenPumpCreationsFail)
{
    IThreadPumpTestControl* control = GetThreadPumpTestControl();
    ASSERT_NE(control, nullptr);
    control->FailCreateMsgPump(MSGPUMP_KIND_THREAD, 1);
    IMsgPump* pump = reinterpret_cast<IMsgPump*>(1);
    EXPECT_FALSE(m_pumps->CreateMsgPump(MSGPUMP_KIND_THREAD, &pump));
    EXPECT_EQ(pump, nullptr);
    EXPECT_NE(NewPump(MSGPUMP_KIND_ATTACHABLE), nullptr);  // another kind is not affected
    EXPECT_NE(NewPump(MSGPUMP_KIND_THREAD), nullptr);      // only once
    EXPECT_EQ(control->LivePumps(), 2);
}

TEST_F(PumpTest, PumpDestroyedFromItsOwnHandler)
{
    IThreadPumpTestControl* control = GetThreadPumpTestControl();
    ASSERT_NE(control, nullptr);
    IMsgPump* pump = nullptr;
    ASSERT_TRUE(m_pumps->CreateMsgPump(MSGPUMP_KIND_THREAD, &pump));
    const int running = control->RunningPumpThreads();
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", &client);
    handler.onMessage = [&](Message*) {
        pump->RemoveMsgHandler(&handler);
        client.Detach();
        IMsgPump* doomed = pump;
        m_pumps->DestroyMsgPump(&doomed);
    };
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(1, &handler));
    ASSERT_TRUE(client.Post(handler.GetTargetKey(), 1, 0, 0, 0));
    ASSERT_TRUE(journal.WaitFor(1));
    // The thread ends on its own once the handler has returned (the fixture then counts it gone).
    EXPECT_TRUE(WaitUntil([&] { return control->RunningPumpThreads() == running - 1; }));
}

// The handler of a second message destroys the pump while the thread that posted that message
// is still on its way out of the post: the poster must be done with the pump by then.
TEST_F(PumpTest, APosterIsDoneWithThePumpOnceItsMessageIsQueued)
{
    IThreadPumpTestControl* control = GetThreadPumpTestControl();
    ASSERT_NE(control, nullptr);
    IMsgPump* pump = nullptr;
    ASSERT_TRUE(m_pumps->CreateMsgPump(MSGPUMP_KIND_THREAD, &pump));
    const int running = control->RunningPumpThreads();
    Journal journal;
    Gate busy;
    Handler first(journal, "first", nullptr);
    first.onMessage = [&](Message*) { busy.Enter(); };
    Handler last(journal, "last", nullptr);
    last.onMessage = [&](Message*) {
        pump->RemoveMsgHandler(&first);
        pump->RemoveMsgHandler(&last);
        IMsgPump* doomed = pump;
        m_pumps->DestroyMsgPump(&doomed);
    };
    ASSERT_TRUE(pump->AddMsgHandler(&first) && pump->AddMsgHandlerForId(1, &first));
    ASSERT_TRUE(pump->AddMsgHandler(&last) && pump->AddMsgHandlerForId(2, &last));
    Message one{1, 0, 0, 0, nullptr}, two{2, 0, 0, 0, nullptr};
    // The pump is kept busy, so the second message is taken without the poster's wake-up.
    ASSERT_TRUE(pump->PostMsg(1, first.GetTargetKey(), &one, 0));
    ASSERT_TRUE(busy.WaitEntered());
    struct HookState {
        Gate* busy;
        IThreadPumpTestControl* control;
        int running;
    } state{&busy, control, running};
    // On the poster's thread, once the message is queued: the pump goes on and destroys itself.
    control->SetAfterPostHook(
        [](void* context) {
            auto* hook = static_cast<HookState*>(context);
            hook->busy->Open();
            WaitUntil([hook] { return hook->control->RunningPumpThreads() < hook->running; });
        },
        &state);
    bool posted = false;
    std::thread poster([&] { posted = pump->PostMsg(2, last.GetTargetKey(), &two, 0); });
    poster.join();
    control->SetAfterPostHook(nullptr, nullptr);
    EXPECT_TRUE(posted);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(control->RunningPumpThreads(), running - 1);
}

// Posters on several threads, half of them through a pump attached to the one with the thread:
// every message arrives once, and each poster's in its order.
TEST_F(PumpTest, ManyPostersOnePumpLoseNothingAndKeepEachPostersOrder)
{
    constexpr int kPosters = 4;
    constexpr uintptr_t kPerPoster = 2000;
    IMsgPump* parent = NewPump(MSGPUMP_KIND_THREAD);
    IMsgPump* child = NewPump(MSGPUMP_KIND_ATTACHABLE);
    ASSERT_TRUE(child->Attach(parent));
    Journal journal;
    std::vector<std::unique_ptr<MsgPumpClient>> clients;
    std::vector<std::unique_ptr<Handler>> handlers;
    for (int p = 0; p < kPosters; ++p) {
        IMsgPump* pump = p % 2 == 0 ? parent : child;
        clients.push_back(std::make_unique<MsgPumpClient>());
        ASSERT_TRUE(clients.back()->Attach(pump, p % 2 == 0 ? nullptr : parent));
        handlers.push_back(std::make_unique<Handler>(journal, std::to_string(p), clients.back().get()));
        ASSERT_TRUE(pump->AddMsgHandler(handlers.back().get()));
        ASSERT_TRUE(pump->AddMsgHandlerForId(3, handlers.back().get()));
    }
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (uintptr_t i = 0; i < kPerPoster; ++i)
                EXPECT_TRUE(clients[p]->Post(handlers[p]->GetTargetKey(), 3, i, 0, 0));
        });
    }
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(journal.WaitFor(kPosters * kPerPoster));
    std::vector<Seen> seen = journal.Take();
    EXPECT_EQ(seen.size(), kPosters * kPerPoster);
    std::vector<uintptr_t> next(kPosters, 0);
    for (const Seen& s : seen) {
        const int p = std::stoi(s.who);
        ASSERT_EQ(s.parameter, next[p]) << "poster " << p;
        ++next[p];
    }
    for (int p = 0; p < kPosters; ++p) {
        (p % 2 == 0 ? parent : child)->RemoveMsgHandler(handlers[p].get());
        clients[p]->Detach();
    }
}

// The thread takes queued messages in batches. Messages of an attached pump taken together with
// one whose handler is still running are dropped when that pump is purged (detached) or its
// parent stopped meanwhile, as they would be while queued.
TEST_F(PumpTest, TakenMessagesOfAnAttachedPumpAreDroppedByPurgeAndStop)
{
    for (const bool stopParent : {false, true}) {
        SCOPED_TRACE(stopParent ? "parent stopped" : "attached pump detached");
        IMsgPump* parent = nullptr;
        ASSERT_TRUE(m_pumps->CreateMsgPump(MSGPUMP_KIND_THREAD, &parent));
        IMsgPump* child = NewPump(MSGPUMP_KIND_ATTACHABLE);
        ASSERT_TRUE(child->Attach(parent));
        Journal journal;
        Message messages[6] = {};
        Gate first, second;
        Handler onParent(journal, "parent", nullptr);
        onParent.onMessage = [&](Message* message) { (message->parameter == 0 ? first : second).Enter(); };
        Handler onChild(journal, "child", nullptr);
        ASSERT_TRUE(parent->AddMsgHandler(&onParent) && parent->AddMsgHandlerForId(1, &onParent));
        ASSERT_TRUE(child->AddMsgHandler(&onChild) && child->AddMsgHandlerForId(1, &onChild));
        auto post = [&](IMsgPump* pump, Handler& handler, uintptr_t n) {
            messages[n].parameter = n;
            return pump->PostMsg(1, handler.GetTargetKey(), &messages[n], 0);
        };
        ASSERT_TRUE(post(parent, onParent, 0));
        ASSERT_TRUE(first.WaitEntered());
        // Queued while the thread waits in the first handler: taken together once it returns.
        ASSERT_TRUE(post(parent, onParent, 1));
        ASSERT_TRUE(post(child, onChild, 2));
        ASSERT_TRUE(post(child, onChild, 3));
        first.Open();
        ASSERT_TRUE(second.WaitEntered());
        if (stopParent)
            parent->Stop();
        else
            ASSERT_TRUE(child->Attach(nullptr));
        second.Open();
        m_pumps->DestroyMsgPump(&parent);  // its thread has ended when this returns
        std::vector<Seen> seen = journal.Take();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].parameter, 0u);
        EXPECT_EQ(seen[1].parameter, 1u);
    }
}

// Detach forgets the pump while another thread posts through the client (ThreadSanitizer).
TEST_F(PumpTest, DetachWhilePostingOnAnotherThread)
{
    IMsgPump* pump = NewPump(MSGPUMP_KIND_THREAD);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    Journal journal;
    Handler handler(journal, "h", nullptr);  // elements stay with the pool until the client goes
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(1, &handler));
    const uint32_t key = handler.GetTargetKey();
    std::atomic<int> posts{0};
    std::thread poster([&] {
        while (client.Post(key, 1, 0, 0, 0)) ++posts;
    });
    ASSERT_TRUE(journal.WaitFor(1));
    client.Detach();
    poster.join();
    EXPECT_GT(posts.load(), 0);
    EXPECT_EQ(client.GetMsgPump(), nullptr);
    EXPECT_FALSE(client.Post(key, 1, 0, 0, 0));
    pump->RemoveMsgHandler(&handler);
}

// A pump whose PostMsg takes a lock of its own.
class LockingPump : public IMsgPump {
public:
    explicit LockingPump(std::mutex& lock) : m_lock(lock) {}
    ~LockingPump() override = default;
    bool Attach(IMsgPump*) override { return true; }
    bool PostMsg(uint32_t, uint32_t, Message*, uintptr_t) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++posts;
        return false;
    }
    bool AddMsgHandler(commonutil::IMsgHandler*) override { return true; }
    bool AddMsgHandlerForId(uint32_t, commonutil::IMsgHandler*) override { return true; }
    bool RemoveMsgHandlerForId(uint32_t) override { return true; }
    bool RemoveMsgHandler(commonutil::IMsgHandler*) override { return true; }
    void Stop() override {}
    int posts = 0;

private:
    std::mutex& m_lock;
};

// A callback posts without holding the process-wide lock of the callback records, so a pump's
// locks and that lock are never taken in both orders (ThreadSanitizer reports an inversion).
TEST_F(PumpTest, CallbacksPostOutsideTheRecordLock)
{
    std::mutex pumpLock;
    LockingPump pump(pumpLock);
    MsgPumpClient client;
    ASSERT_TRUE(client.Attach(&pump, nullptr));
    PumpCallbackRecord* record = client.AddCallbackRecord(7);
    std::thread([&] { EXPECT_EQ(MsgPumpClient::OnPumpCallback(5, 1, 2, 3, record), 0); }).join();
    // Under the pump's lock (as a pump's own handler would be): a new record.
    std::thread([&] {
        std::lock_guard<std::mutex> guard(pumpLock);
        EXPECT_NE(client.AddCallbackRecord(8), nullptr);
    }).join();
    EXPECT_EQ(pump.posts, 1);
    client.Detach();
}

} // namespace
