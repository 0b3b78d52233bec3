// The screen-share and audio facades on a meeting whose room is initialised (no servers): the
// share record a start stores, who shares, the control operations, a remote view that does not
// start and an audio answer.
#include "InsideFixture.h"

#include "MeetingInside/MeetingAppShareImpl.h"
#include "ClosedPort.h"
#include "FakeRfbSharer.h"
#include "VncRemoteTestControl.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkManager/VynAudioManager.h"
#include "SdkManager/VynScreenShareManager.h"
#include "SdkManager/include/SdkErrorCode.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using insidetest::InsideFixture;
using XV_SDK::VynScreenShareManager;

class ShareFacade : public InsideFixture {
protected:
    void SetUp() override
    {
        InsideFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(frame->Init(app, meeting));
        ASSERT_EQ(frame->InitMeetingRoom(), 0);
        // A started room, as a share needs.
        Inside()->InitMeetingData();
        room->StartMeetingCompleted();
        m_share = frame->GetObjects().mvp->GetAppShare();
        ASSERT_NE(m_share, nullptr);
    }
    void TearDown() override
    {
        m_share.reset();
        InsideFixture::TearDown();
    }
    void SetVncState(uint32_t userId, uint8_t state)
    {
        ASSERT_TRUE(container->GetUserManager()->ModifyUser(userId, [state](meetingcore::RoomUserInfo& user) {
            user.VNCState = state;
        }));
    }

    VynScreenShareManager* m_facade = VynScreenShareManager::Instance();
    std::shared_ptr<MeetingAppShareImpl> m_share;
};

TEST_F(ShareFacade, StartStoresTheRebuiltRecord)
{
    ScreenShareParameters stale;
    std::fill(std::begin(stale.words), std::end(stale.words), 9);
    m_share->SetShareParameters(stale);
    const XV_SDK::ScreenShareParam screen{0, 0, 1920, 1080, 1};
    EXPECT_EQ(m_facade->startScreenShare(&screen), 0);
    const ScreenShareParameters stored = m_share->GetShareParameters();
    const int32_t expected[28] = {3, 0, 0, 1920, 1080, 0, 0, 1, 1, 1, 0, 0, 0, 0,
                                  0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    for (int word = 0; word < 28; ++word) EXPECT_EQ(stored.words[word], expected[word]) << "word " << word + 1;
    EXPECT_EQ(m_facade->startScreenShare(nullptr), XV_SDK::ERR_INVALID_PARAM);
    EXPECT_EQ(m_share->GetShareParameters().words[3], 1920);
    EXPECT_EQ(m_facade->stopScreenShare(), 0);
    EXPECT_EQ(m_facade->stopRemoteScreenShareView(insidetest::kLocalUser + 1, 3), 0);
}

// The rectangle and mode are checked before anything is stored or asked of the room.
TEST_F(ShareFacade, StartChecksTheRectangleAndTheMode)
{
    struct Row {
        const char* what;
        XV_SDK::ScreenShareParam param;
        int result;
    };
    const Row rows[] = {
        {"right before left", {100, 0, 99, 720, 1}, XV_SDK::ERR_INVALID_PARAM},
        {"bottom before top", {0, 720, 1280, 719, 1}, XV_SDK::ERR_INVALID_PARAM},
        {"mode 2", {0, 0, 1279, 719, 2}, XV_SDK::ERR_INVALID_PARAM},
        {"mode -1", {0, 0, 1279, 719, -1}, XV_SDK::ERR_INVALID_PARAM},
        {"one pixel, mode 0", {5, 5, 5, 5, 0}, 0},
        {"the whole screen", {0, 0, 0, 0, 1}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScreenShareParameters stale;
        std::fill(std::begin(stale.words), std::end(stale.words), 9);
        m_share->SetShareParameters(stale);
        EXPECT_EQ(m_facade->startScreenShare(&row.param), row.result);
        const bool stored = row.result == 0;
        EXPECT_EQ(m_share->GetShareParameters().words[ScreenShareParameters::kWordMode],
                  stored ? row.param.mode : 9);
        m_facade->stopScreenShare();
    }
}

TEST_F(ShareFacade, WhoSharesAndControlWithoutASharer)
{
    const uint32_t other = insidetest::kLocalUser + 1;
    meetingcore::RoomUserInfo user;
    user.UserID = other;
    container->GetUserManager()->AddUser(user);
    EXPECT_FALSE(m_facade->isScreenSharing());
    SetVncState(insidetest::kLocalUser, 1);
    EXPECT_TRUE(m_facade->isScreenSharing());
    SetVncState(insidetest::kLocalUser, 0);
    SetVncState(other, 1);
    EXPECT_TRUE(m_facade->isScreenSharing());
    SetVncState(other, 0);
    EXPECT_FALSE(m_facade->isScreenSharing());

    EXPECT_EQ(m_facade->queryVncControl(true), XV_SDK::ERR_FAIL);
    EXPECT_EQ(m_facade->allowVncControl(true), XV_SDK::ERR_FAIL);
}

// A remote view is reported started only when the viewer runs: a viewer that cannot be
// initialised, a room without a VNC server, a viewer that refuses to start and a VNC server that
// cannot be reached are failures.
TEST_F(ShareFacade, RemoteViewStartedOnlyWhenTheViewerRuns)
{
    IVncRemoteTestControl* vnc = GetVncRemoteTestControl();
    ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
    vnc->Reset();
    // The VNC server entry of the room, kind 4; empty: none.
    auto setServer = [this](const std::u16string& host) {
        meetingcore::ServerParam server;
        server.Kind = 4;
        if (!host.empty()) {
            server.Addresses.resize(1);
            server.Addresses.front().Host = host;
        }
        container->GetMeetingConfig()->SetServerParam(4, &server);
    };
    struct Row {
        const char* name;
        std::u16string server;
        bool failInitialize;
        int result;
        size_t starts;  // the viewer's Start calls
    };
    // An address longer than the component's 1024-byte buffer reaches Start empty.
    vyntest::FakeRfbSharer sharerScreen({});
    vyntest::FakeRfbSharer::Script silent;
    silent.greet = false;
    vyntest::FakeRfbSharer silentSharer(silent);
    vyntest::ClosedPort closed;
    auto text = [](const std::string& address) { return std::u16string(address.begin(), address.end()); };
    const std::vector<Row> rows = {
        {"no VNC server in the room", u"", false, XV_SDK::ERR_FAIL, 0},
        {"the viewer's Initialize fails", text(sharerScreen.address()), true, XV_SDK::ERR_FAIL, 0},
        {"the viewer's Start refuses", std::u16string(1100, u'a'), false, XV_SDK::ERR_FAIL, 1},
        {"the VNC server cannot be reached", text("127.0.0.1:" + std::to_string(closed.Port())), false,
         XV_SDK::ERR_FAIL, 1},
        {"the sharer never greets", text(silentSharer.address()), false, XV_SDK::ERR_FAIL, 1},
        {"the viewer runs", text(sharerScreen.address()), false, XV_SDK::ERR_SUCCESS, 1},
    };
    const int sharer = static_cast<int>(insidetest::kLocalUser + 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setServer(row.server);
        vnc->FailViewerInitialize(row.failInitialize);
        vnc->TakeCallLog();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(m_facade->startRemoteScreenShareView(sharer, 0, 0), row.result);
        // The host's (GUI) thread waits 2 s for the sharer's set-up at most, and a margin.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3500));
        std::vector<std::string> calls = vnc->TakeCallLog();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Viewer.Initialize"), 1);
        EXPECT_EQ(static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                      return call.rfind("Viewer.Start ", 0) == 0;
                  })),
                  row.starts);
        // A view that did not start leaves no viewer behind.
        if (row.result != XV_SDK::ERR_SUCCESS) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kViewer) == 0; }));
        }
    }
    EXPECT_EQ(m_facade->stopRemoteScreenShareView(sharer, 0), 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kViewer) == 0; }));
    vnc->Reset();
}

