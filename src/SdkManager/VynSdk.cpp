#include "VynSdk.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/TextConvert.h"
#include "MMNotificationClient.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "SdkErrorCode.h"
#include "SdkNotify.h"
#include "SdkTimerService.h"
#include "VynDump.h"
#include "app/AppComponent.h"
#include "app/QzApplication.h"
#include "av/AppAVDevice.h"
#include "config/AppConfig.h"
#include "config/AppConfigParam.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>

namespace XV_SDK {

namespace {

std::atomic<commonutil::IMonotonicClock*> g_clock{nullptr};

// Joins with one '/' and makes the folder with its parents.
std::u16string MakeSubFolder(const std::u16string& base, const std::u16string& name)
{
    std::u16string path;
    commonutil::JoinPath(path, base, name, u'/');
    if (!commonutil::CreateDirectoryRecursive(path.c_str()))
        QZLOG("VynSdk: can not create folder %s.\n", commonutil::ToUtf8(path).c_str());
    return path;
}

std::u16string TextOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

} // namespace

VynSdk::~VynSdk()
{
    if (m_releaser.joinable()) {
        if (m_releaser.get_id() == std::this_thread::get_id())
            m_releaser.detach();
        else
            m_releaser.join();
    }
    std::shared_ptr<SdkTimerService> timers;
    {
        std::lock_guard<std::mutex> guard(m_timersLock);
        timers.swap(m_timers);
    }
    if (timers) timers->Stop();
}

void VynSdk::SetClock(commonutil::IMonotonicClock* clock) { g_clock.store(clock); }
commonutil::IMonotonicClock* VynSdk::Clock() { return g_clock.load(); }

SdkTimerService* VynSdk::Timers()
{
    std::lock_guard<std::mutex> guard(m_timersLock);
    return m_timers.get();
}

std::u16string VynSdk::MakeIdentifier()
{
    // Sixteen bytes from the kernel's generator: the identifier must not be guessable from the
    // start time.
    unsigned char b[16] = {};
    size_t got = 0;
    while (got < sizeof(b)) {
        ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            QZLOG("VynSdk: getrandom failed (%d).\n", errno);
            return std::u16string();
        }
        got += static_cast<size_t>(n);
    }
    const unsigned first = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
    const unsigned second = (unsigned(b[4]) << 8) | b[5];
    const unsigned third = (unsigned(b[6]) << 8) | b[7];
    char text[64];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", first, second, third,
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return commonutil::ToUtf16(text);
}

bool VynSdk::IsIdentifier(const std::string& text)
{
    // Exactly the form MakeIdentifier writes: braces, lower-case hex digits in groups 8-4-4-4-12.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::u16string VynSdk::LoadOrMakeIdentifier(const std::u16string& docDirectory)
{
    std::u16string path;
    commonutil::JoinPath(path, docDirectory, u"identifier", u'/');
    const std::string file = commonutil::ToUtf8(path);

    // Only the head of the file is read: an identifier is short, and nothing of a file that is
    // not one is kept or logged.
    const char* fault = nullptr;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (std::filesystem::is_directory(status)) {
        fault = "is a folder";
    } else if (std::filesystem::exists(status)) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            fault = "can not be read";
        } else {
            char head[64] = {};
            in.read(head, sizeof(head));
            const std::string text(head, static_cast<size_t>(in.gcount()));
            const size_t newline = text.find('\n');
            std::string line = text.substr(0, newline);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (IsIdentifier(line)) return commonutil::ToUtf16(line);
            if (line.empty())
                fault = "is empty";
            else if (line.size() > 38 || (newline == std::string::npos && text.size() == sizeof(head)))
                fault = "is longer than an identifier";
            else
                fault = "holds no identifier";
        }
    }
    if (fault) QZLOG("VynSdk: the device identifier file %s %s; a new identifier is made.\n", file.c_str(), fault);

    std::u16string id = MakeIdentifier();
    if (id.empty()) return id;
    // An empty folder in its place goes; one with content stays, and the identifier serves only
    // this run.
    if (std::filesystem::is_directory(status) && !std::filesystem::remove(file, error)) {
        QZLOG("VynSdk: can not replace the folder %s; the new identifier serves this run only.\n", file.c_str());
        return id;
    }
    // Written beside and renamed over, so no start ever reads half an identifier.
    const std::string temporary = file + ".new";
    bool written = false;
    {
        // The identifier names this user's device: readable by the owner only.
        const std::string line = commonutil::ToUtf8(id) + '\n';
        std::remove(temporary.c_str());
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            written = close(fd) == 0 && written;
        }
    }
    // A failed write is no reason to stop: the identifier still serves this run.
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        QZLOG("VynSdk: can not write %s.\n", file.c_str());
    }
    return id;
}

