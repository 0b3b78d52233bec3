/*
 * Starts, feeds and stops a recording of the local screen and the meeting's sound. StartRecord
 * turns the stored settings into recorder parameters and starts the recorder, then
 * StartAudioSources registers this object with the audio device, whose threads from then on drive
 * OnAudioData. Init has to supply the factory and the configuration before a start can succeed.
 * m_controlLock serialises the control calls, while m_audioLock guards the group, the recorder,
 * the mix buffer and the source ids shared with the audio callback. Where both are held,
 * m_controlLock is taken first.
 */
#include "MeetingInside/ScreenRecordManager.h"

#include "AudioMixer.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"
#include "MeetingInside/LocalFileName.h"
#include "ScreenRecorder.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "av/AppAVDevice.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

#include <ctime>
#include <dlfcn.h>
#include <sys/statvfs.h>

namespace {

// Words of the local-recording settings.
constexpr int kWordQuality = 1;
constexpr int kWordCaptureKind = 3;
constexpr int kWordRectFirst = 4;  // x, y, width, height
constexpr int kWordPassedFirst = 8;  // three words handed on unchanged

constexpr int32_t kCaptureFullScreen = 1;
constexpr int32_t kCaptureRect = 3;

// The primary screen of the X display the program runs on, read through libX11 when it is there.
bool X11ScreenSize(int* width, int* height)
{
    // Loaded at run time, so this code needs no link to the library; where it is missing the
    // function returns false and leaves the outputs untouched.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    using OpenDisplay = void* (*)(const char*);
    using IntOfDisplay = int (*)(void*);
    using IntOfScreen = int (*)(void*, int);
    // A symbol that is not found comes back null, so all five are checked together before the
    // first is called.
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<IntOfDisplay>(dlsym(x11, "XCloseDisplay"));
    auto defaultScreen = reinterpret_cast<IntOfDisplay>(dlsym(x11, "XDefaultScreen"));
    auto displayWidth = reinterpret_cast<IntOfScreen>(dlsym(x11, "XDisplayWidth"));
    auto displayHeight = reinterpret_cast<IntOfScreen>(dlsym(x11, "XDisplayHeight"));
    bool ok = false;
    if (open && close && defaultScreen && displayWidth && displayHeight) {
        // A null name makes Xlib use the DISPLAY environment variable; the result is null when no
        // server can be reached.
        if (void* display = open(nullptr)) {
            const int screen = defaultScreen(display);
            *width = displayWidth(display, screen);
            *height = displayHeight(display, screen);
            close(display);
            // A size of zero or less counts as unreadable, though the outputs have been written by
            // then.
            ok = *width > 0 && *height > 0;
        }
    }
    // The display is closed before this, because the function pointers lead into the library and
    // are dead once it is unloaded.
    dlclose(x11);
    return ok;
}

// Serves generated names only: a name given by StartRecord's caller gets no extension here. An
// unlisted format yields an empty string, so the generated name then ends without one.
const char16_t* Extension(int32_t format)
{
    switch (format) {
    case ScreenRecordManager::kFormatMp4: return u".mp4";
    case ScreenRecordManager::kFormatWmv: return u".wmv";
    case ScreenRecordManager::kFormatWma: return u".wma";
    default: return u"";
    }
}

} // namespace

ScreenRecordSystem ScreenRecordSystem::Default()
{
    ScreenRecordSystem system;
    system.statFs = [](const char* path, struct statvfs* out) { return ::statvfs(path, out); };
    system.screenSize = &X11ScreenSize;
    return system;
}

ScreenRecordManager::ScreenRecordManager() : m_system(ScreenRecordSystem::Default()) {}

// Works for an object that never recorded, since StopRecord checks each pointer. The audio device
// given to Init must still exist here, because the sink is removed from it.
ScreenRecordManager::~ScreenRecordManager()
{
    StopRecord();
}

