/*
 * Carries a meeting's audio and video session from login to logout. Init hooks the component to
 * the message pump and the application's devices; LoginMultiAVMP sends a numbered login whose
 * answer returns through HandleProcess to OnAvmpNotify, which starts the local devices. RecvAudio
 * then starts and stops the sound of remote users until LogoutMultiAVMP undoes it. m_avmpState
 * links these steps: -1 while an answer is awaited, 0 while logged in, other values otherwise.
 * m_sessionLock keeps login, answer and logout apart and is taken before m_audioLock, which guards
 * the local audio copy, and m_recvLock, which guards the playing sources.
 */
#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "VideoDevice.h"
#include "XvpConnection.h"
#include "app/AppComponent.h"
#include "app/ConfigChannel.h"
#include "app/QzApplication.h"
#include "av/AVConfigRead.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "av/AppAVDevice.h"
#include "av/RenderNotifyUtil.h"
#include "av/VirtualVideoDevConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/RelayRecords.h"
#include "protocol/UserRecords.h"
#include "share/AppShareComponent.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace meetingcore {

using avshare::AudioParamCopy;
using avshare::ClientRoomConfig;
using avshare::RoomConfigCopy;
using avshare::UserCopy;

// The application object must exist already, as both local devices are built on its configuration.
// The slot count is the same constant that bounds the local render message ids in HandleProcess.
AVShareComponent::AVShareComponent()
    : m_localAudio(QzApplication::Instance()->GetAppConfig()),
      m_localVideo(QzApplication::Instance()->GetAppConfig()),
      m_localRenderNotifiers(kLocalRenderNotifierSlots)
{
}

AVShareComponent::~AVShareComponent()
{
    // No device change or restart request may reach a component that is going.
    StopListening();
    // Nothing may reach a destroyed component through the pump.
    if (m_handlerAdded && m_pumpClient) {
        if (threadpump::IMsgPump* pump = m_pumpClient->GetMsgPump()) pump->RemoveMsgHandler(this);
    }
    if (m_renderManager) {
        m_renderManager->Release();
        m_renderManager = nullptr;
    }
    ReleaseMediaGrabber();
    if (std::shared_ptr<AVShareUtil> util = TakeUtil()) util->Destroy();
}

// Hands out a counted copy, so the utility lives until the caller is done even when TakeUtil
// empties the member meanwhile. The result may be null.
std::shared_ptr<AVShareUtil> AVShareComponent::Util() const
{
    std::lock_guard<std::mutex> guard(m_avutilLock);
    return m_avutil;
}

// Test and creation share one lock, so two threads calling at once get the same utility.
std::shared_ptr<AVShareUtil> AVShareComponent::MakeUtil()
{
    std::lock_guard<std::mutex> guard(m_avutilLock);
    if (!m_avutil) m_avutil = std::make_shared<AVShareUtil>();
    return m_avutil;
}

// Empties the member in the same step, so just one caller gets the utility to destroy. The lock is
// free again before that caller runs Destroy.
std::shared_ptr<AVShareUtil> AVShareComponent::TakeUtil()
{
    std::lock_guard<std::mutex> guard(m_avutilLock);
    return std::exchange(m_avutil, nullptr);
}

