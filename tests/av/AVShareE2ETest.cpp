// Two clients in one room on the local servers, each logged into its media processor: the login
// result, the microphone sent as media source 0, and each receiving the other's microphone over
// the test media server into a playout source: the speaker plays the pitch that names the other's
// microphone, not its own, until reception stops or the other's microphone goes.
#include "AVTwoClientsFixture.h"
#include "AudioDevice.h"
#include "XvpConnection.h"
#include "av/AVShareComponent.h"
#include "protocol/UserRecords.h"

#include <memory>

namespace {

using namespace meetingcore;

using avtest::kFirst;
using avtest::kSecond;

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
    for (Client* client : {&first, &second}) ASSERT_TRUE(client->Publish(servers, AVMP_MEDIA_AUDIO, 0));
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
        avtest::SpeakerTap speaker;
        IAudioDevice* device = p.receiver->av->GetAudioDevice();
        ASSERT_EQ(device->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
        RoomUserInfo sender = p.receiver->User(p.sender);
        ASSERT_EQ(sender.UserID, p.sender);
        int32_t source = p.receiver->av->RecvAudio(p.sender, &sender, 2, 0, true);
        ASSERT_GT(source, 0);
        // Read together: a gap in the other's tone (a loaded machine's concealment) spreads some of
        // its energy over every pitch for a moment; the own microphone played back never goes.
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            return p.receiver->Level(source) > 10 && speaker.Share(p.pitch) > 0.5 && speaker.Share(p.own) < 0.05;
        })) << p.receiver->Level(source) << " " << speaker.Share(p.pitch) << " " << speaker.Share(p.own);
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
