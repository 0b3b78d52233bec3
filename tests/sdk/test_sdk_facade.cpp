// The SDK side of the boundary linked in: where each manager stores its handler, how events are
// raised, and the user record conversion.
#include "CommonUtil/HostCode.h"
#include "CommonUtil/TestPoint.h"
#include "FrameworkFixture.h"
#include "SdkTestHandlers.h"
#include "SdkNotify.h"
#include "SdkRecordConvert.h"
#include "TestWait.h"
#include "VynSdkManager.h"
#include "protocol/UserRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

struct NoFamily : IEventHandler {};

// The eight stored pointers, by position 1 to 8, as plain addresses.
std::vector<const void*> Stored()
{
    SdkNotify* notify = SdkNotify::Instance();
    return {notify->GetSdkManagerEventHandler(), notify->GetLoginEventHandler(),
            notify->GetAudioEventHandler(),      notify->GetVideoEventHandler(),
            notify->GetMeetingEventHandler(),    notify->GetChatEventHandler(),
            notify->GetUserEventHandler(),       notify->GetScreenShareEventHandler()};
}

void ClearAll()
{
    ISdkManager* root = getSdkManager();
    std::vector<ISdkInterface*> all = {root, root->getLoginManager(), root->getAudioManager(),
                                       root->getVideoManager(), root->getMeetingManager(),
                                       root->getChatManager(), root->getUserManager(),
                                       root->getScreenShareManager()};
    for (ISdkInterface* object : all) object->setEventHandler(nullptr);
}

} // namespace

// Each object with each handler kind: only its own family is stored, at its position.
TEST(SdkHandlers, EachManagerWithEachKind)
{
    ClearAll();
    SdkManagerHandler root;
    LoginHandler login;
    AudioHandler audio;
    VideoHandler video;
    MeetingHandler meeting;
    ChatHandler chat;
    UserHandler user;
    ScreenShareHandler share;
    NoFamily none;
    // Position i holds the handler of family i.
    const std::vector<IEventHandler*> kinds = {&root, &login, &audio, &video, &meeting, &chat, &user, &share};
    const std::vector<const void*> kindAddresses = {
        static_cast<ISdkManagerEventHandler*>(&root), static_cast<ILoginEventHandler*>(&login),
        static_cast<IAudioEventHandler*>(&audio),     static_cast<IVideoEventHandler*>(&video),
        static_cast<IMeetingEventHandler*>(&meeting), static_cast<IChatEventHandler*>(&chat),
        static_cast<IUserEventHandler*>(&user),       static_cast<IScreenShareEventHandler*>(&share)};
    ISdkManager* sdk = getSdkManager();
    const std::vector<ISdkInterface*> objects = {sdk, sdk->getLoginManager(), sdk->getAudioManager(),
                                                 sdk->getVideoManager(), sdk->getMeetingManager(),
                                                 sdk->getChatManager(), sdk->getUserManager(),
                                                 sdk->getScreenShareManager()};
    for (size_t o = 0; o < objects.size(); ++o) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            SCOPED_TRACE("object " + std::to_string(o + 1) + ", handler kind " + std::to_string(k + 1));
            objects[o]->setEventHandler(kinds[o]);
            objects[o]->setEventHandler(kinds[k]);
            std::vector<const void*> expected(8, nullptr);
            if (k == o) expected[o] = kindAddresses[o];
            EXPECT_EQ(Stored(), expected);
        }
        objects[o]->setEventHandler(kinds[o]);
        objects[o]->setEventHandler(&none);
        EXPECT_EQ(Stored(), std::vector<const void*>(8, nullptr));
    }
    // The permission manager stores nothing, whatever it is given.
    sdk->getLoginManager()->setEventHandler(&login);
    for (IEventHandler* kind : kinds) sdk->getPermissionManager()->setEventHandler(kind);
    sdk->getPermissionManager()->setEventHandler(nullptr);
    std::vector<const void*> expected(8, nullptr);
    expected[1] = kindAddresses[1];
    EXPECT_EQ(Stored(), expected);
    ClearAll();
}

namespace {

struct CountingUserHandler : UserHandler {
    void onUserEnter(int userId) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        entered.push_back(userId);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<int> entered;
    std::vector<std::thread::id> threads;
};

} // namespace

