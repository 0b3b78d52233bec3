// The meeting's AV share component following the application's devices: its registrations made
// at Init and undone at destruction, microphones, speakers and cameras coming and going through
// the local AV device's refresh, the room's receivers told on the pump thread, and the settings
// the local AV device hands to every meeting.
#include "AVShareMeetingFixture.h"
#include "CallLog.h"
#include "ForeignLocalAVDevice.h"
#include "av/AVMonitorData.h"
#include "av/AppAVDevice.h"
#include "config/RoomRecords.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

// The room's receivers as the component reaches them, each call one text.
class RoomReceivers : public IAudioDeviceChangeNotify,
                      public IVideoDeviceChangeNotify,
                      public IDefaultVideoDeviceChangeNotify,
                      public IAudioPlayVolumeChangeNotify,
                      public vyntest::CallLog {
public:
    void OnAudioDeviceChange(const std::vector<std::u16string>& addedCap, const std::vector<std::u16string>& removedCap,
                             const std::vector<std::u16string>& addedPlay,
                             const std::vector<std::u16string>& removedPlay) override
    {
        Add("audio " + std::to_string(addedCap.size()) + " " + std::to_string(removedCap.size()) + " " +
            std::to_string(addedPlay.size()) + " " + std::to_string(removedPlay.size()));
    }
    void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                             const std::vector<VideoDeviceRecord>& removed) override
    {
        Add("video " + std::to_string(added.size()) + " " + std::to_string(removed.size()));
    }
    void OnDefaultVideoDeviceChange(uint8_t index) override { Add("default " + std::to_string(index)); }
    void OnAudioPlayVolumeChange() override { Add("volume"); }
};

class ForeignDeviceShare : public AVShareComponent {
public:
    explicit ForeignDeviceShare(ILocalAVDevice* device) : m_device(device) {}

protected:
    ILocalAVDevice* AppLocalAVDevice() override { return m_device; }

private:
    ILocalAVDevice* m_device;
};

