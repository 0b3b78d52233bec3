/*
 * Brings up the component framework, builds the application's shared objects on it and takes them
 * down again. InitFrameWork comes first, then CreateComponents, which also sets up the message
 * pump, then InitDeviceFeature and EnableDevice. Feature text flows from the configuration into
 * the config channel, while the device record passes through ApplyFeatureConfig into both. Device
 * notifications return through OnDeviceNotify, which either calls the RTSP callback or has the
 * device list refreshed and the stored record applied again.
 */
#include "app/AppComponent.h"

#include "av/AVEnvComponent.h"
#include "av/AVMonitorData.h"
#include "av/AppAVDevice.h"
#include "app/AppComponentList.h"
#include "av/AudioTestImpl.h"
#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "app/ConfigChannel.h"
#include "session/EntranceServer.h"
#include "config/IAppConfig.h"
#include "WebRequest/IWebRequest.h"
#include "XvpConnection.h"


#include <string>

namespace meetingcore {

// InitFrameWork reads the two low bits when it loads the framework; a later change has no effect
// there while it stays loaded.
uint32_t g_dwSdkModeFlags = 0;

namespace {
std::u16string TextOf(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}
} // namespace

// The configuration is borrowed: neither Release nor the destructor frees it, so it has to outlive
// this object.
AppComponent::AppComponent(IAppConfig* config) : m_config(config) {}

AppComponent::~AppComponent()
{
    Release();
}

// Returns 1 at once when the framework is already loaded, ignoring the new arguments.
// programDirectory only goes to the log; the load uses logDirectory and the component list.
int AppComponent::InitFrameWork(const char16_t* programDirectory, const char16_t* logDirectory)
{
    if (m_framework) return 1;
    uint32_t flags = g_dwSdkModeFlags;
    // Bit 1 adds 2 and bit 0 adds 4 to a base of 1: flags 0 give 1, flags 1 give 5, flags 2 give
    // 3, flags 3 give 7. Either bit also turns the mode to 1.
    uint32_t options = 1 + ((flags & 2) ? 2 : 0) + ((flags & 1) ? 4 : 0);
    int32_t mode = (flags & 3) ? 1 : 0;
    IUnknown* framework = nullptr;
    HRESULT hr = FWInitFrameWorkFromPath(mode, nullptr, logDirectory, &framework, AppComponentList().c_str(), 0);
    if (hr < 0 || !framework) return 0;
    void* factory = nullptr;
    hr = framework->QueryInterface(IID_IComponentFactory, &factory);
    framework->Release();
    if (hr < 0 || !factory) {
        FWUnInitFrameWork();
        return 0;
    }
    m_framework = static_cast<IComponentFactory*>(factory);
    InitLogUtil(m_framework, options);
    QZLOGW(u"FWInitFrameWorkFromPath %s, %s.\n", programDirectory ? programDirectory : u"",
           logDirectory ? logDirectory : u"");
    return 1;
}

// Each pointer is fetched only while still null, so after a failure the call can be repeated and
// goes on from the piece that was absent.
int AppComponent::CreateComponents()
{
    if (!m_framework) {
        QZLOG("AppComponent::CreateComponents no framework.\n");
        return 0;
    }
    HRESULT hr = S_OK;
    if (!m_network) {
        void* network = nullptr;
        hr = m_framework->QueryInterface(IID_IWNetwork, &network);
        if (hr < 0 || !network) {
            QZLOG("QueryInterface IID_IWNetwork failed,hr = %08x.\n", static_cast<unsigned>(hr));
            return 0;
        }
        m_network = static_cast<IWNetwork*>(network);
    }
    if (!m_connection) {
        void* connection = nullptr;
        hr = m_framework->QueryInterface(avcore::CLSID_SessionManager2, &connection);
        if (hr < 0 || !connection) {
            QZLOG("CreateComponent CLSID_SessionManager2 failed,hr = %08x.\n", static_cast<unsigned>(hr));
            return 0;
        }
        m_connection = static_cast<avcore::IXvpConnection*>(connection);
    }
    if (!m_pumpFactory) {
        void* factory = nullptr;
        hr = m_framework->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                          &factory);
        if (hr < 0 || !factory) {
            QZLOG("CreateComponent CLSID_MsgPumpFactory failed,hr = %08x.\n", static_cast<unsigned>(hr));
            return 0;
        }
        m_pumpFactory = static_cast<threadpump::IMsgPumpFactory*>(factory);
    }
    return CreateAppMsgPump();
}