// Raising reads the handler once and calls it on the raising thread; without one it drops the
// event. A handler swapped while producers run is read whole: old or new, never torn.
TEST(SdkHandlers, RaiseOnTheProducersThreadOrDrop)
{
    ClearAll();
    SdkNotify* notify = SdkNotify::Instance();
    EXPECT_FALSE(notify->RaiseUserEvent(&IUserEventHandler::onUserEnter, 1));

    CountingUserHandler first;
    CountingUserHandler second;
    getSdkManager()->getUserManager()->setEventHandler(&first);
    std::thread producer([&] { notify->RaiseUserEvent([](IUserEventHandler& h) { h.onUserEnter(5); }); });
    const std::thread::id producerId = producer.get_id();
    producer.join();
    ASSERT_EQ(first.entered, std::vector<int>{5});
    EXPECT_EQ(first.threads[0], producerId);

    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&, t] {
            while (!stop.load()) notify->RaiseUserEvent(&IUserEventHandler::onUserEnter, t);
        });
    }
    IUserManager* users = getSdkManager()->getUserManager();
    for (int i = 0; i < 200; ++i) users->setEventHandler(i % 3 == 0 ? nullptr : i % 3 == 1 ? &first : &second);
    users->setEventHandler(&second);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(second.mutex);
        return second.entered.size() > 10;
    }));
    stop = true;
    for (std::thread& thread : producers) thread.join();
    ClearAll();
}

namespace {

// A user handler whose onUserEnter stays inside until the test lets it go.
struct HeldUserHandler : UserHandler {
    void onUserEnter(int userId) override
    {
        if (onEnter) onEnter(userId);
        entered = true;
        while (!letGo.load()) std::this_thread::yield();
        ended = true;
    }
    std::function<void(int)> onEnter;
    std::atomic<bool> entered{false}, letGo{false}, ended{false};
};

std::atomic<bool> g_clearWaits{false};

// Whether `Notify` can raise `Call` (detects what compiles).
template <typename Call, typename = void>
struct Raisable : std::false_type {};
template <typename Call>
struct Raisable<Call, std::void_t<decltype(std::declval<SdkNotify&>().RaiseChatEvent(std::declval<Call>()))>>
    : std::true_type {};

} // namespace