bool Has(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

class AVShareDeviceTest : public avtest::AVShareMeetingFixture {
protected:
    void TearDown() override
    {
        if (av) av->WithRoomNotifies([](AVShareRoomNotifies& room) { room = AVShareRoomNotifies(); });
        AVShareMeetingFixture::TearDown();
    }
    void Listen()
    {
        av->WithRoomNotifies([this](AVShareRoomNotifies& room) {
            room.audioDeviceChangeNotify = &receivers;
            room.videoDeviceChangeNotify = &receivers;
            room.defaultVideoDeviceChangeNotify = &receivers;
            room.audioPlayVolumeChangeNotify = &receivers;
        });
    }
    AppAVDevice* Device() { return app->GetAppComponent()->GetLocalAVDevice(); }

    RoomReceivers receivers;
};

// Init registers with the monitor data and the local AV device and refuses a device that is not
// the application's; destruction takes every registration back.
TEST_F(AVShareDeviceTest, RegistrationsMadeAtInitAreUndoneAtDestruction)
{
    Start();
    auto* monitor = dynamic_cast<AVMonitorData*>(app->GetAppComponent()->GetAVMonitorData());
    ASSERT_NE(monitor, nullptr);
    const size_t listeners = monitor->ListenerCount();
    av.reset();
    EXPECT_EQ(monitor->ListenerCount(), listeners - 1);

    avtest::ForeignLocalAVDevice foreign;
    {
        ForeignDeviceShare share(&foreign);
        EXPECT_EQ(share.Init(client, container), E_FAIL);
        EXPECT_EQ(foreign.Take(), (std::vector<std::string>{"AddAudioDeviceChangeNotify", "AddVideoDeviceChangeNotify",
                                                            "AddSystemDefaultDeviceChangeNotify"}));
    }
    EXPECT_EQ(foreign.Take(), (std::vector<std::string>{"RemoveAudioDeviceChangeNotify", "RemoveVideoDeviceChangeNotify",
                                                        "RemoveSystemDefaultDeviceChangeNotify"}));
    EXPECT_EQ(monitor->ListenerCount(), listeners - 1);

    // A refresh after the component went reaches only those still listening.
    m_avd->SetCapNames({u"Mic A", u"Mic B"}, false);
    EXPECT_TRUE(Device()->RefreshDeviceList(false, false));
    EXPECT_TRUE(avtest::DrainPump(client));
}

TEST_F(AVShareDeviceTest, AudioDevicesComingAndGoingReachTheCopyAndTheRoom)
{
    m_avd->SetCapNames({u"Mic A"}, false);
    m_avd->SetPlayNames({u"Speaker A"}, false);
    Start();
    Login();
    Listen();
    EXPECT_EQ(av->GetCapDeviceCount(), 1);
    m_avd->SetCapNames({u"Mic A", u"Mic B", u"Mic C"}, false);
    m_avd->SetPlayNames({}, false);
    ASSERT_TRUE(Device()->RefreshDeviceList(false, false));
    ASSERT_TRUE(receivers.WaitFor("audio 2 0 0 1"));
    EXPECT_EQ(av->GetCapDeviceCount(), 3);
    EXPECT_EQ(av->GetPlayDeviceCount(), 0);
    EXPECT_EQ(av->GetAudioDeviceIndexByName(u"Mic C", true), 2);
}

// A camera unplugged and plugged back between two refreshes leaves the media processor and comes
// back to it, and gets its stored parameters again.
TEST_F(AVShareDeviceTest, CameraUnpluggedAndPluggedBack)
{
    const SyntheticCamera first{0, 0, u"camera-0", u"Camera 0", 0};
    const SyntheticCamera second{1, 0, u"camera-1", u"Camera 1", 0};
    Start({first, second});
    Login();
    Listen();
    VideoParam param = StoredVideo(1);
    param.CapDevId = 1;
    param.Width = 640;
    param.Heigth = 480;
    param.FrameRate = 15;
    Config()->SetVideoParam(1, &param);

    m_avmp->TakeCallLog();
    m_cams->SetCameras({first}, false);
    ASSERT_TRUE(Device()->RefreshDeviceList(true, false));
    ASSERT_TRUE(receivers.WaitFor("video 0 1"));
    std::vector<std::string> calls = m_avmp->TakeCallLog();
    EXPECT_TRUE(Has(calls, "RemoveMediaSource 2 1")) << calls.size();

    m_cams->TakeCallLog();
    m_cams->SetCameras({first, second}, false);
    ASSERT_TRUE(Device()->RefreshDeviceList(true, false));
    ASSERT_TRUE(receivers.WaitFor("video 1 0"));
    calls = m_avmp->TakeCallLog();
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("RemoveMediaSource 2 1"), at("AddMediaSource 2 1 1"));
    EXPECT_LT(at("AddMediaSource 2 1 1"), static_cast<std::ptrdiff_t>(calls.size()));
    EXPECT_TRUE(Has(m_cams->TakeCallLog(), "SetVideoParam 1 "));
}

TEST_F(AVShareDeviceTest, DefaultCameraChangesOnlyForAnotherKnownCamera)
{
    Start({{0, 0, u"camera-0", u"Camera 0", 0}, {1, 0, u"camera-1", u"Camera 1", 0}});
    Listen();
    // Each change is handled on the meeting's pump.
    av->OnSetDefaultVideoDevice(1);
    ASSERT_TRUE(avtest::DrainPump(client));
    EXPECT_EQ(StoredDefaults().VideoDeviceName, u"camera-1");
    av->OnSetDefaultVideoDevice(1);  // the same id only logs
    av->OnSetDefaultVideoDevice(7);  // no such camera
    ASSERT_TRUE(avtest::DrainPump(client));
    EXPECT_EQ(receivers.Take(), std::vector<std::string>{"default 1"});
    EXPECT_EQ(StoredDefaults().VideoDeviceName, u"camera-1");
}