TEST_F(ShareFacade, AudioAnswerGoesToTheRoom)
{
    XV_SDK::VynAudioManager* audio = XV_SDK::VynAudioManager::Instance();
    const XV_SDK::AvApplyInfo answer{static_cast<int32_t>(insidetest::kLocalUser), 300, 0x101, 0, 1, 0};
    EXPECT_EQ(audio->answerApplyAudio(&answer), 0);
    EXPECT_EQ(audio->answerApplyAudio(nullptr), XV_SDK::ERR_FAIL);
    EXPECT_EQ(audio->getAudioParam(9, nullptr), XV_SDK::ERR_INVALID_PARAM);
}

// The own share stopped while the link is dead: the stop's answer comes before the drop is noted,
// or after the room has started again on a new session (the server handled it late). Either way
// the share's end is told once.
TEST_F(ShareFacade, AShareStoppedAroundADropIsToldEndedOnce)
{
    struct Ends : sdktest::ScreenShareHandler {
        void onRemoteScreenShare(int user, uint8_t state, uint8_t) override
        {
            std::lock_guard<std::mutex> guard(lock);
            told.push_back(std::to_string(user) + " " + std::to_string(state));
        }
        std::vector<std::string> Take()
        {
            std::lock_guard<std::mutex> guard(lock);
            return std::exchange(told, {});
        }
        std::mutex lock;
        std::vector<std::string> told;
    } ends;
    XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(&ends);
    std::shared_ptr<void> unset(nullptr,
                                [](void*) { XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(nullptr); });
    const uint32_t me = insidetest::kLocalUser;
    const std::string ended = std::to_string(me) + " 0";
    const uint8_t sharing[2] = {2, 0};
    for (const bool answerAfterTheDrop : {true, false}) {
        SCOPED_TRACE(answerAfterTheDrop ? "the stop's answer after the drop" : "the stop's answer before it");
        // Shared, as the room told it; then stopped by the user (the room's record keeps the share
        // until the stop's answer comes).
        SetVncState(me, 2);
        m_share->OnUserVncStarted(me, sharing);
        EXPECT_EQ(ends.Take(), (std::vector<std::string>{std::to_string(me) + " 2"}));
        m_share->StopScreenShare();
        if (!answerAfterTheDrop) {
            SetVncState(me, 0);
            m_share->OnUserVncStopped(me);
        }
        m_share->Detach();
        // The room again, on the reconnection's session.
        ASSERT_TRUE(m_share->Init(meeting));
        if (answerAfterTheDrop) m_share->OnUserVncStopped(me);
        EXPECT_EQ(ends.Take(), std::vector<std::string>{ended});
    }
}

} // namespace
