// The meeting manager's host events: the kick, chair-right answers, the first matching user-state
// bit, and AV-right requests by channel.
#include "MeetingInside/MeetingManagerEvents.h"
#include "SdkManager/SdkNotify.h"
#include "SdkTestHandlers.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Flattens a request to one line: dst, src, audio channel, video channel, type, result. With dst
// 100, src 200, video channel 2, type 1 and result 4 it gives "video 100 200 0 2 1 4".
std::string Apply(const char* what, const XV_SDK::AvApplyInfo* info)
{
    return std::string(what) + " " + std::to_string(info->dstUserId) + " " + std::to_string(info->srcUserId) + " " +
           std::to_string(info->audioChannelId) + " " + std::to_string(info->videoChannelId) + " " +
           std::to_string(info->type) + " " + std::to_string(info->result);
}

// One log serves all four handlers, so a comparison covers the order across them and also catches
// an event that reached the wrong handler.
struct Log {
    Texts events;
    void Add(const std::string& text) { events.push_back(text); }
};

struct MeetingEvents : sdktest::MeetingHandler {
    explicit MeetingEvents(Log& log) : log(log) {}
    void onApplyManagerFailed(int code) override { log.Add("managerFailed " + std::to_string(code)); }
    void onUserManagerState(int user, int state) override
    {
        log.Add("manager " + std::to_string(user) + " " + std::to_string(state));
    }
    void onUserHostState(int user, int state) override
    {
        log.Add("host " + std::to_string(user) + " " + std::to_string(state));
    }
    void onUserKicked(int user) override { log.Add("kicked " + std::to_string(user)); }
    Log& log;
};
struct UserEvents : sdktest::UserHandler {
    explicit UserEvents(Log& log) : log(log) {}
    void onUserInfoUpdate(int user) override { log.Add("info " + std::to_string(user)); }
    Log& log;
};
struct VideoEvents : sdktest::VideoHandler {
    explicit VideoEvents(Log& log) : log(log) {}
    void onApplyVideo(const XV_SDK::AvApplyInfo* info) override { log.Add(Apply("video", info)); }
    Log& log;
};
struct AudioEvents : sdktest::AudioHandler {
    explicit AudioEvents(Log& log) : log(log) {}
    void onApplyAudio(const XV_SDK::AvApplyInfo* info) override { log.Add(Apply("audio", info)); }
    Log& log;
};

// Registers four handlers that write to one log; each test raises events with a meetinginside
// function and compares the log at once, which relies on the handlers running before that function
// returns.
class MeetingManagerEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
        notify->SetMeetingEventHandler(&m_meeting);
        notify->SetUserEventHandler(&m_user);
        notify->SetVideoEventHandler(&m_video);
        notify->SetAudioEventHandler(&m_audio);
    }
    void TearDown() override
    {
        // The singleton keeps raw pointers to members of this fixture, which is destroyed after
        // each test, so all four are cleared here.
        XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
        notify->SetMeetingEventHandler(nullptr);
        notify->SetUserEventHandler(nullptr);
        notify->SetVideoEventHandler(nullptr);
        notify->SetAudioEventHandler(nullptr);
    }
    // Empties the log as it returns it, so each check sees only the events since the previous one
    // and table rows do not affect each other.
    Texts Take() { return std::exchange(m_log.events, {}); }

    // Declared before the handlers because they hold references to it: it is built first and
    // destroyed last.
    Log m_log;
    MeetingEvents m_meeting{m_log};
    UserEvents m_user{m_log};
    VideoEvents m_video{m_log};
    AudioEvents m_audio{m_log};
};

TEST_F(MeetingManagerEventsTest, KicksAndChairRights)
{
    meetinginside::RaiseUserKicked(meetinginside::MeetingToken::Current(), 42);
    EXPECT_EQ(Take(), (Texts{"kicked 42"}));
    struct Row {
        int code;
        bool success;
        Texts events;
    } rows[] = {
        {8468, false, {"managerFailed 36"}},
        {8471, false, {"managerFailed 37"}},
        {9999, false, {"managerFailed 1"}},
        {0, true, {}},
        {8468, true, {}},
    };
    // On failure 8468 becomes 36, 8471 becomes 37 and the unlisted 9999 falls back to 1. With
    // success set nothing is raised, even for 8468.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        meetinginside::RaiseChairRightsAnswer(meetinginside::MeetingToken::Current(), row.code, row.success);
        EXPECT_EQ(Take(), row.events);
    }
}

TEST_F(MeetingManagerEventsTest, UserStateFirstMatchOnly)
{
    meetingcore::RoomUserInfo user;
    user.UserID = 7;
    // The two states differ, so the logged number shows which field was passed on: 2 for the
    // manager event, 1 for the host event.
    user.ManagerState = 2;
    user.DataState = 1;
    struct Row {
        uint32_t mask;
        Texts events;
    } rows[] = {
        {0x101, {"manager 7 2"}},
        {0x501, {"manager 7 2"}},
        {0x401, {"host 7 1"}},
        {0x400, {"info 7"}},
        {0x2, {}},
    };
    // 0x501 contains both 0x101 and 0x401, yet only the manager event comes out, so that match
    // wins. 0x400 without bit 0x1 gives the general info event instead of the host one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        meetinginside::RaiseUserStateChanged(meetinginside::MeetingToken::Current(), row.mask, &user);
        EXPECT_EQ(Take(), row.events);
    }
    meetinginside::RaiseUserStateChanged(meetinginside::MeetingToken::Current(), 0x100, nullptr);
    EXPECT_TRUE(Take().empty());
}

TEST_F(MeetingManagerEventsTest, AvRequestsByChannel)
{
    meetingcore::ApplyAVRightInfo info;
    info.DstUserID = 100;
    info.SrcUserID = 200;
    info.Audio.ID = 3;
    // Indexing alone adds a channel. They are added as 2, 0, 5 but expected as 0, 2, 5, so events
    // follow channel order, not insertion order.
    info.Video[2];
    info.Video[0];
    info.Video[5];
    info.Type = 1;
    info.Result = 4;
    // 0xC0 is 0x80 and 0x40 together: the video bit wins, with one event per channel and no audio
    // event.
    meetinginside::RaiseApplyAVRight(meetinginside::MeetingToken::Current(), 0xC0, &info);
    EXPECT_EQ(Take(), (Texts{"video 100 200 0 0 1 4", "video 100 200 0 2 1 4", "video 100 200 0 5 1 4"}));
    // With 0x40 alone the audio request goes out once, carrying Audio.ID 3 and video channel 0.
    meetinginside::RaiseApplyAVRight(meetinginside::MeetingToken::Current(), 0x40, &info);
    EXPECT_EQ(Take(), (Texts{"audio 100 200 3 0 1 4"}));
    // One check covers two silent cases: a mask with neither bit, and a null info under the video
    // bit.
    meetinginside::RaiseApplyAVRight(meetinginside::MeetingToken::Current(), 0x1, &info);
    meetinginside::RaiseApplyAVRight(meetinginside::MeetingToken::Current(), 0x80, nullptr);
    EXPECT_TRUE(Take().empty());
}

} // namespace
