// The local audio device wrapper on the synthetic sound card loaded by the framework.
#include "AVTestUtil.h"
#include "av/LocalAudioDevice.h"

#include <string>
#include <vector>

namespace {

using meetingcore::AudioParam;
using meetingcore::LocalAudioDevice;
using Names = std::vector<std::u16string>;

class LocalAudioDeviceTest : public avtest::AudioFixture {
protected:
    // Lets the component go while the base fixture is still set up; the destructor of m_local
    // would run after the base TearDown.
    void TearDown() override
    {
        m_local.ReleaseAudioComponent();
        avtest::AudioFixture::TearDown();
    }
    // Can be called repeatedly in one test. The names are scripted before Init because Init reads
    // them, and the old component is released first so that the lists are built anew. The log is
    // emptied last, which leaves the calls that follow. A failed ASSERT here ends this helper, not
    // the test that called it.
    void InitWith(const Names& cap, const Names& play)
    {
        m_avd->SetCapNames(cap, false);
        m_avd->SetPlayNames(play, false);
        m_local.ReleaseAudioComponent();
        ASSERT_EQ(m_local.Init(m_factory), S_OK);
        m_avd->TakeCallLog();
    }
    LocalAudioDevice m_local{&m_config};
};

TEST_F(LocalAudioDeviceTest, NamesAreCutAndFailedReadsSkipped)
{
    const std::u16string forty(40, u'n');
    // failRead is the position of the capture name whose read fails, with -1 for none. Failing
    // position 1 of three names leaves "Mic 0" and "Mic 2", without an empty entry between them.
    const struct {
        Names listed;
        int failRead;
        Names expected;
    } cases[] = {
        {{forty, u"Mic"}, -1, {std::u16string(30, u'n'), u"Mic"}},
        {{u"Mic 0", u"Mic 1", u"Mic 2"}, 1, {u"Mic 0", u"Mic 2"}},
        {{u"Mic 0"}, 0, {}},
        {{}, -1, {}},
    };
    for (const auto& c : cases) {
        // Has to come before InitWith, which is when the names are read.
        m_avd->FailNameRead(true, c.failRead);
        InitWith(c.listed, {u"Speaker"});
        EXPECT_EQ(m_local.GetCapNames(), c.expected);
        EXPECT_EQ(m_local.GetPlayNames(), Names{u"Speaker"});
    }
    // After a skipped read the later names sit one position lower.
    m_avd->FailNameRead(true, 1);
    InitWith({u"Mic 0", u"Mic 1", u"Mic 2"}, {});
    // "Mic 2" is third on the card but second in the wrapper's list, so a position in this list
    // need not be the card's own index after a failed read.
    EXPECT_EQ(m_local.FindCapName(u"Mic 2"), 1);
    EXPECT_EQ(m_local.FindCapName(u"Mic 1"), -1);
    std::u16string name;
    EXPECT_TRUE(m_local.GetCapNameAt(1, &name));
    EXPECT_EQ(name, u"Mic 2");
    // Two names are left, so 1 is the last valid position; a null result pointer is refused even
    // for a valid one.
    EXPECT_FALSE(m_local.GetCapNameAt(2, &name));
    EXPECT_FALSE(m_local.GetCapNameAt(0, nullptr));
}

TEST_F(LocalAudioDeviceTest, ResolveDeviceIndex)
{
    // A listed name decides, whatever the index says. A name that is not listed gives 0 even if
    // the index is valid: index 1 with "Z" resolves to 0, not 1. An empty list gives -1.
    const struct {
        Names listed;
        int32_t index;
        std::u16string name;
        int32_t expected;
    } cases[] = {
        {{}, 0, u"", -1},
        {{}, 0, u"A", -1},
        {{u"A", u"B"}, 2, u"", 0},   // index equal to the length, no name
        {{u"A", u"B"}, -2, u"", 0},
        {{u"A", u"B"}, 1, u"B", 1},
        {{u"A", u"B", u"C"}, 0, u"C", 2},  // the name found elsewhere wins
        {{u"A", u"B"}, 1, u"Z", 0},   // a name no longer listed
    };
    for (bool playback : {false, true}) {
        for (const auto& c : cases) {
            // The side not under test gets the single name "x", so resolving against the wrong
            // list would give a different answer in most rows.
            InitWith(playback ? Names{u"x"} : c.listed, playback ? c.listed : Names{u"x"});
            AudioParam param;
            (playback ? param.PlayDevId : param.CapDevId) = c.index;
            (playback ? param.PlayDeviceName : param.CapDeviceName) = c.name;
            EXPECT_EQ(m_local.ResolveDeviceIndex(param, playback), c.expected)
                << "playback " << playback << " index " << c.index << " of " << c.listed.size();
        }
    }
}

TEST_F(LocalAudioDeviceTest, DefaultDeviceFlagsStartTheSystemDefault)
{
    InitWith({u"Mic 0", u"Mic 1"}, {u"Spk 0", u"Spk 1"});
    // All rows ask for device 1. With a side's default flag set, the card is given 255 instead,
    // and the two sides are switched independently, as the mixed row shows.
    const struct {
        bool capDefault, playDefault;
        std::vector<std::string> calls;
    } cases[] = {
        {false, false, {"StopCapture", "StartCapture 1", "StopPlay", "StartPlay 1"}},
        {true, true, {"StopCapture", "StartCapture 255", "StopPlay", "StartPlay 255"}},
        {true, false, {"StopCapture", "StartCapture 255", "StopPlay", "StartPlay 1"}},
    };
    for (const auto& c : cases) {
        SetUseDefault(c.capDefault, c.playDefault);
        EXPECT_EQ(m_local.StartCapture(1), S_OK);
        EXPECT_EQ(m_local.StartPlay(1), S_OK);
        // Compares the entire log, so it also fixes the order: a running device is stopped before
        // the new one is started.
        EXPECT_EQ(m_avd->TakeCallLog(), c.calls);
    }
    // A failed start is returned as it is.
    SetUseDefault(false, false);
    // The flags are cleared first, or index 7 would be replaced by 255 and not reach the card.
    // With two microphones the start fails, and the wrapper logs the index it tried.
    EXPECT_LT(m_local.StartCapture(7), 0);
    EXPECT_TRUE(apptest::HasLine(Lines(), "LocalAudioDevice::StartCapture Start Audio Capture Device 7 Failed."));
}

TEST_F(LocalAudioDeviceTest, ApplyDeviceParamOrder)
{
    InitWith({u"Mic"}, {u"Spk"});
    AudioParam param;
    param.AudioEngine = 2;
    param.CapInput = 3;
    param.CapVolume = 40;
    param.PlayVolume = 60;
    param.AEC = 1;
    param.ANS = 1;
    param.VAD = 0;
    param.AGC = 1;
    // Not accepted as it is: ApplyDeviceParam changes it to 6 in the caller's own struct and sends
    // 6 to the card.
    param.EncoderID = 9;
    param.CapVolumeAutoAdjust = 1;
    param.HowlingCheck = 1;
    param.MusicMode = 0;
    param.HeadsetEnhance = 1;
    // One past the accepted range of -11 to 11, so the first list below has no call for it.
    param.SoundTouch = 12;
    EXPECT_TRUE(m_local.ApplyDeviceParam(param));
    EXPECT_EQ(param.EncoderID, 6);
    // Matched as a whole, so an added, missing or reordered call fails the test. Anyone adding a
    // property to ApplyDeviceParam has to extend this list at the right place.
    const std::vector<std::string> expected = {
        "SetAudioEngine 2",      "SetCapInput 3",        "SetCapVolume 40",      "SetPlayVolume 60",
        "SetProperty 0x1001 1",  "SetProperty 0x1002 1", "SetProperty 0x1003 0", "SetProperty 0x1004 1",
        "SetProperty 0x1006 6",  "SetProperty 0x1007 1", "SetProperty 0x1022 1", "SetProperty 0x1028 0",
        "SetProperty 0x1029 1",
    };
    EXPECT_EQ(m_avd->TakeCallLog(), expected);
    // Within -11..11 the sound touch goes last.
    param.SoundTouch = -11;
    // -11 is the lower bound and still accepted, which shows that the range includes its ends.
    EXPECT_TRUE(m_local.ApplyDeviceParam(param));
    std::vector<std::string> calls = m_avd->TakeCallLog();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "SetProperty 0x1009 -11");
}

