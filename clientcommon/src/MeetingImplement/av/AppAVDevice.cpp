/*
 * Opens the machine's audio and video devices and the plug-in managers, and passes device changes
 * on to registered listeners. PreInit prepares the components, Init hooks the object to a message
 * pump and opens the devices, and Release closes them so that both can run again. m_audio and
 * m_video are null while their part is not open, and the code tests them before use. The managers
 * and the plug-in configuration outlast Release and go with the object. Two free functions at the
 * end collect device names and mask URLs.
 */
#include "av/AppAVDevice.h"

#include "app/AppComponent.h"
#include "AVEnv.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "av/AVConfigRead.h"
#include "av/AVPluginConfig.h"
#include "av/AVShareComponent.h"
#include "av/OwnPumpMessage.h"
#include "CommonUtil/QzCLogUtil.h"
#include "config/IAppConfig.h"
#include "config/LoginRecords.h"
#include "data/MeetingDataContainer.h"

#include <atomic>

namespace meetingcore {

namespace {
// InitDefaultData runs its body once per process.
std::atomic<bool> g_defaultDataDone{false};
} // namespace

AppAVDevice::AppAVDevice(IAppComponent* component, IAppConfig* config)
    : m_component(component), m_config(config), m_localAudio(config), m_appVideo(config)
{
}

AppAVDevice::~AppAVDevice()
{
    if (m_client || m_initDone || m_preInitDone) Release();
    // A time thread still running would post to a deleted handler.
    StopTimeThread();
    ReleaseManagers();
}

IComponentFactory* AppAVDevice::Factory() const
{
    return m_component ? m_component->GetComponentFactory() : nullptr;
}

HRESULT AppAVDevice::PreInit()
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::PreInit");
    // The flag is set before the work, so until Release clears it a second call returns S_OK
    // without trying again.
    if (m_preInitDone) return S_OK;
    m_preInitDone = true;
    IComponentFactory* factory = Factory();
    HRESULT audio = m_localAudio.CreateAudioComponent(factory);
    bool video = m_appVideo.PreInit(factory);
    // Both parts have run by now, so a failed audio part does not keep the cameras from being
    // prepared.
    return audio == S_OK && video ? S_OK : E_FAIL;
}

HRESULT AppAVDevice::Init(MsgPumpClient* client)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::Init");
    if (!client) return E_FAIL;
    if (m_initDone) return S_OK;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    // m_client is stored only after the pump accepted the handler, so after a failed registration
    // Init can be tried again.
    if (!pump || !pump->AddMsgHandler(this)) return E_FAIL;
    m_client = client;
    pump->AddMsgHandlerForId(kMsgDevice, this);
    QZLOG("AppAVDevice::Init: CreateAVPluginComponent.\n");
    CreateAVPluginComponent();
    IComponentFactory* factory = Factory();
    // A part that fails to open leaves its pointer null and Init still succeeds, so a machine
    // without a camera keeps its audio. m_video must be set before InitDefaultData, which reads
    // it.
    m_audio = m_localAudio.Init(factory) == S_OK ? &m_localAudio : nullptr;
    m_video = m_appVideo.Init(factory) ? &m_appVideo.GetVideoDevice() : nullptr;
    QZLOG("AppAVDevice::Init: AV Init Completed.\n");
    InitDefaultData();
    QZLOG("AppAVDevice::Init: InitDefaultData.\n");
    m_initDone = true;
    return S_OK;
}

