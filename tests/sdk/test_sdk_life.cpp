// initSdk and releaseSdk through getSdkManager in a host linked to libVynSdk.so, with the
// framework stand-ins of the output folder; crash dumps of forked child hosts.
#include "CommonUtil/MonotonicClock.h"
#include "AVDeviceTestControl.h"
#include "KorvaneTestControl.h"
#include "MMDeviceApi.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingManagers.h"
#include "MMNotificationClient.h"
#include "SdkInterface.h"
#include "SdkNotify.h"
#include "SdkTestHandlers.h"
#include "SdkTimerService.h"
#include "TestWait.h"
#include "VideoDeviceTestControl.h"
#include "VynSdk.h"
#include "WorkLog.h"
#include "XvSdkAllocator.h"
#include "app/QzApplication.h"
#include "config/AppConfigParam.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace XV_SDK;

namespace {

std::string BinDir() { return std::getenv("VYN_BIN_DIR") ? std::getenv("VYN_BIN_DIR") : "."; }

std::string MakeWork(const char* name)
{
    std::string base = BinDir() + "/sdk_life_" + name + "_" + std::to_string(getpid());
    std::string command = "rm -rf '" + base + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return base;
}

bool IsDir(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Today()
{
    char day[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(day, sizeof(day), "%F", &local);
    return day;
}

struct Param {
    SdkInitParam record{};
    Param(const std::string& work, bool screen = false, bool autoOpen = true)
    {
        std::u16string wide(work.begin(), work.end());
        record.workDir.assign(wide.c_str());
        record.enableScreenVideoStream = screen;
        record.autoOpenRemoteAudio = autoOpen;
    }
};

// The process's threads now.
std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(dir);
    }
    return ids;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Device-interface timers armed now (ids 61441 to 65534).
int ArmedInterfaceTimers(SdkTimerService& timers)
{
    int count = 0;
    for (uint32_t id = kFirstDeviceInterfaceTimerId; id <= 65534; ++id) count += timers.IsArmed(id) ? 1 : 0;
    return count;
}

std::u16string DeviceId()
{
    meetingcore::AppConfigParam* p = meetingcore::QzApplication::Instance()->GetAppConfig()->GetAppConfigParam();
    return p ? p->AppDeviceID : std::u16string();
}

} // namespace

TEST(SdkLife, ReleaseWithoutInitAndTwiceIsHarmless)
{
    ISdkManager* sdk = getSdkManager();
    sdk->releaseSdk();
    sdk->releaseSdk();
    EXPECT_FALSE(VynSdk::Instance()->Initialised());
    EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);
}

TEST(SdkLife, InitCases)
{
    ISdkManager* sdk = getSdkManager();
    const std::string work = MakeWork("init");

    EXPECT_EQ(sdk->initSdk(nullptr), 2);
    Param empty("");
    EXPECT_EQ(sdk->initSdk(&empty.record), 2);
    EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);

    Param valid(work + "/", true, false);
    ASSERT_EQ(sdk->initSdk(&valid.record), 0);
    EXPECT_TRUE(VynSdk::Instance()->Initialised());
    // A second call succeeds without reading its record.
    EXPECT_EQ(sdk->initSdk(nullptr), 0);

    EXPECT_TRUE(IsDir(work + "/tmp"));
    EXPECT_TRUE(IsDir(work + "/doc"));
    EXPECT_TRUE(IsDir(work + "/log/" + Today()));
    meetingcore::IAppConfig* config = meetingcore::QzApplication::Instance()->GetAppConfig();
    EXPECT_EQ(std::u16string(config->GetTempPath()), std::u16string(work.begin(), work.end()) + u"/tmp");

    const std::string identifier = ReadLine(work + "/doc/identifier");
    EXPECT_EQ(identifier.size(), 38u);
    EXPECT_EQ(identifier.front(), '{');
    EXPECT_EQ(identifier.back(), '}');
    EXPECT_EQ(DeviceId(), std::u16string(identifier.begin(), identifier.end()));
    EXPECT_NE(std::u16string(config->GetFeatureParam(u"avcore.enable.screen.vstream")), u"");
    EXPECT_FALSE(config->GetAppConfigParam()->AutoOpen);
    ASSERT_NE(VynSdk::Instance()->Timers(), nullptr);

    sdk->releaseSdk();
    EXPECT_FALSE(VynSdk::Instance()->Initialised());
    EXPECT_FALSE(VynSdk::Instance()->DeviceEventsEnabled());
    EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);

    // Again: the identifier is kept; the rule only when asked; AutoOpen copied.
    Param again(work, false, true);
    ASSERT_EQ(sdk->initSdk(&again.record), 0);
    EXPECT_EQ(DeviceId(), std::u16string(identifier.begin(), identifier.end()));
    config = meetingcore::QzApplication::Instance()->GetAppConfig();
    EXPECT_EQ(std::u16string(config->GetFeatureParam(u"avcore.enable.screen.vstream")), u"");
    EXPECT_TRUE(config->GetAppConfigParam()->AutoOpen);
    sdk->releaseSdk();

    // Deleted: a new one.
    ASSERT_EQ(unlink((work + "/doc/identifier").c_str()), 0);
    ASSERT_EQ(sdk->initSdk(&again.record), 0);
    const std::string renewed = ReadLine(work + "/doc/identifier");
    EXPECT_EQ(renewed.size(), 38u);
    EXPECT_NE(renewed, identifier);
    sdk->releaseSdk();
}

