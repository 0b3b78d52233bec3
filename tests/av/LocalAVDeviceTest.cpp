// The local AV device through the application's component loader and the device stand-ins:
// applying audio and video parameters, the default camera, hot-plug reports, listeners and the
// on-screen time.
#include "LocalAVDeviceFixture.h"

#include "av/AVShareNotify.h"
#include "RecorderTestControl.h"
#include "TestWait.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace {

using avtest::LocalAVDeviceFixture;
using meetingcore::AudioParam;

// Compares the whole text, arguments included, so "StartCapture 1" is not found by asking for
// "StartCapture".
bool Has(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// rfind with position 0 tests the start of the text alone. "StartCapture" therefore matches
// "StartCapture 1" or any other index, which suits rows that ask whether a device started and not
// which one.
bool HasPrefix(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class AudioParamTest : public LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        m_avd->SetCapNames({u"Mic A", u"Mic B"}, false);
        m_avd->SetPlayNames({u"Speaker A", u"Speaker B"}, false);
    }
    // Writes the configuration alone and makes no device call, which gives a row a known starting
    // point. Index 0 gets the "A" name and any other index the "B" name, so pass just 0 or 1.
    // Fields not set here keep their stored values.
    void StoreCurrent(int32_t cap, int32_t play, int32_t capVolume, int32_t playVolume)
    {
        AudioParam param = Stored();
        param.CapDevId = cap;
        param.PlayDevId = play;
        param.CapDeviceName = cap == 0 ? u"Mic A" : u"Mic B";
        param.PlayDeviceName = play == 0 ? u"Speaker A" : u"Speaker B";
        param.CapVolume = capVolume;
        param.PlayVolume = playVolume;
        m_config.SetAudioParam(&param);
    }
};