HRESULT AVShareComponent::Init(MsgPumpClient* pumpClient, MeetingDataContainer* container)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::Init");
    if (!pumpClient || !container || !pumpClient->GetMsgPump()) return E_FAIL;
    threadpump::IMsgPump* pump = pumpClient->GetMsgPump();
    if (!pump->AddMsgHandler(this)) return E_FAIL;
    // Noted for the destructor, which takes the handler off the pump again even when Init fails
    // further down.
    m_handlerAdded = true;
    IAppComponent* app = QzApplication::Instance()->GetAppComponent();
    m_factory = app->GetComponentFactory();
    ILocalAVDevice* device = AppLocalAVDevice();
    // Null when the application's device is of another class; that makes Init fail below, after
    // the listeners were added.
    m_localAVDevice = dynamic_cast<AppAVDevice*>(device);
    m_container = container;
    m_pumpClient = pumpClient;
    m_monitorData = app->GetAVMonitorData();
    if (m_monitorData) {
        m_monitorData->AddNotify(this);
        m_monitorListened = true;
    }
    // The media login message is not among these ids; LoginMultiAVMP adds it just before the first
    // login is sent.
    pump->AddMsgHandlerForId(MEETING_MSG_DEVICE_CHANGE_NOTIFY, this);
    pump->AddMsgHandlerForId(MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY, this);
    pump->AddMsgHandlerForId(MEETING_MSG_SYSTEM_DEFAULT_DEVICE_CHANGE_NOTIFY, this);
    // Having no device at all is no failure: Init goes on, and the device setters below then do
    // nothing.
    if (device) {
        device->AddAudioDeviceChangeNotify(this);
        device->AddVideoDeviceChangeNotify(this);
        device->AddSystemDefaultDeviceChangeNotify(this);
        m_listenedDevice = device;
        if (!m_localAVDevice) return E_FAIL;
    }
    CopyLocalAudio();
    CopyLocalVideo();
    return S_OK;
}

LocalAudioDevice* AVShareComponent::AppLocalAudio() { return m_localAVDevice ? m_localAVDevice->GetLocalAudio() : nullptr; }

// Makes m_localAudio share the application's sound device instead of opening one of its own. False
// means either that nothing changed or that there is no application device.
bool AVShareComponent::CopyLocalAudio()
{
    LocalAudioDevice* source = AppLocalAudio();
    if (!source) return false;
    bool changed = false;
    std::lock_guard<std::recursive_mutex> guard(m_audioLock);
    source->ShareWith(m_localAudio, changed);
    return changed;
}

void AVShareComponent::Release()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::Release");
    // Held across the whole teardown, so no login or answer slips in between logout and the loss
    // of the utility. The lock is recursive because LogoutMultiAVMP takes it again.
    std::lock_guard<std::recursive_mutex> session(m_sessionLock);
    LogoutMultiAVMP();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ReleaseMediaGrabber();
    // Calls under way keep their copy of the utility and a reference of the processor; calls
    // from now on find neither.
    if (std::shared_ptr<AVShareUtil> util = TakeUtil()) util->Destroy();
}

bool AVShareComponent::HandleProcess(commonutil::Message* message)
{
    if (!message) return true;
    // The fields are copied out first, since the message must not be touched after FreeMessage.
    const uint32_t id = message->id;
    const uintptr_t parameter = message->parameter;
    const uintptr_t data1 = message->data1;
    const uintptr_t data2 = message->data2;
    // Every message to this handler comes through the meeting's client.
    if (m_pumpClient) m_pumpClient->FreeMessage(message);
    switch (id) {
    case MEETING_MSG_AVMP_NOTIFY:
        QZLOG("AVShareComponent::HandleProcess:MEETING_MSG_AVMP_NOTIFY %d.\n", static_cast<int>(parameter));
        // The parameter holds the login result or a session event, and data1 the number of the
        // login it belongs to.
        OnAvmpNotify(parameter, data1);
        break;
    case MEETING_MSG_DEVICE_CHANGE_NOTIFY:
        QZLOG("AVShareComponent::HandleProcess:MEETING_MSG_DEVICE_CHANGE_NOTIFY %d.\n", static_cast<int>(parameter));
        OnDeviceChangeMessage(parameter, data1, data2);
        break;
    case MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY:
        // Capture is restarted only inside a logged-in session; in other states the request is
        // dropped.
        if (m_avmpState == 0) {
            QZLOG("MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY.\n");
            RestartAudioCapture();
        }
        break;
    case MEETING_MSG_SYSTEM_DEFAULT_DEVICE_CHANGE_NOTIFY:
        CopyLocalAudio();
        break;
    default:
        // Local render ids run from the base up to, but not including, base plus slot count: with
        // 4 slots that would be base + 0 to base + 3. For these messages data1 is passed on ahead
        // of the parameter.
        if (id == MEETING_MSG_REMOTE_RENDER_NOTIFY ||
            (id >= MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE &&
             id < MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + kLocalRenderNotifierSlots))
            OnRenderNotify(id, static_cast<int32_t>(data1), parameter);
        break;
    }
    return true;
}