bool VynSdk::CalledFromInside(const char* what)
{
    const char* where = SdkNotify::InHandler() ? "an event handler" : m_calls.InsideHere() ? "an SDK call" : nullptr;
    if (where) QZLOG("VynSdk::%s refused: called from inside %s; call it after that has returned.\n", what, where);
    return where != nullptr;
}

int VynSdk::Init(const SdkInitParam* param)
{
    // A release on another thread may be waiting for this very thread to leave the handler.
    if (CalledFromInside("Init")) return m_initialised.load() && !ReleaseAsked() ? ERR_SUCCESS : ERR_UNINIT_SDK;
    // A start follows the release a handler asked for before it.
    WaitForAskedRelease();
    static const bool exitHooked = std::atexit(&VynSdk::OnProcessExit) == 0;
    (void)exitHooked;
    std::lock_guard<std::mutex> life(m_lifeLock);
    QZLOG("VynSdkManager::initSdk.\n");
    if (m_initialised.load()) return ERR_SUCCESS;
    // What getLastServerContact tells is of this initSdk's reconnections only.
    MeetingRoomImpl::ForgetServerContact();
    // From here until the release, threads of the SDK may run: a process that ends meanwhile
    // leaves the singletons they use alone.
    commonutil::SingletonsKeptAtExit().store(true);
    return InitLocked(param);
}

