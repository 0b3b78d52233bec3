// The local AV device as the application makes it: the component loader over the framework core
// with the SDK's component list, so that the devices, the AV device manager and the plug-in
// manager are the stand-ins. Meeting updates go to a recording AV share component.
#pragma once

#include "AppTestUtil.h"
#include "CallLog.h"
#include "AVDeviceTestControl.h"
#include "AVEnvTestControl.h"
#include "AVPluginTestControl.h"
#include "VideoDeviceTestControl.h"
#include "app/AppComponent.h"
#include "app/ConfigChannel.h"
#include "av/AppAVDevice.h"
#include "av/AVShareComponent.h"
#include "config/AppConfig.h"
#include "config/LoginRecords.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace avtest {

// Records every update a meeting receives, one text each.
class RecordingShare : public meetingcore::AVShareComponent, public vyntest::CallLog {
public:
    void UpdateCapVolume(int32_t volume) override { Add("UpdateCapVolume " + std::to_string(volume)); }
    void UpdatePlayVolume(int32_t volume) override { Add("UpdatePlayVolume " + std::to_string(volume)); }
    void UpdateCapDevice(int32_t index, bool explicitly) override
    {
        Add("UpdateCapDevice " + std::to_string(index) + " " + std::to_string(explicitly));
    }
    void UpdatePlayDevice(int32_t index, bool explicitly) override
    {
        Add("UpdatePlayDevice " + std::to_string(index) + " " + std::to_string(explicitly));
    }
    void OnApplyAudioParam(const meetingcore::AudioParam& param) override
    {
        Add("OnApplyAudioParam " + std::to_string(param.CapDevId) + " " + std::to_string(param.PlayDevId));
    }
    int32_t OnApplyVideoParam(int32_t id, const meetingcore::VideoParam& param) override
    {
        Add("OnApplyVideoParam " + std::to_string(id) + " " + std::to_string(param.HSlip));
        return 0;
    }
    void OnSetDefaultVideoDevice(int32_t id) override { Add("OnSetDefaultVideoDevice " + std::to_string(id)); }
};

class LocalAVDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::u16string log = m_dir.Wide() + u"/";
        ASSERT_EQ(m_component.InitFrameWork(u"/program/", log.c_str()), 1);
        ASSERT_EQ(m_component.CreateComponents(), 1);
        m_log = GetKorvaneTestControl();
        ASSERT_NE(m_log, nullptr);
        m_log->SetCapture(true);
        m_avd = GetAVDeviceTestControl();
        m_cams = GetVideoDeviceTestControl();
        m_plugins = GetAVPluginTestControl();
        m_env = GetAVEnvTestControl();
        ASSERT_TRUE(m_avd && m_cams && m_plugins && m_env) << "a stand-in of the component list is not loaded";
        m_avd->Reset();
        m_cams->Reset();
        m_cams->UseRecordingRenderer(true);
        m_plugins->Reset();
        BeforeDevices();
        ASSERT_EQ(m_component.InitDeviceFeature(), 1);
        meetingcore::EnableDeviceParam record;
        record.DeviceName = u"Room PC";
        ASSERT_EQ(m_component.EnableDevice(&record), 1);
        m_device = m_component.GetLocalAVDevice();
        ASSERT_NE(m_device, nullptr);
        m_device->SetMeetingWalker([this](const std::function<void(meetingcore::AVShareComponent*)>& fn) { fn(&m_share); });
    }
    void TearDown() override
    {
        // The controls go with their libraries, which the release unloads.
        if (m_avd) m_avd->Reset();
        if (m_cams) m_cams->Reset();
        if (m_plugins) m_plugins->Reset();
        if (m_env) m_env->SetRtspTimeoutMs(0);
        m_component.Release();
    }
    // Runs before the devices are created: scripts the machine.
    virtual void BeforeDevices() {}

    std::string Property(const char* name)
    {
        char buffer[512] = {};
        int length = sizeof(buffer);
        if (m_component.GetConfigChannel()->GetPropertyValue(name, buffer, &length) != 1) return "<absent>";
        return std::string(buffer, length);
    }
    meetingcore::AudioParam Stored() { return *m_config.GetAudioParam(); }
    // The SDK's log lines written so far.
    std::string LogText()
    {
        std::string text;
        for (const KorvaneLogLine& line : m_log->TakeCapturedLines()) text += line.text;
        return text;
    }

    apptest::TempDir m_dir{"localav"};
    commonutil::ManualClock m_clock;  // outlives the device's time thread
    meetingcore::AppConfig m_config;
    meetingcore::AppComponent m_component{&m_config};
    meetingcore::AppAVDevice* m_device = nullptr;
    RecordingShare m_share;
    IKorvaneTestControl* m_log = nullptr;
    IAVDeviceTestControl* m_avd = nullptr;
    IVideoDeviceTestControl* m_cams = nullptr;
    IAVPluginTestControl* m_plugins = nullptr;
    IAVEnvTestControl* m_env = nullptr;
};

} // namespace avtest