// Under a permissive umask, what the SDK makes under a new work folder (the folder itself, its
// logs, the device identifier) is still the owner's alone.
TEST(SdkLife, TheWorkFolderIsTheOwnersAlone)
{
    const std::string work = MakeWork("modes") + "/work";
    const mode_t previous = umask(022);
    Param param(work);
    ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
    getSdkManager()->releaseSdk();
    umask(previous);

    int folders = 0, files = 0;
    auto check = [&](const std::filesystem::path& path) {
        struct stat st{};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        if (S_ISDIR(st.st_mode)) ++folders;
        if (S_ISREG(st.st_mode)) ++files;
        EXPECT_EQ(st.st_mode & 077, 0u) << path << " is open to others: " << std::oct << (st.st_mode & 0777);
    };
    check(work);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) check(entry.path());
    EXPECT_GE(folders, 4); // the work folder, doc, log and the day's folder
    EXPECT_TRUE(std::filesystem::is_regular_file(work + "/doc/identifier"));
    EXPECT_FALSE(vyntest::WorkLogText(work).empty());
    std::filesystem::remove_all(work.substr(0, work.rfind('/')));
}

// The identifier cannot be written (its path is taken by a folder with content, which stops
// root too and is not removed): the start still succeeds with a fresh identifier.
TEST(SdkLife, UnwritableIdentifierStillGivesAnIdentifier)
{
    const std::string work = MakeWork("ro");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/doc").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/doc/identifier").c_str(), 0700), 0);
    std::ofstream(work + "/doc/identifier/kept") << "data";
    Param param(work);
    ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
    EXPECT_EQ(DeviceId().size(), 38u);
    EXPECT_TRUE(IsDir(work + "/doc/identifier"));
    getSdkManager()->releaseSdk();
}

// An identifier file of one 5 MB line: the start uses and writes a new identifier, and the
// SDK's log names the fault without the content.
TEST(SdkLife, OverlongIdentifierIsReplacedWithoutLoggingIt)
{
    const std::string work = MakeWork("overlong");
    ASSERT_TRUE(std::filesystem::create_directories(work + "/doc"));
    std::ofstream(work + "/doc/identifier", std::ios::binary) << std::string(5 * 1024 * 1024, 'x');
    Param param(work);
    ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
    const std::u16string id = DeviceId();
    const std::string narrow(id.begin(), id.end());
    EXPECT_TRUE(VynSdk::IsIdentifier(narrow)) << narrow.size();
    EXPECT_TRUE(ReadLine(work + "/doc/identifier") == narrow);
    getSdkManager()->releaseSdk();
    const std::string logs = vyntest::WorkLogText(work);
    EXPECT_NE(logs.find("identifier is longer than an identifier; a new identifier is made."), std::string::npos);
    EXPECT_TRUE(logs.find("xxxxxxxxxxxxxxxx") == std::string::npos) << "the content reached the log";
    std::filesystem::remove_all(work);
}

// A file's bytes, or "(folder)".
static std::string IdentifierFileText(const std::string& path)
{
    if (IsDir(path)) return "(folder)";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the identifier file holds decides whether its identifier is used; anything but one of
// the SDK's own identifiers is replaced by a new one, written back (a folder with content stays).
TEST(SdkLife, IdentifierFileTable)
{
    const std::string good = "{0123abcd-4567-89ef-0a1b-2c3d4e5f6071}";
    struct Row {
        const char* name;
        std::string content;  // the file's bytes
        int folder;           // 0: a file; 1: an empty folder; 2: a folder with a file in it
        bool kept;            // the file's identifier is used and the file stays as it was
    };
    const Row rows[] = {
        {"good", good + "\n", 0, true},
        {"good, CR LF and more lines", good + "\r\nmore\n", 0, true},
        {"good without a line break", good, 0, true},
        {"missing", "", -1, false},
        {"empty", "", 0, false},
        {"five MB on one line", std::string(5 * 1024 * 1024, 'x'), 0, false},
        {"binary", std::string("\x00\xff\x01\xfe{}\x7f", 7) + "\n", 0, false},
        {"one character too many", good + "0\n", 0, false},
        {"upper case", "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}\n", 0, false},
        {"braces missing", good.substr(1, 36) + "\n", 0, false},
        {"empty folder", "", 1, false},
        {"folder with content", "", 2, false},
    };
    const std::string doc = MakeWork("identifiers");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(doc);
        ASSERT_TRUE(std::filesystem::create_directories(doc));
        const std::string file = doc + "/identifier";
        if (row.folder == 0) std::ofstream(file, std::ios::binary) << row.content;
        if (row.folder >= 1) {
            ASSERT_TRUE(std::filesystem::create_directory(file));
        }
        if (row.folder == 2) std::ofstream(file + "/kept") << "data";

        const std::u16string id = VynSdk::LoadOrMakeIdentifier(std::u16string(doc.begin(), doc.end()));
        const std::string narrow(id.begin(), id.end());
        EXPECT_TRUE(VynSdk::IsIdentifier(narrow)) << narrow.size() << " characters";
        if (row.kept) {
            EXPECT_EQ(narrow, good);
            EXPECT_TRUE(IdentifierFileText(file) == row.content);
        } else if (row.folder == 2) {
            EXPECT_NE(narrow, good);
            EXPECT_TRUE(IsDir(file));
            EXPECT_EQ(ReadLine(file + "/kept"), "data");
        } else {
            EXPECT_NE(narrow, good);
            // Compared whole but never printed: the bad contents are large or binary.
            const std::string after = IdentifierFileText(file);
            EXPECT_TRUE(after == narrow + "\n") << after.size() << " bytes";
            // Repaired: the next start reads it back.
            EXPECT_EQ(VynSdk::LoadOrMakeIdentifier(std::u16string(doc.begin(), doc.end())), id);
        }
        EXPECT_FALSE(std::filesystem::exists(file + ".new"));
    }
    std::filesystem::remove_all(doc);
}

