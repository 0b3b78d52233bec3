// The SDK's device manager over the local AV device of the stand-ins: RTSP cameras against the
// scripted responder, the RTSP report table, device recording and its failure, audio levels.
#include "InsideTestUtil.h"
#include "LocalAVDeviceFixture.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "RecorderTestControl.h"
#include "RtspCamera.h"
#include "RtspResponder.h"
#include "SdkManager/SdkNotify.h"
#include "TestWait.h"
#include "app/QzApplication.h"
#include "data/MeetingUserManager.h"

#include <filesystem>

#include <unistd.h>

namespace {

using insidetest::FakeMeeting;
using insidetest::RecordingVideoHandler;
using Events = std::vector<std::pair<int, int>>;

class AvDeviceManagerTest : public avtest::LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0},
                            {1, 0, u"cam-1", u"Camera 1", 0},
                            {2, 0, u"cam-2", u"Camera 2", 0},
                            {3, 0, u"cam-3", u"Camera 3", 0}},
                           false);
        m_env->SetRtspTimeoutMs(3000);
    }
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_container.Init(&m_pumpClient, nullptr));
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(&m_events);
        ASSERT_TRUE(Manager()->Init(&m_meeting));
    }
    void TearDown() override
    {
        Manager()->UnInit();
        MeetingAvDeviceManager::Release();
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(nullptr);
        avtest::LocalAVDeviceFixture::TearDown();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
    }
    static MeetingAvDeviceManager* Manager() { return MeetingAvDeviceManager::Instance(); }
    bool WaitEvent(int deviceId, std::pair<int, int>* out)
    {
        return vyntest::WaitUntil([&] {
            for (const auto& event : m_events.TakeRtsp())
                if (event.second == deviceId) {
                    *out = event;
                    return true;
                }
            return false;
        });
    }
    // Whether the sound card was asked to rescan since the last look.
    bool Rescanned()
    {
        for (const std::string& call : m_avd->TakeCallLog())
            if (call == "RefreshDevices") return true;
        return false;
    }

    MsgPumpClient m_pumpClient;
    meetingcore::MeetingDataContainer m_container;
    FakeMeeting m_meeting{&m_component, &m_container};
    RecordingVideoHandler m_events;
};