// With video switched off this returns S_OK and leaves m_renderManager null, so success does not
// promise a manager.
HRESULT AVShareComponent::CreateRemoteRenderComponent()
{
    if (ClientRoomConfig().EnableVideo == 0) return S_OK;
    if (!m_factory) return E_FAIL;
    void* object = nullptr;
    HRESULT hr = m_factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object);
    m_renderManager = static_cast<IVideoRenderManager*>(object);
    if (hr >= 0) return hr;
    QZLOG("Create Remote VideoRenderManager Failed.\n");
    // The pointer was stored before the result was tested, so an object that came with a failure
    // code is released too.
    if (m_renderManager) m_renderManager->Release();
    m_renderManager = nullptr;
    return hr;
}

// Builds the media processor inside the utility from the sound device, the render managers and the
// connection. With audio and video both switched off it returns S_OK without making a processor.
HRESULT AVShareComponent::CreateMultiAVMPComponent(IUnknown* connection)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::CreateMultiAVMPComponent");
    RoomConfig room = ClientRoomConfig();
    if (room.EnableAudio == 0 && room.EnableVideo == 0) return S_OK;
    // A render manager left from an earlier attempt is used again.
    if (!m_renderManager) {
        HRESULT hr = CreateRemoteRenderComponent();
        if (hr < 0) {
            QZLOG("Initializing multiavmp CreateRemoteRenderComponent Fail.\n");
            return hr;
        }
    }
    std::shared_ptr<AVShareUtil> util = MakeUtil();
    // The remote-screen view of application sharing (screen share 2's render manager); the
    // plain viewer is no render manager, and then the processor gets none.
    IVideoRenderManager* screenRender = nullptr;
    AppShareComponent* appShare = m_container ? m_container->GetAppShareComponent() : nullptr;
    // `view` holds its reference only within this block; screenRender keeps one of its own from
    // QueryInterface, released after Create.
    if (UnknownRef<IUnknown> view = appShare ? appShare->GetVncView() : nullptr) {
        void* render = nullptr;
        if (view->QueryInterface(IID_IVideoRenderManager, &render) >= 0) screenRender = static_cast<IVideoRenderManager*>(render);
    }
    IConfigCenter* center = nullptr;
    if (ConfigChannel* channel = QzApplication::Instance()->GetAppComponent()->GetConfigChannel())
        center = channel->GetConfigCenter();
    void* xvp = nullptr;
    if (connection) connection->QueryInterface(avcore::IID_IXvpConnection, &xvp);
    auto* conn = static_cast<avcore::IXvpConnection*>(xvp);
    // Received audio plays through the application's sound card, which the login takes over only
    // later: without it now the processor could never play a remote user.
    if (!GetAudioDevice()) CopyLocalAudio();
    HRESULT hr = util->Create(GetAudioDevice(), m_renderManager, screenRender, conn, center);
    // These two references came from QueryInterface above and are given back whether or not Create
    // succeeded.
    if (conn) conn->Release();
    if (screenRender) screenRender->Release();
    return hr;
}