TEST(SdkLife, IdentifiersAreRandomInTheSameTextForm)
{
    const std::u16string a = VynSdk::MakeIdentifier(), b = VynSdk::MakeIdentifier();
    ASSERT_EQ(a.size(), 38u);
    EXPECT_NE(a, b);
    for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(a[i], u'-');
}

namespace {
void Marker(int) {}
} // namespace

TEST(SdkLife, ReleaseRestoresEveryEarlierAction)
{
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i) {
        struct sigaction mine{};
        mine.sa_handler = &Marker;
        sigaction(signals[i], &mine, &saved[i]);
    }
    const std::string work = MakeWork("actions");
    Param param(work);
    ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
    struct sigaction now{};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_NE(reinterpret_cast<void*>(now.sa_handler), reinterpret_cast<void*>(&Marker));
    getSdkManager()->releaseSdk();
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(reinterpret_cast<void*>(now.sa_handler), reinterpret_cast<void*>(&Marker)) << signals[i];
        sigaction(signals[i], &saved[i], nullptr);
    }
}

// A child host dies of the signal after initSdk; its dump names signal, address, registers and
// the SDK library among the mapped modules.
TEST(SdkLife, CrashOfAChildLeavesADump)
{
    struct Case {
        int signal;
        void (*crash)();
    };
    const Case cases[] = {
        {SIGSEGV,
         [] {
             volatile uintptr_t address = 16;
             *reinterpret_cast<volatile int*>(address) = 1;
         }},
        {SIGABRT, [] { std::abort(); }},
        {SIGFPE, [] { raise(SIGFPE); }},
    };
    for (const Case& c : cases) {
        const std::string work = MakeWork(("crash" + std::to_string(c.signal)).c_str());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The action the SDK puts back before raising again: the default, so the child dies.
            signal(c.signal, SIG_DFL);
            Param param(work);
            if (getSdkManager()->initSdk(&param.record) != 0) _exit(3);
            c.crash();
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.signal << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::string folder = work + "/log/" + Today();
        std::string dump;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".dmp") dump = folder + "/" + name;
            }
            closedir(dir);
        }
        ASSERT_FALSE(dump.empty()) << c.signal;
        std::ifstream in(dump, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char expected[64];
        std::snprintf(expected, sizeof(expected), "signal 0x%016x\n", static_cast<unsigned>(c.signal));
        EXPECT_NE(text.find(expected), std::string::npos) << c.signal;
        EXPECT_NE(text.find("address 0x"), std::string::npos);
        EXPECT_NE(text.find("rip 0x"), std::string::npos);
        EXPECT_NE(text.find("rsp 0x"), std::string::npos);
        if (c.signal == SIGSEGV) {
            EXPECT_NE(text.find("address 0x0000000000000010"), std::string::npos);
        }
        EXPECT_NE(text.find("libVynSdk.so"), std::string::npos);
    }
}

// The watcher on a stepped clock, with a timer service whose handler records what fires.
class SdkWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        VynSdk::Instance()->OnFrontReady();
        watcher = MMNotificationClient::Instance();
        watcher->Init(&timers, &clock);
        watcher->TakePendingMask();
    }
    void TearDown() override
    {
        watcher->UnInit();
        timers.Stop();
    }
    void OnTimer(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(lock);
        fired.push_back(id);
        if (id == kDefaultDeviceTimerId) masks.push_back(watcher->TakePendingMask());
        timers.KillTimer(id);
    }
    size_t Fired()
    {
        std::lock_guard<std::mutex> guard(lock);
        return fired.size();
    }
    void Step(uint64_t ms) { clock.Advance(ms); }

    commonutil::ManualClock clock{100000};
    std::mutex lock;
    std::vector<uint32_t> fired;
    std::vector<uint32_t> masks;
    SdkTimerService timers{&clock, [this](uint32_t id) { OnTimer(id); }};
    MMNotificationClient* watcher = nullptr;
};

