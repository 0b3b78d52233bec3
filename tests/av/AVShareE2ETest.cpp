// Two clients in one room on the local servers, each logged into its media processor: the login
// result, the microphone sent as media source 0, and each receiving the other's audio (the
// loopback processor makes it up) into a playout source whose level rises until reception stops.
#include "AVTwoClientsFixture.h"
#include "XvpConnection.h"
#include "av/AVShareComponent.h"
#include "protocol/UserRecords.h"

#include <condition_variable>
#include <memory>
#include <mutex>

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
    ASSERT_NO_FATAL_FAILURE(EnterBoth(false));
    // Both microphones go out as media source 0.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(AVMP_MEDIA_AUDIO, 0) > 0; }));

    struct Pair {
        Client* receiver;
        uint32_t sender;
    } pairs[] = {{&first, kSecond}, {&second, kFirst}};
    for (const Pair& p : pairs) {
        RoomUserInfo sender = p.receiver->User(p.sender);
        ASSERT_EQ(sender.UserID, p.sender);
        int32_t source = p.receiver->av->RecvAudio(p.sender, &sender, 2, 0, true);
        ASSERT_GT(source, 0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return p.receiver->Level(source) > 10; })) << p.receiver->Level(source);
        sender = p.receiver->User(p.sender);
        EXPECT_EQ(sender.Audio.PlayoutSource, source);
        EXPECT_EQ(p.receiver->av->RecvAudio(p.sender, &sender, 0, 0, true), source);
        EXPECT_EQ(p.receiver->User(p.sender).Audio.PlayoutSource, 0);
        // The source is gone with the stream.
        int32_t level = 0;
        EXPECT_LT(p.receiver->av->GetAudioDevice()->GetStreamLevel(source, &level, 0, 0), 0);
    }
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
}

} // namespace