// Joins a pump of the thread kind and an attachable one through the pump client. m_appPump is set
// only once Attach succeeds, so it marks the pair as complete; after a failed Attach the thread
// pump and client are kept for the next try.
int AppComponent::CreateAppMsgPump()
{
    if (!m_pumpFactory) return 0;
    if (m_appPump) return 1;
    if (!m_appPumpThread) {
        if (!m_pumpFactory->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_appPumpThread) || !m_appPumpThread) {
            m_appPumpThread = nullptr;
            QZLOG("Create app msg pump failed\n");
            return 0;
        }
    }
    threadpump::IMsgPump* pump = nullptr;
    if (!m_pumpFactory->CreateMsgPump(threadpump::MSGPUMP_KIND_ATTACHABLE, &pump) || !pump) return 0;
    if (!m_pumpClient) m_pumpClient = std::make_unique<MsgPumpClient>();
    if (m_pumpClient->Attach(pump, m_appPumpThread)) {
        m_appPump = pump;
        return 1;
    }
    m_pumpFactory->DestroyMsgPump(&pump);
    return 0;
}

// Takes things down users first: the objects that were handed the pump client or connection go
// before them, and the pumps go before the factory that destroys them. A null m_framework means
// nothing is left to do, so the destructor may follow an explicit Release.
int AppComponent::Release()
{
    if (!m_framework) return 1;
    QZLOG_ENTRY("meetingcore::AppComponent::Release");
    m_entranceServer.reset();
    m_audioTest.reset();
    m_configChannel.reset();
    if (m_avDevice) {
        m_avDevice->Release();
        m_avDevice.reset();
    }
    m_avEnv.reset();
    if (m_pumpClient) {
        m_pumpClient->Detach();
        m_pumpClient.reset();
    }
    if (m_pumpFactory) {
        m_pumpFactory->DestroyMsgPump(&m_appPump);
        m_pumpFactory->DestroyMsgPump(&m_appPumpThread);
    }
    m_appPump = nullptr;
    m_appPumpThread = nullptr;
    if (m_webRequest) {
        m_webRequest->Release();
        m_webRequest = nullptr;
    }
    if (m_pumpFactory) {
        m_pumpFactory->Release();
        m_pumpFactory = nullptr;
    }
    if (m_connection) {
        m_connection->Shutdown();
        m_connection->Release();
        m_connection = nullptr;
    }
    if (m_network) {
        m_network->Release();
        m_network = nullptr;
    }
    m_framework->Release();
    m_framework = nullptr;
    QZLOG("AppComponent Will Release Log And Release Framework.\n");
    // The log was set up with the framework's factory, so it is reset after the last message and
    // before the framework is unloaded.
    ResetLogUtil();
    FWUnInitFrameWork();
    return 1;
}

// Needs the pump client from CreateAppMsgPump. Features are loaded into the channel before the AV
// environment and device are created; a repeated call reloads them but creates only what is
// absent.
int AppComponent::InitDeviceFeature()
{
    QZLOG_ENTRY("meetingcore::AppComponent::InitDeviceFeature");
    if (!m_pumpClient) return 0;
    if (!m_configChannel) {
        m_configChannel = std::make_unique<ConfigChannel>(m_config);
        m_configChannel->Init(m_framework);
    }
    ReloadFeature(true, true);
    if (!m_avEnv) {
        m_avEnv = std::make_unique<AVEnvComponent>();
        m_avEnv->Init(m_framework);
    }
    if (m_avDevice) return 1;
    m_avDevice = std::make_unique<AppAVDevice>(this, m_config);
    return m_avDevice->PreInit() == S_OK ? 1 : 0;
}

