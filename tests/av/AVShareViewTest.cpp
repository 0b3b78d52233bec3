// The meeting's AV share component with the synthetic cameras and the loopback media processor:
// local and remote video views and their render events, remote video with its pause and
// background groups, the frame sink, and the cameras published after the media-processor login.
#include "AVShareMeetingFixture.h"
#include "CommonUtil/TestPoint.h"
#include "MultiAVMPTestControl.h"
#include "TestWait.h"
#include "VideoDeviceTestControl.h"
#include "XvpConnection.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "av/AVShareUtil.h"
#include "av/AppAVDevice.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/RelayRecords.h"
#include "protocol/UserRecords.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kLocal = avtest::AVShareMeetingFixture::kLocal;
constexpr uint32_t kRemote = avtest::AVShareMeetingFixture::kRemote;

// What the owners of views were told: (owner, render id, event) in order.
struct Heard {
    std::mutex lock;
    std::vector<std::tuple<uint32_t, int32_t, uintptr_t>> events;

    static int32_t Callback(uint32_t owner, uintptr_t renderId, uintptr_t event, uintptr_t, void* self)
    {
        auto* heard = static_cast<Heard*>(self);
        std::lock_guard<std::mutex> guard(heard->lock);
        heard->events.emplace_back(owner, static_cast<int32_t>(renderId), event);
        return 1;
    }
    WBASE_NOTIFY Target(uint32_t owner) { return WBASE_NOTIFY{WBASE_NOTIFY_MODE_CALLBACK, &Callback, owner, this}; }
    // The events from `minCode` on (the renderers' own first-frame and window events are 1 and 2).
    std::vector<std::tuple<uint32_t, int32_t, uintptr_t>> Take(uintptr_t minCode = 0)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::tuple<uint32_t, int32_t, uintptr_t>> out;
        for (const auto& event : events)
            if (std::get<2>(event) >= minCode) out.push_back(event);
        events.clear();
        return out;
    }
    bool Has(uint32_t owner, int32_t renderId, uintptr_t event)
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(events.begin(), events.end(), std::make_tuple(owner, renderId, event)) != events.end();
    }
};

// Frames handed to the frame sink: their lengths and headers.
class FrameSink : public IMediaDataSink {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_frames;
        if (length >= static_cast<int32_t>(sizeof(MediaFrameHeader))) {
            std::memcpy(&m_header, data, sizeof m_header);
            m_length = length;
        }
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    std::tuple<int32_t, int32_t, int32_t> Last()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_header.width, m_header.height, m_length};
    }

private:
    std::mutex m_lock;
    int m_frames = 0;
    MediaFrameHeader m_header{0, 0};
    int32_t m_length = 0;
};

SyntheticCamera Camera(int32_t id, int32_t kind = 0, int32_t type = 0)
{
    std::u16string n(1, static_cast<char16_t>(u'0' + id % 10));
    if (id >= 10) n = u"x" + n;
    return SyntheticCamera{id, kind, u"camera-" + std::u16string(n), u"Camera " + n, type};
}