TEST_F(SdkWatcher, DefaultDeviceChanges)
{
    struct Case {
        const char* name;
        MMDataFlow first;
        uint64_t gap;
        MMDataFlow second;
        uint64_t firesAt; // after the first change
        uint32_t mask;
    };
    const Case cases[] = {
        {"three roles within milliseconds arm once", MM_RENDER, 2, MM_RENDER, 2010, MMNotificationClient::kPlaybackBit},
        {"capture, then playback 0.5 s later: both bits, one arm", MM_CAPTURE, 500, MM_RENDER, 2010, 3},
        {"capture, then playback 1.5 s later: armed again", MM_CAPTURE, 1500, MM_RENDER, 3510, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Fired();
        Step(5000); // past any earlier debounce
        watcher->DefaultDeviceChanged(c.first, 0);
        watcher->DefaultDeviceChanged(c.first, 1);
        Step(c.gap);
        watcher->DefaultDeviceChanged(c.second, 2);
        EXPECT_TRUE(timers.IsArmed(kDefaultDeviceTimerId));
        Step(c.firesAt - c.gap - 1);
        EXPECT_EQ(Fired(), before);
        Step(1);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Fired() == before + 1; }));
        EXPECT_FALSE(timers.IsArmed(kDefaultDeviceTimerId));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(fired.back(), kDefaultDeviceTimerId);
        EXPECT_EQ(masks.back(), c.mask);
    }
}

TEST_F(SdkWatcher, DeviceInterfaceChangesTakeFreshIdsAndWrap)
{
    watcher->OnDeviceInterfaceChange();
    watcher->OnDeviceInterfaceChange();
    Step(999);
    watcher->OnDeviceInterfaceChange();
    EXPECT_TRUE(timers.IsArmed(kFirstDeviceInterfaceTimerId));
    EXPECT_FALSE(timers.IsArmed(kFirstDeviceInterfaceTimerId + 1));
    Step(1001);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Fired() == 1; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(fired[0], kFirstDeviceInterfaceTimerId);
    }
    // Ids run up to 65534, then start again at 61441.
    for (uint32_t id = kFirstDeviceInterfaceTimerId + 1; id <= 65534; ++id) {
        watcher->OnDeviceInterfaceChange();
        ASSERT_TRUE(timers.IsArmed(id)) << id;
        timers.KillTimer(id);
        Step(1000);
    }
    watcher->OnDeviceInterfaceChange();
    EXPECT_TRUE(timers.IsArmed(kFirstDeviceInterfaceTimerId));
}

TEST_F(SdkWatcher, NewClassEntryRegistersAndRefreshesOnce)
{
    const std::string folder = MakeWork("classes");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}").c_str(), 0700), 0);
    watcher->UnInit();
    MMNotificationClient::SetClassFolder(folder);
    watcher->Init(&timers, &clock);
    EXPECT_EQ(watcher->KnownClassCount(), 1u);
    auto armed = [&] { return ArmedInterfaceTimers(timers); };
    Step(5000);
    ASSERT_EQ(mkdir((folder + "/not-a-class").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/{6bdd1fc6-810f-11d0-bec7-08002be2092f}").c_str(), 0700), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return watcher->KnownClassCount() == 2; }));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return armed() == 1; }));
    Step(2000);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return Fired() == 1; }));
    EXPECT_EQ(armed(), 0);
    watcher->UnInit(); // wakes and joins the watch thread
    EXPECT_EQ(watcher->KnownClassCount(), 0u);
    MMNotificationClient::SetClassFolder("");
}

TEST_F(SdkWatcher, NothingArmsAfterRelease)
{
    getSdkManager()->releaseSdk();
    EXPECT_FALSE(VynSdk::Instance()->DeviceEventsEnabled());
    watcher->DefaultDeviceChanged(MM_ALL, 0);
    watcher->OnDeviceInterfaceChange();
    EXPECT_FALSE(timers.IsArmed(kDefaultDeviceTimerId));
    EXPECT_FALSE(timers.IsArmed(kFirstDeviceInterfaceTimerId));
}

// The enumerator of the loaded sound card reaches the watcher of a running SDK: three roles of
// one change arm the refresh once, and it fires on the stepped clock. A failed enumerator is
// logged and the rest still starts.
TEST(SdkLifeDevices, EnumeratorChangesArmTheRefreshOnce)
{
    for (bool failEnumerator : {false, true}) {
        SCOPED_TRACE(failEnumerator ? "enumerator fails" : "enumerator made");
        commonutil::ManualClock clock(50000);
        VynSdk::SetClock(&clock);
        const std::string work = MakeWork(failEnumerator ? "enum_fail" : "enum");
        Param param(work);
        // Held open by the test, so that its control outlives each release's unloading.
        void* core = dlopen((BinDir() + "/libKorvane32.so").c_str(), RTLD_NOW);
        ASSERT_NE(core, nullptr) << dlerror();
        if (failEnumerator) {
            IKorvaneTestControl* korvane = GetKorvaneTestControl();
            ASSERT_NE(korvane, nullptr);
            korvane->FailCreation(CLSID_MMDeviceEnumerator, E_FAIL, 1);
        }
        ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
        VynSdk::Instance()->OnFrontReady();
        IMMDeviceTestControl* control = GetMMDeviceTestControl();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->RegisteredClients(), failEnumerator ? 0 : 1);
        SdkTimerService* timers = VynSdk::Instance()->Timers();
        ASSERT_NE(timers, nullptr);

        control->RaiseDefaultDeviceChanged(MM_CAPTURE);
        ASSERT_TRUE(control->WaitDelivered(vyntest::kWaitSeconds * 1000));
        EXPECT_EQ(timers->IsArmed(kDefaultDeviceTimerId), !failEnumerator);
        clock.Advance(2010);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return !timers->IsArmed(kDefaultDeviceTimerId); }));

        // The device-interface entry still works.
        MMNotificationClient::Instance()->OnDeviceInterfaceChange();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return ArmedInterfaceTimers(*timers) == 1; }));
        clock.Advance(5000);

        getSdkManager()->releaseSdk();
        VynSdk::SetClock(nullptr);
        if (IKorvaneTestControl* korvane = GetKorvaneTestControl()) korvane->ClearFailures();
        dlclose(core);
    }
}

