// A meeting whose AV share component works on the application's devices (the synthetic sound
// card and cameras) and the loopback media processor and media grabber of libAVEnv.so; and the
// small media files the media-sharing tests play.
#pragma once

#include "../meeting/MeetingTestUtil.h"
#include "AVDeviceTestControl.h"
#include "AVShareTestUtil.h"
#include "FrameworkTestEnv.h"
#include "MultiAVMPTestControl.h"
#include "TestWait.h"
#include "VideoDeviceTestControl.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace avtest {

// A 16-bit PCM WAV of `rate` Hz and `channels` channels whose interleaved samples `sample(i)`
// gives, `frames` frames long.
template <typename Sample>
void WriteWavSamples(const std::string& path, uint32_t frames, uint32_t rate, uint16_t channels, Sample sample)
{
    const uint32_t bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto le32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    le32(36 + bytes);
    out.write("WAVEfmt ", 8);
    le32(16);
    le16(1);
    le16(channels);
    le32(rate);
    le32(rate * channels * 2);
    le16(static_cast<uint16_t>(channels * 2));
    le16(16);
    out.write("data", 4);
    le32(bytes);
    for (uint32_t i = 0; i < frames * channels; ++i) le16(static_cast<uint16_t>(sample(i)));
}

// A 16-bit PCM WAV of `ms` milliseconds of a tone at `rate` Hz, `channels` channels.
inline void WriteWav(const std::string& path, int ms, uint32_t rate = 16000, uint16_t channels = 1)
{
    WriteWavSamples(path, rate * static_cast<uint32_t>(ms) / 1000, rate, channels,
                    [](uint32_t i) { return static_cast<int16_t>((i % 40) < 20 ? 8000 : -8000); });
}

// A WAV of `ms` milliseconds of sine tones at `rate` Hz, the same in each of `channels`
// channels: {hz, amplitude} each.
inline void WriteToneWav(const std::string& path, int ms, uint32_t rate, uint16_t channels,
                         const std::vector<std::pair<double, double>>& tones)
{
    const double pi = std::acos(-1.0);
    WriteWavSamples(path, rate * static_cast<uint32_t>(ms) / 1000, rate, channels, [&](uint32_t i) {
        double v = 0;
        for (const auto& tone : tones) v += tone.second * std::sin(2 * pi * tone.first * (i / channels) / rate);
        return static_cast<int16_t>(v);
    });
}

// A 4:2:0 Y4M of `frames` frames; every byte of frame n is n.
inline void WriteY4m(const std::string& path, int frames, int width = 32, int height = 24, int rate = 30)
{
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << width << " H" << height << " F" << rate << ":1 Ip A1:1 C420jpeg\n";
    const std::string picture(static_cast<size_t>(width) * height * 3 / 2, '\0');
    for (int n = 0; n < frames; ++n) {
        out << "FRAME\n";
        out << std::string(picture.size(), static_cast<char>(n));
    }
}

class AVShareMeetingFixture : public meetingtest::AppFixture {
public:
    static constexpr uint32_t kLocal = 100;
    static constexpr uint32_t kRemote = 200;

protected:

    void SetUp() override
    {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        m_avmp = GetMultiAVMPTestControl();
        m_avd = GetAVDeviceTestControl();
        m_cams = GetVideoDeviceTestControl();
        ASSERT_TRUE(m_avmp && m_avd && m_cams);
        m_avmp->Reset();
        m_avd->Reset();
        m_cams->Reset();
        m_cams->UseRecordingRenderer(true);
    }
    void TearDown() override
    {
        if (av) av->Release();
        av.reset();
        if (meeting) app->DestoryMeeting(meeting);
        meeting = nullptr;
        AfterMeeting();
        if (m_avmp) {
            EXPECT_EQ(m_avmp->LiveProcessors(), 0);
            m_avmp->Reset();
        }
        if (m_avd) m_avd->Reset();
        if (m_cams) m_cams->Reset();
        m_mediaRoom.reset();
        AppFixture::TearDown();
    }