// A handler replaced or cleared while another thread is inside it: the change returns once that
// call has ended, so the host may free the handler right after. From inside a handler it
// returns at once, as a call in flight elsewhere may be waiting for that handler's thread.
TEST(SdkHandlers, ChangingAHandlerWaitsForItsCallsOnOtherThreads)
{
    struct Row {
        const char* what;
        bool fromInsideAHandler;
        bool replace; // else clear
    };
    const Row rows[] = {
        {"cleared from the host's thread", false, false},
        {"replaced from the host's thread", false, true},
        {"cleared from inside another handler", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClearAll();
        IUserManager* users = getSdkManager()->getUserManager();
        SdkNotify* notify = SdkNotify::Instance();
        HeldUserHandler held;
        CountingUserHandler next;
        std::atomic<bool> changed{false};
        std::thread producer, changer;
        // On every way out: the held call is let go and the threads joined before the handlers go.
        const vyntest::AtScopeEnd release([&] {
            held.letGo = true;
            if (producer.joinable()) producer.join();
            if (changer.joinable()) changer.join();
            commonutil::SetTestPointHandler(nullptr);
            ClearAll();
        });
        users->setEventHandler(&held);
        producer = std::thread([&] { notify->RaiseUserEvent(&IUserEventHandler::onUserEnter, 1); });
        ASSERT_TRUE(vyntest::WaitUntil([&] { return held.entered.load(); }));

        g_clearWaits = false;
        commonutil::SetTestPointHandler([](const char* point) {
            if (std::string(point) == "SdkNotify: waits for the calls to the handler let go") g_clearWaits = true;
        });
        if (row.fromInsideAHandler) {
            // A handler of another family clears the held one from inside its own call.
            struct Clearing : ChatHandler {
                std::function<void()> act;
                void onChatMessage(const ChatMessage*) override { act(); }
            } clearing;
            clearing.act = [&] {
                users->setEventHandler(nullptr);
                changed = true;
            };
            getSdkManager()->getChatManager()->setEventHandler(&clearing);
            changer = std::thread([&] { notify->RaiseChatEvent(&IChatEventHandler::onChatMessage, ChatMessage{}); });
            changer.join();
            getSdkManager()->getChatManager()->setEventHandler(nullptr);
            EXPECT_TRUE(changed.load());
            EXPECT_FALSE(g_clearWaits.load());
            EXPECT_FALSE(held.ended.load());
        } else {
            changer = std::thread([&] {
                users->setEventHandler(row.replace ? static_cast<IEventHandler*>(&next) : nullptr);
                changed = true;
            });
            ASSERT_TRUE(vyntest::WaitUntil([&] { return g_clearWaits.load() || changed.load(); }));
            EXPECT_FALSE(changed.load()) << "returned while the old handler was still running";
        }
        held.letGo = true;
        producer.join();
        if (changer.joinable()) changer.join();
        EXPECT_TRUE(changed.load());
        commonutil::SetTestPointHandler(nullptr);
        // Nothing reaches the old handler afterwards.
        held.entered = false;
        notify->RaiseUserEvent(&IUserEventHandler::onUserEnter, 2);
        EXPECT_FALSE(held.entered.load());
    }
    ClearAll();
}

namespace {

// The raise held between reading the handler's generation and counting itself, once.
std::atomic<bool> g_holdARaise{false};
std::atomic<bool> g_raiseHeld{false};
std::atomic<bool> g_raiseGoesOn{false};

void HoldOneRaise(const char* point)
{
    const std::string name(point);
    if (name == "SdkNotify: waits for the calls to the handler let go") g_clearWaits = true;
    if (name != "SdkNotify: a raise has read the generation" || !g_holdARaise.exchange(false)) return;
    g_raiseHeld = true;
    // Bounded: a test that never lets go fails here instead of hanging.
    EXPECT_TRUE(vyntest::WaitUntil([] { return g_raiseGoesOn.load(); })) << "the raise was held past the wait";
}

} // namespace

// A raise pre-empted after it read the handler's generation and before it counted itself, while
// the host replaces the handler twice: the first change finds no call and returns (the raise has
// not read the handler yet), the raise then runs in the handler of the first change, and the
// second change, which replaces that handler, returns only once that call has ended.
TEST(SdkHandlers, ASecondChangeWaitsForARaiseThatReadTheGenerationBeforeTheFirst)
{
    ClearAll();
    IUserManager* users = getSdkManager()->getUserManager();
    SdkNotify* notify = SdkNotify::Instance();
    CountingUserHandler first;
    HeldUserHandler second;
    CountingUserHandler third;
    users->setEventHandler(&first);
    g_clearWaits = false;
    g_raiseHeld = false;
    g_raiseGoesOn = false;
    g_holdARaise = true;
    std::atomic<bool> changed{false};
    std::thread producer, changer;
    // On every way out: the held raise and handler are let go and their threads joined, the test
    // point and the handlers cleared, before the handlers go out of scope.
    const vyntest::AtScopeEnd release([&] {
        g_raiseGoesOn = true;
        second.letGo = true;
        if (producer.joinable()) producer.join();
        if (changer.joinable()) changer.join();
        commonutil::SetTestPointHandler(nullptr);
        ClearAll();
    });
    commonutil::SetTestPointHandler(&HoldOneRaise);
    producer = std::thread([&] { notify->RaiseUserEvent(&IUserEventHandler::onUserEnter, 1); });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_raiseHeld.load(); }));

    // The raise has not counted itself: the first change has nothing to wait for.
    users->setEventHandler(&second);
    EXPECT_FALSE(g_clearWaits.load());
    g_raiseGoesOn = true;
    ASSERT_TRUE(vyntest::WaitUntil([&] { return second.entered.load(); })) << "the raise did not reach the new handler";

    changer = std::thread([&] {
        users->setEventHandler(&third);
        changed = true;
    });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_clearWaits.load() || changed.load(); }));
    EXPECT_FALSE(changed.load()) << "the second change returned while the raise still ran in the handler it replaced";
    second.letGo = true;
    producer.join();
    changer.join();
    EXPECT_TRUE(changed.load());
    EXPECT_TRUE(second.ended.load());
    commonutil::SetTestPointHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_TRUE(first.entered.empty());
    }
}