// The front side's components become ready during initSdk: the device-events flag is set by the
// front side itself, and a login's component step finds them ready and keeps it; release clears
// it and leaves no thread of the SDK behind.
TEST(SdkLife, TheFrontSideSetsTheDeviceFlagAndReleaseLeavesNoThread)
{
    ISdkManager* sdk = getSdkManager();
    sdk->releaseSdk(); // a known flag
    const std::set<std::string> before = ThreadIds();
    Param param(MakeWork("ready"));
    ASSERT_EQ(sdk->initSdk(&param.record), 0);
    EXPECT_TRUE(VynSdk::Instance()->DeviceEventsEnabled());
    ASSERT_TRUE(FeatureConfigUtil::Instance()->InitAppComponent());
    FeatureConfigUtil::Instance()->Join();
    EXPECT_TRUE(VynSdk::Instance()->DeviceEventsEnabled());
    sdk->releaseSdk();
    EXPECT_FALSE(VynSdk::Instance()->DeviceEventsEnabled());
    EXPECT_EQ(ThreadIds(), before);
}

// Device operations work once initSdk has returned, before any login (they were empty or 71
// until a login's component step ran); that step then finds the components up and changes
// nothing a host sees.
TEST(SdkLife, DevicesWorkAfterInitBeforeAnyLogin)
{
    ISdkManager* sdk = getSdkManager();
    Param param(MakeWork("devices"));
    ASSERT_EQ(sdk->initSdk(&param.record), 0);
    auto count = [](auto list) {
        XvSdkFree(list.data);
        return list.count;
    };
    struct Row {
        const char* name;
        std::function<int()> query;
        bool isCount; // a list's length (at least 1), else a result (0)
    };
    const Row rows[] = {
        {"speakers", [&] { return count(sdk->getAudioManager()->getSpeakerDeviceList()); }, true},
        {"microphones", [&] { return count(sdk->getAudioManager()->getMicrophoneDeviceList()); }, true},
        {"cameras", [&] { return count(sdk->getVideoManager()->getVideoDeviceList()); }, true},
        {"microphone volume", [&] { int volume = -1; return sdk->getAudioManager()->getMicrophoneVolume(&volume, 0, 0); },
         false},
        {"speaker volume", [&] { int volume = -1; return sdk->getAudioManager()->getSpeakerVolume(&volume, 0, 0); },
         false},
    };
    std::vector<int> first;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int value = row.query();
        if (row.isCount) {
            EXPECT_GE(value, 1);
        } else {
            EXPECT_EQ(value, ERR_SUCCESS);
        }
        first.push_back(value);
    }
    // A login's component step: the same answers after it.
    ASSERT_TRUE(FeatureConfigUtil::Instance()->InitAppComponent());
    FeatureConfigUtil::Instance()->Join();
    std::vector<int> after;
    for (const Row& row : rows) after.push_back(row.query());
    EXPECT_EQ(after, first);
    sdk->releaseSdk();
}

// A front side that cannot start (its meeting manager is refused): 2, no timer thread, no
// device watcher; release then leaves no thread.
TEST(SdkLifeFailures, FailingFrontSideGivesTwoWithoutTimerOrWatcher)
{
    ISdkManager* sdk = getSdkManager();
    const std::string work = MakeWork("front_fails");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/classes").c_str(), 0700), 0);
    MMNotificationClient::SetClassFolder(work + "/classes");
    const std::set<std::string> before = ThreadIds();
    void* core = dlopen((BinDir() + "/libKorvane32.so").c_str(), RTLD_NOW);
    ASSERT_NE(core, nullptr) << dlerror();
    IKorvaneTestControl* korvane = GetKorvaneTestControl();
    ASSERT_NE(korvane, nullptr);
    korvane->FailCreation(meetingmanager::CLSID_MeetingManager, E_FAIL, -1);
    Param param(work);
    EXPECT_EQ(sdk->initSdk(&param.record), 2);
    korvane->ClearFailures();
    EXPECT_FALSE(VynSdk::Instance()->Initialised());
    EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);
    IMMDeviceTestControl* devices = GetMMDeviceTestControl();
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->RegisteredClients(), 0);
    EXPECT_EQ(devices->RegisteredDeviceNotifications(), 0);
    if (MMNotificationClient* watcher = MMNotificationClient::Existing()) {
        EXPECT_EQ(watcher->KnownClassCount(), 0u);
    }
    sdk->releaseSdk();
    MMNotificationClient::SetClassFolder("");
    dlclose(core);
    EXPECT_EQ(ThreadIds(), before);
}