// Each missing link in the chain is passed on as null instead of ending the call. Without a
// factory or configuration StartRecord later answers kNotInitialised; without users or audio
// device it only loses the user's name or the sound. A null meeting leaves the earlier pointers in
// place.
void ScreenRecordManager::Init(meetingcore::IMeetingApplication* meeting)
{
    QZLOG("%s()\n", "ScreenRecordManager::Init");
    if (!meeting) return;
    meetingcore::IAppComponent* component = meeting->GetAppComponent();
    meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
    meetingcore::AppAVDevice* device = component ? component->GetLocalAVDevice() : nullptr;
    Init(component ? component->GetComponentFactory() : nullptr, container ? container->GetMeetingConfig() : nullptr,
         container ? container->GetUserManager() : nullptr, device ? device->GetAudioDevice() : nullptr);
}

// The pointers are stored without taking a reference, so their objects must outlive this one or be
// replaced by another Init.
void ScreenRecordManager::Init(IComponentFactory* factory, meetingcore::IMeetingConfig* config,
                               meetingcore::MeetingUserManager* users, IAudioDevice* audio)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    m_factory = factory;
    m_config = config;
    m_users = users;
    m_audio = audio;
}

void ScreenRecordManager::SetSystem(ScreenRecordSystem system)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    m_system = std::move(system);
}

std::u16string ScreenRecordManager::GetFilePath() const
{
    // The cast is needed because the method is const and the mutex is not mutable. A copy of the
    // path is returned, so the caller reads nothing shared after the lock is gone.
    std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(m_controlLock));
    return m_path;
}

