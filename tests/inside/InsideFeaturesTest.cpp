// The feature objects of the meeting-inside layer on a meeting whose room is initialised (no
// servers): the share-right answers, the manager's notifications and the chat listener.
#include "InsideFixture.h"

#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"

namespace {

using insidetest::InsideFixture;

// The codes are guarded by a mutex because a callback may arrive on another thread than the one
// that reads them.
struct ShareEvents : sdktest::ScreenShareHandler {
    void onScreenShareFailed(int code) override
    {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(code);
    }
    // Hands out the codes and leaves the list empty, so each check sees only what was reported
    // since the previous one.
    std::vector<int> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(failures, {});
    }
    std::mutex lock;
    std::vector<int> failures;
};

struct ChatEvents : sdktest::ChatHandler {
    void onChatMessage(const XV_SDK::ChatMessage* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Keeps its own copy of the text, so the test needs nothing of the message once the
        // callback has returned.
        texts.push_back(message->text.c_str());
    }
    std::mutex lock;
    std::vector<std::u16string> texts;
};

class InsideFeatures : public InsideFixture {
protected:
    void SetUp() override
    {
        InsideFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function; without this check
        // the lines below would use a frame that may still be null.
        if (HasFatalFailure()) return;
        XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(&m_share);
        XV_SDK::SdkNotify::Instance()->SetChatEventHandler(&m_chat);
        ASSERT_TRUE(frame->Init(app, meeting));
        ASSERT_EQ(frame->InitMeetingRoom(), 0);
        // Borrowed from the frame's objects: the frame owns it, so it must not be used after the
        // frame's UnInit.
        m_mvp = frame->GetObjects().mvp.get();
        ASSERT_NE(m_mvp->GetAppShare(), nullptr);
        ASSERT_NE(m_mvp->GetManager(), nullptr);
    }
    void TearDown() override
    {
        // The notifier is a singleton and the handlers are members of this fixture, so it must
        // drop them before they are destroyed. They go before the base TearDown, so nothing the
        // frame raises while shutting down reaches them.
        XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(nullptr);
        XV_SDK::SdkNotify::Instance()->SetChatEventHandler(nullptr);
        InsideFixture::TearDown();
    }

    MeetingInsideMVP* m_mvp = nullptr;
    ShareEvents m_share;
    ChatEvents m_chat;
};

TEST_F(InsideFeatures, ShareRightAnswers)
{
    std::shared_ptr<MeetingAppShareImpl> share = m_mvp->GetAppShare();
    ScreenRecordManager& recorder = m_mvp->GetManager()->GetScreenRecorder();
    ScreenShareParameters parameters;
    parameters.words[0] = 3;
    parameters.words[1] = 10;
    parameters.words[2] = 20;
    parameters.words[3] = 300;
    parameters.words[4] = 400;
    parameters.shareSound = 1;
    // One answer to a rights request and what must follow. The same result 5 for right type 4
    // reports 57 and drops the rectangle with operation 1, but changes nothing with operation 0.
    struct Row {
        const char* what;
        int result;
        int operation;
        int rightType;
        std::vector<int> failures;
        bool rectangleKept;
    } rows[] = {
        {"another user shares (right type 4)", 8486, 1, 4, {58}, true},
        {"another user shares (right type 6)", 8486, 0, 6, {58}, true},
        {"refused", 5, 1, 4, {57}, false},
        {"a release answer", 5, 0, 4, {}, true},
        {"another right", 5, 1, 2, {}, true},
        // The room has no VNC host to start here: the share is stopped and reported failed.
        {"granted, host fails", 0, 1, 4, {71}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set anew for each row, because a row that drops the rectangle would otherwise leave the
        // next one without the 300 it compares with.
        share->SetShareParameters(parameters);
        meetingcore::OperateRightsData data;
        data.Operation = row.operation;
        data.RightType = row.rightType;
        data.UserID = insidetest::kLocalUser;
        share->OnOperateRights(row.result, &data);
        EXPECT_EQ(m_share.Take(), row.failures);
        // The one word stands for the whole rectangle: a dropped one only has to differ from 300.
        EXPECT_EQ(share->GetShareParameters().words[3] == 300, row.rectangleKept);
        // The parameters ask for sound, yet the recorder must not have it on after any row, the
        // granted one included, since its share did not start.
        EXPECT_FALSE(recorder.GetShareSound());
    }
    // An answer without data is ignored even when its result is 0.
    share->OnOperateRights(0, nullptr);
    EXPECT_TRUE(m_share.Take().empty());
}

TEST_F(InsideFeatures, ChatReachesTheHostAndControlNeedsASharer)
{
    meetingcore::ChatMsgInfo message;
    message.Text = u"hello";
    message.SrcUserID = 200;
    m_mvp->GetChat()->OnChatMsg(message);
    {
        // Read without waiting: the test relies on the message having reached the handler before
        // OnChatMsg returns.
        std::lock_guard<std::mutex> guard(m_chat.lock);
        EXPECT_EQ(m_chat.texts, std::vector<std::u16string>{u"hello"});
    }
    std::shared_ptr<MeetingAppShareImpl> share = m_mvp->GetAppShare();
    // Nobody shares in this room, so asking for control and allowing it both fail, while taking it
    // back succeeds.
    EXPECT_FALSE(share->QueryVncControl(true));
    EXPECT_FALSE(share->AllowVncControl(true));
    EXPECT_TRUE(share->RecoverVncControl());
}

TEST_F(InsideFeatures, LocalRecordIntoTheGivenFolderAsMp4)
{
    std::shared_ptr<MeetingManagerImpl> manager = m_mvp->GetManager();
    meetingcore::LocalRecordConfig config;
    // Starts from 4 and another folder, so the 2 and the new folder checked below can only come
    // from StartLocalRecord.
    config.Values[0] = 4;
    config.Folder = u"/nonexistent-default";
    container->GetMeetingConfig()->SetLocalRecordConfig(&config);
    const std::string folder = vyntest::MakeTempDir("insiderecord");
    // Whatever the recorder makes of it, the settings now name the folder and MP4.
    manager->StartLocalRecord(commonutil::ToUtf16(folder).c_str(), u"meeting.mp4");
    // Ends whatever the start set going, so the second start below does not meet a running
    // recording.
    manager->GetScreenRecorder().StopRecord();
    const meetingcore::LocalRecordConfig* stored = container->GetMeetingConfig()->GetLocalRecordConfig();
    EXPECT_EQ(stored->Values[0], 2);
    EXPECT_EQ(stored->Folder, commonutil::ToUtf16(folder));
    // An empty folder keeps the stored one.
    manager->StartLocalRecord(u"", u"again.mp4");
    manager->GetScreenRecorder().StopRecord();
    EXPECT_EQ(container->GetMeetingConfig()->GetLocalRecordConfig()->Folder, commonutil::ToUtf16(folder));
    // The checks above are EXPECTs, which do not end the test, so the folder is removed even when
    // one fails.
    vyntest::RemoveTree(folder);
}

} // namespace
