// A received chat message reaches the host with its text, sender, receiver and colour.
#include "MeetingInside/MeetingChatEvent.h"
#include "SdkManager/SdkNotify.h"
#include "SdkTestHandlers.h"
#include "protocol/RoomStateRecords.h"

#include <gtest/gtest.h>

namespace {

// Registers a recording handler with the SdkNotify singleton, raises one message through
// RaiseChatMessage and compares what the handler copied with what was sent. The checks run
// straight after the call, so the event has to arrive before RaiseChatMessage returns.
struct ChatEvents : sdktest::ChatHandler {
    void onChatMessage(const XV_SDK::ChatMessage* message) override
    {
        ++count;
        // Copied into the test's own strings, so the later checks do not depend on the message
        // object.
        text = message->text.c_str();
        name = message->srcLiveUserName.c_str();
        color = message->color;
        src = message->srcUserId;
        dst = message->dstUserId;
    }
    int count = 0;
    std::u16string text, name;
    int color = 0, src = 0, dst = 0;
};

TEST(MeetingChatEvent, TextSenderReceiverAndColour)
{
    ChatEvents events;
    // The singleton outlives this local handler, so the pointer must be cleared before the test
    // ends; EXPECT checks let a failing run still get there.
    XV_SDK::SdkNotify::Instance()->SetChatEventHandler(&events);
    meetingcore::ChatMsgInfo message;
    message.Text = u"\u4F60\u597D, all";
    message.SrcLiveUserName = u"Bob";
    message.Color = 0xFF0000;
    message.SrcUserID = 200;
    message.DstUserID = 0;
    meetinginside::RaiseChatMessage(meetinginside::MeetingToken::Current(), message);
    EXPECT_EQ(events.count, 1);
    EXPECT_EQ(events.text, message.Text);
    EXPECT_EQ(events.name, u"Bob");
    EXPECT_EQ(events.color, 0xFF0000);
    EXPECT_EQ(events.src, 200);
    EXPECT_EQ(events.dst, 0);

    // Without a handler nothing is raised and nothing leaks.
    XV_SDK::SdkNotify::Instance()->SetChatEventHandler(nullptr);
    meetinginside::RaiseChatMessage(meetinginside::MeetingToken::Current(), message);
    EXPECT_EQ(events.count, 1);
}

} // namespace