// An event raised where the host's code must wait is kept as copied values: the raiser's record
// may be gone or changed when it is delivered, and a raise that would keep a reference to the
// raiser's locals (a lambda with captures) does not compile.
TEST(SdkHandlers, AHeldBackEventCarriesCopiesOfItsValues)
{
    static_assert(Raisable<void (*)(IChatEventHandler&)>::value, "a captureless call raises");
    int local = 0;
    auto byReference = [&local](IChatEventHandler&) { ++local; };
    static_assert(!Raisable<decltype(byReference)>::value, "a call with captures is not raised");

    ClearAll();
    struct Keeping : ChatHandler {
        void onChatMessage(const ChatMessage* message) override
        {
            texts.push_back(message->text.c_str());  // a copy, taken during the call
            senders.push_back(message->srcUserId);
        }
        std::vector<std::u16string> texts;
        std::vector<int> senders;
    } chat;
    getSdkManager()->getChatManager()->setEventHandler(&chat);
    {
        const commonutil::HostCodeHeldBack heldBack;
        {
            ChatMessage record{};
            ASSERT_TRUE(record.text.assign(u"first"));
            record.srcUserId = 7;
            EXPECT_TRUE(SdkNotify::Instance()->RaiseChatEvent(&IChatEventHandler::onChatMessage, record));
            ASSERT_TRUE(record.text.assign(u"changed"));
            record.srcUserId = 8;
        }
        EXPECT_TRUE(chat.texts.empty()) << "raised while held back";
    }
    EXPECT_EQ(chat.texts, std::vector<std::u16string>{u"first"});
    EXPECT_EQ(chat.senders, std::vector<int>{7});
    ClearAll();
}

namespace {

meetingcore::VideoChannel Channel(uint8_t id)
{
    meetingcore::VideoChannel channel;
    channel.ID = id;
    channel.LocalValue = 1000 + id;
    channel.State = 2;
    channel.Valid = 1;
    channel.Flag = 3;
    channel.Operation = 40 + id;
    channel.Name = u"cam" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    channel.LocalText1 = u"second";
    channel.LocalText2 = u"/dev/video" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
    channel.Type = 9;
    return channel;
}

std::u16string Field(const char16_t* field)
{
    return std::u16string(field);
}

} // namespace