TEST(RtspNameLimit, CutsAtACharacterByRealUtf8Lengths)
{
    struct Row {
        const char* what;
        std::u16string name;
        size_t units;  // UTF-16 units kept
    } rows[] = {
        {"300 ASCII", std::u16string(300, u'a'), 253},
        {"100 Chinese (3 bytes each)", std::u16string(100, u'\u4E2D'), 84},
        {"253 x U+0080 (2 bytes each)", std::u16string(253, u'\u0080'), 126},
        {"short", u"Hall \u4E2D", 6},
        {"a pair that would cross the limit", std::u16string(251, u'a') + u"\U0001F600", 251},
        {"a pair that fits", std::u16string(249, u'a') + u"\U0001F600", 251},
        {"empty", u"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string cut = MeetingAvDeviceManager::Utf8Limited(row.name.c_str(), 253);
        EXPECT_LE(cut.size(), 253u);
        EXPECT_EQ(commonutil::ToUtf16(cut), row.name.substr(0, row.units));
    }
    EXPECT_EQ(MeetingAvDeviceManager::Utf8Limited(nullptr, 253), "");
}

TEST(AvDeviceManagerUnbound, EveryOperationReportsTheMissingDevice)
{
    MeetingAvDeviceManager* manager = MeetingAvDeviceManager::Instance();
    EXPECT_FALSE(manager->Init(nullptr));
    EXPECT_EQ(manager->AddRtspDevice(u"cam", u"rtsp://127.0.0.1/live", 2), -1);
    EXPECT_EQ(manager->RemoveRtspDevice(4), 0);
    EXPECT_EQ(manager->StartLocalDeviceRecord("/tmp/x.mp4", 0, 0, 5), 71);
    EXPECT_EQ(manager->StopLocalDeviceRecord(0), 71);
    int level = 17;
    EXPECT_FALSE(manager->GetUserAudioLevel(0, &level));
    EXPECT_EQ(level, 17);
    MeetingAvDeviceManager::Release();
}

TEST_F(AvDeviceManagerTest, CamerasThroughTheResponderAndLongAddresses)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    vyntest::RtspResponder camera(R"({"/locked": "401", "/gone": "404"})");
    ASSERT_NE(camera.Port(), 0);
    struct Row {
        const char* what;
        std::string url;
        int code;
    } rows[] = {
        {"a camera that streams", server.Url("/camera"), 0},
        {"credentials given", server.Url("/locked", "admin:s3cret"), 0},
        {"authentication required", camera.Url("/locked"), 69},
        {"not found", camera.Url("/gone"), 68},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::u16string url = commonutil::ToUtf16(row.url);
        Rescanned();
        int id = Manager()->AddRtspDevice(u"lobby camera", url.c_str(), 2);
        ASSERT_GE(id, 0);
        std::pair<int, int> event;
        ASSERT_TRUE(WaitEvent(id, &event));
        EXPECT_EQ(event.first, row.code);
        // A connected camera is listed at once: the devices were read again.
        EXPECT_EQ(Rescanned(), row.code == 0);
        EXPECT_EQ(Manager()->RemoveRtspDevice(id), 0);
        // A listed camera's removal is reported as well, and the devices are read again.
        if (row.code == 0) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return Rescanned(); }));
        }
    }
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);

    // The name is cut to 253 bytes before the device sees it.
    std::u16string longName(300, u'n');
    std::u16string live = commonutil::ToUtf16(server.Url("/camera"));
    int id = Manager()->AddRtspDevice(longName.c_str(), live.c_str(), 2);
    ASSERT_GE(id, 0);
    std::pair<int, int> event;
    ASSERT_TRUE(WaitEvent(id, &event));
    Manager()->RemoveRtspDevice(id);
    std::string log = LogText();
    EXPECT_NE(log.find("AddRtspDevice: name=" + std::string(253, 'n') + ", rtspAddr="), std::string::npos);
    EXPECT_EQ(log.find(std::string(254, 'n')), std::string::npos);
    // No password in any line, but the address without it is there.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_NE(log.find("rtspAddr=rtsp://******@127.0.0.1"), std::string::npos);

    // An address over 255 bytes is refused at once, and the host hears of it.
    std::string base = camera.Url("/live");
    std::u16string exact = commonutil::ToUtf16(base + std::string(255 - base.size(), 'x'));
    std::u16string over = exact + u"x";
    EXPECT_EQ(Manager()->AddRtspDevice(u"far", over.c_str(), 2), -1);
    EXPECT_EQ(m_events.TakeRtsp(), (Events{{68, -1}}));
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);
    id = Manager()->AddRtspDevice(u"far", exact.c_str(), 2);
    EXPECT_GE(id, 0);
    ASSERT_TRUE(WaitEvent(id, &event));
    Manager()->RemoveRtspDevice(id);
}

TEST_F(AvDeviceManagerTest, RtspReportTable)
{
    struct Row {
        const char* what;
        unsigned message;
        int32_t urlState;
        Events events;
        bool rescan;
    } rows[] = {
        {"connected", 4102, 7, {{0, 5}}, true},
        {"state 9: a rescan only", 4102, 9, {}, true},
        {"not found", 4102, 2, {{68, 5}}, false},
        {"another state", 4102, 0, {{68, 5}}, false},
        {"stream state", 4103, 7, {}, false},
        {"authentication", 4104, 4, {{69, 5}}, false},
        {"other message", 4105, 7, {}, false},
    };
    const char* url = "rtsp://admin:s3cret@10.0.0.9/live";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rescanned();
        avcore::RtspStatus status;
        status.urlState = row.urlState;
        status.deviceId = 5;
        status.url = url;
        Manager()->OnRtspCallBack(row.message, reinterpret_cast<uintptr_t>(&status));
        EXPECT_EQ(m_events.TakeRtsp(), row.events);
        EXPECT_EQ(Rescanned(), row.rescan);
    }
    Manager()->OnRtspCallBack(4102, 0);
    EXPECT_TRUE(m_events.TakeRtsp().empty());
    std::string log = LogText();
    EXPECT_NE(log.find("szUrl:[rtsp://******@10.0.0.9/live]"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);

    // After UnInit the component's reports no longer reach the manager.
    Manager()->UnInit();
    EXPECT_EQ(Manager()->AddRtspDevice(u"cam", u"rtsp://127.0.0.1/live", 2), -1);
}