size_t Count(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

class AVShareViewTest : public avtest::AVShareMeetingFixture {
protected:
    // The machine's cameras and the application's devices opened on them, then the meeting with
    // its room (`multi`: several video channels per user) and the component.
    void Start(const std::vector<SyntheticCamera>& cameras, uint8_t multi = 1, const std::u16string& defaultPath = u"")
    {
        m_cams->SetCameras(cameras, false);
        IAppConfig* config = app->GetAppConfig();
        DefaultDeviceInfo defaults;
        if (DefaultDeviceInfo* stored = nullptr; config->GetDefaultDeviceInfoCopy(&stored) && stored) {
            defaults = *stored;
            config->FreeDefaultDeviceInfo(stored, false);
        }
        defaults.VideoDeviceName = defaultPath;
        config->SetDefaultDeviceInfo(&defaults);
        app->GetAppComponent()->InitDeviceFeature();
        EnableDeviceParam devices{};
        ASSERT_EQ(app->GetAppComponent()->EnableDevice(&devices), 1);
        ASSERT_NO_FATAL_FAILURE(CreateMeeting());
        RoomConfig room;
        room.EnableAudio = 1;
        room.EnableVideo = 1;
        room.EnableMultiVideo = multi;
        room.VideoWidth = 1280;
        room.VideoHeight = 720;
        room.VideoBitrate = 512;
        room.VideoFrameRate = 25;
        container->GetMeetingConfig()->SetRoomConfig(&room);
        RoomUserInfo local;
        local.UserID = kLocal;
        local.Video = localChannels;
        container->GetUserManager()->SetLocalUser(local);
        RoomUserInfo remote;
        remote.UserID = kRemote;
        remote.Video[0].ID = 0;
        for (uint8_t id : {0, 1}) {
            remote.Video[id].ID = id;
            remote.Video[id].State = 2;  // published: it may be received
        }
        remote.Video[3].ID = 3;  // not published
        container->GetUserManager()->AddUser(remote);
        av = std::make_unique<AVShareComponent>();
        ASSERT_EQ(av->Init(client, container), S_OK);
    }
    void PostRender(uint32_t id, int32_t renderId, uintptr_t event)
    {
        ASSERT_TRUE(client->Post(av->GetTargetKey(), id, event, static_cast<uintptr_t>(renderId), 0));
    }
    VideoViewParam RemoteView(uint8_t channel, int32_t group = 0)
    {
        VideoViewParam view;
        view.userId = kRemote;
        view.channel = channel;
        view.window = 0x500 + channel;
        view.backgroundGroup = group;
        view.rect = VideoRect{0, 0, 320, 240};
        return view;
    }

    VideoChannelMap localChannels;
    Heard heard;
};

TEST_F(AVShareViewTest, LocalViewsOfOneCameraShareItsNotifierAndReachTheirOwnTargets)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(3), Camera(120)}));
    constexpr uintptr_t kPosted = 7;
    WBASE_NOTIFY first = heard.Target(1), second = heard.Target(2);
    VideoViewParam a, b;
    a.channel = b.channel = 3;
    a.window = 0x1001;
    b.window = 0x1002;
    a.rect = VideoRect{0, 0, 160, 120};
    m_cams->TakeCallLog();
    int32_t ra = av->CreateLocalVideoView(&a, &first);
    int32_t rb = av->CreateLocalVideoView(&b, &second);
    ASSERT_NE(ra, 0);
    ASSERT_NE(rb, 0);
    EXPECT_NE(ra, rb);
    EXPECT_EQ(a.local, 1);
    EXPECT_NE(a.renderer, nullptr);
    EXPECT_EQ(a.renderer, b.renderer);
    EXPECT_NE(a.camera, nullptr);
    // The new view is placed at its own rectangle; the one without a rectangle is not placed.
    std::vector<std::string> calls = m_cams->TakeCallLog();
    EXPECT_EQ(Count(calls, "SetViewRect " + std::to_string(ra)), 1u);
    EXPECT_EQ(Count(calls, "SetViewRect " + std::to_string(rb)), 0u);

    // Both views' events come through message 999903, each to its own owner.
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 3, ra, 7);
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 3, rb, 8);
    // No view on camera 5, and no remote notifier yet: nothing to hand them to.
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 5, ra, 9);
    PostRender(MEETING_MSG_REMOTE_RENDER_NOTIFY, ra, 9);
    ASSERT_TRUE(avtest::DrainPump(client));
    auto events = heard.Take(kPosted);
    EXPECT_EQ(events, (std::vector<std::tuple<uint32_t, int32_t, uintptr_t>>{{1, ra, 7}, {2, rb, 8}}));

    // Without its notify the view's events are dropped; the other view still hears its own.
    av->SetRenderNotify(&a, nullptr);
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 3, ra, 7);
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 3, rb, 8);
    ASSERT_TRUE(avtest::DrainPump(client));
    EXPECT_EQ(heard.Take(kPosted), (std::vector<std::tuple<uint32_t, int32_t, uintptr_t>>{{2, rb, 8}}));

    // An empty rectangle changes nothing; a real one reaches the renderer.
    VideoRect zero{10, 0, 10, 50};
    av->SetVideoViewPos(&a, &zero);
    VideoRect real{0, 0, 64, 48};
    av->SetVideoViewPos(&b, &real);
    calls = m_cams->TakeCallLog();
    EXPECT_EQ(Count(calls, "SetViewRect " + std::to_string(ra)), 0u);
    EXPECT_EQ(Count(calls, "SetViewRect " + std::to_string(rb)), 1u);

    // A window-message notify has no meaning here: dropped.
    WBASE_NOTIFY window{WBASE_NOTIFY_MODE_WINDOW, nullptr, 0x400, reinterpret_cast<void*>(0x1234)};
    av->SetRenderNotify(&b, &window);
    PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 3, rb, 8);
    ASSERT_TRUE(avtest::DrainPump(client));
    EXPECT_TRUE(heard.Take(kPosted).empty());

    av->DestroyVideoView(&a, true);
    EXPECT_EQ(a.renderId, 0);
    EXPECT_EQ(a.renderer, nullptr);
    EXPECT_EQ(a.camera, nullptr);
    av->DestroyVideoView(&b, true);
    // Operations on a destroyed view only log.
    av->ShowVideoView(&a);
    av->UpdateDraw(&a);
    av->SetVideoDisplayMode(&a);
    av->PauseVideo(&a, false, true);
    for (const std::string& call : m_cams->TakeCallLog())
        for (const char* refused : {"ShowView", "UpdateView", "SetViewMode", "PauseView"})
            EXPECT_NE(call.rfind(refused, 0), 0u) << call;
}