// True means only that the request was sent; the outcome arrives later through OnMultiAVMPLogined
// on `notify`. That pointer is kept until logout, so the listener has to live that long.
bool AVShareComponent::LoginMultiAVMP(IUnknown* connection, IAVShareComponentNotify* notify)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::LoginMultiAVMP");
    std::lock_guard<std::recursive_mutex> session(m_sessionLock);
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    RoomConfigCopy room(config);
    if (!room.record || (room.record->EnableAudio == 0 && room.record->EnableVideo == 0)) {
        QZLOG("AVShareComponent::LoginMultiAVMP !roomCfg->enable_audio && !roomCfg->enable_video .\n");
        return false;
    }
    // A processor that is still valid from an earlier login is kept; only a missing one is
    // created.
    if (!AVMPCall::IsValid(Util()) && CreateMultiAVMPComponent(connection) < 0) return false;
    m_notify = notify;
    // State and number are set before the request goes out, because the answer is accepted only in
    // state -1. If login 1 was left and login 2 is waiting, a late answer numbered 1 no longer
    // matches and is dropped.
    m_avmpState = -1;
    const uint32_t login = ++m_avmpLogin;
    WBASE_NOTIFY record{};
    m_pumpClient->MakeNotify(MEETING_MSG_AVMP_NOTIFY, GetTargetKey(), &record);
    threadpump::IMsgPump* pump = m_pumpClient->GetMsgPump();
    // Has to precede the login, or the answer could arrive with no handler for its id.
    if (!pump || !pump->AddMsgHandlerForId(MEETING_MSG_AVMP_NOTIFY, this)) return false;
    // With both client switches off no processor was made; the login still only needs the utility.
    std::shared_ptr<AVShareUtil> util = MakeUtil();
    void* xvp = nullptr;
    if (connection) connection->QueryInterface(avcore::IID_IXvpConnection, &xvp);
    auto* conn = static_cast<avcore::IXvpConnection*>(xvp);
    bool sent = util->Login(m_container, &record, conn, m_pumpClient, GetTargetKey(), login);
    if (conn) conn->Release();
    return sent;
}

// Id 0 asks for the local user's own record. A true result keeps this component from starting the
// sound devices, applying the channel video parameters or restarting capture; without a record it
// is false.
bool AVShareComponent::LocalUserHasTerminalType16()
{
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    UserCopy local(users, 0);
    return local.record && local.record->TerminalType == 16;
}

// Handles the login answer and later session events, which share one message. `logined` leaves -1
// only when this call settled a waiting login, and that decides which branch runs after the lock.
void AVShareComponent::OnAvmpNotify(uintptr_t parameter, uintptr_t login)
{
    int32_t logined = -1;
    {
        // Against a logout: one that came first leaves this answer unheard, and none runs while
        // the devices start.
        std::lock_guard<std::recursive_mutex> session(m_sessionLock);
        // Number 0 marks a message tied to no particular login and is let through.
        if (login != 0 && login != m_avmpLogin.load()) {
            QZLOG("AVShareComponent::OnAvmpNotify: the answer of an earlier media login (%u) dropped.\n",
                  static_cast<unsigned>(login));
            return;
        }
        if (m_avmpState == -1) {
            // A non-zero parameter means accepted and gives state 0; zero gives
            // AVMP_LOGIN_REFUSED. As the state is then no longer -1, a second answer cannot start
            // the devices again.
            m_avmpState = parameter != 0 ? 0 : AVMP_LOGIN_REFUSED;
            logined = m_avmpState;
            if (parameter != 0) {
                if (CreateAudioComponent() == S_OK) {
                    if (!LocalUserHasTerminalType16()) InitAudioDevAndUserInfo();
                    // Done for terminal type 16 as well: only opening the devices is skipped
                    // there, not adding the audio source.
                    SetAudioSource();
                }
                if (CreateVideoComponent() == S_OK && !LocalUserHasTerminalType16()) ApplyChannelVideoParams();
            }
        }
    }
    // The listener is called after the session lock is released, so it may wait for another thread
    // that logs in or out. m_notify is loaded once, so the pointer tested is the pointer called.
    if (logined != -1) {
        if (IAVShareComponentNotify* notify = m_notify.load()) notify->OnMultiAVMPLogined(logined);
    } else if (parameter == avcore::kXvpMediaSessionClosed) {
        if (IAVShareComponentNotify* notify = m_notify.load()) notify->OnMultiAVMPSessionClosed();
    } else if (parameter == avcore::kXvpMediaSessionRenewed && m_avmpState == 0) {
        // The connection logged in again by itself: the processor opens its streams on the new
        // session when they are asked for again.
        std::shared_ptr<AVShareUtil> util = Util();
        const int restarted = util ? util->RenewMediaSession() : 0;
        QZLOG("AVShareComponent::OnAvmpNotify: media session renewed, %d receptions asked for again.\n", restarted);
    }
}

