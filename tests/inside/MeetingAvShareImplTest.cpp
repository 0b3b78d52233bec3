// The audio and video share object on a meeting whose room actions are recorded: broadcasting
// audio and video of the local and other users, the views it keeps, and saved pictures.
#include "InsideFixture.h"
#include "InsideTestUtil.h"

#include "MeetingInside/MeetingAvShareImpl.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace {

using insidetest::InsideFixture;
using insidetest::kLocalUser;
constexpr uint32_t kOther = 200;

// What the room was asked, as texts.
class Calls {
public:
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_calls, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

class AudioAction : public meetingcore::IMeetingAudioShareAction {
public:
    explicit AudioAction(Calls& calls) : m_calls(calls) {}
    void AddNotify(meetingcore::INotify*) override {}
    void RemoveNotify(meetingcore::INotify*) override {}
    void ClearNotify() override {}
    void BroadUserAudio(uint32_t user, bool force) override
    {
        m_calls.Add("audio " + std::to_string(user) + (force ? " force" : ""));
        if (answer) answer(user);
    }
    // The room's answer, as its thread may give it before the request's call returns.
    std::function<void(uint32_t)> answer;
    void StopBroadUserAudio(uint32_t user) override { m_calls.Add("stop audio " + std::to_string(user)); }
    void AnswerApplyAudioRight(const meetingcore::ApplyAVRightInfo&) override {}
    void ApplyOthersAudioRight(uint32_t src, uint32_t dst, int type) override
    {
        m_calls.Add("ask audio " + std::to_string(src) + ">" + std::to_string(dst) + " " + std::to_string(type));
    }
    void QueryUserAudioParam(uint32_t, uint32_t) override {}
    void SendAudioParam(uint32_t, uint32_t, const meetingcore::RemoteAudioParam&) override {}
    void SetAudioParam(uint32_t, uint32_t, const meetingcore::AudioParam&) override {}
    void MuteRemoteAudio(uint32_t user, bool mute) override
    {
        m_calls.Add("mute " + std::to_string(user) + " " + std::to_string(mute));
    }

private:
    Calls& m_calls;
};

// Draws nothing; a picture is a file with the view's handle in it.
class PictureRenderer : public IVideoRenderManager, public IVideoViewSnapshot {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (iid == IID_IVideoViewSnapshot) *object = static_cast<IVideoViewSnapshot*>(this);
        else if (iid == IID_IVideoRenderManager) *object = static_cast<IVideoRenderManager*>(this);
        else return E_NOINTERFACE;
        return S_OK;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateView(uintptr_t, const WBASE_NOTIFY*, int32_t*) override { return E_FAIL; }
    HRESULT DestroyView(int32_t) override { return S_OK; }
    HRESULT SetViewMode(int32_t, int32_t) override { return S_OK; }
    HRESULT SetViewRect(int32_t, const VideoRect*) override { return S_OK; }
    HRESULT ShowView(int32_t, int32_t) override { return S_OK; }
    HRESULT UpdateView(int32_t) override { return S_OK; }
    HRESULT SetViewWindow(int32_t, uintptr_t) override { return S_OK; }
    HRESULT PauseView(int32_t, int32_t) override { return S_OK; }
    HRESULT SaveViewPicture(int32_t view, const char* path) override
    {
        // A view that has drawn no frame yet has no picture, as the stand-in renderer answers.
        if (noFrame) return E_FAIL;
        std::FILE* file = std::fopen(path, "wb");
        if (!file) return E_FAIL;
        std::fprintf(file, "view %d", view);
        std::fclose(file);
        return S_OK;
    }