// A network camera (ids from 100 on) gets a view and its own render events like a device camera;
// an unknown camera has no record.
TEST_F(AVShareViewTest, LocalViewOfANetworkCameraAndNoneOfAnUnknownOne)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(3), Camera(120), Camera(255)}));
    constexpr uintptr_t kPosted = 7;
    for (uint8_t channel : {uint8_t{120}, uint8_t{255}}) {
        WBASE_NOTIFY target = heard.Target(channel);
        VideoViewParam view;
        view.channel = channel;
        view.window = 0x1001;
        const int32_t renderId = av->CreateLocalVideoView(&view, &target);
        ASSERT_NE(renderId, 0) << int{channel};
        EXPECT_EQ(view.local, 1);
        EXPECT_NE(view.camera, nullptr);
        PostRender(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + channel, renderId, 8);
        ASSERT_TRUE(avtest::DrainPump(client));
        EXPECT_EQ(heard.Take(kPosted), (std::vector<std::tuple<uint32_t, int32_t, uintptr_t>>{{channel, renderId, 8}}));
        av->DestroyVideoView(&view, true);
    }
    VideoViewParam unknown;
    unknown.channel = 4;
    unknown.window = 0x1001;
    EXPECT_EQ(av->CreateLocalVideoView(&unknown, nullptr), 0);
    EXPECT_EQ(unknown.renderer, nullptr);
    EXPECT_EQ(av->CreateLocalVideoView(nullptr, nullptr), 0);
    std::vector<int32_t> ids{42};
    av->GetVideoDeviceIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 120, 255}));
}

// Views made on callers' threads while render events are handed out on the pump thread.
TEST_F(AVShareViewTest, ViewsMadeOnSeveralThreadsWhileEventsArrive)
{
    std::vector<SyntheticCamera> cameras;
    for (int id = 0; id < 6; ++id) cameras.push_back(Camera(id));
    ASSERT_NO_FATAL_FAILURE(Start(cameras));
    WBASE_NOTIFY target = heard.Target(1);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop)
            for (uint32_t id = 0; id < 6; ++id)
                client->Post(av->GetTargetKey(), MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + id, 1, 1, 0);
    });
    std::vector<std::thread> makers;
    std::vector<VideoViewParam> views(6);
    for (int i = 0; i < 6; ++i) {
        makers.emplace_back([&, i] {
            views[static_cast<size_t>(i)].channel = static_cast<uint8_t>(i);
            views[static_cast<size_t>(i)].window = 0x2000 + static_cast<uintptr_t>(i);
            av->CreateLocalVideoView(&views[static_cast<size_t>(i)], &target);
        });
    }
    for (std::thread& t : makers) t.join();
    stop = true;
    poster.join();
    ASSERT_TRUE(avtest::DrainPump(client));
    for (VideoViewParam& view : views) {
        EXPECT_NE(view.renderId, 0);
        av->DestroyVideoView(&view, true);
    }
}