void AVShareComponent::LogoutMultiAVMP()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::LogoutMultiAVMP");
    std::lock_guard<std::recursive_mutex> session(m_sessionLock);
    if (m_avmpState == -1) {
        // A login still waiting for its answer: the answer finds the session left and starts nothing.
        m_notify = nullptr;
        m_avmpState = kAvmpLeft;
        return;
    }
    // Outside a logged-in session no device or reception was started here, so there is nothing to
    // undo.
    if (m_avmpState != 0) return;
    if (IAudioDevice* device = GetAudioDevice()) {
        device->StopPlayFile();
        QZLOG("AVShareComponent::LogoutMultiAVMP Stop Audio Catputre.\n");
        device->StopCapture();
        QZLOG("AVShareComponent::LogoutMultiAVMP Stop Audio Play.\n");
        int32_t softMute = 0, volume = 0;
        device->GetPlaySoftMute(&softMute);
        device->GetPlayVolume(&volume, 0, 0);
        // Keeps the sound device from staying silent after the meeting. Muted at volume 30 it ends
        // unmuted at 80, while unmuted at 30 it stays at 30.
        if (softMute != 0 || volume == 0) {
            device->SetPlaySoftMute(0);
            device->SetPlayVolume(80);
        }
        device->StopPlay();
        std::lock_guard<std::recursive_mutex> guard(m_recvLock);
        for (int32_t source : m_audioSources) device->DestroyAudioSource(source);
        m_audioSources.clear();
    }
    // Listener and state are cleared before the utility logs out, so events arriving from here on
    // reach nobody.
    m_notify = nullptr;
    m_avmpState = kAvmpNoLogin;
    QZLOG("AVShareComponent::LogoutMultiAVMP Logout.\n");
    if (std::shared_ptr<AVShareUtil> util = Util()) {
        std::lock_guard<std::recursive_mutex> guard(m_recvLock);
        // Each entry is a user and a channel, and one user may have several. The receptions are
        // stopped while the session still stands, before Logout ends it.
        for (const auto& entry : m_recvAudio) AVMPCall::StopRecvMedia(util, entry.first, AVMP_MEDIA_AUDIO, entry.second);
        m_recvAudio.clear();
        util->Logout();
    }
}