int VynSdk::InitLocked(const SdkInitParam* param)
{
    if (!param || param->workDir.length() <= 0) return ERR_UNINIT_SDK;

    meetingcore::QzApplication* app = meetingcore::QzApplication::Instance();
    meetingcore::IAppConfig* config = app ? app->GetAppConfig() : nullptr;
    if (!app || !config) return ERR_UNINIT_SDK;

    const std::u16string work(param->workDir.c_str(), static_cast<size_t>(param->workDir.length()));
    // Without its work folder the SDK would run with no log and no identifier file.
    std::error_code error;
    if (!commonutil::CreateDirectoryRecursive(work.c_str()) ||
        !std::filesystem::is_directory(commonutil::ToUtf8(work), error)) {
        QZLOG("VynSdk::Init: the work folder %s can not be made.\n", commonutil::ToUtf8(work).c_str());
        return ERR_UNINIT_SDK;
    }
    // The directory callback runs after the user-data folder name is applied: its paths stay.
    auto directories = [config, work] {
        config->SetDataPath(work.c_str());
        config->SetTempPath(MakeSubFolder(work, u"tmp").c_str());
        config->SetDocPath(MakeSubFolder(work, u"doc").c_str());
    };
    if (!app->PreInit(commonutil::GetModuleDirectory(), nullptr, directories)) {
        QZLOG("VynSdk::Init: PreInit failed.\n");
        return ERR_UNINIT_SDK;
    }

    char day[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(day, sizeof(day), "%F", &local);
    std::u16string logRoot, dayFolder;
    commonutil::JoinPath(logRoot, TextOf(config->GetDataPath()), u"log", u'/');
    commonutil::JoinPath(dayFolder, logRoot, commonutil::ToUtf16(day), u'/');
    commonutil::CreateDirectoryRecursive(dayFolder.c_str());

    VynDump::Instance()->Install(commonutil::ToUtf8(dayFolder));

    if (!app->Init()) {
        QZLOG("VynSdk::Init: application Init failed.\n");
        return ERR_UNINIT_SDK;
    }

    const std::u16string identifier = LoadOrMakeIdentifier(TextOf(config->GetDocPath()));
    if (!identifier.empty()) {
        if (auto* store = dynamic_cast<meetingcore::AppConfig*>(config)) store->SetAppDeviceID(identifier.c_str());
    }

    if (param->enableScreenVideoStream)
        config->SetFeatureParam(u"avcore.enable.screen.vstream",
                                uR"({"avcore.enable.screen.vstream": [{"conditions": {},"value": "TRUE"}]})");

    if (!MeetingFrontFrame::Instance()->Init(app)) {
        QZLOG("VynSdk::Init: front side Init failed.\n");
        return ERR_UNINIT_SDK;
    }
    MeetingFrontFrame::Instance()->SetInitCallback([this] { OnFrontReady(); });

    {
        std::lock_guard<std::mutex> guard(m_timersLock);
        if (!m_timers) m_timers = std::make_shared<SdkTimerService>(Clock(), [this](uint32_t id) { OnTimer(id); });
    }

    MMNotificationClient::Instance()->Init(Timers(), Clock(), app->GetAppComponent()->GetComponentFactory());

    meetingcore::AppConfigParam* copy = nullptr;
    if (config->GetAppConfigParamCopy(&copy) && copy) {
        copy->AutoOpen = param->autoOpenRemoteAudio;
        config->SetAppConfigParam(copy);
        config->FreeAppConfigParam(copy, false);
    }

    // Devices work from here on, before any login.
    MeetingFrontFrame::Instance()->InitComponents();

    m_initialised.store(1);
    m_calls.Open();
    return ERR_SUCCESS;
}

void VynSdk::Release()
{
    // The handler's thread may be one the teardown ends, and the code that raised the event still
    // uses the meeting's objects once the handler returns: the release comes after that.
    if (SdkNotify::InHandler()) {
        AskReleaseAfterHandler();
        return;
    }
    // From inside a call the teardown would free what that call is running on.
    if (CalledFromInside("Release")) return;
    // One asked inside a handler is this release too.
    if (WaitForAskedRelease()) return;
    std::lock_guard<std::mutex> life(m_lifeLock);
    ReleaseLocked();
}

void VynSdk::ReleaseLocked()
{
    QZLOG("VynSdkManager::releaseSdk.\n");
    // Calls under way end first (they hold the meeting's objects); later ones are turned away.
    // Another thread's call may be inside a handler that asks for releaseSdk: that release waits
    // for the handler, the call leaves, and this wait ends.
    if (!m_calls.CloseFromOutside()) return;
    m_initialised.store(0);
    // The teardown frees what handlers in flight run on: its removals wait for them.
    commonutil::HostCodeNotWaitedFor().store(false);
    if (MMNotificationClient* watcher = MMNotificationClient::Existing()) watcher->UnInit();
    m_deviceEvents.exchange(0);

    if (meetingcore::g_dwSdkModeFlags & 2) QZLOG("VynSdk::Release: FreeConsole (no console to free here).\n");

    MeetingFrontFrame::Instance()->UnInit();
    MeetingFrontFrame::Release();

    // The timer thread ends before the objects its handlers reach go away.
    std::shared_ptr<SdkTimerService> timers;
    {
        std::lock_guard<std::mutex> guard(m_timersLock);
        timers.swap(m_timers);
    }
    if (timers) timers->Stop();

    meetingcore::QzApplication::Instance()->UnInit();
    meetingcore::QzApplication::Release();

    VynDump::Instance()->Uninstall();
    VynDump::Release();
    commonutil::SingletonsKeptAtExit().store(false);
    commonutil::HostCodeNotWaitedFor().store(true);
}

void VynSdk::AskReleaseAfterHandler()
{
    {
        std::lock_guard<std::mutex> guard(m_askedLock);
        if (m_releaseAsked) return; // already asked: it is under way
        m_releaseAsked = true;
    }
    QZLOG("VynSdkManager::releaseSdk inside an event handler: carried out once the handler has returned.\n");
    SdkNotify::AfterHandler([this] { StartAskedRelease(); });
}

void VynSdk::StartAskedRelease()
{
    std::promise<void> go;
    {
        std::lock_guard<std::mutex> guard(m_askedLock);
        // Once the process ends, a teardown would race the static destructors: the SDK stays as
        // it is and ends with the process.
        if (m_processEnding) return;
        // A release asked before, already carried out, has left its thread to be joined.
        if (m_releaser.joinable()) m_releaser.join();
        try {
            // A test makes the thread's creation fail here.
            if (commonutil::TestValue(kNoReleaseThreadName, 0) != 0)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            // It waits for the mark below: the teardown frees what the mark reaches.
            m_releaser = std::thread([this, marked = go.get_future()] {
                marked.wait();
                {
                    std::lock_guard<std::mutex> life(m_lifeLock);
                    ReleaseLocked();
                }
                std::lock_guard<std::mutex> done(m_askedLock);
                m_releaseAsked = m_releaseRunning = false;
                m_askedDone.notify_all();
            });
            m_releaseRunning = true;
        } catch (const std::system_error& error) {
            // Nothing was marked: the meeting goes on as it was, its events told.
            QZLOG("VynSdk: no thread for the release asked in a handler (%s); it is not carried out.\n", error.what());
            m_releaseAsked = false;
            m_askedDone.notify_all();
            return;
        }
    }
    // The release will run: the meeting counts as left from now on, before what the handler's
    // return lets go on on this thread (the reconnection that raised onReconnectStart), which
    // then starts nothing the release would have to undo.
    MeetingFrontFrame::MarkLeftForRelease();
    go.set_value();
}

bool VynSdk::ReleaseAsked()
{
    std::lock_guard<std::mutex> guard(m_askedLock);
    return m_releaseAsked;
}

bool VynSdk::WaitForAskedRelease()
{
    std::thread releaser;
    bool asked = false;
    {
        std::unique_lock<std::mutex> guard(m_askedLock);
        asked = m_releaseAsked;
        m_askedDone.wait(guard, [this] { return !m_releaseAsked; });
        if (m_releaser.joinable() && m_releaser.get_id() != std::this_thread::get_id()) releaser.swap(m_releaser);
    }
    if (releaser.joinable()) releaser.join();
    return asked;
}

void VynSdk::OnProcessExit()
{
    // The host's handler objects may go with the exit handlers that follow.
    SdkNotify::Silence();
    VynSdk* sdk = Existing();
    if (!sdk) return;
    // From inside a handler or a call the release under way may be waiting for this thread.
    const bool mayWait = !SdkNotify::InHandler() && !sdk->m_calls.InsideHere();
    std::thread releaser;
    {
        std::unique_lock<std::mutex> guard(sdk->m_askedLock);
        sdk->m_processEnding = true;
        // A release under way ends before the statics go. One whose handler has not returned
        // yet never starts: that handler may be waiting for this very exit.
        if (!mayWait || !sdk->m_releaseRunning || sdk->m_releaser.get_id() == std::this_thread::get_id()) return;
        sdk->m_askedDone.wait(guard, [sdk] { return !sdk->m_releaseRunning; });
        releaser.swap(sdk->m_releaser);
    }
    if (releaser.joinable()) releaser.join();
}

void VynSdk::OnTimer(uint32_t id)
{
    meetingcore::QzApplication* app = meetingcore::QzApplication::Existing();
    if (!app) return;
    meetingcore::AppComponent* component = app->GetAppComponentImpl();
    if (id == kDefaultDeviceTimerId) {
        MMNotificationClient* watcher = MMNotificationClient::Existing();
        const uint32_t mask = watcher ? watcher->TakePendingMask() : 0;
        if (SdkTimerService* timers = Timers()) timers->KillTimer(id);
        QZLOG("MMNotificationClient::OnDefaultDeviceChanged().\n");
        component->CheckDeviceChange(false, true);
        meetingcore::AppAVDevice* device = component->GetLocalAVDevice();
        if (!device) return;
        device->NotifySystemDefaultDeviceChange();
        if (!device->GetAudioDevice()) return;
        if (mask & 2) {
            const int32_t position = device->GetCurrentPlayDevice();
            QZLOG("MMNotificationClient::OnDefaultDeviceChanged(), SelectPlayDevice:%u.\n",
                  static_cast<unsigned>(position));
            if (position != -1) device->SelectPlayDevice(position, false);
        }
        if (mask & 1) {
            const int32_t position = device->GetCurrentCapDevice();
            QZLOG("MMNotificationClient::OnDefaultDeviceChanged(), SelectCapDevice:%u.\n",
                  static_cast<unsigned>(position));
            if (position != -1) device->SelectCapDevice(position, false);
        }
        return;
    }
    if (id >= kFirstDeviceInterfaceTimerId) {
        if (SdkTimerService* timers = Timers()) timers->KillTimer(id);
        component->CheckDeviceChange(true, true);
    }
}

} // namespace XV_SDK