TEST_F(LocalAudioDeviceTest, HotPlugShowsAfterARescan)
{
    InitWith({u"Mic A", u"Mic B"}, {u"Spk A"});
    Names addedCap, removedCap, addedPlay, removedPlay;
    // With true the edit stays hidden until the card rescans, so the first refresh below must find
    // no difference.
    m_avd->SetCapNames({u"Mic C", u"Mic B"}, true);
    m_avd->SetPlayNames({u"Spk B", u"Spk A"}, true);
    m_local.RefreshDeviceNames(addedCap, removedCap, addedPlay, removedPlay);
    EXPECT_TRUE(addedCap.empty() && removedCap.empty() && addedPlay.empty() && removedPlay.empty());

    ASSERT_EQ(m_local.GetDevice()->RefreshDevices(), S_OK);
    // The lists are compared by name, not position: "Spk A" moves from 0 to 1 and is reported
    // neither as added nor as removed.
    m_local.RefreshDeviceNames(addedCap, removedCap, addedPlay, removedPlay);
    EXPECT_EQ(addedCap, Names{u"Mic C"});
    EXPECT_EQ(removedCap, Names{u"Mic A"});
    EXPECT_EQ(addedPlay, Names{u"Spk B"});
    EXPECT_TRUE(removedPlay.empty());
    EXPECT_EQ(m_local.GetCapNames(), (Names{u"Mic C", u"Mic B"}));
    auto lines = Lines();
    EXPECT_TRUE(apptest::HasLine(lines, "Add Audio Cap Devices:Mic C."));
    EXPECT_TRUE(apptest::HasLine(lines, "Remove Audio Cap Devices:Mic A."));

    // An edit that shows at once; nothing changed gives empty lists.
    m_avd->SetPlayNames({}, false);
    m_local.RefreshDeviceNames(addedCap, removedCap, addedPlay, removedPlay);
    EXPECT_TRUE(addedCap.empty() && removedCap.empty() && addedPlay.empty());
    // The card listed "Spk B" first, yet "Spk A" is expected first here, so removed names do not
    // follow the card's order.
    EXPECT_EQ(removedPlay, (Names{u"Spk A", u"Spk B"}));

    // With audio disabled nothing is looked at.
    meetingcore::AppConfigParam config = *m_config.GetAppConfigParam();
    config.RoomConfig.EnableAudio = 0;
    m_config.SetAppConfigParam(&config);
    // This edit would show at once, so the empty report and the two names still held come from
    // audio being disabled.
    m_avd->SetCapNames({}, false);
    m_local.RefreshDeviceNames(addedCap, removedCap, addedPlay, removedPlay);
    EXPECT_TRUE(removedCap.empty());
    EXPECT_EQ(m_local.GetCapNames().size(), 2u);
}