// Operation 2 starts a user's channel; other values stop it. Returns the playout source started or
// just destroyed, and 0 when there was none. The user's record, the source list and m_recvAudio
// are changed together here and have to agree.
int32_t AVShareComponent::RecvAudio(uint32_t userId, const RoomUserInfo* info, uint8_t operation, uint8_t channel,
                                    bool updateState)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::RecvAudio");
    IAudioDevice* device = GetAudioDevice();
    std::shared_ptr<AVShareUtil> util = Util();
    if (!AVMPCall::IsValid(util) || !device) {
        QZLOG("AVShareComponent::RecvAudio Fail.\n");
        return 0;
    }
    // Without a user record no source can be stored or found, so a start is refused and a stop
    // only ends the reception.
    if (!info) {
        QZLOG("AVShareComponent::RecvAudio info == nullptr.\n");
        if (operation != 2) {
            AVMPCall::StopRecvMedia(util, userId, AVMP_MEDIA_AUDIO, channel);
            ReportMediaState(userId, AVMP_MEDIA_AUDIO, 0, false);
        }
        return 0;
    }
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    if (!users) return 0;
    // The local user's own sound is not played back.
    if (info->UserID == users->GetLocalUserID()) {
        QZLOG("AVShareComponent::RecvAudio is LocalUser.\n");
        return 0;
    }
    // Changes are made on a copy and reach the other holders only through UpdateUser below; `info`
    // itself keeps its old values. The id in the record replaces the one passed in.
    RoomUserInfo copy(*info);
    userId = copy.UserID;
    AudioChannel& audio = copy.Audio;
    int32_t source = 0;
    const bool start = operation == 2;
    {
        std::lock_guard<std::recursive_mutex> guard(m_recvLock);
        if (start) {
            // The subscript adds a zero entry for a channel not seen before, and zero stands for
            // no source.
            int32_t& entry = audio.PlayoutSources[channel];
            // A record can outlive its source (a media logout destroys them all; a user who left
            // and came back): one this component no longer holds would play into nothing.
            if (entry != 0 && std::find(m_audioSources.begin(), m_audioSources.end(), entry) == m_audioSources.end()) {
                QZLOG("AVShareComponent::RecvAudio User Source [%d,%d] source id:%d is gone.\n", userId, channel, entry);
                entry = 0;
            }
            if (entry == 0) {
                entry = device->CreateAudioSource(1, 0);
                if (entry < 0) entry = 0;  // a refused source is no source
                if (entry != 0) m_audioSources.push_back(entry);
                // Channel 0 is also mirrored in the plain PlayoutSource and State fields; other
                // channels live only in the map.
                if (channel == 0) {
                    audio.PlayoutSource = entry;
                    audio.State = 2;
                }
                QZLOG("AVShareComponent::RecvAudio User Source [%d,%d] source id:%d.\n", userId, channel, entry);
            }
            source = entry;
        } else {
            // Uses find rather than the subscript, so stopping an unknown channel leaves no empty
            // entry behind.
            auto found = audio.PlayoutSources.find(channel);
            if (found != audio.PlayoutSources.end()) {
                if (channel == 0) {
                    audio.PlayoutSource = 0;
                    // updateState matters only here: when it is false, a stopped channel 0 keeps
                    // its former State.
                    if (updateState) audio.State = operation;
                }
                source = found->second;
                // The id is cleared from the record along with the source, so a later start
                // creates a new one.
                found->second = 0;
                if (source != 0) {
                    device->DestroyAudioSource(source);
                    m_audioSources.remove(source);
                }
                QZLOG("AVShareComponent::RecvAudio Remove User Source [%d,%d] source id:%d.\n", userId, channel, source);
            }
        }
    }
    users->UpdateUser(userId, copy);
    // Zero means a refused source on start or nothing playing on stop; the record is already
    // updated, and the processor need not be called.
    if (source == 0) return 0;
    if (start) {
        AVMPCall::StartRecvMedia2(util, userId, AVMP_MEDIA_AUDIO, channel, static_cast<uint32_t>(source), 1);
        std::lock_guard<std::recursive_mutex> guard(m_recvLock);
        m_recvAudio.emplace(userId, channel);
    } else {
        AVMPCall::StopRecvMedia(util, userId, AVMP_MEDIA_AUDIO, channel);
        std::lock_guard<std::recursive_mutex> guard(m_recvLock);
        // Only the pair of this channel is removed; the user's other channels stay listed for the
        // logout.
        auto range = m_recvAudio.equal_range(userId);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == channel) {
                m_recvAudio.erase(it);
                break;
            }
        }
    }
    ReportMediaState(userId, AVMP_MEDIA_AUDIO, channel, start);
    return source;
}

// Pauses only the stream in the processor. The source, the user's record and m_recvAudio stay as
// they are, so resuming needs no new RecvAudio.
void AVShareComponent::PauseAudio(uint32_t userId, uint8_t channel, bool pause)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::PauseAudio");
    std::shared_ptr<AVShareUtil> util = Util();
    if (!util) {
        QZLOG("AVShareComponent::PauseAudio Fail :%p.\n", static_cast<void*>(nullptr));
        return;
    }
    HRESULT hr = AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_AUDIO, channel, pause ? 1 : 0);
    QZLOG("AVShareComponent::PauseAudio [%d,%d]:pause:%d,hr:0x%x.\n", userId, channel, pause ? 1 : 0,
          static_cast<unsigned>(hr));
}

void AVShareComponent::ReportMediaState(uint32_t, int32_t, uint8_t, bool) {}

IMultiAVMP* AVShareComponent::GetMediaProcessor()
{
    std::shared_ptr<AVShareUtil> util = Util();
    return util ? util->GetMediaProcessor() : nullptr;
}

IAudioDevice* AVShareComponent::GetAudioDevice()
{
    std::lock_guard<std::recursive_mutex> guard(m_audioLock);
    return m_localAudio.GetDevice();
}

