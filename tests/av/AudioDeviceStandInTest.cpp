// The synthetic sound card itself: what it captures, mixes and plays, its levels, and that its
// threads and sinks come and go when they should.
#include "AVTestUtil.h"
#include "AudioSourceFeed.h"
#include "TestWait.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using avtest::DeviceRef;

// Collects what a device hands to it, per kind.
class CollectingSink : public IAudioDataSink {
public:
    // Runs on the device's threads while the test reads from its own, so every access to the map
    // takes the lock. `length` counts bytes: 640 bytes append 320 samples, and an odd last byte is
    // left out.
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t kind) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int16_t* samples = reinterpret_cast<const int16_t*>(data);
        std::vector<int16_t>& into = m_samples[kind];
        into.insert(into.end(), samples, samples + length / 2);
        return 0;
    }
    // Returns a copy, so the caller can walk it while deliveries go on. A kind that never arrived
    // gives an empty vector, since the lookup creates the entry.
    std::vector<int16_t> Samples(int32_t kind)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples[kind];
    }
    // Must not hold m_lock when it calls Samples, because one thread cannot lock a std::mutex
    // twice. Before the first delivery the result is 0.
    int Peak(int32_t kind)
    {
        std::vector<int16_t> samples = Samples(kind);
        int peak = 0;
        for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    }

private:
    std::mutex m_lock;
    std::map<int32_t, std::vector<int16_t>> m_samples;
};

class Callback : public IAudioDeviceCallback {
public:
    void OnDeviceEvent(int32_t event, int32_t) override { m_lastEvent = event; }
    void OnHowlStateChanged(int32_t value) override { m_howl = value; }
    void OnReserved() override {}
    // Atomic because the device may report from another thread while the test polls. 0 stands for
    // no event yet.
    std::atomic<int32_t> m_lastEvent{0};
    std::atomic<int32_t> m_howl{0};
};

// Takes the getter as a member pointer, so capture and play levels share one helper. The getter's
// result is not looked at: if it writes nothing, -1 comes back, which no condition in these tests
// accepts.
int32_t Level(IAudioDevice* device, HRESULT (IAudioDevice::*get)(int32_t*, uintptr_t, uintptr_t))
{
    int32_t level = -1;
    (device->*get)(&level, 0, 0);
    return level;
}

using AudioDeviceStandInTest = avtest::AudioFixture;

// Levels are polled, since they follow the sound passing through the device rather than the call
// that changes it. After StopCapture the level is read just once, so it must already be 0 when
// that call returns.
TEST_F(AudioDeviceStandInTest, CaptureLevelFollowsVoiceAndMute)
{
    DeviceRef device(NewDevice());
    ASSERT_EQ(device->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    auto capLevel = [&] { return Level(device.device, &IAudioDevice::GetCapLevel); };
    EXPECT_TRUE(vyntest::WaitUntil([&] { return capLevel() >= 50; })) << capLevel();
    ASSERT_EQ(device->SetCapMute(1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return capLevel() == 0; }));
    ASSERT_EQ(device->SetCapMute(0), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return capLevel() >= 50; }));
    m_avd->SetVoice(false);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return capLevel() == 0; }));
    m_avd->SetVoice(true);
    // A lower volume gives a lower level.
    ASSERT_EQ(device->SetCapVolume(20), S_OK);
    // The lower bound matters: the voice was just off, so the level may still be 0, and a check
    // for at most 20 alone would pass before any sound came back.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return capLevel() > 0 && capLevel() <= 20; })) << capLevel();
    ASSERT_EQ(device->StopCapture(), S_OK);
    EXPECT_EQ(capLevel(), 0);
}

