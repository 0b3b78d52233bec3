// A host of the SDK built apart: only the public headers, linked to libVynSdk.so. Strings the
// host makes itself use the host's own shared empty block; strings the SDK hands over may be
// the SDK's, and neither side ever frees either.
#include "SdkInterface.h"
#include "SdkTestHandlers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace XV_SDK;

namespace {

// Copies by the stored length rather than up to the first zero, so a wrong length in the header
// shows up as a text mismatch even when the characters are right.
std::u16string Text(const SdkString& s)
{
    return std::u16string(s.c_str(), static_cast<size_t>(s.length()));
}

// Reads the count out of the block header with an atomic load, because strings on other threads
// may be changing the same count. It gives the number of strings that share the block, 1 meaning
// exclusive.
int32_t Count(const SdkString& s)
{
    return __atomic_load_n(&s.header()->refCount, __ATOMIC_ACQUIRE);
}

} // namespace

// The unmangled names are looked up, so this holds only while the three functions are exported
// with C linkage.
TEST(SdkHostExports, FoundByNameAsTheRootAndTheAllocator)
{
    const char* dir = std::getenv("VYN_BIN_DIR");
    std::string path = std::string(dir ? dir : ".") + "/libVynSdk.so";
    // RTLD_NOLOAD returns a handle only if the library is already in the process. The test
    // therefore inspects the copy the host is linked to and never brings in a second one; a wrong
    // directory gives null here instead of a misleading pass.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetFn = ISdkManager* (*)();
    auto get = reinterpret_cast<GetFn>(dlsym(library, "getSdkManager"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(), getSdkManager());
    // Both sides must resolve to the same allocator functions, since a block allocated by one
    // binary can be released by the other.
    EXPECT_EQ(dlsym(library, "XvSdkMalloc"), reinterpret_cast<void*>(&XvSdkMalloc));
    EXPECT_EQ(dlsym(library, "XvSdkFree"), reinterpret_cast<void*>(&XvSdkFree));
    // Gives back only the reference taken by dlopen above; the host's own link keeps the library
    // loaded.
    dlclose(library);
}

// The string cases, each a step on fresh strings.
TEST(SdkHostString, Cases)
{
    // The lambdas capture nothing, so they convert to plain function pointers. A failed ASSERT
    // inside one returns from that lambda only, and the remaining cases still run.
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"default construction shares the empty block; releases never free it",
         [] {
             // The count is taken as a starting point instead of a fixed number, because other
             // live strings in the host may hold the empty block too.
             const int32_t before = SdkEmptyString().header.refCount;
             {
                 SdkString a;
                 EXPECT_EQ(a.c_str(), SdkEmptyString().text);
                 EXPECT_EQ(a.length(), 0);
                 EXPECT_EQ(a.capacity(), 0);
                 EXPECT_EQ(a.c_str()[0], 0);
                 std::vector<SdkString> many(1000, a);
                 // 1000 copies in the vector plus the string itself make 1001 new references to
                 // one block.
                 EXPECT_EQ(SdkEmptyString().header.refCount, before + 1001);
             }
             EXPECT_EQ(SdkEmptyString().header.refCount, before);
         }},
        {"assign to a shared block leaves the copy, gives an own block of 32",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"shared text"));
             SdkString copy(a);
             EXPECT_EQ(Count(a), 2);
             // The block is shared with the copy, so writing in place would change both. The
             // string has to drop its reference and take a new block, which leaves each side with
             // a count of 1.
             ASSERT_TRUE(a.assign(u"abc"));
             EXPECT_EQ(Text(a), u"abc");
             EXPECT_EQ(a.length(), 3);
             EXPECT_EQ(a.capacity(), 32);
             EXPECT_EQ(Count(a), 1);
             EXPECT_EQ(Text(copy), u"shared text");
             EXPECT_EQ(Count(copy), 1);
         }},
        {"a shorter assign keeps an exclusive block of 40",
         [] {
             SdkString a;
             ASSERT_TRUE(a.reserve(40));
             ASSERT_TRUE(a.assign(u"0123456789012345678901234567890123456789"));
             ASSERT_EQ(a.capacity(), 40);
             // The address is remembered because an equal capacity alone would not prove that the
             // block was reused.
             const char16_t* block = a.c_str();
             ASSERT_TRUE(a.assign(u"xy"));
             EXPECT_EQ(a.c_str(), block);
             EXPECT_EQ(a.capacity(), 40);
             EXPECT_EQ(a.length(), 2);
             // The old digits may still lie behind the new text, so the terminator has to be
             // written right after the two characters.
             EXPECT_EQ(a.c_str()[2], 0);
         }},
        {"5 appended to 30 of 32 gives 48",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"012345678901234567890123456789"));
             ASSERT_EQ(a.capacity(), 32);
             ASSERT_TRUE(a.append(u"abcde"));
             // 30 + 5 = 35 characters do not fit in 32; growth by half gives 32 + 16 = 48, which
             // is enough.
             EXPECT_EQ(a.capacity(), 48);
             EXPECT_EQ(Text(a), u"012345678901234567890123456789abcde");
         }},
        {"an append that fits stays in the block",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"abc"));
             const char16_t* block = a.c_str();
             ASSERT_TRUE(a.append(u"def"));
             EXPECT_EQ(a.c_str(), block);
             EXPECT_EQ(Text(a), u"abcdef");
         }},
        {"reserve 100 on 32 gives 100, keeps the text",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"keep"));
             ASSERT_TRUE(a.reserve(100));
             // An explicit reserve gets exactly what it asks for when that exceeds growth by half,
             // which would be 48 here.
             EXPECT_EQ(a.capacity(), 100);
             EXPECT_EQ(Text(a), u"keep");
         }},
        {"insert clamps the position and detaches a shared block",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"ad"));
             SdkString copy(a);
             // Traced from "ad": position 1 gives "abcd", 99 is clamped to the end and gives
             // "abcde", -3 is clamped to the start and gives "_abcde". A null source counts as
             // success and changes nothing, whatever length is passed with it. The first insert
             // has to detach, or the copy would change as well.
             ASSERT_TRUE(a.insert(1, u"bc", 2));
             ASSERT_TRUE(a.insert(99, u"e", 1));
             ASSERT_TRUE(a.insert(-3, u"_", 1));
             EXPECT_TRUE(a.insert(0, nullptr, 4));
             EXPECT_EQ(Text(a), u"_abcde");
             EXPECT_EQ(Text(copy), u"ad");
         }},
        {"appending a string to itself",
         [] {
             SdkString a;
             // 31 characters appended to themselves need 62, more than the 32 of the block, so the
             // block is replaced while the source pointer still points into it. The old block must
             // stay alive until its text has been copied.
             ASSERT_TRUE(a.assign(u"0123456789012345678901234567890"));
             ASSERT_TRUE(a.append(a.c_str()));
             EXPECT_EQ(Text(a), u"01234567890123456789012345678900123456789012345678901234567890");
         }},
        {"null assign gives the empty text",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"abc"));
             SdkString copy(a);
             // Null is accepted as an empty text and reported as success. The block is shared at
             // this point, so the terminator must not be written into the copy's text.
             ASSERT_TRUE(a.assign(nullptr));
             EXPECT_EQ(a.length(), 0);
             EXPECT_EQ(a.c_str()[0], 0);
             EXPECT_EQ(Text(copy), u"abc");
         }},
        {"\"a<b>:c\" cleaned to \"abc\", 3 removed",
         [] {
             SdkString a;
             ASSERT_TRUE(a.assign(u"a<b>:c"));
             SdkString copy(a);
             // The return value is the number of characters dropped: '<', '>' and ':' here. The
             // remaining text closes up and is terminated anew at index 3, in a block detached
             // from the copy.
             EXPECT_EQ(a.removeFileNameChars(), 3);
             EXPECT_EQ(Text(a), u"abc");
             EXPECT_EQ(a.c_str()[3], 0);
             EXPECT_EQ(Text(copy), u"a<b>:c");
             SdkString all;
             // Holds each of the nine forbidden characters once, followed by one that is kept.
             ASSERT_TRUE(all.assign(u"\"*/:<>?\\|x"));
             EXPECT_EQ(all.removeFileNameChars(), 9);
             EXPECT_EQ(Text(all), u"x");
             SdkString none;
             // With no text there is nothing to remove, and the shared empty block stays in use.
             EXPECT_EQ(none.removeFileNameChars(), 0);
         }},
        {"the SDK's empty strings are its own block and never freed here",
         [] {
             // Outside a meeting both texts are the SDK's shared empty string.
             MeetingInfo info = getSdkManager()->getMeetingManager()->getMeetingInfo();
             EXPECT_EQ(info.name.capacity(), 0);
             // Host and library each have an empty block of their own, so comparing an address
             // with the host's block does not recognise the library's.
             EXPECT_NE(info.name.c_str(), SdkEmptyString().text);
             EXPECT_EQ(info.name.c_str(), info.extraText.c_str());
             // Each round takes and drops one reference from the host side. If a drop ever freed
             // the block, the next copy would read freed memory.
             for (int i = 0; i < 100; ++i) {
                 SdkString copy(info.name);
                 EXPECT_EQ(copy.c_str(), info.name.c_str());
             }
             // A host-side change leaves the foreign block alone.
             SdkString changed(info.extraText);
             ASSERT_TRUE(changed.append(u"x"));
             EXPECT_EQ(info.extraText.length(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(SdkHostArray, GrowthByHalfAtLeastEight)
{
    SdkArray<UserInfo> list{0, 0, nullptr};
    UserInfo* first = list.appendZeroed();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.capacity, 8);
    EXPECT_EQ(list.count, 1);
    // A marker for the move below. This pointer is good only until the array grows, which is why
    // the value is read back through list.data afterwards.
    first->userId = 7;
    for (int i = 1; i < 8; ++i) ASSERT_NE(list.appendZeroed(), nullptr);
    EXPECT_EQ(list.capacity, 8);
    // The ninth grows by half; the old elements move with it and the new one is zero.
    std::memset(static_cast<void*>(list.data + 7), 0xAB, sizeof(UserInfo));
    UserInfo* ninth = list.appendZeroed();
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(list.capacity, 12);
    EXPECT_EQ(list.count, 9);
    EXPECT_EQ(list.data[0].userId, 7);
    // The fill pattern reads back as 0xAB only because the member is a single unsigned byte; it
    // shows that the last old element was moved whole and not just the first.
    EXPECT_EQ(list.data[7].userType, 0xAB);
    const UserInfo zero{};
    // New storage is not zero by itself, so the comparison covers the bytes of the whole element
    // and not just a few fields.
    EXPECT_EQ(std::memcmp(ninth, &zero, sizeof(UserInfo)), 0);
    // Release also resets the capacity, the count and the pointer, leaving an empty array instead
    // of a dangling one.
    list.release();
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.data, nullptr);

    struct Growth {
        int32_t capacity, count, expected;
    };
    // Growth by half rounds down and has a floor of 8: 5 + 2 = 7 becomes 8. Near the top,
    // 1431655764 + 715827882 = 2147483646 still fits in an int32_t, while 1431655766 + 715827883
    // does not, so the capacity then rises by just one. A result of 0 means that no further
    // element is possible.
    const Growth table[] = {
        {0, 0, 8},
        {8, 8, 12},
        {12, 12, 18},
        {5, 5, 8},
        {1431655764, 1431655764, 2147483646},  // the last step by half that fits
        {1431655766, 1431655766, 1431655767},  // half would overflow: one more
        {INT32_MAX - 1, INT32_MAX - 1, INT32_MAX},
        {INT32_MAX, INT32_MAX, 0},              // full
    };
    for (const Growth& g : table) {
        EXPECT_EQ(SdkArrayGrowCapacity(g.capacity, g.count), g.expected) << g.capacity;
    }
    // The second argument is the length needed. The result is the larger of growth by half and
    // that length, with a floor of 32: 3 gives 32, 35 gives 48, and 100 exceeds 48 and is taken as
    // it is. Where half would overflow, the needed length is used.
    EXPECT_EQ(SdkStringGrowCapacity(0, 3), 32);
    EXPECT_EQ(SdkStringGrowCapacity(32, 35), 48);
    EXPECT_EQ(SdkStringGrowCapacity(32, 100), 100);
    EXPECT_EQ(SdkStringGrowCapacity(INT32_MAX - 1, INT32_MAX), INT32_MAX);
}

// One string and the empty block shared by many threads: the counts end where they began and
// every block is freed once (the sanitizers see a second free or a leak).
TEST(SdkHostString, ThreadsShareOneStringAndTheEmptyBlock)
{
    SdkString shared;
    ASSERT_TRUE(shared.assign(u"shared between threads"));
    const int32_t emptyBefore = SdkEmptyString().header.refCount;
    // Holds the threads back until all have been created, so that their loops overlap and the
    // counts are really contended.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // Copy adds a reference to the shared text; the other two start on the empty block
                // and move to the shared text by assignment. In a round without a change a thread
                // ends up with three references, so at most 8 * 3 + 1 = 25 exist at once, and all
                // but one are gone when the threads end.
                SdkString copy(shared);
                SdkString empty;
                SdkString other;
                other = copy;
                // The thread number shifts the rounds, so the threads detach at different values
                // of i. Each thread does so in 125 of its 2000 rounds.
                if ((i + t) % 16 == 0) {
                    // A change detaches: the shared text stays as it was.
                    ASSERT_TRUE(copy.append(u"!"));
                    // This string still refers to the shared block after the copy has left it, so
                    // it would show a write made in place.
                    ASSERT_EQ(Text(other), u"shared between threads");
                }
                // Drops a reference to the empty block and takes one to the text, so both counts
                // change in the same statement on several threads.
                empty = other;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // Exact counts can be compared only after the joins, when no thread holds a string any more.
    // The one reference left is the string declared above.
    EXPECT_EQ(Count(shared), 1);
    EXPECT_EQ(SdkEmptyString().header.refCount, emptyBefore);
    EXPECT_EQ(Text(shared), u"shared between threads");
}

TEST(SdkHostManagers, SameAddressesFromSeveralThreads)
{
    struct Seen {
        std::vector<const void*> addresses;
    };
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed.
    std::vector<Seen> seen(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t] {
            ISdkManager* root = getSdkManager();
            seen[t].addresses = {root,
                                 root->getLoginManager(),
                                 root->getAudioManager(),
                                 root->getVideoManager(),
                                 root->getChatManager(),
                                 root->getMeetingManager(),
                                 root->getUserManager(),
                                 root->getScreenShareManager(),
                                 root->getPermissionManager()};
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Seen& s : seen) EXPECT_EQ(s.addresses, seen[0].addresses);
    std::set<const void*> distinct(seen[0].addresses.begin(), seen[0].addresses.end());
    // Nine different addresses: no manager shares its address with the root or with another
    // manager, so a getter that returned the wrong object would be noticed.
    EXPECT_EQ(distinct.size(), seen[0].addresses.size());
    EXPECT_EQ(distinct.count(nullptr), 0u);
}

namespace {

// Records just this one event, which can be provoked without a meeting by a bad address.
struct VideoOnly : sdktest::VideoHandler {
    void onAddRtspDevice(uint8_t errorCode, int deviceId) override
    {
        ++calls;
        lastCode = errorCode;
        lastDevice = deviceId;
    }
    int calls = 0;
    // The event passes an unsigned byte, so -1 cannot come from a call and means that no event has
    // arrived yet.
    int lastCode = -1;
    // Starts at 0 because a failed add reports device -1; the two must differ for the check to
    // prove anything.
    int lastDevice = 0;
};

using LoginOnly = sdktest::LoginHandler;

// Implements the video family among others: a checked cast across the binaries finds it.
struct LoginAndVideo : LoginOnly, VideoOnly {};

} // namespace

// The host's handler classes are checked by the SDK's cast: the right family is kept, another
// family or null switches the events off. A bad RTSP address raises its event on this thread.
TEST(SdkHostManagers, HandlerOfEachKindAcrossTheBinaries)
{
    IVideoManager* video = getSdkManager()->getVideoManager();
    VideoOnly videoHandler;
    LoginOnly loginHandler;
    LoginAndVideo both;

    video->setEventHandler(&videoHandler);
    EXPECT_EQ(video->addRtspDevice(u"cam", u"http://camera", 2), -1);
    // The counter is read right after the call without waiting, so the event has to be raised
    // before addRtspDevice returns.
    EXPECT_EQ(videoHandler.calls, 1);
    EXPECT_EQ(videoHandler.lastCode, ERR_RTSP_WEBCAM_NOT_FOUND);
    EXPECT_EQ(videoHandler.lastDevice, -1);

    // A handler of the wrong family does not leave the earlier one in place. The request still
    // fails with -1, but the counter of the first handler stays at 1.
    video->setEventHandler(&loginHandler);
    EXPECT_EQ(video->addRtspDevice(u"cam", u"rts", 2), -1);
    EXPECT_EQ(videoHandler.calls, 1);

    // The cast selects which base of the object is passed in. Here it is the video side itself,
    // and a null address raises the event just as a malformed one does.
    video->setEventHandler(static_cast<VideoOnly*>(&both));
    EXPECT_EQ(video->addRtspDevice(u"cam", nullptr, 2), -1);
    EXPECT_EQ(both.calls, 1);

    // Registered through its other base: the cast still finds the video family.
    video->setEventHandler(static_cast<LoginOnly*>(&both));
    EXPECT_EQ(video->addRtspDevice(u"cam", u"ftp://x", 2), -1);
    EXPECT_EQ(both.calls, 2);

    video->setEventHandler(nullptr);
    EXPECT_EQ(video->addRtspDevice(u"cam", u"ftp://x", 2), -1);
    EXPECT_EQ(both.calls, 2);

    // Another manager's registration does not touch the video family.
    video->setEventHandler(&videoHandler);
    // The managers keep separate registrations: a video handler given to the audio manager, or a
    // login handler given to the permission manager, must not replace the one set on the video
    // manager. The next bad address therefore brings this counter from 1 to 2.
    getSdkManager()->getAudioManager()->setEventHandler(&videoHandler);
    getSdkManager()->getPermissionManager()->setEventHandler(&loginHandler);
    EXPECT_EQ(video->addRtspDevice(u"cam", u"udp", 2), -1);
    EXPECT_EQ(videoHandler.calls, 2);
    // The managers outlive this test while the handler is a local object, so its registrations are
    // cleared before it goes out of scope.
    video->setEventHandler(nullptr);
    getSdkManager()->getAudioManager()->setEventHandler(nullptr);
}

// Without the front side up, the requests that pass the checks are refused: 1 for the logins,
// 71 for the settings.
TEST(SdkHostLogin, ArgumentTable)
{
    ILoginManager* login = getSdkManager()->getLoginManager();
    struct Row {
        const char* name;
        int (*call)(ILoginManager*);
        int expected;
    };
    // ERR_INVALID_PARAM marks a row stopped by an argument check; any other code means that the
    // call got past it. A null account password is rejected but an empty one passes, while a null
    // room password is allowed. Room numbers have to be positive: 0 and -5 fail, 1234 passes. The
    // last row wraps a call without a result and only shows that it returns.
    const Row rows[] = {
        {"account null", [](ILoginManager* m) { return m->loginAccount(nullptr, u"pw", true); }, ERR_INVALID_PARAM},
        {"password null", [](ILoginManager* m) { return m->loginAccount(u"user", nullptr, false); }, ERR_INVALID_PARAM},
        {"both null", [](ILoginManager* m) { return m->loginAccount(nullptr, nullptr, false); }, ERR_INVALID_PARAM},
        {"empty password passes the check", [](ILoginManager* m) { return m->loginAccount(u"user", u"", false); }, ERR_UNKNOW},
        {"nickname null", [](ILoginManager* m) { return m->loginRoom(nullptr, 0, u"pw"); }, ERR_INVALID_PARAM},
        {"room 0", [](ILoginManager* m) { return m->loginRoom(u"nick", 0, u"pw"); }, ERR_INVALID_PARAM},
        {"room login passes the checks", [](ILoginManager* m) { return m->loginRoom(u"nick", 1234, nullptr); }, ERR_UNKNOW},
        {"enter room 0", [](ILoginManager* m) { return m->enterRoom(true, 0, u"pw"); }, ERR_INVALID_PARAM},
        {"room negative", [](ILoginManager* m) { return m->loginRoom(u"nick", -5, u"pw"); }, ERR_INVALID_PARAM},
        {"enter room negative", [](ILoginManager* m) { return m->enterRoom(false, -5, nullptr); }, ERR_INVALID_PARAM},
        {"enter room passes the check", [](ILoginManager* m) { return m->enterRoom(false, 1234, nullptr); }, ERR_UNKNOW},
        {"client id null", [](ILoginManager* m) { return m->setClientInfo(nullptr, u"secret"); }, ERR_FAIL},
        {"client info", [](ILoginManager* m) { return m->setClientInfo(u"id", u"secret"); }, ERR_FAIL},
        {"server address", [](ILoginManager* m) { return m->setServerAddr(u"127.0.0.1", 1089); }, ERR_FAIL},
        {"logout without a login", [](ILoginManager* m) { return m->logout(); }, ERR_SUCCESS},
        {"cancel enter room", [](ILoginManager* m) { m->cancelEnterRoom(); return 0; }, 0},
    };
    // EXPECT lets the later rows run after a failure, and the row name tells which one failed.
    for (const Row& row : rows) EXPECT_EQ(row.call(login), row.expected) << row.name;
}

// Outside a meeting every manager gives its neutral result.
TEST(SdkHostManagers, OutsideAMeeting)
{
    ISdkManager* root = getSdkManager();
    // Null parameters are refused with the same code that the managers give after a release.
    EXPECT_EQ(root->initSdk(nullptr), ERR_UNINIT_SDK);

    IMeetingManager* meeting = root->getMeetingManager();
    MeetingInfo info = meeting->getMeetingInfo();
    EXPECT_EQ(info.roomId, 0);
    EXPECT_EQ(info.curUserCount, 0);
    EXPECT_EQ(info.maxUserCount, 0);
    EXPECT_EQ(info.roomUserId, 0);
    EXPECT_EQ(meeting->startLocalRecord(u"/tmp", u"r"), ERR_FAIL);
    // Sent into a room: refused outside a meeting with its code.
    EXPECT_EQ(meeting->applyManager(u""), ERR_FAIL);
    EXPECT_EQ(meeting->grantHost(3, false), ERR_FAIL);
    // Pausing and leaving succeed when there is nothing to pause or leave, unlike the requests
    // above that need a room.
    EXPECT_EQ(meeting->pauseLocalRecord(0), ERR_SUCCESS);
    EXPECT_EQ(meeting->exitMeeting(), ERR_SUCCESS);
    LocalRecordParam record = meeting->getLocalRecordParam();
    for (int32_t word : record.words) EXPECT_EQ(word, 0);

    IUserManager* users = root->getUserManager();
    SdkArray<UserInfo> list = users->getUserList();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.data, nullptr);
    // The list comes back by value and its storage is freed by the host through the SDK's
    // allocator. The pointer is null here, so the free function has to accept null.
    XvSdkFree(list.data);
    EXPECT_EQ(users->getUserInfo(0), nullptr);
    EXPECT_EQ(users->getUserCount(), 0);
    EXPECT_EQ(users->getMyUserId(), 0);
    EXPECT_FALSE(users->isHost(1));

    IAudioManager* audio = root->getAudioManager();
    EXPECT_EQ(audio->getSpeakerDeviceList().data, nullptr);
    EXPECT_EQ(audio->getSpeakerDevice(), 0);
    EXPECT_EQ(audio->setMicrophoneDevice(0), ERR_FAIL);
    EXPECT_EQ(audio->setSpeakerVolume(50), ERR_SUCCESS);
    // A recognisable value that the failing getters below must leave alone.
    int value = 42;
    // 7 lies outside the accepted parameter numbers and is rejected as an argument; 6 is accepted
    // and fails later for want of a meeting. The two codes tell the cases apart.
    EXPECT_EQ(audio->getAudioParam(7, &value), ERR_INVALID_PARAM);
    EXPECT_EQ(audio->getAudioParam(6, &value), ERR_FAIL);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(audio->setAudioParam(-1, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(audio->applyBroadcastAudio(true), ERR_FAIL);
    EXPECT_EQ(audio->answerApplyAudio(nullptr), ERR_FAIL);

    IVideoManager* video = root->getVideoManager();
    EXPECT_EQ(video->getVideoDeviceList().count, 0);
    EXPECT_EQ(video->getVideoParam(0, 9, &value), ERR_INVALID_PARAM);
    EXPECT_EQ(video->setVideoParam(0, 5, 4), ERR_FAIL);
    // The file name is checked before anything else: another extension and a name too short to
    // hold one are invalid. The upper-case "A.MP4" gets past the check and fails with ERR_FAIL, so
    // the comparison ignores case.
    EXPECT_EQ(video->startLocalDeviceRecord(u"/tmp/a.avi", 1, 1, 60), ERR_INVALID_PARAM);
    EXPECT_EQ(video->startLocalDeviceRecord(u".mp", 1, 1, 60), ERR_INVALID_PARAM);
    EXPECT_EQ(video->startLocalDeviceRecord(u"/tmp/A.MP4", 1, 1, 60), ERR_FAIL);
    EXPECT_EQ(video->addRtspDevice(u"cam", u"RTSP://10.0.0.1/s", 2), -1);
    EXPECT_FALSE(video->isLocalDeviceRecording(1));

    EXPECT_EQ(root->getChatManager()->sendChatMessage(0, u""), ERR_FAIL);

    IScreenShareManager* share = root->getScreenShareManager();
    EXPECT_EQ(share->startScreenShare(nullptr), ERR_INVALID_PARAM);
    // A filled parameter block gets past the null check, so the refusal that follows comes from
    // the missing meeting and not from the argument.
    ScreenShareParam param{0, 0, 1920, 1080, 1};
    EXPECT_EQ(share->startScreenShare(&param), ERR_FAIL);
    EXPECT_EQ(share->queryVncControl(true), ERR_FAIL);
    EXPECT_FALSE(share->isScreenSharing());

    IPermissionManager* permission = root->getPermissionManager();
    EXPECT_FALSE(permission->checkPermission(14, 0));
    EXPECT_EQ(permission->setPermission(12, 1, 0), ERR_FAIL);
    EXPECT_EQ(permission->setPermission(11, 1, 0), ERR_FAIL);
    EXPECT_FALSE(permission->checkProductFunction(6));
    EXPECT_EQ(permission->setProductFunction(6, 1), ERR_FAIL);
}

// After releaseSdk every manager answers 2 (the last suite: the others call before any release).
TEST(SdkHostReleased, EveryManagerAnswersTwo)
{
    ISdkManager* root = getSdkManager();
    // The released state belongs to the whole process and would break the expectations of the
    // other suites. GoogleTest runs suites in the order they are defined unless shuffling is on,
    // so new suites belong above this one.
    root->releaseSdk();
    ScreenShareParam param{0, 0, 1920, 1080, 1};
    // The calls run in the order written while the array is being built, and the results are
    // compared afterwards. The manager getters must still return usable objects after the release.
    // Logout, setSpeakerVolume and exitMeeting gave ERR_SUCCESS before it, so for them the changed
    // code can only come from the release.
    const std::pair<const char*, int> released[] = {
        {"setServerAddr", root->getLoginManager()->setServerAddr(u"127.0.0.1", 1089)},
        {"logout", root->getLoginManager()->logout()},
        {"setSpeakerVolume", root->getAudioManager()->setSpeakerVolume(50)},
        {"setVideoParam", root->getVideoManager()->setVideoParam(0, 5, 4)},
        {"sendChatMessage", root->getChatManager()->sendChatMessage(0, u"x")},
        {"exitMeeting", root->getMeetingManager()->exitMeeting()},
        {"startScreenShare", root->getScreenShareManager()->startScreenShare(&param)},
        {"setPermission", root->getPermissionManager()->setPermission(11, 1, 0)},
    };
    for (const auto& call : released) EXPECT_EQ(call.second, ERR_UNINIT_SDK) << call.first;
    // These methods return a count, a pointer or a flag and have no room for an error code, so
    // after the release they fall back to the same neutral values as outside a meeting.
    EXPECT_EQ(root->getUserManager()->getUserCount(), 0);
    EXPECT_EQ(root->getUserManager()->getUserInfo(0), nullptr);
    EXPECT_FALSE(root->getPermissionManager()->checkPermission(14, 0));
}