// Clears the chosen halves of the channel and loads them again in a fixed order: the app default,
// a custom parameter for the local half alone, then the stored record. Empty texts are skipped. A
// failed clear is only logged, and without a configuration the channel is just cleared.
int AppComponent::ReloadFeature(bool local, bool net)
{
    if ((!local && !net) || !m_configChannel) return 0;
    if (m_configChannel->Clear(local, net) == 0) QZLOG("AppComponent::ReloadFeature clear feature failed.\n");
    if (!m_config) return 1;
    if (local) {
        std::u16string text = TextOf(m_config->GetAppCustomParam(u"DefaultLocalFeature"));
        if (!text.empty()) {
            QZLOGW(u"AppComponent::ReloadFeature load app default local feature : %s.\n", text.c_str());
            m_configChannel->LoadLocalFeature(text.c_str());
        }
        text = TextOf(m_config->GetFeatureParam(u"avcore.enable.screen.vstream"));
        if (!text.empty()) {
            QZLOGW(u"AppComponent::ReloadFeature load custom local feature : %s.\n", text.c_str());
            m_configChannel->LoadLocalFeature(text.c_str());
        }
        FeatureInfo* info = nullptr;
        // A copy: the login side may replace the record while it is read.
        if (m_config->GetLocalFeatureInfoCopy(&info) && info) {
            // The text is copied before the record is freed, because the log and load below still
            // need it.
            text = info->Features;
            m_config->FreeLocalFeatureInfo(info, false);
            if (!text.empty()) {
                QZLOGW(u"AppComponent::ReloadFeature ReadLocalFeatureParam %s.\n", text.c_str());
                m_configChannel->LoadLocalFeature(text.c_str());
            }
        }
    }
    if (net) {
        std::u16string text = TextOf(m_config->GetAppCustomParam(u"DefaultNetFeature"));
        if (!text.empty()) {
            QZLOGW(u"AppComponent::ReloadFeature load app default net feature : %s.\n", text.c_str());
            m_configChannel->LoadNetFeature(text.c_str());
        }
        FeatureInfo* info = nullptr;
        if (m_config->GetNetFeatureInfoCopy(&info) && info) {
            text = info->Features;
            m_config->FreeNetFeatureInfo(info, false);
            if (!text.empty()) {
                QZLOGW(u"AppComponent::ReloadFeature Net Feature : %s.\n", text.c_str());
                m_configChannel->LoadNetFeature(text.c_str());
            }
        }
    }
    return 1;
}

// The device steps are skipped when InitDeviceFeature has not created the device; the audio test
// needs only the pump client.
int AppComponent::EnableDevice(const EnableDeviceParam* record)
{
    QZLOG_ENTRY("meetingcore::AppComponent::EnableDevice");
    if (!m_pumpClient || !record) return 0;
    if (!m_audioTest) {
        m_audioTest = std::make_unique<AudioTestImpl>(m_config);
        m_audioTest->Init(m_pumpClient.get());
    }
    if (m_avDevice) {
        m_avDevice->Init(m_pumpClient.get());
        WBASE_NOTIFY notify{WBASE_NOTIFY_MODE_CALLBACK, &AppComponent::OnDeviceNotify, kMsgDeviceNotify, this};
        m_avDevice->SetAVDeviceChangeNotify(&notify);
    }
    ApplyFeatureConfig(*record);
    return 1;
}