TEST_F(LocalAudioDeviceTest, StartAudioDeviceResolvesStartsAndApplies)
{
    InitWith({u"Mic A", u"Mic B"}, {u"Spk A", u"Spk B"});
    m_config.SetDataPath(u"/data/vyn");
    int32_t enhance = 1;
    // Set on the card directly, so that the 0 read at the end shows that StartAudioDevice switched
    // it off.
    ASSERT_EQ(m_local.GetDevice()->SetProperty(AUDIO_PROP_MIC_ENHANCE, &enhance, 4), S_OK);
    m_avd->TakeCallLog();
    AudioParam param;
    // Index and name disagree on purpose: the name "Mic B" wins and gives 1. Playback has index 5
    // and no name, which falls back to 0. Both results are written back into param with their
    // names.
    param.CapDevId = 0;
    param.CapDeviceName = u"Mic B";
    param.PlayDevId = 5;
    param.CapVolume = 50;
    param.PlayVolume = 70;
    m_local.StartAudioDevice(param);
    EXPECT_EQ(param.CapDevId, 1);
    EXPECT_EQ(param.CapDeviceName, u"Mic B");
    EXPECT_EQ(param.PlayDevId, 0);
    EXPECT_EQ(param.PlayDeviceName, u"Spk A");
    std::vector<std::string> calls = m_avd->TakeCallLog();
    // Guards the iterator arithmetic and back() below, and keeps the last call apart from the
    // first five.
    ASSERT_GE(calls.size(), 6u);
    const std::vector<std::string> first(calls.begin(), calls.begin() + 5);
    // The data path goes to the card before either device is started.
    EXPECT_EQ(first, (std::vector<std::string>{"SetProperty 0x1025 /data/vyn", "StopCapture", "StartCapture 1",
                                               "StopPlay", "StartPlay 0"}));
    EXPECT_EQ(calls.back(), "SetProperty 0x1023 0");
    EXPECT_EQ(m_local.GetMicEnhance(), 0);

    // A data path too long to hand on whole is not handed on cut.
    m_config.SetDataPath(std::u16string(300, u'd').c_str());
    // At 300 characters the path is left out altogether; the devices are still started with the
    // values resolved above.
    m_local.StartAudioDevice(param);
    for (const std::string& call : m_avd->TakeCallLog()) EXPECT_EQ(call.find("0x1025"), std::string::npos) << call;
}

