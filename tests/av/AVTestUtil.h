// Shared by the audio tests: the framework core loaded with the SDK's component list (so the
// synthetic sound card comes from libAVDevice.so as in the SDK), its test control reset around
// each test, a client configuration whose default-device flags are off, and an application-like
// message pump with its client.
#pragma once

#include "AppTestUtil.h"
#include "AVDeviceTestControl.h"
#include "AudioDevice.h"
#include "CommonUtil/MsgPumpClient.h"
#include "config/AppConfig.h"
#include "MsgPump.h"

namespace avtest {

class AudioFixture : public apptest::FrameworkFixture {
protected:
    void SetUp() override
    {
        apptest::FrameworkFixture::SetUp();
        m_avd = GetAVDeviceTestControl();
        ASSERT_NE(m_avd, nullptr) << "libAVDevice.so is not loaded from the component list";
        m_avd->Reset();
        SetUseDefault(false, false);
    }
    void TearDown() override
    {
        if (m_client) {
            m_client->Detach();
            delete m_client;
            m_client = nullptr;
        }
        if (m_pump) m_pumps->DestroyMsgPump(&m_pump);
        if (m_pumps) m_pumps->Release();
        m_pumps = nullptr;
        if (m_avd) m_avd->Reset();
        apptest::FrameworkFixture::TearDown();
    }

    void SetUseDefault(bool capture, bool play)
    {
        meetingcore::DefaultDeviceInfo info = *m_config.GetDefaultDeviceInfo();
        info.CapUseDefault = capture ? 1 : 0;
        info.PlayUseDefault = play ? 1 : 0;
        m_config.SetDefaultDeviceInfo(&info);
    }

    // A new device object of the stand-in (one reference).
    IAudioDevice* NewDevice()
    {
        void* object = nullptr;
        EXPECT_EQ(m_factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object), S_OK);
        return static_cast<IAudioDevice*>(object);
    }

    // A pump with a thread of its own and a client attached to it.
    MsgPumpClient* Client()
    {
        if (m_client) return m_client;
        void* object = nullptr;
        EXPECT_EQ(m_factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                             &object),
                  S_OK);
        m_pumps = static_cast<threadpump::IMsgPumpFactory*>(object);
        EXPECT_TRUE(m_pumps && m_pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_pump));
        m_client = new MsgPumpClient;
        m_client->Attach(m_pump, nullptr);
        return m_client;
    }

    IAVDeviceTestControl* m_avd = nullptr;
    meetingcore::AppConfig m_config;
    threadpump::IMsgPumpFactory* m_pumps = nullptr;
    threadpump::IMsgPump* m_pump = nullptr;
    MsgPumpClient* m_client = nullptr;
};

// Holds one reference and terminates the device before the release, as its owners do.
struct DeviceRef {
    IAudioDevice* device;
    explicit DeviceRef(IAudioDevice* d) : device(d) {}
    ~DeviceRef()
    {
        if (!device) return;
        device->Terminate();
        device->Release();
    }
    IAudioDevice* operator->() const { return device; }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
};

} // namespace avtest