    // The meeting, the machine's cameras and the application's devices on them, then the room and
    // the component.
    void Start(const std::vector<SyntheticCamera>& cameras = {{0, 0, u"camera-0", u"Camera 0", 0}})
    {
        // The meeting's own component comes before the devices, so that only the tested one
        // follows them.
        ASSERT_NO_FATAL_FAILURE(CreateMeeting());
        m_cams->SetCameras(cameras, false);
        app->GetAppComponent()->InitDeviceFeature();
        meetingcore::EnableDeviceParam devices{};
        ASSERT_EQ(app->GetAppComponent()->EnableDevice(&devices), 1);
        SetRoom(2);
        meetingcore::RoomUserInfo local;
        local.UserID = kLocal;
        container->GetUserManager()->SetLocalUser(local);
        av = std::make_unique<meetingcore::AVShareComponent>();
        ASSERT_EQ(av->Init(client, container), S_OK);
    }
    // The meeting with its components; `container` and `client` are its own.
    void CreateMeeting()
    {
        meetingcore::IMeetingApplication* out = nullptr;
        ASSERT_TRUE(app->CreateMeeting(frontPump, nullptr, &out));
        meeting = dynamic_cast<meetingcore::MeetingApplication*>(out);
        ASSERT_NE(meeting, nullptr);
        ASSERT_TRUE(meeting->InitComponents());
        container = meeting->GetDataContainer();
        client = meeting->GetMsgPumpClient();
        m_mediaRoom = std::make_unique<TestMediaRoom>();
        ASSERT_TRUE(m_mediaRoom->Name(container, app->GetAppComponent()->GetConnection(), kLocal));
    }
    // Runs once the meeting is gone, before the stand-ins are reset.
    virtual void AfterMeeting() {}
    void SetRoom(int32_t videoBroadcasts)
    {
        meetingcore::RoomConfig room;
        room.EnableAudio = 1;
        room.EnableVideo = 1;
        room.VideoBrdCount = videoBroadcasts;
        container->GetMeetingConfig()->SetRoomConfig(&room);
    }
    void Login() { ASSERT_TRUE(LoginAndWait(av.get(), app->GetAppComponent()->GetConnection(), &results)); }
    meetingcore::RoomUserInfo User(uint32_t id) { return UserOf(container, id); }
    meetingcore::IMeetingConfig* Config() { return container->GetMeetingConfig(); }
    template <typename T, bool (meetingcore::IMeetingConfig::*Get)(T**),
              void (meetingcore::IMeetingConfig::*Free)(T*, bool)>
    T Stored()
    {
        T* copy = nullptr;
        T value;
        if ((Config()->*Get)(&copy) && copy) {
            value = *copy;
            (Config()->*Free)(copy, false);
        }
        return value;
    }
    meetingcore::AudioParam StoredAudio()
    {
        return Stored<meetingcore::AudioParam, &meetingcore::IMeetingConfig::GetAudioParamCopy,
                      &meetingcore::IMeetingConfig::FreeAudioParam>();
    }
    meetingcore::DefaultDeviceInfo StoredDefaults()
    {
        return Stored<meetingcore::DefaultDeviceInfo, &meetingcore::IMeetingConfig::GetDefaultDeviceInfoCopy,
                      &meetingcore::IMeetingConfig::FreeDefaultDeviceInfo>();
    }
    meetingcore::VideoParam StoredVideo(uint8_t channel)
    {
        meetingcore::VideoParam* copy = nullptr;
        meetingcore::VideoParam param;
        if (Config()->GetVideoParamCopy(channel, &copy) && copy) {
            param = *copy;
            Config()->FreeVideoParam(copy, false);
        }
        return param;
    }
    meetingcore::MediaShareParam StoredShare()
    {
        return Stored<meetingcore::MediaShareParam, &meetingcore::IMeetingConfig::GetMediaShareParamCopy,
                      &meetingcore::IMeetingConfig::FreeMediaShareParam>();
    }

    IMultiAVMPTestControl* m_avmp = nullptr;
    IAVDeviceTestControl* m_avd = nullptr;
    IVideoDeviceTestControl* m_cams = nullptr;
    meetingcore::MeetingApplication* meeting = nullptr;
    meetingcore::MeetingDataContainer* container = nullptr;
    MsgPumpClient* client = nullptr;
    std::unique_ptr<meetingcore::AVShareComponent> av;
    std::unique_ptr<TestMediaRoom> m_mediaRoom;
    LoginResults results;
    vyntest::TempDir files{"mediashare"};
};

} // namespace avtest