int32_t AppComponent::OnDeviceNotify(uint32_t msgId, uintptr_t value1, uintptr_t value2, uintptr_t,
                                     void* userData)
{
    auto* self = static_cast<AppComponent*>(userData);
    if (!self || msgId != kMsgDeviceNotify) return 0;
    // Both ends of the range count as RTSP. The callback runs with the lock held, so
    // SetRtspDeviceCallback on another thread waits until it returns. With no callback set the
    // result is 0 and no device check follows.
    if (value1 >= kRtspDeviceFirst && value1 <= kRtspDeviceLast) {
        std::lock_guard<std::recursive_mutex> guard(self->m_rtspLock);
        if (!self->m_rtspCallback) return 0;
        self->m_rtspCallback(static_cast<unsigned int>(value1), value2);
        return 1;
    }
    self->CheckDeviceChange(true, false);
    return 1;
}

void AppComponent::SetRtspDeviceCallback(RtspDeviceCallback callback)
{
    RtspDeviceCallback old;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rtspLock);
        old.swap(m_rtspCallback);
        m_rtspCallback = std::move(callback);
    }
    // `old` is destroyed here, outside the lock: its captures may do anything.
}

// Once the refresh returns true, the stored device record is applied again, or a default one when
// the configuration supplies none.
bool AppComponent::CheckDeviceChange(bool withVideo, bool rescan)
{
    if (!m_avDevice) return false;
    if (!m_avDevice->RefreshDeviceList(withVideo, rescan)) return false;
    EnableDeviceParam record;
    if (m_config) {
        EnableDeviceParam* stored = nullptr;
        if (m_config->GetEnableDeviceParamCopy(&stored) && stored) {
            record = *stored;
            m_config->FreeEnableDeviceParam(stored, false);
        }
    }
    ApplyFeatureConfig(record);
    return true;
}

// Takes the record by value because the device names are filled into it, leaving the caller's own
// record as it was. The result is also stored in the configuration, where CheckDeviceChange reads
// it next time.
bool AppComponent::ApplyFeatureConfig(EnableDeviceParam record)
{
    if (!m_configChannel) return false;
    FillClientDeviceNames(this, &record);
    m_configChannel->SetClientProperties(record);
    if (m_config) m_config->SetEnableDeviceParam(&record);
    return true;
}

// Created on first use and then reused. When Init returns anything but 0 the component is released
// and the member stays null, so the next call tries again.
webrequest::IWebRequest* AppComponent::GetWebRequest()
{
    if (!m_webRequest && m_framework) {
        void* object = nullptr;
        HRESULT hr = m_framework->CreateComponent(webrequest::CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr,
                                                  &object);
        if (hr >= 0 && object) {
            auto* request = static_cast<webrequest::IWebRequest*>(object);
            if (request->Init(nullptr) != 0) {
                QZLOG("AppComponent::GetWebRequest Init of the web-request component failed.\n");
                request->Release();
            } else {
                m_webRequest = request;
            }
        } else {
            QZLOG("AppComponent::GetWebRequest CreateComponent failed,hr = %08x.\n", static_cast<unsigned>(hr));
        }
    }
    return m_webRequest;
}

// Null until EnableDevice has run. Release destroys the object, so the pointer must not be kept
// past that.
IAudioTest* AppComponent::GetAudioTest()
{
    return m_audioTest.get();
}

// The pointers are passed on the creating call alone, so CreateComponents should have succeeded by
// then.
EntranceServer* AppComponent::GetEntranceServer()
{
    if (!m_entranceServer)
        m_entranceServer = std::make_unique<EntranceServer>(m_pumpClient.get(), m_connection, m_pumpFactory, m_config);
    return m_entranceServer.get();
}

IAVEnvComponent* AppComponent::GetAVEnvComponent()
{
    return m_avEnv.get();
}

// Null until InitDeviceFeature has created the environment.
IAVMonitorData* AppComponent::GetAVMonitorData()
{
    return m_avEnv ? m_avEnv->GetAVMonitorData() : nullptr;
}

AVPluginConfig* AppComponent::GetAVPluginConfig()
{
    return m_avDevice ? m_avDevice->GetAVPluginConfig() : nullptr;
}

} // namespace meetingcore