// Each row starts from stored devices 0 and 0 with volumes 30 and 60, applies one change, then
// checks the stored record, the starts that reached the card and the update sent to the meeting.
TEST_F(AudioParamTest, ApplyAudioParamTable)
{
    struct Row {
        const char* what;
        int32_t cap, play;      // applied
        bool micMuted;
        int32_t capVolume;      // applied
        int32_t storedCap, storedPlay;
        std::u16string storedPlayName;
        int32_t storedCapVolume;
        bool capStarted, playStarted;
    } rows[] = {
        {"play -1 keeps the speaker", 1, -1, false, 40, 1, 0, u"Speaker A", 40, true, false},
        {"the same devices are not restarted", 0, 0, false, 40, 0, 0, u"Speaker A", 40, false, false},
        {"a new speaker starts", 0, 1, false, 40, 0, 1, u"Speaker B", 40, false, true},
        {"a muted mic keeps the stored volume", 0, 0, true, 90, 0, 0, u"Speaker A", 30, false, false},
        {"a device past the list is not started", 5, 0, false, 40, 5, 0, u"Speaker A", 40, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // ApplyAudioParam stores its result, so without this reset a row would start from the
        // devices and volume the row before it left behind.
        StoreCurrent(0, 0, 30, 60);
        m_device->SetEnableCapDevice(!row.micMuted);
        // Drops the calls made by SetEnableCapDevice, and the next line the updates it may have
        // sent, so that what is read below comes from ApplyAudioParam.
        m_avd->TakeCallLog();
        m_share.Take();
        // The copy still carries the names "Mic A" and "Speaker A" when a row changes the index.
        // The row that applies speaker 1 expects "Speaker B" to be stored, so the stored name must
        // follow the index and not the name passed in.
        AudioParam param = Stored();
        param.CapDevId = row.cap;
        param.PlayDevId = row.play;
        param.CapVolume = row.capVolume;
        ASSERT_TRUE(m_device->ApplyAudioParam(param));
        AudioParam stored = Stored();
        // An index past the list is still stored: the last row applies 5 with two microphones,
        // keeps 5 in the record and expects no StartCapture.
        EXPECT_EQ(stored.CapDevId, row.storedCap);
        EXPECT_EQ(stored.PlayDevId, row.storedPlay);
        EXPECT_EQ(stored.PlayDeviceName, row.storedPlayName);
        EXPECT_EQ(stored.CapVolume, row.storedCapVolume);
        auto calls = m_avd->TakeCallLog();
        EXPECT_EQ(HasPrefix(calls, "StartCapture"), row.capStarted);
        EXPECT_EQ(HasPrefix(calls, "StartPlay"), row.playStarted);
        // The meeting gets the stored indexes, not the applied ones. In the first row, 1 and -1
        // are applied and the update reads "OnApplyAudioParam 1 0".
        EXPECT_TRUE(Has(m_share.Take(), "OnApplyAudioParam " + std::to_string(row.storedCap) + " " +
                                             std::to_string(row.storedPlay)));
    }
    m_device->SetEnableCapDevice(true);
}

TEST_F(AudioParamTest, DisabledSpeakerIsSilentAndKeepsItsVolume)
{
    StoreCurrent(0, 0, 30, 60);
    IAudioDevice* card = m_device->GetAudioDevice();
    ASSERT_NE(card, nullptr);
    // Starts at -1 so that the 0 expected below must have been written by the card.
    int32_t volume = -1;
    m_device->SetEnablePlayDevice(false);
    EXPECT_FALSE(m_device->IsPlayDeviceEnabled());
    // Disabling silences the card itself, while the record keeps 60. That stored value is what the
    // card is expected to return to once the speaker is enabled again.
    card->GetPlayVolume(&volume, 0, 0);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(Stored().PlayVolume, 60);
    m_device->SetEnablePlayDevice(true);
    EXPECT_TRUE(m_device->IsPlayDeviceEnabled());
    card->GetPlayVolume(&volume, 0, 0);
    EXPECT_EQ(volume, 60);

    // The capture volume takes both ways at once: into the stored record and out to the meeting.
    m_device->SetCapVolume(45);
    EXPECT_EQ(Stored().CapVolume, 45);
    EXPECT_TRUE(Has(m_share.Take(), "UpdateCapVolume 45"));
}

TEST_F(AudioParamTest, DeviceNamesAreCutWithATerminator)
{
    char16_t name[8];
    // The filler shows which units a call wrote; a buffer of zeros would hide a missing
    // terminator.
    std::fill(std::begin(name), std::end(name), u'x');
    // The count includes the terminator: of "Mic A", three units fit in 4, the zero goes to
    // name[3], and name[4] must keep its filler.
    m_device->GetCapDeviceInfo(0, name, 4);
    EXPECT_EQ(std::u16string(name), u"Mic");  // three units and the terminator
    EXPECT_EQ(name[4], u'x');                 // nothing past `count`
    // Index 9 is past the two microphones. The buffer is cleared over its full count of 8, so a
    // caller reads an empty name and not the previous one.
    m_device->GetCapDeviceInfo(9, name, 8);
    EXPECT_TRUE(std::all_of(std::begin(name), std::end(name), [](char16_t c) { return c == 0; }));
    // "Speaker B" has nine units; seven of them and the terminator fill the buffer exactly.
    m_device->GetPlayDeviceInfo(1, name, 8);
    EXPECT_EQ(std::u16string(name), u"Speaker");
}

class VideoTest : public LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        // The third field is the name kept in the default-device record ("cam-1"), the fourth the
        // one shown to clients ("Camera 1").
        m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}, {1, 0, u"cam-1", u"Camera 1", 0}}, false);
    }
};