TEST_F(AVShareViewTest, RemoteVideoIsReceivedPausedByItsGroupAndHandedToTheSink)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    VideoViewParam early = RemoteView(0);
    EXPECT_FALSE(av->CreateRemoteVideoView(&early, nullptr));  // no render manager before the login
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_NE(av->GetRenderManager(), nullptr);
    vyntest::MediaPeer remote;  // the remote user, sending a camera of its own
    ASSERT_TRUE(remote.Join(m_mediaRoom->Servers(), app->GetAppComponent()->GetComponentFactory(), kRemote));
    ASSERT_TRUE(remote.SendCamera(0, 0, 160, 120));

    WBASE_NOTIFY owner = heard.Target(77);
    VideoViewParam view = RemoteView(0, 1);
    ASSERT_TRUE(av->CreateRemoteVideoView(&view, &owner));
    EXPECT_EQ(view.local, 0);
    EXPECT_EQ(view.renderer, av->GetRenderManager());
    EXPECT_EQ(view.camera, nullptr);
    m_avmp->TakeCallLog();
    av->RecvVideo(&view, 2);
    const std::string user = std::to_string(kRemote);
    EXPECT_EQ(m_avmp->TakeCallLog(),
              (std::vector<std::string>{"StartRecvMedia2 " + user + " 2 0 " + std::to_string(view.renderId) + " 1"}));
    EXPECT_EQ(User(kRemote).Video[0].LocalValue, view.renderId);
    // The first frame painted reaches the owner through 888800.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return heard.Has(77, view.renderId, 1); }));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_cams->ViewFrames(view.renderId) > 2; }));

    // The group goes to the background: hidden and paused once, and back.
    av->SetAllVideoBackground(1, true);
    av->SetAllVideoBackground(1, true);
    const std::string pause = "PauseRecvMedia " + user + " 2 0 1", resume = "PauseRecvMedia " + user + " 2 0 0";
    std::vector<std::string> calls = m_avmp->TakeCallLog();
    EXPECT_EQ(Count(calls, pause), 1u);
    const int64_t held = m_avmp->StreamCount(kRemote, AVMP_MEDIA_VIDEO, 0);
    av->SetAllVideoBackground(1, false);
    calls = m_avmp->TakeCallLog();
    EXPECT_EQ(Count(calls, resume), 1u);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->StreamCount(kRemote, AVMP_MEDIA_VIDEO, 0) > held + 1; }));
    // A group never sent to the background has nothing to restore.
    av->SetAllVideoBackground(0, false);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());

    // A view paused by its owner stays paused when its group comes back.
    av->PauseVideo(&view, true, true);
    EXPECT_EQ(Count(m_avmp->TakeCallLog(), pause), 1u);
    av->SetAllVideoBackground(1, true);
    av->SetAllVideoBackground(1, false);
    EXPECT_EQ(Count(m_avmp->TakeCallLog(), resume), 0u);
    av->PauseVideo(&view, true, false);
    EXPECT_EQ(Count(m_avmp->TakeCallLog(), resume), 1u);

    // Reception into a view of a background group starts paused.
    av->SetAllVideoBackground(2, true);
    VideoViewParam hidden = RemoteView(1, 2);
    ASSERT_TRUE(av->CreateRemoteVideoView(&hidden, nullptr));
    m_avmp->TakeCallLog();
    av->RecvVideo(&hidden, 2);
    EXPECT_EQ(m_avmp->TakeCallLog(),
              (std::vector<std::string>{"StartRecvMedia2 " + user + " 2 1 " + std::to_string(hidden.renderId) + " 1",
                                        "PauseRecvMedia " + user + " 2 1 1"}));

    // Every frame of the stream goes to the sink with its size in front.
    FrameSink sink;
    EXPECT_TRUE(av->SetUserVideoFrameDataSkin(kRemote, 0, 0, 2, &sink));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() >= 2; }));
    EXPECT_EQ(sink.Last(), std::make_tuple(160, 120, static_cast<int32_t>(8 + 160 * 120 * 3 / 2)));
    EXPECT_TRUE(av->SetUserVideoFrameDataSkin(kRemote, 0, 0, 2, nullptr));
    const int frames = sink.Frames();
    EXPECT_FALSE(m_avmp->SendShortFrame(kRemote, 0, 3));
    EXPECT_EQ(sink.Frames(), frames);

    av->RecvVideo(&view, 0);
    av->RecvVideo(&hidden, 0);
    EXPECT_EQ(User(kRemote).Video[0].LocalValue, 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    const int32_t gone = view.renderId;
    av->DestroyVideoView(&view, true);
    av->DestroyVideoView(&hidden, true);
    // After the view is gone its events find nobody.
    heard.Take();
    PostRender(MEETING_MSG_REMOTE_RENDER_NOTIFY, gone, 1);
    ASSERT_TRUE(avtest::DrainPump(client));
    EXPECT_TRUE(heard.Take().empty());
}