// Every field once, and the cases of the channel slots and the cut texts.
TEST(SdkUserInfo, ConversionTable)
{
    meetingcore::RoomUserInfo user;
    user.UserType = 1;
    user.UserLevel = 2;
    user.LocalFlag = 1;
    user.UserID = 77;
    user.TerminalType = 16;
    user.Name = u"Alice";
    user.Role = u"chair";
    user.UserIP = u"10.0.0.7";
    user.DeptID = u"dept";
    user.UserNodeID = u"node";
    user.DataState = 2;
    user.DataSharerState = 3;
    user.CallRight = 4;
    user.AudioOutMute = 5;
    user.GroupState = 6;
    user.ManagerState = 2;
    user.SpeakerState = 7;
    user.RecordState = 8;
    user.MediaShareState = 9;
    user.LocalShareFlag = 10;
    user.AudioShareID = 11;
    user.VideoShareID = 12;
    user.VNCState = 13;
    user.VNCAudioID = 14;
    user.Contact.Sex = 1;
    user.Contact.DisplayName = u"Alice A.";
    user.Contact.Tel = u"555";
    user.Audio.ID = 15;
    user.Audio.State = 2;
    user.Audio.Valid = 1;
    user.Audio.LocalValue1 = 16;
    user.Audio.Operation = 17;
    user.Audio.LocalValue2 = 18;
    user.Audio.Name = u"mic";
    user.LocalValue = 19;
    user.DefVideoDevID = -1;

    struct Case {
        const char* name;
        std::function<void(meetingcore::RoomUserInfo&)> change;
        std::function<void(const UserInfo&)> check;
    };
    const std::u16string seventy(70, u'n');
    const std::u16string pairAt62 = std::u16string(62, u'a') + u"\U0001F600" + u"zz"; // units 62-63
    const std::u16string pairAt61 = std::u16string(61, u'a') + u"\U0001F600" + u"zz"; // units 61-62
    const std::u16string long300(300, u'c');
    const std::vector<Case> cases = {
        {"every field once", [](meetingcore::RoomUserInfo& u) { u.Video[4] = Channel(4); },
         [](const UserInfo& info) {
             EXPECT_EQ(info.userType, 1);
             EXPECT_EQ(info.userLevel, 2);
             EXPECT_EQ(info.userMark, 1);
             EXPECT_EQ(info.terminalType, 16);
             EXPECT_EQ(info.userId, 77);
             EXPECT_EQ(Field(info.name), u"Alice");
             EXPECT_EQ(Field(info.role), u"chair");
             EXPECT_EQ(Field(info.userIp), u"10.0.0.7");
             EXPECT_EQ(Field(info.deptId), u"dept");
             EXPECT_EQ(Field(info.userNodeId), u"node");
             const uint8_t bytes[] = {info.dataState,    info.dataSharerState, info.callRight,    info.audioOutMute,
                                      info.groupState,   info.managerState,    info.speakerState, info.recordState,
                                      info.mediaShareState, info.mediaShareExtra, info.audioShareId,
                                      info.videoShareId, info.vncState,        info.vncAudioId};
             const uint8_t expected[] = {2, 3, 4, 5, 6, 2, 7, 8, 9, 10, 11, 12, 13, 14};
             EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
             EXPECT_EQ(info.sex, 1);
             EXPECT_EQ(Field(info.displayName), u"Alice A.");
             EXPECT_EQ(Field(info.tel), u"555");
             EXPECT_EQ(info.audioId, 15);
             EXPECT_EQ(info.audioState, 2);
             EXPECT_EQ(info.audioPresent, 1);
             EXPECT_EQ(info.audioValue, 16);
             EXPECT_EQ(info.audioOperation, 17);
             EXPECT_EQ(info.audioValue2, 18);
             EXPECT_EQ(Field(info.audioName), u"mic");
             const VideoChannelInfo& slot = info.videoChannels[0];
             EXPECT_EQ(slot.valid, 1);
             EXPECT_EQ(slot.id, 4);
             EXPECT_EQ(slot.extraValue, 1004);
             EXPECT_EQ(slot.state, 2);
             EXPECT_EQ(slot.extraState, 1);
             EXPECT_EQ(slot.flag, 3);
             EXPECT_EQ(slot.operation, 44);
             EXPECT_EQ(Field(slot.name), u"cam4");
             EXPECT_EQ(Field(slot.text2), u"second");
             EXPECT_EQ(Field(slot.text3), u"/dev/video4");
             EXPECT_EQ(slot.type, 9);
             for (int i = 1; i < 6; ++i) EXPECT_EQ(info.videoChannels[i].valid, 0);
             EXPECT_EQ(info.userWord, 19);
             EXPECT_EQ(info.defVideoDevId, -1);
         }},
        {"no channel: six empty slots", [](meetingcore::RoomUserInfo&) {},
         [](const UserInfo& info) {
             for (const VideoChannelInfo& slot : info.videoChannels) EXPECT_EQ(slot.valid, 0);
         }},
        {"eight channels: the six lowest ids in order",
         [](meetingcore::RoomUserInfo& u) {
             for (uint8_t id : {9, 2, 7, 1, 8, 3, 5, 4}) u.Video[id] = Channel(id);
         },
         [](const UserInfo& info) {
             const uint8_t ids[] = {1, 2, 3, 4, 5, 7};
             for (int i = 0; i < 6; ++i) {
                 EXPECT_EQ(info.videoChannels[i].valid, 1);
                 EXPECT_EQ(info.videoChannels[i].id, ids[i]);
             }
         }},
        {"a 70-unit name is cut at 63",
         [&](meetingcore::RoomUserInfo& u) { u.Name = seventy; u.Audio.Name = long300; },
         [&](const UserInfo& info) {
             EXPECT_EQ(Field(info.name), seventy.substr(0, 63));
             EXPECT_EQ(Field(info.role), u"chair"); // the next field is untouched
             EXPECT_EQ(Field(info.audioName), long300.substr(0, 255));
         }},
        {"a surrogate pair across the cut is left out whole",
         [&](meetingcore::RoomUserInfo& u) { u.Name = pairAt62; u.Contact.Tel = pairAt61; },
         [&](const UserInfo& info) {
             EXPECT_EQ(Field(info.name), pairAt62.substr(0, 62));
             EXPECT_EQ(Field(info.tel), pairAt61.substr(0, 63));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meetingcore::RoomUserInfo source = user;
        c.change(source);
        UserInfo info;
        std::memset(&info, 0x5A, sizeof(info));
        ConvertRoomUserInfo(&source, &info);
        c.check(info);
    }

    // Either argument missing: nothing written.
    UserInfo untouched;
    std::memset(&untouched, 0x5A, sizeof(untouched));
    ConvertRoomUserInfo(nullptr, &untouched);
    EXPECT_EQ(untouched.userId, 0x5A5A5A5A);
    ConvertRoomUserInfo(&user, nullptr);
}

// Outside a meeting every meeting, chat, user and permission operation is neutral: 0, 71 for a
// recording start, false, an empty list, a null record, and a summary with two empty strings the
// host can release; what would be sent into the room (rights, a kick, chat) answers 71, the code
// of every call that needs a meeting outside one.
TEST(SdkFacadesOutsideAMeeting, NeutralResults)
{
    ISdkManager* sdk = getSdkManager();
    IMeetingManager* meeting = sdk->getMeetingManager();
    IUserManager* users = sdk->getUserManager();
    IPermissionManager* permissions = sdk->getPermissionManager();
    {
        MeetingInfo info = meeting->getMeetingInfo();
        EXPECT_EQ(info.roomId, 0);
        EXPECT_EQ(info.curUserCount, 0);
        EXPECT_EQ(info.maxUserCount, 0);
        EXPECT_EQ(info.roomUserId, 0);
        EXPECT_TRUE(info.name.empty());
        EXPECT_TRUE(info.extraText.empty());
    }
    const std::vector<std::pair<const char*, std::function<int()>>> sent = {
        {"applyManager", [&] { return meeting->applyManager(u""); }},
        {"abandonManager", [&] { return meeting->abandonManager(); }},
        {"grantManager", [&] { return meeting->grantManager(5, true); }},
        {"applyHost", [&] { return meeting->applyHost(true); }},
        {"abandonHost", [&] { return meeting->abandonHost(); }},
        {"grantHost", [&] { return meeting->grantHost(5, false); }},
        {"assignHost", [&] { return meeting->assignHost(5, true); }},
        {"kickUser", [&] { return meeting->kickUser(5); }},
        {"sendChatMessage", [&] { return sdk->getChatManager()->sendChatMessage(0, u"hello"); }},
        {"sendChatMessage empty", [&] { return sdk->getChatManager()->sendChatMessage(3, u""); }},
        {"setPermission 11", [&] { return permissions->setPermission(11, 1, 5); }},
    };
    for (const auto& call : sent) EXPECT_EQ(call.second(), ERR_FAIL) << call.first;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"pauseLocalRecord", [&] { return meeting->pauseLocalRecord(0); }},
        {"stopLocalRecord", [&] { return meeting->stopLocalRecord(); }},
        {"setLocalRecordParam", [&] {
             LocalRecordParam param{};
             param.words[0] = 2;
             return meeting->setLocalRecordParam(&param);
         }},
        {"exitMeeting", [&] { return meeting->exitMeeting(); }},
        {"closeMeeting", [&] { return meeting->closeMeeting(); }},
        {"getUserCount", [&] { return users->getUserCount(); }},
        {"getMyUserId", [&] { return users->getMyUserId(); }},
    };
    for (const auto& call : calls) EXPECT_EQ(call.second(), ERR_SUCCESS) << call.first;
    EXPECT_EQ(meeting->startLocalRecord(u"/tmp", u"name"), ERR_FAIL);
    EXPECT_EQ(meeting->startLocalRecord(nullptr, nullptr), ERR_FAIL);
    const LocalRecordParam param = meeting->getLocalRecordParam();
    for (int word : param.words) EXPECT_EQ(word, 0);
    SdkArray<UserInfo> list = users->getUserList();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(users->getUserInfo(0), nullptr);
    EXPECT_FALSE(users->isHost(0));
    EXPECT_FALSE(users->isManager(0));
    // The NOT types are false too: no user is known.
    for (int type = -1; type <= 22; ++type) EXPECT_FALSE(permissions->checkPermission(type, 0)) << type;
    EXPECT_EQ(permissions->setPermission(12, 1, 5), ERR_FAIL);
    for (int type = -1; type <= 6; ++type) EXPECT_FALSE(permissions->checkProductFunction(type)) << type;
    EXPECT_EQ(permissions->setProductFunction(6, 1), ERR_FAIL);
}

// A chat line that is not well-formed UTF-16 (a surrogate without its pair) would go out empty:
// it is refused with 5 before anything else is asked; a whole pair is a character like any other.
TEST(SdkFacadesOutsideAMeeting, ChatLinesWithAnUnpairedSurrogateAreRefused)
{
    IChatManager* chat = getSdkManager()->getChatManager();
    struct Row {
        const char* what;
        std::u16string text;
        int result;
    };
    const Row rows[] = {
        {"a lone high surrogate", u"a\xD83D", ERR_INVALID_PARAM},
        {"a lone low surrogate", u"\xDE00" u"b", ERR_INVALID_PARAM},
        {"a pair the wrong way round", u"\xDE00\xD83D", ERR_INVALID_PARAM},
        {"a whole pair", u"\xD83D\xDE00", ERR_FAIL},
    };
    for (const Row& row : rows) EXPECT_EQ(chat->sendChatMessage(0, row.text.c_str()), row.result) << row.what;
}