// This setter and those below act on the application's device, not on the m_localAudio copy, and
// do nothing when Init found none.
bool AVShareComponent::SetAudioDeviceParam(const AudioParam* param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetAudioDeviceParam");
    if (!m_localAVDevice || !param) return false;
    return m_localAVDevice->ApplyAudioParam(*param);
}

void AVShareComponent::SetEnableCapDevice(bool enable)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetEnableCapDevice");
    if (m_localAVDevice) m_localAVDevice->SetEnableCapDevice(enable);
}

void AVShareComponent::SetCapVolume(int32_t volume)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetCapVolume");
    if (m_localAVDevice) m_localAVDevice->SetCapVolume(volume);
}

void AVShareComponent::SelectCapDevice(int32_t index)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SelectCapDevice");
    if (m_localAVDevice) m_localAVDevice->SelectCapDevice(index, false);
}

void AVShareComponent::SetEnablePlayDevice(bool enable)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetEnablePlayDevice");
    if (m_localAVDevice) m_localAVDevice->SetEnablePlayDevice(enable);
}

void AVShareComponent::SetPlayVolume(int32_t volume)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetPlayVolume");
    if (m_localAVDevice) m_localAVDevice->SetPlayVolume(volume);
}

void AVShareComponent::SelectPlayDevice(int32_t index)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SelectPlayDevice");
    if (m_localAVDevice) m_localAVDevice->SelectPlayDevice(index, false);
}

void AVShareComponent::SetPlaySoftMute(bool mute)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetPlaySoftMute");
    if (m_localAVDevice) m_localAVDevice->SetPlaySoftMute(mute ? 1 : 0);
}

// Creates no new device: it refreshes the copies of the application's audio and video devices.
// E_FAIL also covers audio being switched off, which makes OnAvmpNotify leave out the whole audio
// start.
HRESULT AVShareComponent::CreateAudioComponent()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::CreateAudioComponent");
    if (!m_localAVDevice) return E_FAIL;
    if (ClientRoomConfig().EnableAudio == 0) {
        QZLOG("Creating CreateAudioComponent Not Enable.\n");
        return E_FAIL;
    }
    CopyLocalAudio();
    CopyLocalVideo();
    return S_OK;
}

void AVShareComponent::InitAudioDevAndUserInfo()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::InitAudioDevAndUserInfo");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    RoomConfigCopy room(config);
    if (room.record && room.record->EnableAudio == 0) return;
    AudioParamCopy param(config);
    if (!param.record) return;
    AudioParam audio = *param.record;
    // A volume below 1 counts as not set: 0 becomes 50, while 1 stays 1. The result is saved to
    // the configuration below.
    if (audio.CapVolume < 1) audio.CapVolume = 50;
    if (audio.PlayVolume < 1) audio.PlayVolume = 50;
    bool present = false;
    {
        // The lock covers only the device work and is released before the configuration and user
        // manager are called.
        std::lock_guard<std::recursive_mutex> guard(m_audioLock);
        m_localAudio.StartAudioDevice(audio);
        present = !m_localAudio.GetCapNames().empty();
    }
    config->SetAudioParam(&audio);
    MeetingUserManager* users = m_container->GetUserManager();
    UserCopy local(users, 0);
    if (!local.record) return;
    // Audio counts as present when at least one capture device is listed, even if only playback
    // was wanted.
    local.record->Audio.Valid = present ? 1 : 0;
    users->SetLocalUser(*local.record);
    users->UpdateUser(local.record->UserID, *local.record);
}

// Returns true also when there is nothing to add, with audio off or no device or processor; false
// means only that adding the source failed.
bool AVShareComponent::SetAudioSource()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetAudioSource");
    IAudioDevice* device = GetAudioDevice();
    std::shared_ptr<AVShareUtil> util = Util();
    if (ClientRoomConfig().EnableAudio == 0 || !device || !AVMPCall::IsValid(util)) return true;
    // The old source of channel 0 goes first, so calling this again does not leave two.
    AVMPCall::RemoveMediaSource(util, AVMP_MEDIA_AUDIO, 0);
    PublishLocalMedia(AVMP_MEDIA_AUDIO, 0, LocalMediaPublished(AVMP_MEDIA_AUDIO, 0));
    if (AVMPCall::AddMediaSource(util, AVMP_MEDIA_AUDIO, 0, device, 1) < 0) {
        QZLOG("add audio device failed.\n");
        return false;
    }
    return true;
}