TEST_F(AVShareViewTest, ViewOperationsWithoutAProcessor)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    FrameSink sink;
    EXPECT_FALSE(av->SetUserVideoFrameDataSkin(kRemote, 0, 0, 2, &sink));
    VideoViewParam view = RemoteView(0);
    av->PauseVideo(&view, true, true);
    av->PauseVideo(nullptr, true, true);
    av->RecvVideo(nullptr, 2);
    av->SetRenderNotify(&view, nullptr);
    av->DestroyVideoView(&view, true);
    av->SetVideoViewPos(&view, nullptr);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
}

// A camera unplugged under its preview: the view keeps the camera's renderer, so that showing,
// placing, pausing and destroying it still reach that renderer; the camera object goes with the
// view's last reference.
TEST_F(AVShareViewTest, PreviewOfAnUnpluggedCameraStaysUsableUntilDestroyed)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0), Camera(1)}));
    WBASE_NOTIFY owner = heard.Target(1);
    VideoViewParam view;
    view.channel = 1;
    view.show = 1;
    view.window = 0x3001;
    view.rect = VideoRect{0, 0, 160, 120};
    const int32_t renderId = av->CreateLocalVideoView(&view, &owner);
    ASSERT_NE(renderId, 0);
    const int live = m_cams->LiveCameras();

    m_cams->SetCameras({Camera(0)}, false);
    ASSERT_TRUE(app->GetAppComponent()->GetLocalAVDevice()->RefreshDeviceList(true, false));
    ASSERT_TRUE(avtest::DrainPump(client));
    std::vector<int32_t> ids;
    av->GetVideoDeviceIds(&ids);
    ASSERT_EQ(ids, (std::vector<int32_t>{0}));  // the meeting's copy let go of camera 1

    m_cams->TakeCallLog();
    av->ShowVideoView(&view);
    VideoRect moved{0, 0, 64, 48};
    av->SetVideoViewPos(&view, &moved);
    av->PauseVideo(&view, false, true);
    av->UpdateDraw(&view);
    av->DestroyVideoView(&view, false);
    EXPECT_EQ(view.renderer, nullptr);
    EXPECT_EQ(view.camera, nullptr);
    const std::vector<std::string> calls = m_cams->TakeCallLog();
    for (const std::string op : {"ShowView ", "SetViewRect ", "PauseView ", "UpdateView ", "DestroyView "})
        EXPECT_EQ(Count(calls, op + std::to_string(renderId)), 1u) << op;
    EXPECT_EQ(m_cams->LiveCameras(), live - 1);
    // Destroyed: a second destroy finds nothing to call.
    av->DestroyVideoView(&view, false);
    EXPECT_TRUE(m_cams->TakeCallLog().empty());
}

// A copy of a view holds the renderer too: the caller's copy stays usable after the component
// destroyed the view through another copy, and the camera goes only with the last of them.
TEST_F(AVShareViewTest, CopiesOfAViewKeepItsCameraUntilTheLastGoes)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(2)}));
    const int live = m_cams->LiveCameras();
    {
        VideoViewParam view;
        view.channel = 2;
        view.window = 0x3002;
        ASSERT_NE(av->CreateLocalVideoView(&view, nullptr), 0);
        VideoViewParam kept = view;
        m_cams->SetCameras({}, false);
        ASSERT_TRUE(app->GetAppComponent()->GetLocalAVDevice()->RefreshDeviceList(true, false));
        ASSERT_TRUE(avtest::DrainPump(client));
        av->DestroyVideoView(&view, false);
        EXPECT_EQ(m_cams->LiveCameras(), live);
        m_cams->TakeCallLog();
        av->UpdateDraw(&kept);
        EXPECT_EQ(Count(m_cams->TakeCallLog(), "UpdateView " + std::to_string(kept.renderId)), 1u);
    }
    EXPECT_EQ(m_cams->LiveCameras(), live - 1);
}