    bool noFrame = false;
};

class VideoAction : public meetingcore::IMeetingVideoShareAction {
public:
    explicit VideoAction(Calls& calls) : m_calls(calls) {}
    void AddNotify(meetingcore::INotify*) override {}
    void RemoveNotify(meetingcore::INotify*) override {}
    void ClearNotify() override {}
    bool OpenVideoView(meetingcore::VideoViewParam* view, const WBASE_NOTIFY* notify) override
    {
        m_calls.Add("open " + Key(*view) + " mode " + std::to_string(view->displayMode));
        if (!open || !notify) return false;
        view->renderId = ++m_views;
        view->renderer = &renderer;
        return true;
    }
    void CloseVideoView(meetingcore::VideoViewParam* view) override { m_calls.Add("close " + Key(*view)); }
    // Not used by the AV share object.
    void SetVideoNotify(meetingcore::VideoViewParam*, const WBASE_NOTIFY*) override {}
    void UpdateVideoView(meetingcore::VideoViewParam*) override {}
    void ShowVideoView(meetingcore::VideoViewParam*) override {}
    void SetAllVideoBackground(int, bool) override {}
    void AnswerApplyVideoRight(const meetingcore::ApplyAVRightInfo&) override {}
    void ApplyViewOtherVideo(const meetingcore::ApplyAVRightInfo&) override {}
    void QueryVideoParam(uint32_t, uint32_t) override {}
    void SendVideoParam(uint32_t, uint32_t, const meetingcore::RemoteVideoParam&) override {}
    void SetVideoParam(uint32_t, uint32_t, const meetingcore::VideoParam&, int) override {}
    void SetVideoOSDParam(const meetingcore::VideoOSDParam&) override {}
    void QueryOperateBroadcastVideoPolling(bool) override {}
    void QueryVideoPollingList(bool) override {}
    void OperateVideoPolling(int, const meetingcore::VideoPollingParam&) override {}
    void SendSysMsg(uint32_t) override {}
    void SetVideoDisplayMode(meetingcore::VideoViewParam* view) override
    {
        m_calls.Add("mode " + Key(*view) + " " + std::to_string(view->displayMode));
    }
    void BroadUserVideo(uint32_t user, uint8_t channel, bool force) override
    {
        m_calls.Add("video " + std::to_string(user) + "/" + std::to_string(channel) + (force ? " force" : ""));
    }
    void StopBroadUserVideo(uint32_t user, uint8_t channel) override
    {
        m_calls.Add("stop video " + std::to_string(user) + "/" + std::to_string(channel));
    }
    void ApplyBroadOtherVideo(const meetingcore::ApplyAVRightInfo& info) override
    {
        std::string call = "ask video " + std::to_string(info.SrcUserID) + ">" + std::to_string(info.DstUserID);
        for (const auto& channel : info.Video) call += " " + std::to_string(channel.first);
        m_calls.Add(call);
    }