// The checks run from cheap to costly, and nothing in the object changes until they have passed.
// Each failure has its own result code, and only kStarted means that the recorder is running.
int ScreenRecordManager::StartRecord(const char16_t* name)
{
    QZLOG("%s()\n", "ScreenRecordManager::StartRecord");
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    if (!m_factory || !m_config) {
        QZLOG("MediaStreamManager::StartRecord error\n");
        return kNotInitialised;
    }
    meetingcore::LocalRecordConfig settings;
    meetingcore::LocalRecordConfig* copy = nullptr;
    if (m_config->GetLocalRecordConfigCopy(&copy) && copy) {
        // Copied by value so that the configuration's copy can be given back at once. When no copy
        // is delivered, the default-constructed settings are used.
        settings = *copy;
        m_config->FreeLocalRecordConfig(copy, false);
    }
    // Refers to the local settings, not to the copy freed above, so it stays valid to the end of
    // the call.
    const std::u16string& folder = settings.Folder;
    const int32_t format = settings.Values[ScreenRecordManager::kWordFormat];

    // The folder must exist, as for camera recordings: none is made. Space that cannot be
    // measured does not stop the start.
    if (!meetinginside::IsDirectory(folder)) {
        QZLOGW(u"MediaStreamManager::StartRecord the folder \"%s\" does not exist.\n", folder.c_str());
        return kNoFolder;
    }
    {
        struct statvfs space {};
        const std::string narrowFolder = commonutil::ToUtf8(folder);
        if (m_system.statFs && m_system.statFs(narrowFolder.c_str(), &space) == 0) {
            // f_bavail is what an unprivileged process may use, counted in units of f_frsize. Both
            // are widened first so the product is formed in 64 bits. With 4096-byte units, 128000
            // of them make exactly 524288000 bytes and are refused, while 128001 pass.
            const uint64_t available = static_cast<uint64_t>(space.f_bavail) * static_cast<uint64_t>(space.f_frsize);
            if (available <= kMinFreeBytes) {
                QZLOGW(u"MediaStreamManager::StartRecord No enough disk space. %s.\n", folder.c_str());
                return kNoDiskSpace;
            }
        }
    }

    std::u16string fileName;
    // Null and empty names are treated alike: both lead to a name made from the room, the user,
    // the time and the format.
    if (name && name[0]) {
        fileName = meetinginside::CleanFileName(name);
    } else {
        std::u16string roomName;
        meetingcore::RoomInfo* room = nullptr;
        if (m_config->GetRoomInfoCopy(&room) && room) {
            roomName = room->Name;
            m_config->FreeRoomInfo(room, false);
        }
        std::u16string userName;
        if (m_users) {
            // The callback only reads here; if it is not run, userName stays empty and the file
            // name is built without it.
            m_users->ModifyUser(0, [&](meetingcore::RoomUserInfo& user) { userName = user.Contact.DisplayName; });
        }
        fileName = meetinginside::StampedFileName(roomName, userName, std::time(nullptr), Extension(format));
    }
    const std::u16string path = meetinginside::LocalFilePath(folder, fileName);

    ScreenRecordParam param;
    // Any format other than these two, such as kFormatWma, records sound alone and then depends on
    // the audio device below.
    param.VideoOn = format == kFormatMp4 || format == kFormatWmv ? 1 : 0;
    param.Value8 = settings.Values[kWordPassedFirst];
    param.Value12 = settings.Values[kWordPassedFirst + 1];
    param.Value16 = settings.Values[kWordPassedFirst + 2];
    const int32_t captureKind = settings.Values[kWordCaptureKind];
    // The rectangle is taken from words 4 to 7 as it stands. For a full screen whose size cannot
    // be read, and for other kinds, the fields keep the defaults of ScreenRecordParam.
    if (captureKind == kCaptureRect) {
        param.Left = settings.Values[kWordRectFirst];
        param.Top = settings.Values[kWordRectFirst + 1];
        param.Width = settings.Values[kWordRectFirst + 2];
        param.Height = settings.Values[kWordRectFirst + 3];
    } else if (captureKind == kCaptureFullScreen) {
        int width = 0, height = 0;
        if (m_system.screenSize && m_system.screenSize(&width, &height)) {
            param.Width = width;
            param.Height = height;
        }
    }
    // Word value 3 gives 15 frames at 1500000 bits, for instance; values without a case, 1 among
    // them, get the lowest setting.
    switch (settings.Values[kWordQuality]) {
    case 2: param.FrameRate = 10; param.VideoBitRate = 1000000; break;
    case 3: param.FrameRate = 15; param.VideoBitRate = 1500000; break;
    default: param.FrameRate = 6; param.VideoBitRate = 500000; break;
    }
    WAVEFORMATEX capture{};
    // Audio needs a device whose capture format can be read: the recorder is told it.
    if (m_audio && m_audio->GetCaptureFormat(&capture) >= 0) {
        param.AudioOn = 1;
        param.SampleRate = static_cast<int32_t>(capture.nSamplesPerSec);
        param.Channels = capture.nChannels;
        param.BitsPerSample = capture.wBitsPerSample;
        // A capture rate of 44100 gets 32000 bits, one of 48000 gets 64000.
        param.AudioBitRate = param.SampleRate < 48000 ? 32000 : 64000;
    }
    param.Mp4 = format == kFormatMp4 ? 1 : 0;
    // Reached, for example, with kFormatWma and no audio device, or one whose capture format
    // cannot be read.
    if (!param.VideoOn && !param.AudioOn) {
        QZLOG("Start Screen Recorder failed,no audio and video.\n");
        return kNothingToRecord;
    }

    // Set only after every check, so a start refused earlier keeps the path of the recording
    // before it. StopRecord does not clear it.
    m_path = path;
    IScreenRecorder* recorder = nullptr;
    {
        // The lock covers just the read. The pointer cannot change afterwards, because m_recorder
        // is written only by callers holding m_controlLock, as this one does.
        std::lock_guard<std::mutex> audioGuard(m_audioLock);
        recorder = m_recorder;
    }
    // A recorder left from a refused start is used again; StopRecord takes it away, so the next
    // start after a stop creates a new one.
    if (!recorder) {
        void* object = nullptr;
        HRESULT hr = m_factory->CreateComponent(CLSID_ScreenRecorder, IID_IScreenRecorder, nullptr, &object);
        if (hr < 0 || !object) {
            QZLOG("MediaStreamManager::StartRecord Create Screen Recorder Component Failed.\n");
            return kNoRecorder;
        }
        recorder = static_cast<IScreenRecorder*>(object);
        std::lock_guard<std::mutex> audioGuard(m_audioLock);
        m_recorder = recorder;
    }
    // Started before the device is told to deliver, so no sound is written to a recorder that is
    // not yet running.
    if (recorder->Start(&param, path.c_str()) < 0) {
        QZLOGW(u"MediaStreamManager::StartRecord Start Screen Recorder failed,FileName = %s\n", path.c_str());
        return kRecorderRefused;
    }
    // Trouble with the audio group is not reported from here on: the call still answers kStarted
    // and the recording runs without mixed sound.
    m_state = kRecording;
    StartAudioSources();
    return kStarted;
}