// A camera channel is received only while it is published: the start of a view of an unpublished
// one asks the processor for nothing, and once the room says it is published the start does.
TEST_F(AVShareViewTest, AnUnpublishedChannelIsNotReceived)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    ASSERT_NO_FATAL_FAILURE(Login());
    VideoViewParam view = RemoteView(3);
    ASSERT_TRUE(av->CreateRemoteVideoView(&view, nullptr));
    m_avmp->TakeCallLog();
    av->RecvVideo(&view, 2);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
    EXPECT_EQ(User(kRemote).Video[3].LocalValue, 0);
    container->GetUserManager()->ModifyUser(kRemote, [](RoomUserInfo& user) { user.Video[3].State = 2; });
    av->RecvVideo(&view, 2);
    const std::vector<std::string> calls = m_avmp->TakeCallLog();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("StartRecvMedia2 " + std::to_string(kRemote) + " 2 3 ", 0), 0u) << calls[0];
    av->RecvVideo(&view, 0);
    av->DestroyVideoView(&view, true);
}

// A renewed media session asks for its receptions again, with their pauses, while the owner
// resumes a paused view: the renewal is held once it read the pauses, the resume asked then. The
// last request for the stream is the resume, as the view's own state says.
TEST_F(AVShareViewTest, AResumeDuringARenewalOfTheMediaSessionIsTheLastWord)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    ASSERT_NO_FATAL_FAILURE(Login());
    vyntest::MediaPeer remote;
    ASSERT_TRUE(remote.Join(m_mediaRoom->Servers(), app->GetAppComponent()->GetComponentFactory(), kRemote));
    ASSERT_TRUE(remote.SendCamera(0, 0, 160, 120));
    VideoViewParam view = RemoteView(0);
    ASSERT_TRUE(av->CreateRemoteVideoView(&view, nullptr));
    av->RecvVideo(&view, 2);
    av->PauseVideo(&view, true, true);
    const std::string user = std::to_string(kRemote);
    ASSERT_EQ(Count(m_avmp->TakeCallLog(), "PauseRecvMedia " + user + " 2 0 1"), 1u);

    static struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool renewalHeld = false, resumeAsked = false, released = false;
    } gate;
    gate.renewalHeld = gate.resumeAsked = gate.released = false;
    commonutil::SetTestPointHandler([](const char* point) {
        std::unique_lock<std::mutex> guard(gate.lock);
        if (std::strcmp(point, "AVShareUtil::RenewMediaSession: the receptions read") == 0) {
            gate.renewalHeld = true;
            gate.changed.notify_all();
            gate.changed.wait_for(guard, vyntest::kWaitTimeout, [] { return gate.released; });
        } else if (std::strcmp(point, "AVMPCall::PauseRecvMedia") == 0) {
            gate.resumeAsked = true;
            gate.changed.notify_all();
        }
    });
    auto waitFor = [](bool Gate::*flag) {
        std::unique_lock<std::mutex> guard(gate.lock);
        return gate.changed.wait_for(guard, vyntest::kWaitTimeout, [flag] { return gate.*flag; });
    };
    ASSERT_TRUE(client->Post(av->GetTargetKey(), MEETING_MSG_AVMP_NOTIFY, avcore::kXvpMediaSessionRenewed, 0, 0));
    EXPECT_TRUE(waitFor(&Gate::renewalHeld));
    std::thread resume([&] { av->PauseVideo(&view, true, false); });
    EXPECT_TRUE(waitFor(&Gate::resumeAsked));
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.released = true;
    }
    gate.changed.notify_all();
    resume.join();
    ASSERT_TRUE(avtest::DrainPump(client));
    commonutil::SetTestPointHandler(nullptr);

    std::vector<std::string> pauses;
    for (const std::string& call : m_avmp->TakeCallLog())
        if (call.rfind("PauseRecvMedia " + user + " 2 0 ", 0) == 0 || call.rfind("StartRecvMedia2 " + user + " 2 0 ", 0) == 0)
            pauses.push_back(call.substr(0, call.find(' ')) + call.substr(call.rfind(' ')));
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.back(), "PauseRecvMedia 0") << ::testing::PrintToString(pauses);
    av->RecvVideo(&view, 0);
    av->DestroyVideoView(&view, true);
}