    bool open = true;
    PictureRenderer renderer;

private:
    static std::string Key(const meetingcore::VideoViewParam& view)
    {
        return std::to_string(view.userId) + "/" + std::to_string(view.channel);
    }
    Calls& m_calls;
    int32_t m_views = 0;
};

// The real meeting with recorded audio and video actions.
class RecordedMeeting : public meetingcore::IMeetingApplication {
public:
    RecordedMeeting(meetingcore::IMeetingApplication* real, meetingcore::IAction* audio, meetingcore::IAction* video)
        : m_real(real), m_audio(audio), m_video(video)
    {
    }
    meetingcore::IAppComponent* GetAppComponent() override { return m_real->GetAppComponent(); }
    meetingcore::IAppConfig* GetAppConfig() override { return m_real->GetAppConfig(); }
    bool InitComponents() override { return false; }
    void UnInitComponents() override {}
    MsgPumpClient* GetMsgPumpClient() override { return m_real->GetMsgPumpClient(); }
    meetingmanager::IMeetingManager* GetMeetingManager() override { return m_real->GetMeetingManager(); }
    onlinemanager::IOnlineManager* GetOnlineManager() override { return m_real->GetOnlineManager(); }
    loginmanager::ILoginManager* GetLoginManager() override { return m_real->GetLoginManager(); }
    meetingcore::MeetingDataContainer* GetDataContainer() override { return m_real->GetDataContainer(); }
    meetingcore::IStartupMeetingAction* GetStartupMeeting() override { return nullptr; }
    meetingcore::IAction* GetAction(uint32_t type) override
    {
        if (type == meetingcore::MAT_AUDIO_SHARE) return m_audio;
        if (type == meetingcore::MAT_VIDEO_SHARE) return m_video;
        return m_real->GetAction(type);
    }
    meetingcore::IMeetingApplication* GetMainMeeting() override { return this; }

private:
    meetingcore::IMeetingApplication* m_real;
    meetingcore::IAction* m_audio;
    meetingcore::IAction* m_video;
};

meetingcore::VideoChannel Channel(uint8_t id, uint8_t state, uint8_t type = 0)
{
    meetingcore::VideoChannel channel;
    channel.ID = id;
    channel.State = state;
    channel.Type = type;
    return channel;
}

struct VideoEvents : sdktest::VideoHandler {
    void onRemotePubVideo(int user, int channel, int state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        pubs.push_back({user, channel, state});
    }
    std::mutex lock;
    std::vector<std::vector<int>> pubs;
};

class AvShareImpl : public InsideFixture {
protected:
    void SetUp() override
    {
        InsideFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(frame->Init(app, meeting));
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(&m_videoEvents);
        m_recorded = std::make_unique<RecordedMeeting>(meeting, &m_audio, &m_video);
        m_share = std::make_unique<MeetingAvShareImpl>(&frame->GetObjects());
        ASSERT_TRUE(m_share->Init(m_recorded.get()));
    }
    void TearDown() override
    {
        if (m_share) m_share->UnInit();
        m_share.reset();
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(nullptr);
        InsideFixture::TearDown();
    }

    // The local user and one other, their audio and channels as given.
    void SetUsers(uint8_t localAudio, uint8_t otherAudio, int32_t otherDefault, bool force)
    {
        meetingcore::MeetingUserManager* users = container->GetUserManager();
        meetingcore::RoomUserInfo local = *users->GetLocalUser();
        local.Audio.State = localAudio;
        local.Video = {{1, Channel(1, 0)}, {3, Channel(3, 2)}};
        local.DefVideoDevID = 3;
        users->SetLocalUser(local);
        meetingcore::RoomUserInfo other;
        other.UserID = kOther;
        other.Audio.State = otherAudio;
        other.Video = {{0, Channel(0, 0)}, {2, Channel(2, 0, 1)}};
        other.DefVideoDevID = otherDefault;
        other.Contact.DisplayName = u"Li: \"Wei\"";
        users->RemoveUser(kOther);
        users->AddUser(other);
        meetingcore::RoomInfo room;
        room.EnableForceOperateUserAV = force ? 1 : 0;
        room.Name = u"Room/7";
        container->GetMeetingConfig()->SetRoomInfo(&room);
    }
    uint8_t AudioState(uint32_t user)
    {
        meetingcore::RoomUserInfo* copy = nullptr;
        if (!container->GetUserManager()->GetUserCopy(user, &copy) || !copy) return 0xFF;
        const uint8_t state = copy->Audio.State;
        container->GetUserManager()->FreeUserCopy(copy);
        return state;
    }