// Tells which microphone was opened by its sound: each position in the list has its own tone, and
// counting sign changes over exactly one second gives the pitch.
TEST_F(AudioDeviceStandInTest, ThePitchNamesTheCapturingDevice)
{
    m_avd->SetCapNames({u"Mic 0", u"Mic 1", u"Mic 2"}, false);
    // With manual capture the device delivers what GrantCapture allows, so the sample count below
    // is exact and does not depend on timing.
    m_avd->SetManualCapture(true);
    const struct {
        int32_t index;
        int position;
    } cases[] = {{AUDIO_DEVICE_DEFAULT, 0}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        // Sinks and callbacks outlive the device that calls them.
        CollectingSink sink;
        DeviceRef device(NewDevice());
        ASSERT_EQ(device->AddDataSink(&sink, AUDIO_SINK_LOCAL_CAPTURE), S_OK);
        ASSERT_EQ(device->StartCapture(c.index), S_OK);
        m_avd->GrantCapture(32000);  // one second
        ASSERT_TRUE(m_avd->WaitCaptureDelivered(vyntest::kWaitSeconds * 1000));
        device->RemoveDataSink(&sink);
        std::vector<int16_t> samples = sink.Samples(AUDIO_SINK_LOCAL_CAPTURE);
        ASSERT_EQ(samples.size(), 16000u);
        int crossings = 0;
        // Zero counts as positive, so a wave rising or falling through an exact 0 crosses once,
        // not twice. A 500 Hz tone would give about 1000 crossings; the tolerance of 3 allows for
        // periods cut at the ends.
        for (size_t i = 1; i < samples.size(); ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        // One second: two crossings per period.
        EXPECT_NEAR(crossings, 2 * AVDeviceToneHz(c.position), 3) << c.index;
    }
    // Outside the list, or with no microphone at all, nothing starts.
    DeviceRef device(NewDevice());
    EXPECT_EQ(device->StartCapture(3), E_INVALIDARG);
    m_avd->SetCapNames({}, false);
    EXPECT_EQ(device->StartCapture(AUDIO_DEVICE_DEFAULT), E_FAIL);
    WAVEFORMATEX format{};
    EXPECT_EQ(device->GetCaptureFormat(&format), E_FAIL);
}

// Follows one source from written samples to the mix: the feed interface is queried from the
// device, filled under the source's id, and heard once the speaker starts.
TEST_F(AudioDeviceStandInTest, AFedSourceIsMixedOntoTheSpeaker)
{
    CollectingSink sink;
    DeviceRef device(NewDevice());
    ASSERT_EQ(device->AddDataSink(&sink, AUDIO_SINK_PLAY_MIX), S_OK);
    int32_t source = device->CreateAudioSource(1, 0);
    ASSERT_GT(source, 0);
    void* object = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_IAudioSourceFeed, &object), S_OK);
    auto* feed = static_cast<IAudioSourceFeed*>(object);
    std::vector<int16_t> tone(16000);
    // 0.2 radians a sample is about 509 Hz at 16 kHz, and 16000 samples last one second.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(i * 0.2));
    // The last argument counts samples, not bytes. Writing comes before StartPlay, so sound is
    // waiting when the speaker starts.
    ASSERT_EQ(feed->WriteSource(source, tone.data(), static_cast<uint32_t>(tone.size())), S_OK);
    EXPECT_EQ(feed->WriteSource(source + 100, tone.data(), 10), E_INVALIDARG);
    ASSERT_EQ(device->SetPlayVolume(100), S_OK);
    ASSERT_EQ(device->StartPlay(AUDIO_DEVICE_DEFAULT), S_OK);
    auto streamLevel = [&] {
        int32_t level = -1;
        device->GetStreamLevel(source, &level, 0, 0);
        return level;
    };
    // The sink's peak covers everything received and cannot fall, while the stream level has to be
    // high at the moment of the poll.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return streamLevel() >= 55 && sink.Peak(AUDIO_SINK_PLAY_MIX) >= 18000; }));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return Level(device.device, &IAudioDevice::GetPlayLevel) >= 55; }));
    // Soft mute silences the speaker but keeps the stream's own level.
    ASSERT_EQ(device->SetPlaySoftMute(1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return Level(device.device, &IAudioDevice::GetPlayLevel) == 0; }));
    feed->Release();
    EXPECT_EQ(device->DestroyAudioSource(source), S_OK);
    EXPECT_EQ(device->DestroyAudioSource(source), E_INVALIDARG);
    int32_t level = 0;
    EXPECT_EQ(device->GetStreamLevel(source, &level, 0, 0), E_INVALIDARG);
}

// The refused files come first and the good one last, so an event value still at 0 proves that no
// refused file was reported as ended.
TEST_F(AudioDeviceStandInTest, PlayFilePlaysOnlyPcmWavThroughARunningSpeaker)
{
    const std::string fixture = std::string(getenv("VYN_SOURCE_DIR") ? getenv("VYN_SOURCE_DIR") : ".") +
                                "/tests/av/data/short_tone.wav";
    Callback callback;
    CollectingSink sink;
    DeviceRef device(NewDevice());
    ASSERT_EQ(device->SetDeviceCallback(&callback), S_OK);
    ASSERT_EQ(device->AddDataSink(&sink, AUDIO_SINK_PLAY_FILE), S_OK);
    auto play = [&](const std::string& path) {
        return device->PlayFile(path.c_str(), static_cast<int32_t>(path.size()));
    };
    EXPECT_EQ(play(fixture), E_FAIL);  // the speaker is not started
    ASSERT_EQ(device->StartPlay(0), S_OK);

    const std::string text = m_dir.Path() + "/text.wav";
    // Has the outer marks of a WAV file, "RIFF", four bytes and "WAVE", so looking for these alone
    // would not refuse it. The temporary stream closes the file before it is played.
    std::ofstream(text) << "RIFF....WAVEnothing";
    std::ifstream original(fixture, std::ios::binary);
    std::vector<char> eightBit((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    ASSERT_GT(eightBit.size(), 44u);
    // The field is little-endian, so its low byte comes first. The rest stays as in the playable
    // fixture, which leaves the sample size as the reason for the refusal.
    eightBit[34] = 8;  // bits per sample
    const std::string eight = m_dir.Path() + "/eight.wav";
    std::ofstream(eight, std::ios::binary).write(eightBit.data(), static_cast<std::streamsize>(eightBit.size()));
    for (const std::string& bad : {text, eight, m_dir.Path() + "/missing.wav", m_dir.Path()})
        EXPECT_NE(play(bad), S_OK) << bad;
    EXPECT_NE(device->PlayFile(nullptr, 4), S_OK);
    m_avd->Fail(IAVDeviceTestControl::kPlayFile, true);
    EXPECT_EQ(play(fixture), E_FAIL);
    m_avd->Fail(IAVDeviceTestControl::kPlayFile, false);
    EXPECT_EQ(callback.m_lastEvent.load(), 0);

    // 50 ms of 8 kHz stereo, played as 16 kHz mono: 800 samples, then the end is reported.
    ASSERT_EQ(play(fixture), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return callback.m_lastEvent.load() == AUDIO_EVENT_FILE_END; }));
    std::vector<int16_t> played = sink.Samples(AUDIO_SINK_PLAY_FILE);
    EXPECT_GE(played.size(), 800u);
    EXPECT_GE(sink.Peak(AUDIO_SINK_PLAY_FILE), 11000);
    ASSERT_EQ(device->SetDeviceCallback(nullptr), S_OK);
}