// No framework core beside the program: this test runs itself again from a folder without one.
TEST(SdkLifeFailures, MissingFrameworkCoreGivesTwo)
{
    if (std::getenv("VYN_SDK_LIFE_NO_CORE")) {
        const std::set<std::string> before = ThreadIds();
        Param param(MakeWork("nocore_work"));
        EXPECT_EQ(getSdkManager()->initSdk(&param.record), 2);
        EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);
        EXPECT_EQ(MMNotificationClient::Existing(), nullptr);
        EXPECT_EQ(dlopen("libKorvane32.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
        getSdkManager()->releaseSdk();
        EXPECT_EQ(ThreadIds(), before);
        return;
    }
    const std::string folder = MakeWork("nocore");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    const std::string copy = folder + "/test_sdk_life";
    if (link(self, copy.c_str()) != 0) {
        std::ifstream in(self, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
        out.close();
        ASSERT_TRUE(out.good());
        ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VYN_SDK_LIFE_NO_CORE", "1", 1);
        execl(copy.c_str(), copy.c_str(), "--gtest_filter=SdkLifeFailures.MissingFrameworkCoreGivesTwo", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    unlink(copy.c_str());
}

// Sound-card and camera hot-plugs reach the running SDK through the device notifications it
// registered for the classes of its class folder: two plugs within a second arm one refresh,
// which re-reads the devices; a class not registered arms nothing; release unregisters.
TEST(SdkLifeDevices, HotPlugOfARegisteredClassArmsOneRefresh)
{
    struct Case {
        const char* name;
        const char* deviceClass; // the class folder's one entry
        bool camera;             // the plug: a camera, else a microphone
        bool arms;
        const char* refresh;     // the stand-in's call once the timer fired
    };
    const char* kAudio = "{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
    const char* kCamera = "{e5323777-f976-4f5b-9b55-b94699c46e44}";
    const Case cases[] = {
        {"microphone, audio class registered", kAudio, false, true, "RefreshDevices"},
        {"camera, camera class registered", kCamera, true, true, "RefreshDevices"},
        {"camera, only the audio class registered", kAudio, true, false, nullptr},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commonutil::ManualClock clock(50000);
        VynSdk::SetClock(&clock);
        const std::string work = MakeWork(("hotplug" + std::to_string(run++)).c_str());
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((work + "/classes").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((work + "/classes/" + c.deviceClass).c_str(), 0700), 0);
        MMNotificationClient::SetClassFolder(work + "/classes");
        void* core = dlopen((BinDir() + "/libKorvane32.so").c_str(), RTLD_NOW);
        ASSERT_NE(core, nullptr) << dlerror();
        Param param(work);
        ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
        // Held, so that the controls outlive the release's unloading.
        void* avdevice = dlopen("libAVDevice.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(avdevice, nullptr);
        // The devices are opened as a login's component step opens them.
        ASSERT_TRUE(FeatureConfigUtil::Instance()->InitAppComponent());
        ASSERT_TRUE(vyntest::WaitUntil([] { return VynSdk::Instance()->DeviceEventsEnabled(); }));
        IMMDeviceTestControl* control = GetMMDeviceTestControl();
        IAVDeviceTestControl* audio = GetAVDeviceTestControl();
        IVideoDeviceTestControl* video = GetVideoDeviceTestControl();
        ASSERT_TRUE(control && audio && video);
        EXPECT_EQ(control->RegisteredDeviceNotifications(), 1);
        EXPECT_EQ(MMNotificationClient::Instance()->RegisteredNotificationCount(), 1u);
        SdkTimerService* timers = VynSdk::Instance()->Timers();
        ASSERT_NE(timers, nullptr);
        audio->TakeCallLog();

        for (int plug = 0; plug < 2; ++plug) {
            if (c.camera)
                video->SetCameras({{0, 0, u"cam0", u"Camera 0", 0}, {1, 0, u"cam1", u"Camera 1", 0}}, true);
            else
                audio->SetCapNames({u"Mic A", u"Mic B"}, true);
            clock.Advance(300);
        }
        ASSERT_TRUE(control->WaitDelivered(vyntest::kWaitSeconds * 1000));
        EXPECT_EQ(ArmedInterfaceTimers(*timers), c.arms ? 1 : 0);
        clock.Advance(2000);
        if (c.arms) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return ArmedInterfaceTimers(*timers) == 0; }));
            std::vector<std::string> calls;
            EXPECT_TRUE(vyntest::WaitUntil([&] {
                for (const std::string& call : audio->TakeCallLog()) calls.push_back(call);
                return Contains(calls, c.refresh);
            }));
        }

        audio->Reset();
        video->Reset();
        getSdkManager()->releaseSdk();
        EXPECT_EQ(control->RegisteredDeviceNotifications(), 0);
        EXPECT_EQ(control->RegisteredClients(), 0);
        VynSdk::SetClock(nullptr);
        MMNotificationClient::SetClassFolder("");
        dlclose(avdevice);
        dlclose(core);
    }
}

// A registered class hears the enumerator's notices; a new class entry is registered as well.
TEST_F(SdkWatcher, ClassesOfTheFolderAreRegisteredWithTheEnumerator)
{
    const std::string work = MakeWork("register");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/{6994AD04-93EF-11D0-A3CC-00A0C9223196}").c_str(), 0700), 0);
    void* core = dlopen((BinDir() + "/libKorvane32.so").c_str(), RTLD_NOW);
    ASSERT_NE(core, nullptr) << dlerror();
    Param param(MakeWork("register_sdk"));
    ASSERT_EQ(getSdkManager()->initSdk(&param.record), 0);
    void* avdevice = dlopen("libAVDevice.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(avdevice, nullptr);
    IMMDeviceTestControl* control = GetMMDeviceTestControl();
    ASSERT_NE(control, nullptr);
    // This fixture's watcher on its own timers, over the SDK's enumerator.
    watcher->UnInit();
    VynSdk::Instance()->OnFrontReady();
    MMNotificationClient::SetClassFolder(work);
    watcher->Init(&timers, &clock, meetingcore::QzApplication::Instance()->GetAppComponent()->GetComponentFactory());
    EXPECT_EQ(watcher->RegisteredNotificationCount(), 1u);
    Step(5000);
    control->RaiseDeviceInterfaceChange(DEVICE_CLASS_CAMERA, true);
    ASSERT_TRUE(control->WaitDelivered(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(ArmedInterfaceTimers(timers), 0);
    control->RaiseDeviceInterfaceChange(DEVICE_CLASS_AUDIO, false);
    ASSERT_TRUE(control->WaitDelivered(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(ArmedInterfaceTimers(timers), 1);

    ASSERT_EQ(mkdir((work + "/{E5323777-F976-4F5B-9B55-B94699C46E44}").c_str(), 0700), 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return watcher->RegisteredNotificationCount() == 2; }));
    watcher->UnInit();
    EXPECT_EQ(watcher->RegisteredNotificationCount(), 0u);
    MMNotificationClient::SetClassFolder("");
    getSdkManager()->releaseSdk();
    EXPECT_EQ(control->RegisteredDeviceNotifications(), 0);
    dlclose(avdevice);
    dlclose(core);
}

// A work folder that cannot be made (a file in its place, or a file on its path): 2, and the SDK
// does not run without its logs and identifier.
TEST(SdkLife, AWorkFolderThatCanNotBeMadeGivesTwo)
{
    ISdkManager* sdk = getSdkManager();
    const std::string base = MakeWork("unmakeable");
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    std::ofstream(base + "/file") << "not a folder\n";
    for (const std::string& work : {base + "/file", base + "/file/work"}) {
        SCOPED_TRACE(work);
        Param param(work);
        EXPECT_EQ(sdk->initSdk(&param.record), 2);
        EXPECT_FALSE(VynSdk::Instance()->Initialised());
        EXPECT_EQ(VynSdk::Instance()->Timers(), nullptr);
        sdk->releaseSdk();
    }
}

namespace {

// A handler of every family whose event calls releaseSdk and then initSdk, as a host closing from
// an event would, and waits for the test's word before it returns.
struct ReleasingHandler : sdktest::SdkManagerHandler,
                          sdktest::LoginHandler,
                          sdktest::AudioHandler,
                          sdktest::VideoHandler,
                          sdktest::MeetingHandler,
                          sdktest::ChatHandler,
                          sdktest::UserHandler,
                          sdktest::ScreenShareHandler {
    void Inside()
    {
        getSdkManager()->releaseSdk();
        upAfterRelease = VynSdk::Instance()->Initialised() && VynSdk::Instance()->Timers() != nullptr;
        initAnswer = getSdkManager()->initSdk(nullptr);
        std::unique_lock<std::mutex> guard(lock);
        inside = true;
        changed.notify_all();
        // Bounded: a test that never lets the handler return fails here instead of hanging.
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [this] { return mayReturn; }))
            << "the handler was held past the wait";
        inside = false;
    }
    void onServerError() override { Inside(); }
    void onInitCompleted() override { Inside(); }
    void onAudioCapDeviceChange() override { Inside(); }
    void onVideoCapDeviceChange() override { Inside(); }
    void onMeetingClosed() override { Inside(); }
    void onChatMessage(const ChatMessage*) override { Inside(); }
    void onUserEnter(int) override { Inside(); }
    void onVncControlState(int) override { Inside(); }

    bool WaitInside()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [this] { return inside; });
    }
    void LetReturn()
    {
        std::lock_guard<std::mutex> guard(lock);
        mayReturn = true;
        changed.notify_all();
    }

    std::atomic<bool> upAfterRelease{false};
    std::atomic<int> initAnswer{-1};
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool mayReturn = false;
};

} // namespace