TEST_F(LocalAudioDeviceTest, ShareWithGivesTheComponentAndTheLists)
{
    InitWith({u"Mic"}, {u"Spk 1", u"Spk 2"});
    LocalAudioDevice copy(&m_config);
    // Reports whether the copy's component was replaced. It is written on every call: the second
    // call, with the same component, sets it back to false.
    bool changed = false;
    m_local.ShareWith(copy, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(copy.GetDevice(), m_local.GetDevice());
    EXPECT_EQ(copy.GetPlayNames(), m_local.GetPlayNames());
    m_local.ShareWith(copy, changed);
    EXPECT_FALSE(changed);
    // The copy holds its own reference: the owner letting go leaves it usable.
    int live = m_avd->LiveComponents();
    m_local.ReleaseAudioComponent();
    // The count does not move because the copy still holds the component.
    EXPECT_EQ(m_avd->LiveComponents(), live);
    // Sharing from an owner without a component empties the copy too. That drops the last
    // reference, so the live count falls by one.
    m_local.ShareWith(copy, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(copy.GetDevice(), nullptr);
    EXPECT_EQ(m_avd->LiveComponents(), live - 1);
}

TEST_F(LocalAudioDeviceTest, WithoutComponentNothingIsDone)
{
    // Init is not called on this one, so it has no component. Setters and starts return E_FAIL,
    // while GetMicEnhance gives a plain 0 and cannot tell "off" from "no component".
    LocalAudioDevice none(&m_config);
    AudioParam param;
    EXPECT_EQ(none.SetCapMute(1), E_FAIL);
    EXPECT_EQ(none.SetPlayVolume(3), E_FAIL);
    EXPECT_EQ(none.StartCapture(0), E_FAIL);
    EXPECT_EQ(none.GetMicEnhance(), 0);
    EXPECT_FALSE(none.ApplyDeviceParam(param));
    // These two return nothing to check; the test shows that they can be called without a
    // component.
    none.SetDumpFilePath("/tmp");
    none.LoadAudioDevice();
    EXPECT_TRUE(none.GetCapNames().empty());

    // Audio disabled in the configuration: no component is created.
    meetingcore::AppConfigParam config = *m_config.GetAppConfigParam();
    config.RoomConfig.EnableAudio = 0;
    m_config.SetAppConfigParam(&config);
    int live = m_avd->LiveComponents();
    EXPECT_EQ(none.Init(m_factory), E_FAIL);
    // An equal count shows that the refused Init left no component behind.
    EXPECT_EQ(m_avd->LiveComponents(), live);
    EXPECT_TRUE(apptest::HasLine(Lines(), "Create Audio Component Failed."));
}

TEST_F(LocalAudioDeviceTest, SettersKeepTheFlagsAndReachTheComponent)
{
    InitWith({u"Mic"}, {u"Spk"});
    // 0x101 is cut to its low byte, 0x01, so the flag, the card and the log line all show 1, not
    // 257.
    EXPECT_EQ(m_local.SetCapMute(0x101), S_OK);  // low byte
    EXPECT_EQ(m_local.GetCapMuteFlag(), 1);
    EXPECT_EQ(m_local.SetPlaySoftMute(1), S_OK);
    EXPECT_EQ(m_local.GetPlayMuteFlag(), 1);
    EXPECT_EQ(m_local.SetCapVolume(33), S_OK);
    EXPECT_EQ(m_local.SetAudioOption(1), S_OK);
    int32_t value = 0;
    // Reads back from the card itself, because the wrapper's own flags would look right even if
    // the call had not been passed on.
    EXPECT_EQ(m_local.GetDevice()->GetCapMute(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(m_local.GetDevice()->GetPlaySoftMute(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(m_local.GetDevice()->GetCapVolume(&value, 0, 0), S_OK);
    EXPECT_EQ(value, 33);
    EXPECT_EQ(m_local.GetDevice()->GetProperty(AUDIO_PROP_OPTION, &value, 4), S_OK);
    EXPECT_EQ(value, 1);
    auto lines = Lines();
    EXPECT_TRUE(apptest::HasLine(lines, "LocalAudioDevice::SetCapMute:1."));
    EXPECT_TRUE(apptest::HasLine(lines, "LocalAudioDevice::SetCapVolume:33."));
}

} // namespace