HRESULT AppAVDevice::CreateAVPluginComponent()
{
    IComponentFactory* factory = Factory();
    RoomConfig room;
    // Without a client configuration the plug-ins count as enabled; with one, it must be readable
    // and have audio or video on. Audio off and video on still gives true.
    bool enabled = !m_config || (ReadClientRoomConfig(m_config, &room) && (room.EnableAudio || room.EnableVideo));
    if (!factory || !enabled) return S_OK;
    QZLOG("Createing AVPlugin manager.\n");
    // Managers survive Release, so a later Init finds them here and reuses them.
    if (!m_pluginManager) {
        void* object = nullptr;
        HRESULT hr = factory->CreateComponent(avcore::CLSID_AVPluginManager, avcore::IID_IAVPluginManager, nullptr,
                                              &object);
        // A missing plug-in manager is logged but not reported: the return value speaks for the
        // device manager alone.
        if (hr < 0 || !object) {
            QZLOG("Create AVPlugin Manager Component Failed.\n");
            if (object) static_cast<avcore::IAVPluginManager*>(object)->Release();
        } else {
            m_pluginManager = static_cast<avcore::IAVPluginManager*>(object);
            m_pluginManager->Initialize(0);
        }
    }
    QZLOG("Createing AVDev manager.\n");
    HRESULT result = S_OK;
    if (!m_avDevManager) {
        void* object = nullptr;
        result = factory->CreateComponent(avcore::CLSID_AVEnvComponent, avcore::IID_IAVDeviceManager, nullptr, &object);
        if (result < 0 || !object) {
            QZLOG("Create AVDev Manager Component Failed.\n");
            if (object) static_cast<avcore::IAVDeviceManager*>(object)->Release();
            if (result >= 0) result = E_FAIL;
        } else {
            m_avDevManager = static_cast<avcore::IAVDeviceManager*>(object);
        }
    }
    if (m_pluginConfig)
        m_pluginConfig->ReleaseAll();
    else
        m_pluginConfig = std::make_unique<AVPluginConfig>();
    // Either manager may still be null here, as a failed creation does not end the method.
    m_pluginConfig->Initialise(m_pluginManager, m_avDevManager);
    return result;
}

int AppAVDevice::Release()
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::Release");
    m_preInitDone = false;
    m_initDone = false;
    // The time thread goes before m_client is cleared, and the handler leaves the pump before the
    // devices are released.
    StopTimeThread();
    threadpump::IMsgPump* pump = m_client ? m_client->GetMsgPump() : nullptr;
    if (pump) pump->RemoveMsgHandler(this);
    m_client = nullptr;
    m_audio = nullptr;
    m_localAudio.ReleaseAudioComponent();
    m_video = nullptr;
    m_appVideo.GetVideoDevice().ReleaseVideoDevices();
    return 1;
}

void AppAVDevice::ReleaseManagers()
{
    // Plug-ins go before the managers that registered them.
    m_pluginConfig.reset();
    if (m_avDevManager) {
        m_avDevManager->SetNotify(nullptr);
        m_avDevManager->Release();
        m_avDevManager = nullptr;
    }
    if (m_pluginManager) {
        m_pluginManager->Release();
        m_pluginManager = nullptr;
    }
}

bool AppAVDevice::InitDefaultData()
{
    // The exchange returns the old value, so a single call in the process gets past here even if
    // two threads arrive together.
    if (g_defaultDataDone.exchange(true)) return false;
    if (m_video) m_defaultVideoId = m_video->GetDefaultVideoDeviceId();
    return true;
}

bool AppAVDevice::RefreshDeviceList(bool checkVideo, bool refresh)
{
    bool audioChanged = false;
    if (refresh && m_localAudio.GetDevice()) m_localAudio.GetDevice()->RefreshDevices();
    if (m_audio) {
        std::vector<std::u16string> addedCap, removedCap, addedPlay, removedPlay;
        m_audio->RefreshDeviceNames(addedCap, removedCap, addedPlay, removedPlay);
        audioChanged = !addedCap.empty() || !removedCap.empty() || !addedPlay.empty() || !removedPlay.empty();
        if (audioChanged)
            m_audioListeners.Notify([&](IAudioDeviceChangeNotify* listener) {
                listener->OnAudioDeviceChange(addedCap, removedCap, addedPlay, removedPlay);
            });
    }
    bool videoChanged = false;
    if (checkVideo && m_video) {
        if (refresh) {
            m_video->WithRecords([](const std::vector<VideoDeviceRecord>& records) {
                for (const VideoDeviceRecord& record : records) {
                    // Records without a device are passed over; the first one with a device gets
                    // the call and ends the loop.
                    if (!record.device) continue;
                    record.device->NotifyCapDeviceChange();
                    break;
                }
            });
        }
        std::vector<VideoDeviceRecord> added, removed;
        m_appVideo.RefreshVideoDevices(added, removed);
        videoChanged = !added.empty() || !removed.empty();
        if (videoChanged) {
            for (const VideoDeviceRecord& gone : removed) {
                // Only the loss of the default camera needs a replacement. With default 2 removed
                // and camera 5 now first, SetDefaultVideoDevice(5) is tried, and if it refuses, 5
                // is stored directly; with no camera left the id becomes -1.
                if (gone.id != m_defaultVideoId) continue;
                const auto& records = m_video->GetRecords();
                int32_t first = records.empty() ? -1 : records.front().id;
                if (first < 0 || !SetDefaultVideoDevice(first)) m_defaultVideoId = first;
            }
            // Listeners are told after the default was replaced, so one that asks for it in the
            // callback does not meet the removed camera.
            m_videoListeners.Notify(
                [&](IVideoDeviceChangeNotify* listener) { listener->OnVideoDeviceChange(added, removed); });
        }
    }
    return audioChanged || videoChanged;
}