// Creates the group once and returns true at once if there is one. StartAudioSources calls it with
// m_controlLock already held, which is why that mutex is recursive.
bool ScreenRecordManager::CreatAudioGroupComponent()
{
    QZLOG("%s()\n", "ScreenRecordManager::CreatAudioGroupComponent");
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    if (!m_audio || !m_factory) return false;
    {
        std::lock_guard<std::mutex> audioGuard(m_audioLock);
        if (m_group) return true;
    }
    WAVEFORMATEX format{};
    m_audio->GetCaptureFormat(&format);
    void* object = nullptr;
    HRESULT hr = m_factory->CreateComponent(CLSID_AudioGroup, IID_IAudioGroup, nullptr, &object);
    // Success without an object counts as failure too, and is logged as E_FAIL because hr itself
    // would show no error.
    if (hr < 0 || !object) {
        QZLOG("Create Audio Group Component Failed,hr = 0x%08x.\n", static_cast<unsigned>(hr < 0 ? hr : E_FAIL));
        return false;
    }
    auto* group = static_cast<IAudioGroup*>(object);
    hr = group->Init(&format);
    if (hr < 0) {
        QZLOG("Audio Group Create failed,hr = 0x%08x.\n", static_cast<unsigned>(hr));
        // The group is not yet in m_group, so the callback cannot have seen it and it can be
        // released directly.
        group->Release();
        return false;
    }
    // Published only after Init succeeded, so OnAudioData meets either no group or a usable one.
    std::lock_guard<std::mutex> audioGuard(m_audioLock);
    m_group = group;
    return true;
}

// Under m_controlLock, after a successful start.
void ScreenRecordManager::StartAudioSources()
{
    if (!CreatAudioGroupComponent()) return;
    // Ties a device sink kind to the member that keeps its group source id and to the getter of
    // its format. A new source needs a row here and a case in OnAudioData.
    struct Source {
        int32_t kind;
        int32_t* id;
        HRESULT (IAudioDevice::*format)(WAVEFORMATEX*);
    };
    const Source sources[] = {
        {AUDIO_SINK_PLAY_MIX, &m_source241, &IAudioDevice::GetCaptureFormat},
        {AUDIO_SINK_PLAY_FILE, &m_source242, &IAudioDevice::GetPlayFileFormat},
        {AUDIO_SINK_LOCAL_CAPTURE, &m_source240, &IAudioDevice::GetLocalCaptureFormat},
    };
    {
        // Buffer and ids are all in place before the first sink is added, otherwise an early block
        // would be written with an id of -1 or find an empty mix buffer.
        std::lock_guard<std::mutex> audioGuard(m_audioLock);
        m_mix.assign(kMixBytes, 0);
        for (const Source& source : sources) {
            WAVEFORMATEX format{};
            (m_audio->*source.format)(&format);
            *source.id = m_group->AddSource(AUDIO_GROUP_SOURCE_PCM, &format);
        }
    }
    // Not under m_audioLock: the device holds its own lock while it delivers to this object.
    for (const Source& source : sources) m_audio->AddDataSink(this, source.kind);
    QZLOG("ScreenRecordManager::SaveAudioSource\n");
}