// Release while a start of remote video is inside the media processor: the processor lives until
// that call has left it, then goes with the stream the call started.
TEST_F(AVShareViewTest, ReleaseWhileAVideoStartIsInsideTheProcessor)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    ASSERT_NO_FATAL_FAILURE(Login());
    VideoViewParam view = RemoteView(0);
    ASSERT_TRUE(av->CreateRemoteVideoView(&view, nullptr));
    m_avmp->HoldCalls("StartRecvMedia2", true);
    std::thread receiver([&] { av->RecvVideo(&view, 2); });
    const bool inside = vyntest::WaitUntil([&] { return m_avmp->HeldCalls() == 1; });
    EXPECT_TRUE(inside);
    av->Release();
    EXPECT_EQ(av->GetMediaProcessor(), nullptr);
    m_avmp->HoldCalls("StartRecvMedia2", false);
    receiver.join();
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    av->DestroyVideoView(&view, true);
}

// One thread keeps receiving, pausing and stopping a remote user's video while the component is
// released, twice: its calls after the release reach no processor and fail without harm.
TEST_F(AVShareViewTest, ReleaseWhileAnotherThreadReceivesRemoteVideo)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0)}));
    ASSERT_NO_FATAL_FAILURE(Login());
    VideoViewParam view = RemoteView(0);
    ASSERT_TRUE(av->CreateRemoteVideoView(&view, nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread receiver([&] {
        while (!stop) {
            av->RecvVideo(&view, 2);
            av->PauseVideo(&view, true, true);
            av->PauseVideo(&view, true, false);
            av->RecvVideo(&view, 0);
            ++rounds;
        }
    });
    EXPECT_TRUE(vyntest::WaitUntil([&] { return rounds >= 3; }));
    av->Release();
    const int released = rounds;
    EXPECT_TRUE(vyntest::WaitUntil([&] { return rounds >= released + 3; }));
    av->Release();
    stop = true;
    receiver.join();
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    m_avmp->TakeCallLog();
    av->RecvVideo(&view, 2);
    av->PauseVideo(&view, true, true);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
    av->DestroyVideoView(&view, true);
}

// Which cameras the login publishes as the local user's channels, and how they are described to
// a remote user: cameras 0, 1, 2 of types 0, 1, 2, the default camera 1.
TEST_F(AVShareViewTest, PublishedChannelsByMultiVideo)
{
    struct Case {
        uint8_t multi;
        bool existing;  // the local user starts with a channel 0 of its own
        std::vector<uint32_t> channels;
    } cases[] = {{0, false, {1}}, {1, false, {0, 1, 2}}, {1, true, {0, 1, 2}}, {0, true, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.multi) + (c.existing ? " existing" : ""));
        localChannels.clear();
        if (c.existing) {
            localChannels[0].ID = 0;
            localChannels[0].Name = u"kept";
        }
        ASSERT_NO_FATAL_FAILURE(Start({Camera(0, 0, 0), Camera(1, 1, 1), Camera(2, 0, 2)}, c.multi, u"camera-1"));
        ASSERT_NO_FATAL_FAILURE(Login());
        EXPECT_EQ(av->GetDefaultVideoDeviceId(), 1);
        RoomUserInfo local = User(kLocal);
        std::vector<uint32_t> published;
        for (const auto& entry : local.Video) published.push_back(entry.first);
        EXPECT_EQ(published, c.channels);
        if (c.existing) {
            EXPECT_EQ(local.Video[0].Name, u"kept");
        }
        if (!c.existing || c.multi) {
            EXPECT_EQ(local.DefVideoDevID, 1);
            const VideoChannel& hd = local.Video[1];
            EXPECT_EQ(hd.Name, u"Camera 1");
            EXPECT_EQ(hd.LocalText1, u"camera-1");
            EXPECT_EQ(hd.Type, 1);
            EXPECT_EQ(hd.Operation, 1);
            EXPECT_EQ(hd.Valid, 1);
            VideoParam stored = StoredVideo(1);
            EXPECT_EQ(stored.DefCamera, 1);
            EXPECT_EQ(stored.Width, 1920);
            EXPECT_EQ(stored.Heigth, 1080);
        }
        if (c.multi && !c.existing) {
            EXPECT_EQ(StoredVideo(0).DefCamera, 0);
            EXPECT_EQ(local.Video[2].Type, 2);
        }
        // Every camera goes to the media processor as a video source.
        for (int id = 0; id < 3; ++id)
            EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(AVMP_MEDIA_VIDEO, static_cast<uint8_t>(id)) > 0; }))
                << id;

        // Types 0 and 1 are described, numbered in their order; type 2 is not.
        RemoteVideoParam remote;
        av->BuildRemoteVideoParam(&remote);
        EXPECT_EQ(remote.MaxVideoWidth, 1280);
        EXPECT_EQ(remote.MaxFrameRate, 25);
        EXPECT_EQ(remote.MaxQulity, 100);
        EXPECT_EQ(remote.EnableQos, 1);
        ASSERT_EQ(remote.Devices.size(), 2u);
        EXPECT_EQ(remote.Devices.front().CapDevice, u"Camera 0");
        EXPECT_EQ(remote.Devices.front().Video.CapDevId, 0);
        EXPECT_EQ(remote.Devices.front().Video.DefCamera, 0);
        EXPECT_EQ(remote.Devices.back().CapDevice, u"Camera 1");
        EXPECT_EQ(remote.Devices.back().Video.CapDevId, 1);
        EXPECT_EQ(remote.Devices.back().Video.DefCamera, 1);

        av->Release();
        av.reset();
        app->DestoryMeeting(meeting);
        meeting = nullptr;
    }
}