void AppAVDevice::NotifySystemDefaultDeviceChange()
{
    m_defaultListeners.Notify([](ISystemDefaultDeviceChangeNotify* listener) { listener->OnSystemDefaultDeviceChange(); });
}

void AppAVDevice::SetAVDeviceChangeNotify(const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::SetAVDeviceChangeNotify");
    m_deviceNotify = notify ? *notify : WBASE_NOTIFY{};
    if (m_avDevManager) m_avDevManager->SetNotify(notify);
}

void AppAVDevice::ForEachMeeting(const std::function<void(AVShareComponent*)>& fn)
{
    // A walker that was set replaces the walk over the application's meetings completely.
    if (m_walker) {
        m_walker(fn);
        return;
    }
    QzApplication* application = QzApplication::Existing();
    if (!application) return;
    application->ForEachMeeting([&fn](MeetingApplication* meeting) {
        MeetingDataContainer* container = meeting ? meeting->GetDataContainer() : nullptr;
        AVShareComponent* share = container ? container->GetAVShareComponent() : nullptr;
        if (share) fn(share);
    });
}

bool AppAVDevice::HandleProcess(commonutil::Message* message)
{
    if (!message) return false;
    // The tag tells this object's own message from one with the same id posted elsewhere. Any
    // non-null message is reported as handled, whether or not it matched.
    if (message->id == kMsgDevice && message->parameter == OwnMessageTag(this)) UpdateOsd();
    // Only what this object posted is its client's to take back.
    FreeOwnMessage(m_client, this, message);
    return true;
}

void AppAVDevice::SetAudioOption(uint8_t option)
{
    if (m_audio) m_audio->SetAudioOption(option);
}

IAudioDevice* AppAVDevice::GetAudioDevice()
{
    return m_audio ? m_audio->GetDevice() : nullptr;
}

void FillClientDeviceNames(IAppComponent* component, EnableDeviceParam* record)
{
    if (!component || !record) return;
    AppAVDevice* device = component->GetLocalAVDevice();
    if (!device) return;
    std::vector<VideoCapDeviceInfo> cameras(64);
    int32_t count = 0;
    device->GetLocalVideoDevice(cameras.data(), &count);
    std::u16string cameraNames;
    // Entries of another kind than 0 are left out: A of kind 0, B of kind 1 and C of kind 0 give
    // "A;C;". The second bound keeps the index within the 64 entries.
    for (int32_t i = 0; i < count && i < 64; ++i)
        if (cameras[static_cast<size_t>(i)].kind == 0) cameraNames += std::u16string(cameras[static_cast<size_t>(i)].name) + u";";
    auto names = [](int32_t total, const std::function<void(int32_t, char16_t*, int32_t)>& read) {
        std::u16string text;
        for (int32_t i = 0; i < total; ++i) {
            // One element more than the size passed to read, and zeroed, so a name that fills all
            // 256 still ends in a zero.
            char16_t name[257] = {};
            read(i, name, 256);
            // An empty name still adds its semicolon, so the number of separators follows the
            // device count.
            text += std::u16string(name) + u";";
        }
        return text;
    };
    record->CameraNames = cameraNames;
    record->MicrophoneNames = names(device->GetCapDeviceCount(), [device](int32_t i, char16_t* out, int32_t n) {
        device->GetCapDeviceInfo(i, out, n);
    });
    record->SpeakerNames = names(device->GetPlayDeviceCount(), [device](int32_t i, char16_t* out, int32_t n) {
        device->GetPlayDeviceInfo(i, out, n);
    });
}

std::string MaskUrlUserInfo(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The search ends where the path, query or fragment begins, so an @ further on is left alone.
    size_t end = url.find_first_of("/?#", start);
    // The last @ before that end counts, so a user part that itself holds an @ is masked whole.
    // For "u:p@cam/1", start is 0, end is 7 and at is 3, which leaves "@cam/1" behind the mask.
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + "******" + url.substr(at);
}

} // namespace meetingcore