// Unlike the audio table, the rows share the stored parameter, so their order matters: the second
// row stores 7, and the failing third row expects that 7 to be untouched.
TEST_F(VideoTest, ApplyVideoParamFillsUnsetFields)
{
    meetingcore::VideoParam configured = m_config.GetDefaultVideoParam(1);
    configured.HSlip = 5;
    configured.BeautyLevel = 3;
    m_config.SetVideoParam(1, &configured);
    struct Row {
        const char* what;
        int32_t id;
        int32_t hslip;
        bool result;
        int32_t storedHSlip;
    } rows[] = {
        {"HSlip -1 from the configured param", 1, -1, true, 5},
        {"a given HSlip stays", 1, 7, true, 7},
        {"an unknown camera fails", 9, -1, false, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        meetingcore::VideoParam param = m_config.GetDefaultVideoParam(1);
        param.CapDevId = 1;
        param.HSlip = row.hslip;
        // The parameter names camera 1 in every row; the last row fails because of the id argument
        // 9 alone.
        EXPECT_EQ(m_device->ApplyVideoParam(row.id, param), row.result);
        EXPECT_EQ(m_config.GetVideoParam(1)->HSlip, row.storedHSlip);
    }
    // Taken once after the loop, so it holds the updates of all three rows. The first shows 5, the
    // value filled in, and not the -1 that was passed.
    auto calls = m_share.Take();
    EXPECT_TRUE(Has(calls, "OnApplyVideoParam 1 5"));
    EXPECT_TRUE(Has(calls, "OnApplyVideoParam 1 7"));
    EXPECT_EQ(calls.size(), 2u);  // the failure tells no meeting
}

TEST_F(VideoTest, RemovedDefaultCameraFallsBackToTheFirst)
{
    ASSERT_TRUE(m_device->SetDefaultVideoDevice(1));
    EXPECT_EQ(m_config.GetDefaultDeviceInfo()->VideoDeviceName, u"cam-1");
    // Empties the log of the first switch, so that any entry found after the repeated call comes
    // from that call.
    m_cams->TakeCallLog();
    EXPECT_TRUE(m_device->SetDefaultVideoDevice(1));  // the current one: the camera is not touched
    EXPECT_TRUE(m_cams->TakeCallLog().empty());

    // Takes away camera 1, the current default. The refresh has to choose camera 0, store its name
    // and tell the meeting.
    m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}}, false);
    EXPECT_TRUE(m_device->RefreshDeviceList(true, false));
    EXPECT_EQ(m_device->GetVideoDeviceIDByIndex(0), 0);
    EXPECT_EQ(m_config.GetDefaultDeviceInfo()->VideoDeviceName, u"cam-0");
    EXPECT_TRUE(Has(m_share.Take(), "OnSetDefaultVideoDevice 0"));

    // With no camera left there is nothing to fall back to; the refresh still succeeds and the
    // count drops to 0.
    m_cams->SetCameras({}, false);
    EXPECT_TRUE(m_device->RefreshDeviceList(true, false));
    EXPECT_EQ(m_device->GetVideoDeviceCount(), 0);
}

// Removes another listener while it is notified.
class RemovingListener : public meetingcore::IVideoDeviceChangeNotify {
public:
    void OnVideoDeviceChange(const std::vector<meetingcore::VideoDeviceRecord>& added,
                             const std::vector<meetingcore::VideoDeviceRecord>&) override
    {
        ++calls;
        lastAdded = added.size();
        // Changes the device's listener list while the device is going through it, so the device
        // must cope with an entry disappearing in the middle of a round.
        if (device && other) device->RemoveVideoDeviceChangeNotify(other);
    }
    // Both pointers stay null in a listener that should just count; such a listener removes
    // nobody.
    meetingcore::AppAVDevice* device = nullptr;
    meetingcore::IVideoDeviceChangeNotify* other = nullptr;
    int calls = 0;
    size_t lastAdded = 0;
};

TEST_F(VideoTest, ListenerRemovedDuringAChangeIsSkipped)
{
    RemovingListener first, second;
    first.device = m_device;
    first.other = &second;
    // Registration order matters here: the first listener has to be notified before the second to
    // remove it in time.
    m_device->AddVideoDeviceChangeNotify(&first);
    m_device->AddVideoDeviceChangeNotify(&second);
    m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}, {1, 0, u"cam-1", u"Camera 1", 0},
                        {2, 0, u"cam-2", u"Camera 2", 0}},
                       false);
    EXPECT_TRUE(m_device->RefreshDeviceList(true, false));
    EXPECT_EQ(first.calls, 1);
    // Cameras 0 and 1 were known from the start, so of the three listed now one counts as added.
    EXPECT_EQ(first.lastAdded, 1u);
    EXPECT_EQ(second.calls, 0);
    // The listeners live on this test's stack while the device lasts until TearDown, so none may
    // stay registered.
    m_device->ClearVideoDeviceChangeNotify();
}

// Reports arrive on the device manager's thread while the test reads, so the names are kept under
// a lock.
class AudioListener : public meetingcore::IAudioDeviceChangeNotify {
public:
    void OnAudioDeviceChange(const std::vector<std::u16string>& addedCapture, const std::vector<std::u16string>&,
                             const std::vector<std::u16string>&, const std::vector<std::u16string>&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Appends instead of replacing, so a change reported twice would show up as a duplicate
        // name.
        added.insert(added.end(), addedCapture.begin(), addedCapture.end());
    }
    std::vector<std::u16string> Added()
    {
        // The copy is made while the lock is held, which lets the caller compare it at leisure.
        std::lock_guard<std::mutex> guard(lock);
        return added;
    }
    std::mutex lock;
    std::vector<std::u16string> added;
};

