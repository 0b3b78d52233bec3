// The application's component loader: loads the framework core with the component list, obtains
// the framework's network object, connection component and message-pump factory, runs the
// application pump, and creates and holds the application-wide objects the meeting core shares.
#pragma once

#include "FrameWork.h"
#include "MsgPump.h"
#include "WBaseNotify.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class MsgPumpClient;

namespace avcore {
class IXvpConnection;
}
namespace webrequest {
class IWebRequest;
}

namespace meetingcore {

class IAppConfig;
class AppAVDevice;
class AVPluginConfig;
class IAudioTest;
class AudioTestImpl;
class ConfigChannel;
class IAVEnvComponent;
class AVEnvComponent;
class IAVMonitorData;
class EntranceServer;
struct EnableDeviceParam;

// The SDK mode-flags word: 0 at load, cleared by QzApplication::PreInit and written nowhere else.
// The framework start derives its mode and the log options from it.
extern uint32_t g_dwSdkModeFlags;

class IAppComponent {
public:
    virtual int InitDeviceFeature() = 0;
    virtual int ReloadFeature(bool local, bool net) = 0;
    virtual int EnableDevice(const EnableDeviceParam* record) = 0;
    virtual IComponentFactory* GetComponentFactory() = 0;
    virtual IWNetwork* GetNetwork() = 0;
    virtual avcore::IXvpConnection* GetConnection() = 0;
    virtual threadpump::IMsgPumpFactory* GetMsgPumpFactory() = 0;
    // 8 and 9: a component that nothing sets, and the result of its fifth operation (0 without it).
    virtual IUnknown* GetReservedComponent() = 0;
    virtual int GetReservedComponentValue() = 0;
    virtual webrequest::IWebRequest* GetWebRequest() = 0;
    virtual AppAVDevice* GetLocalAVDevice() = 0;
    virtual IAudioTest* GetAudioTest() = 0;
    virtual EntranceServer* GetEntranceServer() = 0;
    // 14: always 0.
    virtual int GetReservedValue() = 0;
    virtual IAVEnvComponent* GetAVEnvComponent() = 0;
    virtual IAVMonitorData* GetAVMonitorData() = 0;
    virtual AVPluginConfig* GetAVPluginConfig() = 0;
    virtual ConfigChannel* GetConfigChannel() = 0;

protected:
    ~IAppComponent() = default;
};

class AppComponent : public IAppComponent {
public:
    // Message id of the local AV device's change reports; RTSP device reports among them.
    static constexpr uint32_t kMsgDeviceNotify = 1001;
    static constexpr uintptr_t kRtspDeviceFirst = 4102;
    static constexpr uintptr_t kRtspDeviceLast = 4104;

    // (message, address of the RTSP status record): the address is pointer-sized.
    using RtspDeviceCallback = std::function<void(unsigned int message, uintptr_t status)>;

    // `config` is the application's client configuration store; not owned.
    explicit AppComponent(IAppConfig* config);
    ~AppComponent();
    AppComponent(const AppComponent&) = delete;
    AppComponent& operator=(const AppComponent&) = delete;

    // 1 when the framework is loaded and the log module open, 0 otherwise.
    int InitFrameWork(const char16_t* programDirectory, const char16_t* logDirectory);
    int CreateComponents();
    int CreateAppMsgPump();
    // Releases everything in a fixed order and unloads the framework; 1. Harmless when repeated.
    int Release();
    bool CheckDeviceChange(bool withVideo, bool rescan);
    bool ApplyFeatureConfig(EnableDeviceParam record);
    // The local AV device's change callback (user data: the component). 1 when acted on.
    static int32_t OnDeviceNotify(uint32_t msgId, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                                  void* userData);

    // The SDK's device manager sets the RTSP device callback and clears it with an empty one. Calls
    // from the device thread and changes are serialised: once a change returns, the old callback
    // is not running and is not called again.
    void SetRtspDeviceCallback(RtspDeviceCallback callback);

    int InitDeviceFeature() override;
    int ReloadFeature(bool local, bool net) override;
    int EnableDevice(const EnableDeviceParam* record) override;
    IComponentFactory* GetComponentFactory() override { return m_framework; }
    IWNetwork* GetNetwork() override { return m_network; }
    avcore::IXvpConnection* GetConnection() override { return m_connection; }
    threadpump::IMsgPumpFactory* GetMsgPumpFactory() override { return m_pumpFactory; }
    IUnknown* GetReservedComponent() override { return m_reserved; }
    int GetReservedComponentValue() override { return 0; }
    webrequest::IWebRequest* GetWebRequest() override;
    AppAVDevice* GetLocalAVDevice() override { return m_avDevice.get(); }
    IAudioTest* GetAudioTest() override;
    EntranceServer* GetEntranceServer() override;
    int GetReservedValue() override { return 0; }
    IAVEnvComponent* GetAVEnvComponent() override;
    IAVMonitorData* GetAVMonitorData() override;
    AVPluginConfig* GetAVPluginConfig() override;
    ConfigChannel* GetConfigChannel() override { return m_configChannel.get(); }

    MsgPumpClient* GetAppMsgPumpClient() { return m_pumpClient.get(); }
    threadpump::IMsgPump* GetAppMsgPump() { return m_appPump; }
    threadpump::IMsgPump* GetAppMsgPumpThread() { return m_appPumpThread; }

private:
    IAppConfig* m_config;
    IComponentFactory* m_framework = nullptr;
    IWNetwork* m_network = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    threadpump::IMsgPumpFactory* m_pumpFactory = nullptr;
    IUnknown* m_reserved = nullptr;
    webrequest::IWebRequest* m_webRequest = nullptr;
    std::unique_ptr<MsgPumpClient> m_pumpClient;
    threadpump::IMsgPump* m_appPump = nullptr;
    threadpump::IMsgPump* m_appPumpThread = nullptr;
    std::unique_ptr<AppAVDevice> m_avDevice;
    std::unique_ptr<AudioTestImpl> m_audioTest;
    std::unique_ptr<ConfigChannel> m_configChannel;
    std::unique_ptr<AVEnvComponent> m_avEnv;
    std::unique_ptr<EntranceServer> m_entranceServer;
    std::recursive_mutex m_rtspLock;
    RtspDeviceCallback m_rtspCallback;
};

} // namespace meetingcore
