// Two clients in one room on the local servers, each logged into its media processor: the login
// result, the microphone sent as media source 0, and each receiving the other's microphone over
// the test media server into a playout source: the speaker plays the pitch that names the other's
// microphone, not its own, until reception stops or the other's microphone goes.
#include "AVTwoClientsFixture.h"
#include "AudioDevice.h"
#include "XvpConnection.h"
#include "av/AVShareComponent.h"
#include "protocol/UserRecords.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

using namespace meetingcore;

using avtest::kFirst;
using avtest::kSecond;

// The share of a signal's energy at `hz` (0 to 1), by the Goertzel filter.
double ClientsToneShare(const std::vector<int16_t>& samples, int hz)
{
    if (samples.empty()) return 0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / 16000);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(sample) * sample;
    }
    if (energy <= 0) return 0;
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2.0 / (static_cast<double>(samples.size()) * energy);
}

// The last 200 ms a client's speaker was given.
class ClientSpeaker : public IAudioDataSink {
public:
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        m_samples.insert(m_samples.end(), samples, samples + length / 2);
        while (m_samples.size() > 3200) m_samples.pop_front();
        return 0;
    }
    double Share(int hz)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return ClientsToneShare(std::vector<int16_t>(m_samples.begin(), m_samples.end()), hz);
    }

private:
    std::mutex m_lock;
    std::deque<int16_t> m_samples;
};

// One client's media side and what the test reads of it.
struct Client : avtest::MediaClient {
    RoomUserInfo User(uint32_t id) { return avtest::UserOf(meeting->GetDataContainer(), id); }
    int32_t Level(int32_t source)
    {
        int32_t level = -1;
        av->GetAudioDevice()->GetStreamLevel(source, &level, 0, 0);
        return level;
    }
};

using AVShareE2E = avtest::TwoClientsE2E<Client>;

TEST_F(AVShareE2E, EachClientHearsTheOther)
{
    // Two microphones on the card: the first client speaks into the first, the second into the
    // second, so each one's pitch names it.
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    avd->SetCapNames({u"Mic A", u"Mic B"}, false);
    ASSERT_NO_FATAL_FAILURE(EnterBoth(false));
    ASSERT_EQ(second.audio->GetDevice()->StartCapture(1), S_OK);
    // Both microphones go out as media source 0.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SentCount(AVMP_MEDIA_AUDIO, 0) > 20; }));

    struct Pair {
        Client* receiver;
        Client* senderSide;
        uint32_t sender;
        int pitch;  // the sender's microphone
        int own;    // the receiver's own
    } pairs[] = {{&first, &second, kSecond, AVDeviceToneHz(1), AVDeviceToneHz(0)},
                 {&second, &first, kFirst, AVDeviceToneHz(0), AVDeviceToneHz(1)}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.sender);
        ClientSpeaker speaker;
        IAudioDevice* device = p.receiver->av->GetAudioDevice();
        ASSERT_EQ(device->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
        RoomUserInfo sender = p.receiver->User(p.sender);
        ASSERT_EQ(sender.UserID, p.sender);
        int32_t source = p.receiver->av->RecvAudio(p.sender, &sender, 2, 0, true);
        ASSERT_GT(source, 0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return p.receiver->Level(source) > 10 && speaker.Share(p.pitch) > 0.5; }))
            << p.receiver->Level(source) << " " << speaker.Share(p.pitch);
        EXPECT_LT(speaker.Share(p.own), 0.05);
        sender = p.receiver->User(p.sender);
        EXPECT_EQ(sender.Audio.PlayoutSource, source);

        // The sender's microphone goes: silence, while the reception stands.
        IMultiAVMP* sending = p.senderSide->av->GetMediaProcessor();
        ASSERT_NE(sending, nullptr);
        ASSERT_GE(sending->RemoveMediaSource(AVMP_MEDIA_AUDIO, "0"), 0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return speaker.Share(p.pitch) < 0.05; })) << speaker.Share(p.pitch);
        ASSERT_GE(sending->AddMediaSource(AVMP_MEDIA_AUDIO, "0", p.senderSide->av->GetAudioDevice(), 1), 0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return speaker.Share(p.pitch) > 0.5; })) << speaker.Share(p.pitch);

        EXPECT_EQ(p.receiver->av->RecvAudio(p.sender, &sender, 0, 0, true), source);
        EXPECT_EQ(p.receiver->User(p.sender).Audio.PlayoutSource, 0);
        // The source is gone with the stream.
        int32_t level = 0;
        EXPECT_LT(device->GetStreamLevel(source, &level, 0, 0), 0);
        device->RemoveDataSink(&speaker);
    }
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
}

} // namespace