TEST_F(VideoTest, HotPlugReachesListenersAndClientProperties)
{
    AudioListener listener;
    m_device->AddAudioDeviceChangeNotify(&listener);
    EXPECT_EQ(Property("microphone"), "Synthetic Microphone;");
    EXPECT_EQ(Property("camaraModel"), "Camera 0;Camera 1;");
    // Both edits come before a single raised change: one microphone is added and camera 1 goes,
    // and one report has to carry the two.
    m_avd->SetCapNames({u"Synthetic Microphone", u"USB Mic"}, false);
    m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}}, false);
    // The device manager reports the change on its own thread.
    m_env->RaiseDeviceChange();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Property("microphone") == "Synthetic Microphone;USB Mic;"; }));
    // The report has run to its end (the stored record is written after the properties).
    ASSERT_TRUE(m_env->WaitDelivered(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(Property("camaraModel"), "Camera 0;");
    EXPECT_EQ(listener.Added(), std::vector<std::u16string>{u"USB Mic"});
    // The stored record uses the same form as the client properties, a semicolon after every name,
    // the last included. The speaker was not edited and must still be listed.
    meetingcore::EnableDeviceParam* stored = m_config.GetEnableDeviceParam();
    EXPECT_EQ(stored->MicrophoneNames, u"Synthetic Microphone;USB Mic;");
    EXPECT_EQ(stored->SpeakerNames, u"Synthetic Speaker;");
    m_device->ClearAudioDeviceChangeNotify();
}

// Keeps whether a frame showed the time's colour (strong red chroma) in its bottom half only.
class OsdFrameSink : public IVideoFrameSink {
public:
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        // Encoded frames have no planes to look into, and a side below 2 would leave no chroma
        // samples.
        if (!frame || frame->encoded || !frame->data || frame->width < 2 || frame->height < 2) return;
        const int w = frame->width, h = frame->height;
        // Skips the full-size luma plane and the first quarter-size chroma plane. For 320 by 240
        // that is 76800 + 19200, so the second chroma plane starts at byte 96000.
        const uint8_t* v = frame->data + static_cast<size_t>(w) * h + static_cast<size_t>(w / 2) * (h / 2);
        bool top = false, bottom = false;
        // Chroma has half the rows of the picture, so the middle lies at h / 4: with a height of
        // 240 there are 120 rows, and rows 0 to 59 are the top half.
        for (int row = 0; row < h / 2; ++row)
            for (int col = 0; col < w / 2; ++col)
                if (v[static_cast<size_t>(row) * (w / 2) + col] > 165) (row < h / 4 ? top : bottom) = true;
        // Decided per frame: strong red in the top half as well disqualifies the frame. Once set,
        // the flag stays set.
        if (bottom && !top) seen = true;
    }
    std::atomic<bool> seen{false};
};

TEST_F(VideoTest, OsdOfAllZerosDrawsTheDefaultTimeAtTheBottom)
{
    OsdFrameSink sink;
    IVideoDevice* camera = m_device->GetVideoDevice(0);
    ASSERT_NE(camera, nullptr);
    camera->AddRawDataSink(&sink);
    commonutil::ManualClock& clock = m_clock;
    // With the manual clock, time moves when the test advances it, so the tick awaited below comes
    // from the Advance call.
    m_device->SetClock(&clock);
    meetingcore::VideoParam param = m_config.GetDefaultVideoParam(0);
    param.CapDevId = 0;
    param.ShowSysTime = 1;
    m_cams->TakeCallLog();
    ASSERT_TRUE(m_device->ApplyVideoParam(0, param));
    clock.Advance(1000);
    std::vector<std::string> osd;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        // TakeCallLog empties the log at every poll, so matches are collected in a list outside
        // the lambda or they would be lost to the next poll.
        for (const std::string& call : m_cams->TakeCallLog())
            if (call.rfind("SetOsdText", 0) == 0) osd.push_back(call);
        return !osd.empty();
    }));
    // "SetOsdText 0xFF9731 12 0 -1 hh:mm:ss yyyy-mm-dd"
    EXPECT_EQ(osd[0].rfind("SetOsdText 0xFF9731 12 0 -1 ", 0), 0u) << osd[0];
    // The time text is 19 characters: 8 for the time, 1 space and 10 for the date. The length is
    // checked because the value itself depends on the clock.
    EXPECT_EQ(osd[0].size(), std::string("SetOsdText 0xFF9731 12 0 -1 ").size() + 19) << osd[0];
    // And the frames show it, in its colour, at the bottom.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sink.seen.load(); }));
    // The sink is on the stack and the camera outlives this test body, so it has to be taken off
    // first.
    camera->RemoveRawDataSink(&sink);
}