// The release asked inside a handler of each family waits for the handler to return and is
// then carried out; an initSdk called meanwhile on another thread comes after it, and a
// releaseSdk called meanwhile waits for it.
TEST(SdkLifeHandlers, ReleaseAskedInsideAHandlerOfEachFamilyFollowsIt)
{
    ISdkManager* sdk = getSdkManager();
    sdk->releaseSdk();
    // A sanitizer's own thread starts with the process's first thread: it is there before.
    std::thread([] {}).join();
    const std::set<std::string> before = ThreadIds();
    Param param(MakeWork("handlers"));
    SdkNotify* notify = SdkNotify::Instance();
    struct Row {
        const char* family;
        std::function<bool()> raise;
    };
    const Row rows[] = {
        {"sdk manager", [&] { return notify->RaiseSdkManagerEvent([](ISdkManagerEventHandler& h) { h.onServerError(); }); }},
        {"login", [&] { return notify->RaiseLoginEvent([](ILoginEventHandler& h) { h.onInitCompleted(); }); }},
        {"audio", [&] { return notify->RaiseAudioEvent([](IAudioEventHandler& h) { h.onAudioCapDeviceChange(); }); }},
        {"video", [&] { return notify->RaiseVideoEvent([](IVideoEventHandler& h) { h.onVideoCapDeviceChange(); }); }},
        {"meeting", [&] { return notify->RaiseMeetingEvent([](IMeetingEventHandler& h) { h.onMeetingClosed(); }); }},
        {"chat", [&] { return notify->RaiseChatEvent([](IChatEventHandler& h) { h.onChatMessage(nullptr); }); }},
        {"user", [&] { return notify->RaiseUserEvent([](IUserEventHandler& h) { h.onUserEnter(7); }); }},
        {"screen share", [&] { return notify->RaiseScreenShareEvent([](IScreenShareEventHandler& h) { h.onVncControlState(0); }); }},
    };
    for (const Row& row : rows) {
        for (const char* after : {"initSdk", "releaseSdk"}) {
            SCOPED_TRACE(std::string(row.family) + ", then " + after);
            ASSERT_EQ(sdk->initSdk(&param.record), ERR_SUCCESS);
            ReleasingHandler handler;
            sdktest::SetEveryHandler(sdk, &handler);
            std::atomic<bool> called{false};
            std::thread producer, host;
            // On every way out: the handler returns and both threads are joined before it goes.
            const vyntest::AtScopeEnd release([&] {
                handler.LetReturn();
                if (producer.joinable()) producer.join();
                if (host.joinable()) host.join();
                sdktest::SetEveryHandler<ReleasingHandler>(sdk, nullptr);
            });
            // Raised on a thread of its own, as the SDK's threads raise them.
            producer = std::thread([&] { EXPECT_TRUE(row.raise()); });
            ASSERT_TRUE(handler.WaitInside());
            // Asked, not yet carried out: the handler still runs on the SDK.
            EXPECT_TRUE(handler.upAfterRelease.load());
            EXPECT_EQ(handler.initAnswer.load(), ERR_UNINIT_SDK);
            EXPECT_NE(sdk->getChatManager()->sendChatMessage(0, u"x"), ERR_UNINIT_SDK);
            host = std::thread([&] {
                if (std::string(after) == "initSdk")
                    EXPECT_EQ(sdk->initSdk(&param.record), ERR_SUCCESS);
                else
                    sdk->releaseSdk();
                called = true;
            });
            // The host's call waits for the handler and the release behind it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(called.load());
            handler.LetReturn();
            producer.join();
            host.join();
            sdktest::SetEveryHandler<ReleasingHandler>(sdk, nullptr);
            // A start that had run before the release would have been taken down by it.
            EXPECT_EQ(VynSdk::Instance()->Initialised(), std::string(after) == "initSdk");
            sdk->releaseSdk();
            EXPECT_FALSE(VynSdk::Instance()->Initialised());
            EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"x"), ERR_UNINIT_SDK);
            EXPECT_TRUE(vyntest::WaitUntil([&] { return ThreadIds() == before; }));
        }
    }
}