// Looks for an exact match and gives the first position: with "Mic" and "Line" listed, "Line"
// gives 1. An unknown name gives -1, and a null name is looked up as an empty text.
int32_t AVShareComponent::GetAudioDeviceIndexByName(const char16_t* name, bool capture)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::GetAudioDeviceIndexByName");
    std::u16string wanted = name ? name : u"";
    std::lock_guard<std::recursive_mutex> guard(m_audioLock);
    const std::vector<std::u16string> names = capture ? m_localAudio.GetCapNames() : m_localAudio.GetPlayNames();
    auto found = std::find(names.begin(), names.end(), wanted);
    return found == names.end() ? -1 : static_cast<int32_t>(found - names.begin());
}

// Starts nothing itself: it brings the saved device indexes in line with the saved names, since
// positions shift when devices come and go. If "Mic" was saved with index 0 and is now listed at
// 1, the index becomes 1. A name no longer listed keeps its old index.
void AVShareComponent::RestartAudioDevice()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::RestartAudioDevice");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    UserCopy local(users, 0);
    AudioParamCopy param(config);
    if (!local.record || !param.record) return;
    bool changed = false;
    int32_t cap = GetAudioDeviceIndexByName(param.record->CapDeviceName.c_str(), true);
    if (cap >= 0 && cap != param.record->CapDevId) {
        param.record->CapDevId = cap;
        local.record->Audio.CapDeviceIndex = cap;
        changed = true;
    }
    int32_t play = GetAudioDeviceIndexByName(param.record->PlayDeviceName.c_str(), false);
    if (play >= 0 && play != param.record->PlayDevId) {
        param.record->PlayDevId = play;
        changed = true;
    }
    // Configuration and user list are written only when an index really moved.
    if (!changed) return;
    config->SetAudioParam(param.record);
    users->UpdateUser(local.record->UserID, *local.record);
}

void AVShareComponent::RestartAudioCapture()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::RestartAudioCapture");
    if (LocalUserHasTerminalType16()) return;
    AudioParamCopy param(m_container ? m_container->GetMeetingConfig() : nullptr);
    // A negative index means that no capture device is chosen, so there is nothing to restart.
    if (!param.record || param.record->CapDevId < 0) return;
    QZLOG("AVShareComponent::RestartAudioCapture Index = %d.\n", param.record->CapDevId);
    HRESULT hr = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_audioLock);
        hr = m_localAudio.StartCapture(param.record->CapDevId);
    }
    QZLOGW(u"AVShareComponent::RestartAudioCapture Start Audio Capture Device %s %hs.\n",
           param.record->CapDeviceName.c_str(), hr < 0 ? "Failed" : "Successed");
}

int32_t AVShareComponent::GetCapDeviceCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_audioLock);
    return static_cast<int32_t>(m_localAudio.GetCapNames().size());
}

int32_t AVShareComponent::GetPlayDeviceCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_audioLock);
    return static_cast<int32_t>(m_localAudio.GetPlayNames().size());
}

// Both name lists in `out` are replaced, and they are read under one lock so that they show the
// same moment. Without stored audio parameters, out->Audio keeps what the caller had in it.
void AVShareComponent::BuildRemoteAudioParam(RemoteAudioParam* out)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::BuildRemoteAudioParam");
    if (!out) return;
    out->PlayDevice.clear();
    out->CapDevice.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(m_audioLock);
        const std::vector<std::u16string> cap = m_localAudio.GetCapNames();
        const std::vector<std::u16string> play = m_localAudio.GetPlayNames();
        out->CapDevice.assign(cap.begin(), cap.end());
        out->PlayDevice.assign(play.begin(), play.end());
    }
    AudioParamCopy param(m_container ? m_container->GetMeetingConfig() : nullptr);
    if (param.record) out->Audio = *param.record;
}

} // namespace meetingcore