TEST_F(VideoTest, ReleaseStopsTheTimeThread)
{
    commonutil::ManualClock& clock = m_clock;
    m_device->SetClock(&clock);
    m_device->ShowVideoSystemTime();
    // Released with the time display still on, so Release itself has to end it.
    m_device->Release();
    clock.Advance(5000);
    // Released: no tick reaches the pump, and destroying the device later joins nothing running.
    EXPECT_EQ(m_device->GetVideoDeviceCount(), 0);
}

} // namespace

namespace {

// The device-record operations reach the camera's recording: started for a listed camera only,
// seen as running, written into numbered segments, stopped; a refusal reaches the caller's callback.
TEST_F(VideoTest, DeviceRecordingOfACamera)
{
    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_NE(recorders, nullptr) << "the recorder stand-in is not loaded";
    recorders->Reset();
    const std::u16string path = m_dir.Wide() + u"/rec/cam.mp4";
    EXPECT_FALSE(m_device->StartLocalDeviceRecord(path.c_str(), 1, false, 5, nullptr));  // no such folder
    std::filesystem::create_directories(m_dir.Path() + "/rec");
    EXPECT_FALSE(m_device->StartLocalDeviceRecord(path.c_str(), 7, false, 5, nullptr));  // no such camera
    EXPECT_FALSE(m_device->StartLocalDeviceRecord(nullptr, 1, false, 5, nullptr));
    EXPECT_FALSE(m_device->IsLocalDeviceRecording(1));

    ASSERT_TRUE(m_device->StartLocalDeviceRecord(path.c_str(), 1, true, 5, nullptr));
    EXPECT_TRUE(m_device->IsLocalDeviceRecording(1));
    EXPECT_FALSE(m_device->IsLocalDeviceRecording(0));
    // Waits for real frames before stopping, since being reported as recording does not show that
    // anything was written.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return recorders->FramesWritten() >= 2; }));
    EXPECT_TRUE(m_device->StopLocalDeviceRecord(1));
    EXPECT_FALSE(m_device->IsLocalDeviceRecording(1));
    // The path given was cam.mp4; with the third argument true the file found on disk carries a
    // number before its extension.
    EXPECT_EQ(::access((m_dir.Path() + "/rec/cam_1.mp4").c_str(), F_OK), 0);

    // A recorder that refuses to open the first segment: the caller's callback hears of the camera.
    recorders->FailStart(true);
    // Camera 0 is the one that fails, so the start value must differ from 0 for the callback to be
    // noticed.
    std::atomic<int32_t> failed{-1};
    // The start still returns true, because the refusal comes later and is told through the
    // callback. The callback writes to a local by reference, so the wait below also keeps that
    // local alive until it has run.
    ASSERT_TRUE(m_device->StartLocalDeviceRecord(path.c_str(), 0, false, 5, [&](int32_t id) { failed = id; }));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return failed.load() == 0; }));
    EXPECT_FALSE(m_device->IsLocalDeviceRecording(0));
    EXPECT_FALSE(m_device->StopLocalDeviceRecord(0));  // a recording that failed is not stopped as a success
    recorders->Reset();
}

TEST_F(LocalAVDeviceFixture, DestroyingTheDeviceWithTheTimeRunningJoinsIt)
{
    // Declared before the device and still alive after its deletion, so the later ticks have a
    // valid clock to run on.
    commonutil::ManualClock clock;
    // A device of its own, apart from the one the component holds, because this test must delete
    // it while its time thread runs.
    auto* device = new meetingcore::AppAVDevice(&m_component, &m_config);
    ASSERT_EQ(device->Init(m_component.GetAppMsgPumpClient()), S_OK);
    device->SetClock(&clock);
    device->ShowVideoSystemTime();
    clock.Advance(1000);
    delete device;
    // A tick after the end would reach a deleted handler.
    clock.Advance(1000);
    clock.Advance(1000);
    // There is no value to check: the test passes by getting here without a crash or a hang.
    SUCCEED();
}

} // namespace