// Detaches from the device, takes the shared pointers away, then finishes the file. A second call
// finds nothing left and returns true, as does a stop without a start.
bool ScreenRecordManager::StopRecord()
{
    QZLOG("%s()\n", "ScreenRecordManager::StopRecord");
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    // Once this returns the device delivers no more audio to this object.
    if (m_audio) m_audio->RemoveDataSink(this);
    IAudioGroup* group = nullptr;
    IScreenRecorder* recorder = nullptr;
    {
        // Only the pointers move under the lock. Release and Stop run after it is dropped, so a
        // slow stop does not hold m_audioLock.
        std::lock_guard<std::mutex> audioGuard(m_audioLock);
        group = m_group;
        recorder = m_recorder;
        m_group = nullptr;
        m_recorder = nullptr;
        m_mix.clear();
        m_source240 = m_source241 = m_source242 = -1;
    }
    if (group) group->Release();
    bool completed = true;
    if (recorder) {
        const HRESULT hr = recorder->Stop();
        // FinishStop follows only a successful Stop, while Release is due in both cases.
        completed = hr >= 0;
        if (completed)
            recorder->FinishStop();
        else
            QZLOGW(u"ScreenRecordManager::StopRecord %s not completed, hr:%d\n", m_path.c_str(), static_cast<int>(hr));
        recorder->Release();
    }
    // Set even when the file was not completed; only the return value carries that failure.
    m_state = kStopped;
    return completed;
}

void ScreenRecordManager::PauseRecord()
{
    QZLOG("%s()\n", "ScreenRecordManager::PauseRecord");
    std::lock_guard<std::recursive_mutex> guard(m_controlLock);
    // A pause counts only while recording, so a second pause or one after a stop changes nothing.
    if (m_state != kRecording) return;
    m_state = kPaused;
    std::lock_guard<std::mutex> audioGuard(m_audioLock);
    if (m_recorder) m_recorder->Pause(1);
}

// Without users, or when the callback does not run, state stays 0 and the local capture is treated
// as closed.
bool ScreenRecordManager::LocalAudioOpen()
{
    meetingcore::MeetingUserManager* users = m_users;
    uint8_t state = 0;
    if (users) users->ModifyUser(0, [&state](meetingcore::RoomUserInfo& user) { state = user.Audio.State; });
    return state == 2;
}

// Captured and shared sound is only stored in the group; a block of the played mix also pulls the
// same length back out for the recorder. A 1920-byte block thus yields 1920 mixed bytes, whereas
// one above the 2048 bytes of m_mix is written to the group but not read back.
int32_t ScreenRecordManager::OnAudioData(const uint8_t* data, uint32_t length, int32_t kind)
{
    if (!data || length == 0) return 0;
    // Read before taking the audio lock, which the store's lock never waits for.
    const bool localOpen = kind == AUDIO_SINK_LOCAL_CAPTURE && LocalAudioOpen();
    std::lock_guard<std::mutex> guard(m_audioLock);
    // Between StopRecord and the next start there is no group, and blocks are ignored here.
    if (!m_group) return 0;
    switch (kind) {
    case AUDIO_SINK_LOCAL_CAPTURE:
        // While the user's audio is closed the block is dropped, so a muted microphone stays out
        // of the file.
        if (localOpen) m_group->Write(m_source240, data, length);
        break;
    case AUDIO_SINK_PLAY_MIX:
        m_group->Write(m_source241, data, length);
        // The played mix paces the recording's audio.
        if (length <= m_mix.size() && m_group->Read(m_mix.data(), length) >= 0 && m_recorder)
            m_recorder->WriteAudio(m_mix.data(), length);
        break;
    case AUDIO_SINK_PLAY_FILE:
        // The flag is read for every block, so SetShareSound takes effect in the middle of a
        // recording.
        if (m_shareSound) m_group->Write(m_source242, data, length);
        break;
    default:
        break;
    }
    return 0;
}