TEST_F(AudioDeviceStandInTest, SettingsAreKeptAndChecked)
{
    DeviceRef device(NewDevice());
    const struct {
        uint32_t id;
        int32_t value;
        HRESULT result;
    } cases[] = {
        {AUDIO_PROP_AEC, 1, S_OK},          {AUDIO_PROP_ENCODER_ID, 7, S_OK}, {AUDIO_PROP_ENCODER_ID, 8, E_INVALIDARG},
        {AUDIO_PROP_SOUND_TOUCH, -11, S_OK}, {AUDIO_PROP_SOUND_TOUCH, 12, E_INVALIDARG},
        {AUDIO_PROP_TEST_MODE, 1, S_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device->SetProperty(c.id, &c.value, 4), c.result) << c.id << " " << c.value;
        int32_t read = 0;
        if (c.result == S_OK) {
            EXPECT_EQ(device->GetProperty(c.id, &read, 4), S_OK);
            EXPECT_EQ(read, c.value);
        }
    }
    int32_t value = 0;
    EXPECT_EQ(device->GetProperty(AUDIO_PROP_MIC_ENHANCE, &value, 4), E_FAIL);  // never set
    EXPECT_EQ(device->SetProperty(AUDIO_PROP_AEC, &value, 2), E_INVALIDARG);
    EXPECT_EQ(device->SetPlayVolume(101), E_INVALIDARG);
    EXPECT_EQ(device->SetPlayVolume(35), S_OK);
    EXPECT_EQ(device->GetPlayVolume(&value, 0, 0), S_OK);
    EXPECT_EQ(value, 35);
    // A nonzero mute is kept as a plain flag: 2 goes in and 1 comes back.
    EXPECT_EQ(device->SetPlayMute(2), S_OK);
    EXPECT_EQ(device->GetPlayMute(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(AudioDeviceStandInTest, SinksAndThreadsEndWhenAsked)
{
    // Counted before the device exists, so that the count after Terminate shows whether its
    // threads are gone.
    int threads = vyntest::ThreadCount();
    DeviceRef device(NewDevice());
    // A sink that is inside a delivery while it is removed: the removal waits for it.
    struct SlowSink : IAudioDataSink {
        std::atomic<bool> inside{false};
        std::atomic<int> calls{0};
        // Marks the time spent inside a delivery. The yield gives the test thread a chance to run
        // in between, so that the removal can meet a call in progress.
        int32_t OnAudioData(const uint8_t*, uint32_t, int32_t) override
        {
            inside = true;
            ++calls;
            std::this_thread::yield();
            inside = false;
            return 0;
        }
    } slow;
    ASSERT_EQ(device->AddDataSink(&slow, AUDIO_SINK_CAPTURE), S_OK);
    ASSERT_EQ(device->AddDataSink(&slow, AUDIO_SINK_LOCAL_CAPTURE), S_OK);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 1);
    m_avd->Fail(IAVDeviceTestControl::kAddDataSink, true);
    CollectingSink refused;
    EXPECT_EQ(device->AddDataSink(&refused, AUDIO_SINK_CAPTURE), E_FAIL);
    m_avd->Fail(IAVDeviceTestControl::kAddDataSink, false);
    ASSERT_EQ(device->StartCapture(0), S_OK);
    ASSERT_EQ(device->StartPlay(0), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return slow.calls.load() > 2; }));
    ASSERT_EQ(device->RemoveDataSink(&slow), S_OK);
    EXPECT_FALSE(slow.inside.load());
    // Taken after the removal and compared after Terminate: an equal count means no delivery
    // reached the sink in between.
    int calls = slow.calls.load();
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE) + m_avd->SinkCount(AUDIO_SINK_LOCAL_CAPTURE), 0);
    ASSERT_EQ(device->Terminate(), S_OK);
    EXPECT_EQ(slow.calls.load(), calls);
    // Read once without waiting, so the threads must have ended by the time Terminate returns.
    EXPECT_EQ(vyntest::ThreadCount(), threads);
    EXPECT_EQ(device->StartCapture(0), E_FAIL);  // terminated
}

} // namespace