TEST_F(AVShareDeviceTest, DeviceSelectionsAndVolumesReachTheMeetingRecords)
{
    m_avd->SetPlayNames({u"Speaker A", u"Speaker B", u"Speaker C"}, false);
    m_avd->SetCapNames({u"Mic A", u"Mic B"}, false);
    Start();
    Listen();
    struct Case {
        int32_t index;
        bool explicitly;
        const char16_t* name;
        int32_t follows;
    } cases[] = {{2, false, u"Speaker C", 1}, {2, true, u"Speaker C", 0}, {9, false, u"", 0}};
    for (const Case& c : cases) {
        av->UpdatePlayDevice(c.index, c.explicitly);
        EXPECT_EQ(StoredAudio().PlayDevId, c.index);
        EXPECT_EQ(StoredAudio().PlayDeviceName, c.name);
        EXPECT_EQ(StoredDefaults().PlayDeviceName, c.name);
        EXPECT_EQ(StoredDefaults().PlayUseDefault, c.follows) << c.index << c.explicitly;
    }
    av->UpdateCapDevice(1, true);
    EXPECT_EQ(StoredAudio().CapDeviceName, u"Mic B");
    EXPECT_EQ(StoredDefaults().CapUseDefault, 0);
    av->UpdateCapVolume(33);
    av->UpdatePlayVolume(44);
    EXPECT_EQ(StoredAudio().CapVolume, 33);
    EXPECT_EQ(StoredAudio().PlayVolume, 44);
    EXPECT_EQ(receivers.Take(), std::vector<std::string>{"volume"});

    // Parameters with the stored names and indices are only stored; another capture device moves
    // the local user's capture index too.
    AudioParam same = StoredAudio();
    same.AEC = 1;
    DefaultDeviceInfo before = StoredDefaults();
    av->OnApplyAudioParam(same);
    EXPECT_EQ(StoredAudio().AEC, 1);
    EXPECT_EQ(StoredDefaults().CapUseDefault, before.CapUseDefault);
    AudioParam other = same;
    other.CapDevId = 0;
    other.CapDeviceName = u"Mic A";
    av->OnApplyAudioParam(other);
    EXPECT_EQ(StoredDefaults().CapDeviceName, u"Mic A");
    RoomUserInfo* local = nullptr;
    ASSERT_TRUE(container->GetUserManager()->GetUserCopy(0, &local));
    EXPECT_EQ(local->Audio.CapDeviceIndex, 0);
    container->GetUserManager()->FreeUserCopy(local);
}

// Video parameters are stored at once; the media processor hears of them only inside a room.
TEST_F(AVShareDeviceTest, VideoParametersBeforeAndInsideTheRoom)
{
    Start();
    Login();
    VideoParam param;
    param.CapDevId = 0;
    param.WndAuto = 1;
    param.Width = 352;
    m_avmp->TakeCallLog();
    EXPECT_EQ(av->OnApplyVideoParam(0, param), S_OK);
    EXPECT_EQ(StoredVideo(0).Width, 352);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());

    RoomInfo room;
    room.RealRoomID = 5;
    Config()->SetRoomInfo(&room);
    av->OnApplyVideoParam(0, param);
    EXPECT_TRUE(Has(m_avmp->TakeCallLog(), "SetMediaSourceParam 2 0 1"));

    param.CapDevId = 9;
    param.Width = 176;
    EXPECT_EQ(av->OnApplyVideoParam(9, param), E_FAIL);  // no such camera: stored only
    EXPECT_EQ(StoredVideo(9).Width, 176);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
}

// A change that cannot be posted any more gives its lists back; one that was posted by nobody
// here is dropped.
TEST_F(AVShareDeviceTest, ChangesThatCannotBePostedAreFreed)
{
    Start();
    threadpump::IMsgPump* own = nullptr;
    ASSERT_TRUE(pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_ATTACHABLE, &own));
    {
        MsgPumpClient detached;
        ASSERT_TRUE(detached.Attach(own, frontPump));
        AVShareComponent share;
        ASSERT_EQ(share.Init(&detached, container), S_OK);
        detached.Detach();
        share.OnAudioDeviceChange({u"Mic"}, {}, {u"Speaker"}, {});
        share.OnVideoDeviceChange({VideoDeviceRecord()}, {});
        share.OnSystemDefaultDeviceChange();
        share.OnAudioRestartCapture();
    }
    pumps->DestroyMsgPump(&own);

    // Lists the component did not post are not its to read.
    int bogus[2] = {};
    ASSERT_TRUE(client->Post(av->GetTargetKey(), MEETING_MSG_DEVICE_CHANGE_NOTIFY, 1, reinterpret_cast<uintptr_t>(&bogus[0]),
                             reinterpret_cast<uintptr_t>(&bogus[1])));
    EXPECT_TRUE(avtest::DrainPump(client));
}

} // namespace