// initSdk and releaseSdk from several threads at once, while another thread keeps calling the
// managers: they run one at a time, every call answers, nothing crashes (ASan, TSan), and after
// the last release no thread of the SDK is left.
TEST(SdkLifeThreads, InitAndReleaseFromSeveralThreadsRunOneAtATime)
{
    ISdkManager* sdk = getSdkManager();
    sdk->releaseSdk();
    const std::set<std::string> before = ThreadIds();
    const std::string work = MakeWork("threads");
    struct Row {
        const char* name;
        bool initFirst;                       // initSdk before the threads start
        std::vector<std::string> threads;     // per thread: 'i' initSdk, 'r' releaseSdk, in order
        bool upAfter;                         // whether the SDK is up once all have ended
    };
    const Row rows[] = {
        {"two releases at once", true, {"r", "r"}, false},
        {"two inits at once", false, {"i", "i"}, true},
        // Every thread ends with a release, so the last step of all is one.
        {"init and release alternating", false, {"iririr", "ririr", "iirr", "rir"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Param param(work);
        if (row.initFirst) {
            ASSERT_EQ(sdk->initSdk(&param.record), 0);
        }
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::atomic<int> failedInits{0};
        std::vector<std::thread> threads;
        for (const std::string& steps : row.threads) {
            threads.emplace_back([&, steps] {
                start.wait();
                for (char step : steps) {
                    if (step == 'i') {
                        if (sdk->initSdk(&param.record) != ERR_SUCCESS) ++failedInits;
                    } else {
                        sdk->releaseSdk();
                    }
                }
            });
        }
        std::atomic<bool> stop{false};
        std::atomic<int> answers{0};
        std::thread caller([&] {
            start.wait();
            while (!stop.load()) {
                int volume = 0;
                sdk->getAudioManager()->getMicrophoneVolume(&volume, 0, 0);
                sdk->getChatManager()->sendChatMessage(0, u"x");
                sdk->getLoginManager()->setServerAddr(u"127.0.0.1", 1);
                sdk->getUserManager()->getUserCount();
                ++answers;
            }
        });
        go.set_value();
        for (std::thread& thread : threads) thread.join();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return answers.load() > 0; }));
        stop = true;
        caller.join();
        EXPECT_EQ(failedInits.load(), 0);
        EXPECT_EQ(VynSdk::Instance()->Initialised(), row.upAfter);
        EXPECT_EQ(VynSdk::Instance()->Timers() != nullptr, row.upAfter);
        sdk->releaseSdk();
        EXPECT_FALSE(VynSdk::Instance()->Initialised());
        EXPECT_EQ(ThreadIds(), before);
    }
}