TEST_F(AvDeviceManagerTest, DeviceRecordingAndItsFailure)
{
    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_NE(recorders, nullptr);
    recorders->Reset();
    const std::string path = m_dir.Path() + "/rec/cam.mp4";
    EXPECT_EQ(Manager()->StartLocalDeviceRecord(path.c_str(), 1, 0, 5), 71);  // no such folder
    std::filesystem::create_directories(m_dir.Path() + "/rec");
    EXPECT_EQ(Manager()->StartLocalDeviceRecord(path.c_str(), 9, 0, 5), 71);  // no such camera
    ASSERT_EQ(Manager()->StartLocalDeviceRecord(path.c_str(), 1, 1, 5), 0);
    EXPECT_TRUE(m_device->IsLocalDeviceRecording(1));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return recorders->FramesWritten() >= 2; }));
    EXPECT_EQ(Manager()->StopLocalDeviceRecord(1), 0);
    EXPECT_FALSE(m_device->IsLocalDeviceRecording(1));

    // Device 3's recorder refuses its file: the host hears of device 3 and its recording stops.
    recorders->FailStart(true);
    ASSERT_EQ(Manager()->StartLocalDeviceRecord(path.c_str(), 3, 0, 5), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !m_events.RecordFailed().empty(); }));
    EXPECT_EQ(m_events.RecordFailed(), std::vector<int>{3});
    EXPECT_TRUE(vyntest::WaitUntil([&] { return !m_device->IsLocalDeviceRecording(3); }));
    recorders->Reset();
    EXPECT_NE(LogText().find("MeetingAvDeviceManager::StopLocalDeviceRecord, devId=3."), std::string::npos);
}

TEST_F(AvDeviceManagerTest, AudioLevelsByTheUsersAudioState)
{
    meetingcore::MeetingUserManager* users = m_container.GetUserManager();
    meetingcore::RoomUserInfo local;
    local.UserID = 100;
    local.Audio.State = 1;
    users->SetLocalUser(local);
    meetingcore::RoomUserInfo other;
    other.UserID = 200;
    other.Audio.State = 2;
    // The level is the one of the playout source the user's audio plays through.
    IAudioDevice* card = m_device->GetAudioDevice();
    ASSERT_NE(card, nullptr);
    other.Audio.PlayoutSource = card->CreateAudioSource(1, 0);
    ASSERT_GT(other.Audio.PlayoutSource, 0);
    users->AddUser(other);

    int level = -1;
    EXPECT_FALSE(Manager()->GetUserAudioLevel(100, &level));  // audio closed
    EXPECT_FALSE(Manager()->GetUserAudioLevel(300, &level));  // unknown
    EXPECT_EQ(level, -1);
    EXPECT_TRUE(Manager()->GetUserAudioLevel(200, &level));
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 100);
    card->DestroyAudioSource(other.Audio.PlayoutSource);

    ASSERT_TRUE(users->SetUserAudioState(100, 2));
    level = -1;
    EXPECT_TRUE(Manager()->GetUserAudioLevel(100, &level));
    // Left as it was while capture is off, else a level.
    EXPECT_GE(level, -1);
    EXPECT_LE(level, 100);
}

} // namespace