    Calls m_calls;
    AudioAction m_audio{m_calls};
    VideoAction m_video{m_calls};
    VideoEvents m_videoEvents;
    std::unique_ptr<RecordedMeeting> m_recorded;
    std::unique_ptr<MeetingAvShareImpl> m_share;
};

TEST_F(AvShareImpl, BroadcastAudio)
{
    struct Row {
        const char* what;
        uint32_t user;
        uint8_t open;
        uint8_t state;  // the user's audio before
        bool force;
        int result;
        std::vector<std::string> calls;
        uint8_t stored;  // the user's audio after
    } rows[] = {
        {"open the local audio", kLocalUser, 2, 0, false, 0, {"audio 100"}, 1},
        {"the local audio already open", kLocalUser, 2, 2, false, 0, {}, 2},
        {"close the local audio", kLocalUser, 0, 1, false, 0, {"stop audio 100"}, 0},
        {"the local audio already closed", kLocalUser, 0, 0, false, 0, {}, 0},
        {"ask another user", kOther, 2, 0, false, 0, {"ask audio 100>200 0"}, 0},
        {"open another user's audio by force", kOther, 2, 0, true, 0, {"audio 200 force"}, 0},
        {"close another user's audio", kOther, 0, 2, false, 0, {"stop audio 200"}, 0},
        {"an unknown user", 999, 2, 0, true, 7, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUsers(row.user == kLocalUser ? row.state : 0, row.user == kOther ? row.state : 0, 0, row.force);
        EXPECT_EQ(m_share->BroadcastAudio(row.user, row.open), row.result);
        EXPECT_EQ(m_calls.Take(), row.calls);
        if (row.result == 0) {
            EXPECT_EQ(AudioState(row.user), row.stored);
        }
    }
}

// The room answers the own microphone's request on its own thread, here before the request's call
// has returned: the answer's state (broadcasting) stands.
TEST_F(AvShareImpl, TheRoomsAnswerDuringTheRequestIsNotOverwritten)
{
    SetUsers(0, 0, 0, false);
    m_audio.answer = [this](uint32_t user) {
        container->GetUserManager()->ModifyUser(user, [](meetingcore::RoomUserInfo& stored) { stored.Audio.State = 2; });
    };
    EXPECT_EQ(m_share->BroadcastAudio(kLocalUser, 2), 0);
    m_audio.answer = nullptr;
    EXPECT_EQ(m_calls.Take(), (std::vector<std::string>{"audio 100"}));
    EXPECT_EQ(AudioState(kLocalUser), 2);
}

TEST_F(AvShareImpl, BroadcastVideo)
{
    struct Row {
        const char* what;
        uint32_t user;
        uint8_t channel;
        uint8_t open;
        int32_t otherDefault;
        bool force;
        int result;
        std::vector<std::string> calls;
    } rows[] = {
        {"open a local camera", kLocalUser, 1, 2, 0, false, 0, {"video 100/1"}},
        {"a local camera already open", kLocalUser, 3, 2, 0, false, 0, {}},
        {"close a local camera", kLocalUser, 3, 0, 0, false, 0, {"stop video 100/3"}},
        {"the local default camera (255) already open", kLocalUser, 255, 2, 0, false, 0, {}},
        {"ask another user", kOther, 2, 2, 0, false, 0, {"ask video 100>200 2"}},
        {"another user's camera by force", kOther, 2, 2, 0, true, 0, {"video 200/2 force"}},
        {"255: the other's default camera", kOther, 255, 2, 2, false, 0, {"ask video 100>200 2"}},
        {"255 without a default: the first channel", kOther, 255, 2, -1, true, 0, {"video 200/0 force"}},
        {"255 with a default that is no channel", kOther, 255, 2, 9, true, 5, {}},
        {"another user's closed camera", kOther, 0, 0, 0, false, 0, {}},
        {"an unknown channel", kOther, 7, 2, 0, true, 5, {}},
        {"an unknown user", 999, 0, 2, 0, true, 7, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUsers(0, 0, row.otherDefault, row.force);
        EXPECT_EQ(m_share->BroadcastVideo(row.user, row.channel, row.open), row.result);
        EXPECT_EQ(m_calls.Take(), row.calls);
    }
}

TEST_F(AvShareImpl, WithoutTheRoomActions)
{
    SetUsers(0, 0, 0, false);
    MeetingAvShareImpl bare(&frame->GetObjects());
    insidetest::FakeMeeting empty(nullptr, container);
    ASSERT_TRUE(bare.Init(&empty));
    EXPECT_EQ(bare.BroadcastAudio(kLocalUser, 2), 71);
    EXPECT_EQ(bare.BroadcastVideo(kLocalUser, 1, 2), 71);
    EXPECT_EQ(bare.StartCheckVideoView(kOther, 0, 0), 71);
    EXPECT_EQ(bare.StartRemoteAudio(kOther), 71);
    EXPECT_EQ(bare.SetAudioDataSkin(true), 71);
    bare.UnInit();
    EXPECT_TRUE(m_calls.Take().empty());
}

TEST_F(AvShareImpl, RemoteViewsOnceAndClosedOnDetach)
{
    SetUsers(0, 0, 0, false);
    EXPECT_EQ(m_share->StartCheckVideoView(kOther, 2, 0x42), 0);
    EXPECT_EQ(m_share->StartCheckVideoView(kOther, 2, 0x42), 0);
    EXPECT_EQ(m_calls.Take(), std::vector<std::string>{"open 200/2 mode 3"});
    EXPECT_TRUE(m_share->HasRemoteView(kOther, 2));
    EXPECT_EQ(container->GetUserManager()->GetUser(kOther)->Video[2].Flag, 1);
    EXPECT_EQ(m_share->StartCheckVideoView(kOther, 5, 0x42), 5);
    EXPECT_EQ(m_share->StartCheckVideoView(999, 0, 0x42), 7);
    EXPECT_EQ(m_share->SetDisplayMode(kOther, 2, 1), 0);
    EXPECT_EQ(m_calls.Take(), std::vector<std::string>{"mode 200/2 1"});
    m_video.open = false;
    EXPECT_EQ(m_share->StartCheckVideoView(kOther, 0, 0x42), 71);
    EXPECT_FALSE(m_share->HasRemoteView(kOther, 0));
    m_calls.Take();

    container->GetUserManager()->SetUserVideoState(kOther, 2, 2);
    m_share->Detach();
    // The local user's published camera (3) closes with the session too.
    EXPECT_EQ(m_calls.Take(), (std::vector<std::string>{"stop video 100/3", "close 200/2"}));
    EXPECT_FALSE(m_share->HasRemoteView(kOther, 2));
    const meetingcore::VideoChannel& channel = container->GetUserManager()->GetUser(kOther)->Video[2];
    EXPECT_EQ(channel.Flag, 0);
    EXPECT_EQ(channel.State, 0);
    std::lock_guard<std::mutex> guard(m_videoEvents.lock);
    EXPECT_EQ(m_videoEvents.pubs, (std::vector<std::vector<int>>{{100, 3, 0}, {200, 2, 0}}));
}

// A lost session closes the local microphone and the published camera (3; camera 1 was never
// published), each with its event; once the room has started again both are asked for once more,
// the camera only where the local user still has its channel (the start drops the channels the
// role may no longer broadcast), and every channel not asked for again has its state told once.
// A stop of the own microphone or camera during the loss is taken at once (its state 0 told) and
// keeps that channel closed after it; other users' channels and unknown cameras are not taken.
TEST_F(AvShareImpl, WhatWasPublishedBeforeALostSessionIsAskedForAgainOnce)
{
    using Pubs = std::vector<std::vector<int>>;
    struct Row {
        const char* what;
        bool cameraKept;
        bool stopDuringLoss;
        std::vector<std::string> again;
        Pubs toldAfter; // the video states told by the start after the loss
    } rows[] = {
        {"the rights stand", true, false, {"audio 100", "video 100/3"}, {{100, 1, 0}}},
        {"the camera's channel went with its right", false, false, {"audio 100"}, {{100, 1, 0}}},
        {"both stopped during the loss", true, true, {}, {{100, 1, 0}, {100, 3, 0}}},
    };
    const auto takePubs = [this] {
        std::lock_guard<std::mutex> guard(m_videoEvents.lock);
        return std::exchange(m_videoEvents.pubs, {});
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUsers(2, 0, 0, false);
        meetingcore::MeetingUserManager* users = container->GetUserManager();
        users->ModifyUser(kLocalUser, [](meetingcore::RoomUserInfo& local) { local.Audio.Valid = 1; });
        takePubs();
        m_calls.Take();
        EXPECT_EQ(m_share->StopAudioWhileLost(kLocalUser), MeetingAvShareImpl::kNotLost);
        m_share->Detach();
        EXPECT_EQ(m_calls.Take(), (std::vector<std::string>{"stop audio 100", "stop video 100/3"}));
        EXPECT_EQ(takePubs(), (Pubs{{100, 3, 0}}));
        EXPECT_EQ(m_share->StopAudioWhileLost(kOther), MeetingAvShareImpl::kNotLost);
        EXPECT_EQ(m_share->StopVideoWhileLost(kLocalUser, 9), MeetingAvShareImpl::kChannelUnknown);
        if (row.stopDuringLoss) {
            EXPECT_EQ(m_share->StopAudioWhileLost(kLocalUser), MeetingAvShareImpl::kOk);
            // The default camera, as the host may name it.
            EXPECT_EQ(m_share->StopVideoWhileLost(kLocalUser, MeetingAvShareImpl::kDefaultChannel),
                      MeetingAvShareImpl::kOk);
            EXPECT_EQ(takePubs(), (Pubs{{100, 3, 0}}));
        }
        EXPECT_TRUE(m_calls.Take().empty());
        // The room again, the local user as its start lists it.
        users->ModifyUser(kLocalUser, [&](meetingcore::RoomUserInfo& local) {
            local.Audio.State = 0;
            local.Video = {{1, Channel(1, 0)}};
            if (row.cameraKept) local.Video[3] = Channel(3, 0);
        });
        ASSERT_TRUE(m_share->Init(m_recorded.get()));
        m_share->Republish();
        EXPECT_EQ(m_calls.Take(), row.again);
        EXPECT_EQ(takePubs(), row.toldAfter);
        m_share->Republish();
        EXPECT_TRUE(m_calls.Take().empty());
        EXPECT_TRUE(takePubs().empty());
        EXPECT_EQ(m_share->StopAudioWhileLost(kLocalUser), MeetingAvShareImpl::kNotLost);
    }
}

// The room started again after a loss, and the host stops its microphone and camera before the
// SDK got to publish them again: they stay closed.
TEST_F(AvShareImpl, AStopBeforeThePublishingAfterALossKeepsTheChannelClosed)
{
    SetUsers(2, 0, 0, false);
    meetingcore::MeetingUserManager* users = container->GetUserManager();
    users->ModifyUser(kLocalUser, [](meetingcore::RoomUserInfo& local) { local.Audio.Valid = 1; });
    m_share->Detach();
    users->ModifyUser(kLocalUser, [&](meetingcore::RoomUserInfo& local) {
        local.Audio.State = 0;
        local.Video = {{1, Channel(1, 0)}, {3, Channel(3, 0)}};
    });
    ASSERT_TRUE(m_share->Init(m_recorded.get()));
    m_calls.Take();
    EXPECT_EQ(m_share->BroadcastAudio(kLocalUser, 0), MeetingAvShareImpl::kOk);
    EXPECT_EQ(m_share->BroadcastVideo(kLocalUser, 3, 0), MeetingAvShareImpl::kOk);
    m_share->Republish();
    EXPECT_TRUE(m_calls.Take().empty());
}

// The host stops its microphone and its published camera (3) at each moment of a loss, the room's
// answer to the stop never coming (the link is dead): neither is asked for again once the room has
// started after it, and their states are told as closed. Before the loss is noted the stop goes to
// the room as ever; from the note to the room's let-go too; once the room is let go the stop is
// taken as one during the loss (also when it reaches the channel after the room has gone).
TEST_F(AvShareImpl, AStopAtAnyMomentOfALossKeepsTheChannelClosed)
{
    using Pubs = std::vector<std::vector<int>>;
    enum Moment { kBeforeTheNote, kAfterTheNote, kAfterTheLetGo };
    struct Row {
        const char* what;
        Moment moment;
        std::vector<std::string> stops; // what the stops sent to the room
    } rows[] = {
        {"before the loss is noted", kBeforeTheNote, {"stop audio 100", "stop video 100/3"}},
        {"noted, the room not yet let go", kAfterTheNote, {"stop audio 100", "stop video 100/3"}},
        {"the room let go", kAfterTheLetGo, {}},
    };
    const auto takePubs = [this] {
        std::lock_guard<std::mutex> guard(m_videoEvents.lock);
        return std::exchange(m_videoEvents.pubs, {});
    };
    meetingcore::MeetingUserManager* users = container->GetUserManager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUsers(2, 0, 0, false);
        users->ModifyUser(kLocalUser, [](meetingcore::RoomUserInfo& local) { local.Audio.Valid = 1; });
        if (row.moment == kAfterTheNote) m_share->NoteLoss();
        if (row.moment == kAfterTheLetGo) m_share->Detach();
        m_calls.Take();
        takePubs();
        EXPECT_EQ(m_share->BroadcastAudio(kLocalUser, 0), MeetingAvShareImpl::kOk);
        EXPECT_EQ(m_share->BroadcastVideo(kLocalUser, 3, 0), MeetingAvShareImpl::kOk);
        EXPECT_EQ(m_calls.Take(), row.stops);
        // Told at once only where the room will not answer.
        EXPECT_EQ(takePubs(), (row.moment == kAfterTheLetGo ? Pubs{{100, 3, 0}} : Pubs{}));
        if (row.moment != kAfterTheLetGo) {
            // Closed already: the loss has nothing to close or tell.
            m_share->Detach();
            EXPECT_TRUE(m_calls.Take().empty());
            EXPECT_TRUE(takePubs().empty());
        }
        // The room again, as its start lists the local user.
        users->ModifyUser(kLocalUser, [&](meetingcore::RoomUserInfo& local) {
            local.Audio.State = 0;
            local.Video = {{1, Channel(1, 0)}, {3, Channel(3, 0)}};
        });
        ASSERT_TRUE(m_share->Init(m_recorded.get()));
        m_share->Republish();
        EXPECT_TRUE(m_calls.Take().empty());
        EXPECT_EQ(takePubs(), (Pubs{{100, 1, 0}, {100, 3, 0}}));
    }
}

// The room started twice in one reconnection announces the local channels twice, and the
// server's second echo of the list (6608) comes after the state that opened the camera (6609):
// the camera stays open in the room's record, so the next loss closes it and publishes it again
// once the room has started after it.
TEST_F(AvShareImpl, ALateChannelListAfterTheCameraOpenedKeepsItPublishedThroughTheNextLoss)
{
    SetUsers(0, 0, 0, false);
    meetingcore::RoomUserInfo local = *container->GetUserManager()->GetLocalUser();
    const auto handle = [this](uint32_t cmdId, std::shared_ptr<meetingcore::SessionMsg> payload) {
        meetingcore::SessionData* data = meetingcore::SessionData::Create(1);
        data->cmdId = cmdId;
        data->message = std::move(payload);
        room->OnMeetingServerMessage(data);
        data->Release();
    };
    // Camera 1 opened: the room's answer.
    auto opened = std::make_shared<meetingcore::SetRoomUserStateMsg>();
    meetingcore::RoomUserInfo state;
    state.UserID = kLocalUser;
    state.Video[1] = Channel(1, 2);
    opened->data = {0x80, state};
    handle(6609, opened);
    // Then the late echo of the start's channel list, each channel as a device (state 0).
    auto listed = std::make_shared<meetingcore::SetUserAVInfoMsg>();
    meetingcore::VideoChannelMap devices;
    for (const auto& [id, channel] : local.Video) {
        devices[id] = Channel(static_cast<uint8_t>(id), 0, channel.Type);
        devices[id].Operation = 1;
    }
    listed->data = {kLocalUser, 0, meetingcore::AudioChannel(), 1, devices, local.DefVideoDevID};
    handle(6608, listed);
    EXPECT_EQ(container->GetUserManager()->GetUser(kLocalUser)->Video[1].State, 2);

    m_calls.Take();
    m_share->Detach();
    EXPECT_EQ(m_calls.Take(), (std::vector<std::string>{"stop video 100/1", "stop video 100/3"}));
    // The room again, the local user as its start lists it.
    container->GetUserManager()->ModifyUser(kLocalUser, [](meetingcore::RoomUserInfo& user) {
        user.Video = {{1, Channel(1, 0)}, {3, Channel(3, 0)}};
    });
    ASSERT_TRUE(m_share->Init(m_recorded.get()));
    m_share->Republish();
    EXPECT_EQ(m_calls.Take(), (std::vector<std::string>{"video 100/1", "video 100/3"}));
}

TEST_F(AvShareImpl, SavePictureNamesTheFileAfterUserRoomAndTime)
{
    SetUsers(0, 0, 0, false);
    Inside()->RefreshRoomInfo();
    // Without a view nothing is saved.
    EXPECT_TRUE(m_share->SavePicture(kOther, 2, u"", u"").empty());
    ASSERT_EQ(m_share->StartCheckVideoView(kOther, 2, 0x42), 0);

    const std::u16string dataPath = meeting->GetAppConfig()->GetDataPath();
    const std::u16string saved = m_share->SavePicture(kOther, 2, u"", u"");
    ASSERT_FALSE(saved.empty());
    const std::u16string folder = dataPath + u"/Video Picture/";
    ASSERT_EQ(saved.compare(0, folder.size(), folder), 0) << commonutil::ToUtf8(saved);
    const std::u16string name = saved.substr(folder.size());
    // "Li Wei_Room7_" then fourteen digits and ".bmp".
    ASSERT_EQ(name.size(), std::u16string(u"Li Wei_Room7_").size() + 14 + 4) << commonutil::ToUtf8(name);
    EXPECT_EQ(name.compare(0, 13, u"Li Wei_Room7_"), 0) << commonutil::ToUtf8(name);
    EXPECT_EQ(name.substr(name.size() - 4), u".bmp");
    struct stat info {};
    EXPECT_EQ(stat(commonutil::ToUtf8(saved).c_str(), &info), 0);

    // A given folder and name; the path is cut at 260 units.
    const std::string dir = vyntest::MakeTempDir("avpicture");
    const std::u16string given = m_share->SavePicture(kOther, 2, commonutil::ToUtf16(dir), u"shot.bmp");
    EXPECT_EQ(given, commonutil::ToUtf16(dir) + u"/shot.bmp");
    EXPECT_EQ(stat((dir + "/shot.bmp").c_str(), &info), 0);
    const std::u16string longName(300, u'x');
    EXPECT_EQ(m_share->SavePicture(kOther, 2, commonutil::ToUtf16(dir), longName).size(), 260u);

    // Nothing written, no path: a folder that takes no file, a view without a frame yet.
    struct Row {
        const char* name;
        std::string folder;
        bool noFrame;
        bool saved;
    };
    const Row rows[] = {
        {"a folder that takes no file", "/proc", false, false},
        {"no frame yet", dir, true, false},
        {"a frame", dir, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove((row.folder + "/row.bmp").c_str());
        m_video.renderer.noFrame = row.noFrame;
        const std::u16string path = m_share->SavePicture(kOther, 2, commonutil::ToUtf16(row.folder), u"row.bmp");
        EXPECT_EQ(!path.empty(), row.saved) << commonutil::ToUtf8(path);
        EXPECT_EQ(stat((row.folder + "/row.bmp").c_str(), &info) == 0, row.saved);
    }
    m_video.renderer.noFrame = false;
    vyntest::RemoveTree(dir);
}

} // namespace