TEST_F(AVShareViewTest, CameraQueriesAndSettings)
{
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0), Camera(4, 1, 1), Camera(7, 0, 2)}));
    int32_t index = -1;
    char16_t path[256] = u"untouched", name[256] = u"untouched";
    uint8_t type = 9;
    ASSERT_TRUE(av->GetVideoDeviceInfo(7, &index, path, name, &type));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(std::u16string(path), u"camera-7");
    EXPECT_EQ(std::u16string(name), u"Camera 7");
    EXPECT_EQ(type, 2);
    std::u16string before = path;
    EXPECT_FALSE(av->GetVideoDeviceInfo(5, &index, path, name, &type));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(std::u16string(path), before);
    EXPECT_TRUE(av->IsFlaggedVideoDevice(4));
    EXPECT_FALSE(av->IsFlaggedVideoDevice(0));
    EXPECT_FALSE(av->IsFlaggedVideoDevice(5));

    AppAVDevice* local = app->GetAppComponent()->GetLocalAVDevice();
    EXPECT_FALSE(av->SetDefaultVideoDevice(-1));
    EXPECT_TRUE(av->SetDefaultVideoDevice(7));
    EXPECT_EQ(local->GetDefaultVideoDevice(), 7);
    av->SetEnableVideo(false);
    EXPECT_FALSE(local->GetEnableVideo());
    av->SetEnableVideo(true);
    EXPECT_TRUE(local->GetEnableVideo());
    EXPECT_FALSE(av->ApplyVideoParam(nullptr));
    EXPECT_FALSE(av->SetVideoDeviceParam(0, nullptr));
}

TEST_F(AVShareViewTest, VirtualVideoDevicesNameThePublishedChannels)
{
    IAppConfig* config = app->GetAppConfig();
    AppConfigParam param = *config->GetAppConfigParam();
    param.VirtualVideoDevice = 1;
    config->SetAppConfigParam(&param);
    ASSERT_NO_FATAL_FAILURE(Start({Camera(0), Camera(1)}, 1));
    m_cams->TakeCallLog();
    ASSERT_NO_FATAL_FAILURE(Login());
    RoomUserInfo local = User(kLocal);
    ASSERT_EQ(local.Video.size(), 2u);
    EXPECT_EQ(local.Video[0].Name, u"VVDEV@0");
    EXPECT_EQ(local.Video[1].LocalText1, u"VVDEV@0");
    // Each capture device was started once with the small configuration.
    std::vector<std::string> calls = m_cams->TakeCallLog();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("StartCapture", 0) == 0 && c.find("160x120@15") != std::string::npos; }),
              2);
}

} // namespace
