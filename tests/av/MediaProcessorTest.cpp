// The media-processor utility and the loopback media processor it drives: creation and refusal,
// the text form of identifiers, the media transport login, local sources consumed and sent, a
// camera and a microphone crossing the local media server from one processor to another into a
// view, a frame-data sink and a playout source, and a lost session.
#include "../meeting/MeetingTestUtil.h"
#include "AVDeviceManager.h"
#include "AVDeviceTestControl.h"
#include "AVEnv.h"
#include "AVShareTestUtil.h"
#include "AVShareMeetingFixture.h"
#include "FrameFedCamera.h"
#include "AudioDevice.h"
#include "CommonUtil/MsgPumpClient.h"
#include "MediaGrabber.h"
#include "MediaRoom.h"
#include "MultiAVMPTestControl.h"
#include "PictureGeometry.h"
#include "RecorderTestControl.h"
#include "RtspCamera.h"
#include "RtspFrameLog.h"
#include "SyntheticCamera.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "VideoCodec.h"
#include "VideoDeviceTestControl.h"
#include "XvpConnection.h"
#include "XvpConnectionTestControl.h"
#include "av/AVMPCall.h"
#include "av/AVShareUtil.h"
#include "av/LocalVideoDeviceRecord.h"
#include "av/VideoChannelUtil.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using meetingcore::AVShareUtil;

// The recording renderer only needs a non-zero window handle.
constexpr uintptr_t kWindow = 0x1234;
namespace AVMPCall = meetingcore::AVMPCall;

// Counts the frames handed to it and keeps the first one's header and the shortest length.
class FrameSink : public IMediaDataSink {
public:
    void OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++frames;
        shortest = std::min(shortest, length);
        lastUser = userId;
        lastMedia = mediaId;
        lastType = mediaType;
        if (length >= static_cast<int32_t>(sizeof(MediaFrameHeader)) && header.width == 0) {
            std::memcpy(&header, data, sizeof header);
            payload = length - static_cast<int32_t>(sizeof header);
            int id = -1;
            DecodeCameraStrip(data + sizeof header, header.width, header.width, &id, nullptr, nullptr);
            stripId = id;
        }
        MediaFrameHeader now{0, 0};
        if (length >= static_cast<int32_t>(sizeof now)) std::memcpy(&now, data, sizeof now);
        int id = -1, number = -1, ms = -1;
        if (now.width >= 48 && length >= static_cast<int32_t>(sizeof now) + now.width * 8 &&
            DecodeCameraStrip(data + sizeof now, now.width, now.width, &id, &number, &ms)) {
            if (firstNumber < 0) firstNumber = number, firstMs = ms;
            lastNumber = number;
            lastMs = ms;
            lastStripId = id;
        }
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return frames;
    }
    std::mutex m_lock;
    int frames = 0;
    int32_t shortest = INT32_MAX;
    uint32_t lastUser = 0;
    uint8_t lastMedia = 0;
    int32_t lastType = 0;
    MediaFrameHeader header{0, 0};
    int32_t payload = 0;
    int stripId = -1;
    int firstNumber = -1, lastNumber = -1, firstMs = -1, lastMs = -1, lastStripId = -1;
};

class MediaProcessorTest : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        meetingtest::AppFixture::SetUp();
        if (HasFatalFailure()) return;
        m_avmp = GetMultiAVMPTestControl();
        ASSERT_NE(m_avmp, nullptr) << "libAVEnv.so is not loaded from the component list";
        m_avmp->Reset();
        m_avd = GetAVDeviceTestControl();
        ASSERT_NE(m_avd, nullptr);
        m_avd->Reset();
        if (auto* video = GetVideoDeviceTestControl()) video->UseRecordingRenderer(true);
        m_factory = app->GetAppComponent()->GetComponentFactory();
        m_connection = app->GetAppComponent()->GetConnection();
        ASSERT_NE(m_connection, nullptr);
        void* object = nullptr;
        ASSERT_EQ(m_factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object), S_OK);
        m_audio = static_cast<IAudioDevice*>(object);
        object = nullptr;
        ASSERT_EQ(m_factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object), S_OK);
        m_render = static_cast<IVideoRenderManager*>(object);
    }
    void TearDown() override
    {
        m_util.reset();
        CloseMedia();
        if (m_avmp) {
            EXPECT_EQ(m_avmp->LiveProcessors(), 0);
            m_avmp->Reset();
        }
        if (m_render) m_render->Release();
        if (m_audio) {
            m_audio->Terminate();
            m_audio->Release();
        }
        if (auto* video = GetVideoDeviceTestControl()) video->Reset();
        if (m_avd) m_avd->Reset();
        meetingtest::AppFixture::TearDown();
    }

    // The sources these tests send: the microphone, cameras 0 and 3, a shared file.
    static constexpr std::pair<int32_t, uint8_t> kSent[] = {
        {AVMP_MEDIA_AUDIO, 0}, {AVMP_MEDIA_VIDEO, 0}, {AVMP_MEDIA_VIDEO, 1}, {AVMP_MEDIA_VIDEO, 3},
        {AVMP_MEDIA_AUDIO, 240}};

    // A processor whose participant publishes what the tests send.
    HRESULT Create()
    {
        m_util = std::make_shared<AVShareUtil>();
        const HRESULT hr = m_util->Create(m_audio, m_render, nullptr, m_connection, nullptr);
        for (const auto& [type, id] : kSent) vyntest::PublishSource(m_util->GetMediaProcessor(), type, id);
        return hr;
    }
    // Logs `connection` in to the local media server as room user `user`, as the meeting's media
    // login does: the media session stands afterwards.
    bool LogInMedia(avcore::IXvpConnection* connection, uint32_t user)
    {
        if (!m_servers) m_servers = std::make_unique<vyntest::TestServers>(vyntest::kMediaRoomScript);
        if (!m_servers->Started()) return false;
        const uint16_t room = vyntest::JoinTestRoom(connection, *m_servers, user);
        if (!room) return false;
        m_rooms.emplace_back(connection, room);
        // The media server forwards only what the meeting server knows published.
        for (const auto& [type, id] : kSent)
            if (!vyntest::PublishTestMedia(connection, room, user, type, id)) return false;
        return vyntest::LoginTestMedia(connection, *m_servers, user);
    }
    // `user` in the room on a connection of its own, publishing what the tests send, so that its
    // streams may be asked for.
    bool JoinPeer(uint32_t user)
    {
        avcore::IXvpConnection* connection = NewPeerConnection();
        return connection && LogInMedia(connection, user);
    }
    // A second processor, on a connection of its own logged in to the media server as `user`.
    std::shared_ptr<AVShareUtil> CreatePeer(uint32_t user)
    {
        avcore::IXvpConnection* connection = NewPeerConnection();
        if (!connection || !LogInMedia(connection, user)) return nullptr;
        auto peer = std::make_shared<AVShareUtil>();
        if (peer->Create(m_audio, m_render, nullptr, connection, nullptr) < 0) return nullptr;
        for (const auto& [type, id] : kSent) vyntest::PublishSource(peer->GetMediaProcessor(), type, id);
        return peer;
    }
    // A 320x240 15 frames/s camera whose parameters ask `bitRate`, sent as `sender`'s to
    // `receiver`'s new view (and to `sink` when given); nullptr when a step fails.
    IVideoDevice* SendCameraTo(uint32_t sender, const std::shared_ptr<AVShareUtil>& receiver, int bitRate,
                               int32_t* view, IMediaDataSink* sink = nullptr)
    {
        IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 320, 240, 15);
        if (!camera) return nullptr;
        VideoCaptureParam param;
        bool ok = camera->GetCaptureParam(&param) == S_OK;
        param.BitRate = bitRate;
        ok = ok && camera->SetVideoParam(&param) == S_OK && m_render->CreateView(kWindow, nullptr, view) == S_OK &&
             AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1) == S_OK &&
             (!sink || AVMPCall::SetUserVideoFrameDataSkin(receiver, sender, 0, AVMP_MEDIA_VIDEO, 0, sink) == S_OK) &&
             AVMPCall::StartRecvMedia2(receiver, sender, AVMP_MEDIA_VIDEO, 0, static_cast<uint32_t>(*view), 1) == S_OK;
        if (ok) return camera;
        camera->Release();
        return nullptr;
    }
    // Undoes SendCameraTo (the sink's hook too, when it had one) and lets both processors go.
    void EndCamera(uint32_t sender, std::shared_ptr<AVShareUtil>* receiver, IVideoDevice* camera, int32_t view,
                   bool hadSink)
    {
        if (hadSink) {
            EXPECT_EQ(AVMPCall::SetUserVideoFrameDataSkin(*receiver, sender, 0, AVMP_MEDIA_VIDEO, 0, nullptr), S_OK);
        }
        receiver->reset();
        m_util.reset();
        m_render->DestroyView(view);
        camera->StopCapture();
        camera->Release();
    }
    void CloseMedia()
    {
        for (auto& [connection, room] : m_rooms) connection->CloseSession(room);
        m_rooms.clear();
        for (avcore::IXvpConnection* connection : m_peerConnections) connection->Release();
        m_peerConnections.clear();
        m_servers.reset();
    }

    IMultiAVMPTestControl* m_avmp = nullptr;
    IAVDeviceTestControl* m_avd = nullptr;
    IComponentFactory* m_factory = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    IAudioDevice* m_audio = nullptr;
    IVideoRenderManager* m_render = nullptr;
    std::shared_ptr<AVShareUtil> m_util;
    std::unique_ptr<vyntest::TestServers> m_servers;
    std::vector<std::pair<avcore::IXvpConnection*, uint16_t>> m_rooms;
    std::vector<avcore::IXvpConnection*> m_peerConnections;
    // A camera that hands over only what a test feeds it; it outlives the processors that send it.
    class SilentCamera : public avtest::FrameFedCamera {
    public:
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            if (!object || !(iid == IID_IVideoDevice)) return E_NOINTERFACE;
            *object = static_cast<IVideoDevice*>(this);
            AddRef();
            return S_OK;
        }
    };
    std::unique_ptr<SilentCamera> m_silentCamera;

private:
    avcore::IXvpConnection* NewPeerConnection()
    {
        avcore::IXvpConnection* connection = vyntest::NewXvpConnection(m_factory);
        if (connection) m_peerConnections.push_back(connection);
        return connection;
    }
};

TEST_F(MediaProcessorTest, CreateKeepsTheArgumentsConnectionFirstAndOnlyOnce)
{
    ASSERT_EQ(Create(), S_OK);
    ASSERT_TRUE(AVMPCall::IsValid(m_util));
    std::vector<uintptr_t> given = m_avmp->LastInitialize();
    std::vector<uintptr_t> expected = {reinterpret_cast<uintptr_t>(m_connection), reinterpret_cast<uintptr_t>(m_audio),
                                       reinterpret_cast<uintptr_t>(m_render), 0, 0};
    EXPECT_EQ(given, expected);
    IMultiAVMP* first = m_util->GetMediaProcessor();
    EXPECT_EQ(m_util->Create(m_audio, m_render, nullptr, m_connection, nullptr), S_OK);
    EXPECT_EQ(m_util->GetMediaProcessor(), first);
    EXPECT_EQ(m_avmp->LiveProcessors(), 1);
    m_util->Logout();  // leaves the processor in place
    EXPECT_TRUE(AVMPCall::IsValid(m_util));
    m_util->Destroy();
    EXPECT_FALSE(AVMPCall::IsValid(m_util));
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
}

TEST_F(MediaProcessorTest, RefusedInitializeLeavesNothingAndEveryCallGivesOne)
{
    m_avmp->RefuseInitialize(true);
    EXPECT_LT(Create(), 0);
    EXPECT_FALSE(AVMPCall::IsValid(m_util));
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
    m_avmp->TakeCallLog();
    EXPECT_EQ(AVMPCall::AddMediaSource(m_util, 1, 0, m_audio, 1), 1);
    EXPECT_EQ(AVMPCall::RemoveMediaSource(m_util, 1, 0), 1);
    EXPECT_EQ(AVMPCall::SetMediaSourceParam(m_util, 2, 240, 1), 1);
    EXPECT_EQ(AVMPCall::StartRecvMedia2(m_util, 7, 1, 0, 5, 1), 1);
    EXPECT_EQ(AVMPCall::StopRecvMedia(m_util, 7, 1, 0), 1);
    EXPECT_EQ(AVMPCall::PauseRecvMedia(m_util, 7, 1, 0, 1), 1);
    EXPECT_EQ(AVMPCall::SetUserVideoFrameDataSkin(m_util, 7, 0, 2, 0, nullptr), 1);
    EXPECT_EQ(AVMPCall::AddMediaSource(nullptr, 1, 0, m_audio, 1), 1);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
}

TEST_F(MediaProcessorTest, IdentifiersTravelAsDecimalText)
{
    ASSERT_EQ(Create(), S_OK);
    m_avmp->TakeCallLog();
    AVMPCall::SetMediaSourceParam(m_util, 2, 240, 1);
    AVMPCall::StopRecvMedia(m_util, 4294967295u, 1, 0);
    AVMPCall::PauseRecvMedia(m_util, 12, 2, 255, 1);
    AVMPCall::SetUserVideoFrameDataSkin(m_util, 3, 0, 2, 1, nullptr);
    std::vector<std::string> expected = {"SetMediaSourceParam 2 240 1", "StopRecvMedia 4294967295 1 0",
                                         "PauseRecvMedia 12 2 255 1", "SetUserVideoFrameDataSkin 3 0 2 1 null"};
    EXPECT_EQ(m_avmp->TakeCallLog(), expected);
}

// The media login calls the transport's login (10), then its start (9), and posts what they
// gave: 1 when both succeeded, 0 when either failed or the connection is shut down.
TEST_F(MediaProcessorTest, LoginCallsTheTransportTenThenNineAndPostsItsResult)
{
    avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
    ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
    transport->Reset();

    struct Handler : commonutil::IMsgHandler {
        MsgPumpClient* client = nullptr;
        std::mutex lock;
        std::vector<std::pair<uint32_t, uintptr_t>> got;
        bool HandleProcess(commonutil::Message* message) override
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                got.emplace_back(message->id, message->parameter);
            }
            client->FreeMessage(message);
            return true;
        }
        std::vector<std::pair<uint32_t, uintptr_t>> Take()
        {
            std::lock_guard<std::mutex> guard(lock);
            return std::exchange(got, {});
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> guard(lock);
            return got.size();
        }
    } handler;
    threadpump::IMsgPump* pump = nullptr;
    ASSERT_TRUE(pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &pump));
    MsgPumpClient client;
    handler.client = &client;
    ASSERT_TRUE(client.Attach(pump, nullptr));
    ASSERT_TRUE(pump->AddMsgHandler(&handler));
    ASSERT_TRUE(pump->AddMsgHandlerForId(meetingcore::MEETING_MSG_AVMP_NOTIFY, &handler));

    AVShareUtil util;
    EXPECT_FALSE(util.Login(nullptr, nullptr, nullptr, &client, handler.GetTargetKey()));

    // The application's connection logs in to the local media server as a room user.
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    ASSERT_TRUE(servers.Started());
    const uint16_t room = vyntest::JoinTestRoom(m_connection, servers, 77);
    ASSERT_NE(room, 0);
    const avcore::XvpMediaServer server = vyntest::TestMediaServer(servers, 77);
    ASSERT_EQ(m_connection->SetMediaServer(&server), S_OK);

    // Connections of their own for the shut-down row and the one that names no media server.
    auto* ended = vyntest::NewXvpConnection(m_factory);
    ASSERT_NE(ended, nullptr);
    ended->Shutdown();
    auto* unnamed = vyntest::NewXvpConnection(m_factory);
    ASSERT_NE(unnamed, nullptr);

    struct Row {
        const char* name;
        int refused;  // the transport operation refused, 0 for none
        avcore::IXvpConnection* connection;
        std::vector<int> calls;
        uintptr_t posted;
    } rows[] = {
        {"both succeed", 0, m_connection, {10, 9}, 1},
        {"login refused", avcore::kXvpLoginMediaTransport, m_connection, {10}, 0},
        {"start refused", avcore::kXvpStartMediaTransport, m_connection, {10, 9}, 0},
        {"connection shut down", 0, ended, {10}, 0},
        {"no media server named", 0, unnamed, {10}, 0},
        {"both succeed again", 0, m_connection, {10, 9}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avcore::IXvpConnection* connection = row.connection;
        void* object = nullptr;
        ASSERT_GE(connection->QueryInterface(avcore::IID_IXvpTestControl, &object), 0);
        auto* xvp = static_cast<avcore::IXvpTestControl*>(object);
        xvp->TakeMediaTransportCalls();
        if (row.refused) transport->RefuseMediaTransport(row.refused, true);
        EXPECT_TRUE(util.Login(nullptr, nullptr, connection, &client, handler.GetTargetKey()));
        EXPECT_TRUE(vyntest::WaitUntil([&] { return handler.Count() >= 1; }));
        transport->Reset();
        EXPECT_EQ(xvp->TakeMediaTransportCalls(), row.calls);
        xvp->Release();
        // Exactly one answer per login.
        EXPECT_EQ(handler.Take(), (std::vector<std::pair<uint32_t, uintptr_t>>{{meetingcore::MEETING_MSG_AVMP_NOTIFY, row.posted}}));
    }
    ended->Release();
    unnamed->Release();
    m_connection->CloseSession(room);
    pump->RemoveMsgHandler(&handler);
    client.Detach();
    pumps->DestroyMsgPump(&pump);
    EXPECT_TRUE(handler.Take().empty());
}

TEST_F(MediaProcessorTest, MicrophoneSourceIsConsumedUntilRemoved)
{
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(m_audio->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, 1, 0, m_audio, 1), S_OK);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 1);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(1, 0) > 3200; }));
    EXPECT_GE(AVMPCall::SetMediaSourceParam(m_util, 1, 0, 1), 0);
    EXPECT_GE(AVMPCall::RemoveMediaSource(m_util, 1, 0), 0);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 0);
    EXPECT_EQ(m_avmp->SourceCount(1, 0), 0u);
    // A source that is not a device of its type is refused.
    EXPECT_LT(AVMPCall::AddMediaSource(m_util, 2, 0, m_audio, 1), 0);
    m_audio->StopCapture();
}

// One camera sent by the meeting and recorded at once: both get its frames, and either one
// stopping leaves the other's frames coming.
TEST_F(MediaProcessorTest, OneCameraSentAndRecordedEachGoesOnWhenTheOtherStops)
{
    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_NE(recorders, nullptr) << "libRecorder.so is not loaded from the component list";
    recorders->Reset();
    vyntest::TempDir dir("fanout");
    for (const char* folder : {"/first", "/second"}) std::filesystem::create_directories(dir.Path() + folder);
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_EQ(Create(), S_OK);
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 160, 120, 30);
    ASSERT_NE(camera, nullptr);
    auto sent = [&] { return m_avmp->SourceCount(AVMP_MEDIA_VIDEO, 0); };
    auto written = [&] { return recorders->FramesWritten(); };
    // Both counts move on by a few frames.
    auto bothGoOn = [&] {
        const uint64_t s = sent(), w = written();
        return vyntest::WaitUntil([&] { return sent() >= s + 3 && written() >= w + 3; });
    };

    ASSERT_GE(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sent() >= 3; }));
    meetingcore::LocalVideoDeviceRecord records;
    records.SetFactory(m_factory);
    ASSERT_TRUE(records.StartRecord(commonutil::ToUtf16(dir.Path() + "/first/cam.mp4"), 0, -1, 5, camera, nullptr));
    EXPECT_TRUE(bothGoOn()) << "sent " << sent() << ", written " << written();

    // The recording stops: the meeting still sends the camera.
    ASSERT_TRUE(records.StopRecord(0));
    uint64_t before = sent();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sent() >= before + 5; })) << sent();

    // Recording again, and the meeting lets the camera go: the recording still gets its frames.
    ASSERT_TRUE(records.StartRecord(commonutil::ToUtf16(dir.Path() + "/second/cam.mp4"), 0, -1, 5, camera, nullptr));
    EXPECT_TRUE(bothGoOn()) << "sent " << sent() << ", written " << written();
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_VIDEO, 0), 0);
    EXPECT_EQ(sent(), 0u);
    before = written();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return written() >= before + 5; })) << written();
    ASSERT_TRUE(records.StopRecord(0));
    EXPECT_EQ(recorders->LiveRecorders(), 0);
    camera->StopCapture();
    camera->Release();
    recorders->Reset();
}

constexpr uint32_t kSendingUser = 41;
constexpr uint32_t kReceivingUser = 42;
constexpr uint32_t kSilentUser = 43;  // in the room, sends nothing

// The microphone of one processor plays in the other's playout source at its own pitch; paused,
// nothing plays while it is still sent; a user who sends nothing gives silence; the microphone
// removed, the sound stops.
TEST_F(MediaProcessorTest, MicrophoneCrossesIntoTheOtherProcessorsPlayoutSource)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    const uint16_t silent = vyntest::JoinTestRoom(m_connection, *m_servers, kSilentUser);  // in the room, no media
    ASSERT_NE(silent, 0);
    m_rooms.emplace_back(m_connection, silent);
    avtest::SpeakerTap speaker;
    ASSERT_EQ(m_audio->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
    ASSERT_EQ(m_audio->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    ASSERT_EQ(m_audio->StartPlay(AUDIO_DEVICE_DEFAULT), S_OK);
    int32_t source = m_audio->CreateAudioSource(1, 0);
    ASSERT_GT(source, 0);
    const int pitch = AVDeviceToneHz(0);
    auto heard = [&] { return vyntest::ToneShare(speaker.Last(), 16000, pitch); };
    auto played = [&] { return m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_AUDIO, 0); };
    auto sent = [&] { return m_avmp->SentCount(AVMP_MEDIA_AUDIO, 0); };

    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_AUDIO, 0, m_audio, 1), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0, static_cast<uint32_t>(source), 1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return played() > 50 && heard() > 0.5; }))
        << "played " << played() << ", share of " << pitch << " Hz " << heard() << ", sent " << sent();

    // Paused: the packets stop coming (the server forwards none) while the microphone is still sent.
    ASSERT_EQ(AVMPCall::PauseRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0, 1), S_OK);
    const int64_t held = played();
    const uint64_t before = sent();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sent() > before + 25; }));
    EXPECT_EQ(played(), held);
    ASSERT_EQ(AVMPCall::PauseRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0, 0), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return played() > held + 25; }));

    // A user who sends nothing: the stream stands and plays nothing.
    int32_t quiet = m_audio->CreateAudioSource(1, 0);
    ASSERT_GT(quiet, 0);
    if (AVMPCall::StartRecvMedia2(receiver, kSilentUser, AVMP_MEDIA_AUDIO, 0, static_cast<uint32_t>(quiet), 1) == S_OK) {
        const uint64_t mark = sent();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return sent() > mark + 25; }));
        EXPECT_EQ(m_avmp->StreamCount(kSilentUser, AVMP_MEDIA_AUDIO, 0), 0);
        EXPECT_EQ(AVMPCall::StopRecvMedia(receiver, kSilentUser, AVMP_MEDIA_AUDIO, 0), S_OK);
    }

    // The microphone removed: nothing more is sent or played.
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_AUDIO, 0), 0);
    EXPECT_EQ(sent(), 0u);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return heard() < 0.05; })) << heard();
    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0), S_OK);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    // Unknown streams.
    EXPECT_LT(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0), 0);
    EXPECT_LT(AVMPCall::PauseRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 3, 1), 0);
    m_audio->RemoveDataSink(&speaker);
    m_audio->DestroyAudioSource(quiet);
    m_audio->DestroyAudioSource(source);
    m_audio->StopPlay();
    m_audio->StopCapture();
    receiver.reset();
}

// A camera and a microphone are encoded and sent only while the participant publishes them: before,
// what they give is dropped; closed, nothing more goes once the call returned; the state stays
// with the media id when its source is added again.
TEST_F(MediaProcessorTest, ACameraAndAMicrophoneAreSentOnlyWhilePublished)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    IMultiAVMP* avmp = m_util->GetMediaProcessor();
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 320, 240, 30);
    ASSERT_NE(camera, nullptr);
    struct Kind {
        int32_t type;
        IUnknown* source;
        uint64_t given;  // what the device gives between two looks: frames, or bytes of sound
    } kinds[] = {{AVMP_MEDIA_VIDEO, camera, 5}, {AVMP_MEDIA_AUDIO, m_audio, 3200}};
    for (const Kind& kind : kinds) ASSERT_TRUE(vyntest::PublishSource(avmp, kind.type, 0, false));
    ASSERT_EQ(m_audio->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    for (const Kind& kind : kinds) ASSERT_EQ(AVMPCall::AddMediaSource(m_util, kind.type, 0, kind.source, 1), S_OK);
    auto given = [&](const Kind& kind) { return m_avmp->SourceCount(kind.type, 0); };
    auto sent = [&](const Kind& kind) { return m_avmp->SentCount(kind.type, 0); };
    auto givesMore = [&](const Kind& kind) {
        const uint64_t mark = given(kind);
        return vyntest::WaitUntil([&] { return given(kind) > mark + kind.given; });
    };

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        EXPECT_TRUE(givesMore(kind));
        EXPECT_EQ(sent(kind), 0u) << "sent before it was published";
        ASSERT_TRUE(vyntest::PublishSource(avmp, kind.type, 0, true));
        EXPECT_TRUE(vyntest::WaitUntil([&] { return sent(kind) > 3; }));
        ASSERT_TRUE(vyntest::PublishSource(avmp, kind.type, 0, false));
        const uint64_t closed = sent(kind);
        EXPECT_TRUE(givesMore(kind));
        EXPECT_EQ(sent(kind), closed) << "sent after it was closed";
    }
    // Added again, the camera keeps its state: not sent until published again.
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_VIDEO, 0), 0);
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1), S_OK);
    EXPECT_TRUE(givesMore(kinds[0]));
    EXPECT_EQ(sent(kinds[0]), 0u);
    ASSERT_TRUE(vyntest::PublishSource(avmp, AVMP_MEDIA_VIDEO, 0, true));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sent(kinds[0]) > 3; }));
    EXPECT_FALSE(vyntest::PublishSource(avmp, AVMP_MEDIA_VIDEO + 1, 0, true)) << "no such media type";

    for (const Kind& kind : kinds) ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, kind.type, 0), 0);
    m_audio->StopCapture();
    m_util.reset();
    camera->StopCapture();
    camera->Release();
}

// The camera of one processor reaches the other's view and frame sink: its own strip (device id,
// advancing frame numbers and capture times) under the frame header; a paused stream shows
// nothing and resumes; a cleared sink gets nothing more.
TEST_F(MediaProcessorTest, CameraCrossesToTheOtherProcessorsViewAndFrameSink)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    auto* video = GetVideoDeviceTestControl();
    ASSERT_NE(video, nullptr);
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 320, 240, 30);
    ASSERT_NE(camera, nullptr);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    ASSERT_NE(view, 0);
    FrameSink sink;
    auto shown = [&] { return m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_VIDEO, 3); };
    auto sent = [&] { return m_avmp->SentCount(AVMP_MEDIA_VIDEO, 3); };

    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 3, camera, 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, &sink), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3, static_cast<uint32_t>(view), 1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        return video->ViewFrames(view) >= 5 && sink.lastNumber > sink.firstNumber + 5;
    })) << "shown " << shown() << ", sent " << sent();
    {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        EXPECT_EQ(sink.header.width, 320);
        EXPECT_EQ(sink.header.height, 240);
        EXPECT_EQ(sink.payload, 320 * 240 * 3 / 2);
        EXPECT_EQ(sink.lastStripId, 0);  // the sending camera's device id
        EXPECT_GT(sink.lastMs, sink.firstMs);
        EXPECT_EQ(sink.lastUser, kSendingUser);
        EXPECT_EQ(sink.lastMedia, 3);
        EXPECT_EQ(sink.lastType, AVMP_MEDIA_VIDEO);
    }

    // Paused: nothing is shown while the camera is still sent; resumed, frames come again.
    ASSERT_EQ(AVMPCall::PauseRecvMedia(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3, 1), S_OK);
    const int64_t held = shown();
    uint64_t before = sent();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sent() > before + 10; }));
    EXPECT_EQ(shown(), held);
    ASSERT_EQ(AVMPCall::PauseRecvMedia(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3, 0), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return shown() > held + 5; }));

    // The sink cleared: the view goes on, the sink gets nothing more.
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, nullptr), S_OK);
    const int after = sink.Frames();
    const int64_t mark = shown();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return shown() > mark + 3; }));
    EXPECT_EQ(sink.Frames(), after);

    // The camera removed: nothing more is sent or shown.
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_VIDEO, 3), 0);
    EXPECT_EQ(sent(), 0u);
    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3), S_OK);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    m_render->DestroyView(view);
    camera->StopCapture();
    camera->Release();
    receiver.reset();
}

// What a sink was handed of each picture, one `Entry` (with its width and height) each.
template <class Entry>
class SinkLog : public IMediaDataSink {
public:
    // The pictures of that size handed on since `from`.
    std::vector<Entry> Since(size_t from, int width, int height)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Entry> out;
        for (size_t i = from; i < m_shown.size(); ++i)
            if (m_shown[i].width == width && m_shown[i].height == height) out.push_back(m_shown[i]);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_shown.size();
    }

protected:
    void Add(const Entry& entry)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shown.push_back(entry);
    }

private:
    std::mutex m_lock;
    std::vector<Entry> m_shown;
};

struct ShownPlanes {
    int width = 0;
    int height = 0;
    int32_t payload = 0;
    int minU = 255, maxU = 0, minV = 255, maxV = 0;
};

// Keeps what a sink is handed of every picture: its size, its length and its planes' extremes, read
// with the packed layout its size gives.
class PlaneLog : public SinkLog<ShownPlanes> {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        MediaFrameHeader header{0, 0};
        if (length < static_cast<int32_t>(sizeof header)) return;
        std::memcpy(&header, data, sizeof header);
        ShownPlanes shown;
        shown.width = header.width;
        shown.height = header.height;
        shown.payload = length - static_cast<int32_t>(sizeof header);
        const picture::I420Layout layout = picture::I420LayoutOf(header.width, header.height);
        if (layout.Valid() && static_cast<size_t>(shown.payload) == layout.Bytes()) {
            const uint8_t* packed = data + sizeof header;
            for (size_t i = 0; i < layout.chromaBytes; ++i) {
                shown.minU = std::min<int>(shown.minU, layout.U(packed)[i]);
                shown.maxU = std::max<int>(shown.maxU, layout.U(packed)[i]);
                shown.minV = std::min<int>(shown.minV, layout.V(packed)[i]);
                shown.maxV = std::max<int>(shown.maxV, layout.V(packed)[i]);
            }
        }
        Add(shown);
    }
};

// A VP8 key frame of width x height coded with libvpx: a luma checkerboard of flat squares (the
// largest frame stays a few packets), and chroma planes of one value each (kU, kV), so that a
// chroma plane cut short or shifted shows in the planes handed on.
constexpr int kU = 90;
constexpr int kV = 170;
std::vector<uint8_t> KeyFrameOf(int width, int height)
{
    const picture::I420Layout layout = picture::I420LayoutOf(width, height, picture::kLargestSide, picture::kLargestSide);
    std::vector<uint8_t> planes(layout.Bytes());
    std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(width), std::vector<uint8_t>(width)};
    for (int col = 0; col < width; ++col) {
        rows[0][col] = col / 64 % 2 ? 200 : 40;
        rows[1][col] = col / 64 % 2 ? 40 : 200;
    }
    for (int row = 0; row < height; ++row)
        std::memcpy(planes.data() + static_cast<size_t>(row) * width, rows[row / 64 % 2].data(), width);
    std::fill(layout.U(planes.data()), layout.V(planes.data()), static_cast<uint8_t>(kU));
    std::fill(layout.V(planes.data()), planes.data() + planes.size(), static_cast<uint8_t>(kV));
    avmedia::VideoEncoder encoder;
    if (!encoder.Configure({width, height, 2000, 15})) return {};
    avmedia::I420Planes picture{planes.data(), layout.U(planes.data()), layout.V(planes.data()), width,
                                layout.chromaWidth, layout.chromaWidth, width, height};
    std::vector<uint8_t> frame;
    bool key = false;
    if (!encoder.Encode(picture, &frame, &key) || !key) return {};
    return frame;
}

// A member whose coder is not ours sends key frames of odd and edge sizes through the media server:
// every size the decoder takes reaches the view and the frame sink whole, its chroma planes
// rounded up as libvpx rounds them, and nothing is written past a packed picture (the stream
// compares guard bytes after each one: libyuv, which writes it, is not instrumented). A size past
// the largest is refused where it is decoded, and the stream goes on with the next picture.
TEST_F(MediaProcessorTest, PicturesOfOddAndEdgeSizesCrossWholeAndLargerOnesAreRefused)
{
    PlaneLog sink;  // outlives the receiver, which may still hand it a picture as a check fails
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    auto* video = GetVideoDeviceTestControl();
    ASSERT_NE(video, nullptr);
    m_silentCamera = std::make_unique<SilentCamera>();  // every picture it sends is the test's
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 3, m_silentCamera.get(), 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, &sink), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3, static_cast<uint32_t>(view), 1),
              S_OK);
    // The stream stands once a picture of the camera's own has crossed: until then the camera
    // hands over one at each look, as a camera keeps doing while the receiver subscribes.
    ASSERT_NE(m_silentCamera->sink, nullptr);
    std::vector<uint8_t> grey(picture::I420Bytes(64, 48), 128);
    VideoFrame fed;
    fed.width = 64;
    fed.height = 48;
    fed.data = grey.data();
    fed.length = static_cast<uint32_t>(grey.size());
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        m_silentCamera->sink->OnVideoFrame(0, &fed);
        return sink.Count() > 0;
    }));
    uint64_t overruns = m_avmp->PictureOverruns();
    // Sends `frame` and waits for a picture of that size, or for a picture that overran its
    // buffer; the frame goes again whenever the stream asks for a key frame, as a sender answers
    // (a packet may be lost on the way).
    auto crosses = [&](const std::vector<uint8_t>& frame, int width, int height, size_t from) {
        uint64_t asked = m_avmp->RequestedKeyFrames(kSendingUser, AVMP_MEDIA_VIDEO, 3);
        if (!m_avmp->SendCodedFrame(AVMP_MEDIA_VIDEO, 3, frame)) return false;
        return vyntest::WaitUntil([&] {
            const uint64_t now = m_avmp->RequestedKeyFrames(kSendingUser, AVMP_MEDIA_VIDEO, 3);
            if (now > asked) {
                asked = now;
                m_avmp->SendCodedFrame(AVMP_MEDIA_VIDEO, 3, frame);
            }
            return !sink.Since(from, width, height).empty() || m_avmp->PictureOverruns() != overruns;
        }) && !sink.Since(from, width, height).empty();
    };
    const std::vector<uint8_t> marker = KeyFrameOf(32, 16);
    ASSERT_FALSE(marker.empty());

    const struct Row {
        int width;
        int height;
        bool shown;
    } rows[] = {
        {1, 1, true},     {1, 2, true},      {2, 1, true},
        {63, 47, true},   {64, 33, true},    {65, 32, true},
        {65, 33, true},   {4096, 17, true},  {picture::kMaxDecodedWidth, picture::kMaxDecodedHeight, true},
        {picture::kMaxDecodedWidth + 1, picture::kMaxDecodedHeight, false},
        {picture::kMaxDecodedWidth, picture::kMaxDecodedHeight + 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const std::vector<uint8_t> frame = KeyFrameOf(row.width, row.height);
        ASSERT_FALSE(frame.empty());
        const size_t from = sink.Count();
        const int viewed = video->ViewFrames(view);
        if (row.shown) {
            const bool came = crosses(frame, row.width, row.height, from);
            EXPECT_EQ(m_avmp->PictureOverruns(), overruns) << "written past its buffer";
            overruns = m_avmp->PictureOverruns();
            if (!came) {
                ADD_FAILURE() << "not shown";
                continue;
            }
            const ShownPlanes shown = sink.Since(from, row.width, row.height).front();
            EXPECT_EQ(static_cast<size_t>(shown.payload), picture::I420Bytes(row.width, row.height));
            // Every chroma sample, the last row and column of an odd size too, is the sender's.
            EXPECT_NEAR(shown.minU, kU, 3);
            EXPECT_NEAR(shown.maxU, kU, 3);
            EXPECT_NEAR(shown.minV, kV, 3);
            EXPECT_NEAR(shown.maxV, kV, 3);
            EXPECT_TRUE(vyntest::WaitUntil([&] { return video->ViewFrames(view) > viewed; }));
        } else {
            // Refused: the next picture, sent after it, comes; the refused one never did.
            ASSERT_TRUE(m_avmp->SendCodedFrame(AVMP_MEDIA_VIDEO, 3, frame));
            ASSERT_TRUE(crosses(marker, 32, 16, from));
            EXPECT_TRUE(sink.Since(from, row.width, row.height).empty());
            EXPECT_EQ(m_avmp->PictureOverruns(), overruns) << "written past its buffer";
        }
    }

    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, nullptr), S_OK);
    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3), S_OK);
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_VIDEO, 3), 0);
    receiver.reset();
    m_util.reset();
    m_render->DestroyView(view);
}

// Keeps the size and the strip's frame number of every frame a sink is handed.
struct ShownNumber {
    int width;
    int height;
    int number;
    int capturedMs;  // the camera's clock, from the strip
};

class AskedFrameLog : public SinkLog<ShownNumber> {
public:
    using Shown = ShownNumber;
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        MediaFrameHeader header{0, 0};
        if (length < static_cast<int32_t>(sizeof header)) return;
        std::memcpy(&header, data, sizeof header);
        int id = -1, number = -1, ms = -1;
        if (header.width < 48 || length < static_cast<int32_t>(sizeof header) + header.width * 8 ||
            !DecodeCameraStrip(data + sizeof header, header.width, header.width, &id, &number, &ms))
            return;
        Add({header.width, header.height, number, ms});
    }
};

// The usual distance between the camera's frame numbers of the frames shown: 1 when every
// picture crosses, 3 when one in three does.
int UsualNumberStep(const std::vector<AskedFrameLog::Shown>& shown)
{
    std::vector<int> steps;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i].number > shown[i - 1].number) steps.push_back(shown[i].number - shown[i - 1].number);
    if (steps.empty()) return 0;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

// Whether the camera's 30 pictures a second crossed as they came. Two of its pictures in a row
// shown, captured closer than a sender that left out every second picture ever sends two (3/4 of
// its gap), tell they did. Pictures left out where the camera painted at about its rate (no
// faster than a full-rate sender takes every picture, as a camera catching up after a stall
// paints) tell they did not, once they keep coming with no such pair. A camera starved of the
// processor paints slower, and then no picture tells a full rate from a half one: the rate the
// sender codes at, its own record, holds the test there.
constexpr int kCloserThanHalfRateMs = 1000 * 2 / 30 * 3 / 4;
constexpr int kFullRateTakesMs = 1000 / 30 * 3 / 4;
enum class FullRate { Crossed, LeftOut, Untold };
FullRate FullRateCrossed(const std::vector<AskedFrameLog::Shown>& shown)
{
    int leftOutAtPace = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        const int step = shown[i].number - shown[i - 1].number;
        const int gapMs = shown[i].capturedMs - shown[i - 1].capturedMs;
        if (step == 1 && gapMs < kCloserThanHalfRateMs) return FullRate::Crossed;
        if (step > 1 && gapMs >= step * kFullRateTakesMs && gapMs < step * kCloserThanHalfRateMs * 9 / 10)
            ++leftOutAtPace;
    }
    // A loaded machine loses some on the way, not every such pair for so long.
    return leftOutAtPace >= 20 ? FullRate::LeftOut : FullRate::Untold;
}

// Waits until the pictures shown since `mark` at that size tell whether the full rate crossed, or
// 60 came (2 s of the camera's) without telling; whether they did not tell it was left out.
bool FullRateNotLeftOut(AskedFrameLog& log, size_t mark, int width, int height)
{
    vyntest::WaitUntil([&] {
        const std::vector<AskedFrameLog::Shown> shown = log.Since(mark, width, height);
        return FullRateCrossed(shown) != FullRate::Untold || shown.size() >= 60;
    });
    return FullRateCrossed(log.Since(mark, width, height)) != FullRate::LeftOut;
}

// The usual time between the captures of the frames shown, in ms.
int UsualCaptureGapMs(const std::vector<AskedFrameLog::Shown>& shown)
{
    std::vector<int> gaps;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i].number > shown[i - 1].number) gaps.push_back(shown[i].capturedMs - shown[i - 1].capturedMs);
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// The camera's capture parameters are what the room's video settings became: the receiver decodes
// the size they ask, whatever the camera gives, the sender codes at the frame rate they ask and
// leaves out pictures of a faster camera, and both follow them when the meeting says they changed;
// parameters no stream can carry are refused and the stream goes on as it was.
TEST_F(MediaProcessorTest, CameraIsSentAtTheSizeAndRateItsParametersAsk)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    // The camera captures 384x288 at 30/s whatever its parameters say. The asked sizes scale its
    // picture by whole steps of the strip's blocks (a 48th of the width), so the strip survives.
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 384, 288, 30);
    ASSERT_NE(camera, nullptr);
    VideoCaptureParam session;
    ASSERT_EQ(camera->GetCaptureParam(&session), S_OK);
    ASSERT_EQ(camera->StartCapture(&session), S_OK);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    AskedFrameLog log;
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, &log), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 0, static_cast<uint32_t>(view), 1), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return log.Since(0, 384, 288).size() >= 10; }));
    int kbps = 0, frameRate = 0;
    auto codedAt = [&](int rate) {
        return vyntest::WaitUntil(
            [&] { return m_avmp->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate) && frameRate == rate; });
    };
    EXPECT_TRUE(codedAt(30)) << frameRate << " frames/s";
    EXPECT_TRUE(FullRateNotLeftOut(log, 0, 384, 288)) << "frame steps " << UsualNumberStep(log.Since(0, 384, 288));

    // The camera's parameters as the meeting makes them: the channel's video parameters within
    // the room's limits.
    struct Ask {
        const char* what;
        int width, height, rate, bitRate;                    // the channel's
        int roomWidth, roomHeight, roomRate, roomKbps;       // the room's limits
        int shownWidth, shownHeight;
        int step;  // of the camera's 30 pictures a second, one in `step` crosses
    } asks[] = {{"the room's limits, a third of the rate", 1280, 720, 30, 1500000, 768, 576, 10, 600, 768, 576, 3},
                {"smaller, half the rate", 288, 216, 15, 100000, 1920, 1080, 30, 3000, 288, 216, 2},
                {"the camera's own", 384, 288, 30, 0, 1920, 1080, 30, 3000, 384, 288, 1}};
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.what);
        meetingcore::VideoParam channel;
        channel.Width = a.width;
        channel.Heigth = a.height;
        channel.FrameRate = a.rate;
        channel.Bitrate = a.bitRate;
        meetingcore::RoomConfig room;
        room.VideoWidth = a.roomWidth;
        room.VideoHeight = a.roomHeight;
        room.VideoFrameRate = a.roomRate;
        room.VideoBitrate = a.roomKbps;
        VideoCaptureParam param;
        meetingcore::MakeVideoCaptureParam(0, channel, &param, room);
        ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
        const size_t mark = log.Count();
        ASSERT_EQ(AVMPCall::SetMediaSourceParam(m_util, AVMP_MEDIA_VIDEO, 0, 1), S_OK);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return log.Since(mark, a.shownWidth, a.shownHeight).size() >= 12; }));
        EXPECT_TRUE(codedAt(30 / a.step)) << frameRate << " frames/s";
        const std::vector<AskedFrameLog::Shown> shown = log.Since(mark, a.shownWidth, a.shownHeight);
        if (a.step == 1) {
            EXPECT_TRUE(FullRateNotLeftOut(log, mark, a.shownWidth, a.shownHeight))
                << "frame steps " << UsualNumberStep(shown);
        } else {
            // Never faster than asked. A camera slowed by a loaded machine (a sanitizer build) gives
            // fewer than 30 pictures a second, so the gap is checked in capture time, not in the
            // camera's frame numbers.
            EXPECT_GE(UsualCaptureGapMs(shown), 1000 * a.step / 30 * 3 / 4) << "frame steps " << UsualNumberStep(shown);
        }
    }

    // Refused: a size no receiver decodes, a negative rate or bit rate, a switch value other than
    // 0 or 1. The stream keeps what it had.
    struct Bad {
        const char* what;
        int width, height, rate, bitRate, value;
    } bads[] = {{"too wide", 5000, 360, 15, 0, 1},
                {"too small", 8, 8, 15, 0, 1},
                {"negative rate", 384, 288, -5, 0, 1},
                {"too many frames", 384, 288, 1000, 0, 1},
                {"negative bit rate", 384, 288, 15, -1, 1},
                {"bit rate too low", 384, 288, 15, 100, 1},
                {"switch value", 768, 576, 10, 0, 7}};
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.what);
        VideoCaptureParam param = session;
        param.Width = b.width;
        param.Height = b.height;
        param.FrameRate = param.EncoderFrameRate = b.rate;
        param.BitRate = b.bitRate;
        ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
        EXPECT_EQ(AVMPCall::SetMediaSourceParam(m_util, AVMP_MEDIA_VIDEO, 0, b.value), E_INVALIDARG);
    }
    const size_t mark = log.Count();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return log.Since(mark, 384, 288).size() >= 12; }));
    EXPECT_TRUE(codedAt(30)) << frameRate << " frames/s";
    EXPECT_TRUE(FullRateNotLeftOut(log, mark, 384, 288)) << "frame steps " << UsualNumberStep(log.Since(mark, 384, 288));
    EXPECT_EQ(log.Since(mark, 384, 288).size(), log.Count() - mark);

    EndCamera(kSendingUser, &receiver, camera, view, true);
}

// The bit rate a camera's parameters ask is the encoder's: the same pictures at the same size and
// rate cost the receiver's link far fewer bytes per picture at 30 kbit/s than at 1.5 Mbit/s.
TEST_F(MediaProcessorTest, CameraIsSentAtTheBitRateItsParametersAsk)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 384, 288, 15);
    ASSERT_NE(camera, nullptr);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    AskedFrameLog log;
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, &log), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 0, static_cast<uint32_t>(view), 1), S_OK);

    // Bytes forwarded to the receiver per picture it was shown, once the encoder has settled on
    // the bit rate.
    auto bytesPerPicture = [&](int bitRate) -> double {
        VideoCaptureParam param;
        EXPECT_EQ(camera->GetCaptureParam(&param), S_OK);
        param.BitRate = bitRate;
        EXPECT_EQ(camera->SetVideoParam(&param), S_OK);
        EXPECT_EQ(AVMPCall::SetMediaSourceParam(m_util, AVMP_MEDIA_VIDEO, 0, 1), S_OK);
        size_t mark = log.Count();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return log.Count() >= mark + 15; }));
        const int64_t bytes = vyntest::MediaServerStat(*m_servers, kReceivingUser, "bytes");
        mark = log.Count();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return log.Count() >= mark + 30; }));
        const size_t shown = log.Count() - mark;
        return static_cast<double>(vyntest::MediaServerStat(*m_servers, kReceivingUser, "bytes") - bytes) /
               static_cast<double>(shown);
    };
    // The synthetic camera's pictures are plain: at a generous rate the encoder spends what they
    // need, at a tight one no more than it is given.
    const double high = bytesPerPicture(1500000);
    const double low = bytesPerPicture(30000);
    EXPECT_GT(high, 2 * low) << "30 kbit/s: " << low << " bytes a picture, 1.5 Mbit/s: " << high;
    EXPECT_LT(low, 2.0 * 30000 / 8 / 15) << low;  // packet headers and reports on top

    EndCamera(kSendingUser, &receiver, camera, view, true);
}

// The camera's receivers report heavy loss: its bit rate comes down within seconds, and under a
// tenth of what its parameters ask its frame rate halves; once the loss is gone both climb back,
// never above the asked rate.
TEST_F(MediaProcessorTest, CameraRateFollowsItsReceiversLoss)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    int32_t view = 0;
    IVideoDevice* camera = SendCameraTo(kSendingUser, receiver, 500000, &view);
    ASSERT_NE(camera, nullptr);
    int kbps = 0, frameRate = 0;
    auto rates = [&] { return m_avmp->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate); };
    ASSERT_TRUE(vyntest::WaitUntil([&] { return rates() && m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_VIDEO, 0) > 0; }));
    EXPECT_EQ(kbps, 500);
    EXPECT_EQ(frameRate, 15);

    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("loss": 0.6, "seed": 5)"));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return rates() && frameRate < 15; })) << kbps << " kbit/s";
    EXPECT_LT(kbps, 100);
    EXPECT_GE(frameRate, 7);

    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("loss": 0)"));
    // At the floor a picture goes out every 140 ms and a figure every few seconds under a
    // sanitizer: a late lossy figure that starts the found rate's hold again costs the climb
    // half a minute more (seen 1 run in 8 under ThreadSanitizer).
    EXPECT_TRUE(vyntest::WaitUntil([&] { return rates() && frameRate == 15; }, 2 * vyntest::kWaitTimeout))
        << kbps << " kbit/s";
    EXPECT_LE(kbps, 500);

    EndCamera(kSendingUser, &receiver, camera, view, false);
}

// A moment of loss on the way to the receiver: what it lost is asked again and repaired from the
// sender's history, and the pictures go on with no key frame asked for or sent.
TEST_F(MediaProcessorTest, APacketLostOnTheWayIsRepairedWithoutAKeyFrame)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    FrameSink sink;
    int32_t view = 0;
    IVideoDevice* camera = SendCameraTo(kSendingUser, receiver, 500000, &view, &sink);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() > 15; }));
    const uint64_t asked = m_avmp->RequestedKeyFrames(kSendingUser, AVMP_MEDIA_VIDEO, 0);
    const uint64_t heard = m_avmp->KeyFrameRequests(AVMP_MEDIA_VIDEO, 0);
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("loss": 1)"));
    const bool lost = vyntest::WaitUntil([&] { return vyntest::MediaServerStat(*m_servers, kReceivingUser, "lost") > 0; });
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("loss": 0)"));
    ASSERT_TRUE(lost);
    const int shown = sink.Frames();
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return vyntest::MediaServerStat(*m_servers, kReceivingUser, "retransmitted") > 0 && sink.Frames() > shown + 15;
    })) << sink.Frames() - shown << " pictures since";
    EXPECT_EQ(m_avmp->RequestedKeyFrames(kSendingUser, AVMP_MEDIA_VIDEO, 0), asked);
    EXPECT_EQ(m_avmp->KeyFrameRequests(AVMP_MEDIA_VIDEO, 0), heard);

    EndCamera(kSendingUser, &receiver, camera, view, true);
}

// A bandwidth cap under the camera's rate, with the media server's queue before it: the sender
// sees the queue in its receiver's round trip and backs off under what gets through, so pictures
// keep coming instead of waiting behind a full queue that drops them. The caps lie under the
// frame-rate floor (a tenth of the room's rate, 50 kbit/s), where the sender goes only once the
// queue stood for seconds: one under the rate's own floor (30 kbit/s) and over its narrowest rate
// (8) with the packets' headers, and two between the floors, where a full queue whose round trip
// no longer grows is still a queue.
class CameraUnderACap : public MediaProcessorTest, public ::testing::WithParamInterface<int> {};

TEST_P(CameraUnderACap, KeepsComing)
{
    const int cap = GetParam();
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    FrameSink sink;
    int32_t view = 0;
    IVideoDevice* camera = SendCameraTo(kSendingUser, receiver, 500000, &view, &sink);
    ASSERT_NE(camera, nullptr);
    int kbps = 0, frameRate = 0;
    auto rates = [&] { return m_avmp->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate); };
    ASSERT_TRUE(vyntest::WaitUntil([&] { return rates() && sink.Frames() > 15; }));
    EXPECT_EQ(kbps, 500);
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("rate_kbps": )" + std::to_string(cap)));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return rates() && kbps < cap; })) << kbps << " kbit/s under " << cap;
    // Pictures keep coming at the floor's pace: a second's worth of them at its frame rate, time
    // after time, each within a bound far over that second (a lost key frame is answered within
    // the sender's two-second pace for one receiver).
    ASSERT_TRUE(rates());
    const int perRound = std::max(1, frameRate);
    for (int round = 0; round < 6; ++round) {
        const int shown = sink.Frames();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() >= shown + perRound; }, std::chrono::seconds(8)))
            << "round " << round << ": " << sink.Frames() - shown << " of " << perRound << " pictures at "
            << frameRate << " frames/s";
    }

    EndCamera(kSendingUser, &receiver, camera, view, true);
}

INSTANTIATE_TEST_SUITE_P(MediaProcessorTest, CameraUnderACap, ::testing::Values(15, 35, 45),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "kbps";
                         });

// One camera, two receivers: one behind a bandwidth cap under the camera's floor, whose reports
// show a queue, and one on a clean path. The capped receiver stops receiving, so its path's queue
// is the last its reports told; the clean receiver, resumed, asks for a key frame and is answered
// at once instead of after the other's queue (3 s).
TEST_F(MediaProcessorTest, AKeyFrameForAReceiverWithNoQueueIsNotHeldForAnothersQueue)
{
    constexpr uint32_t kCleanUser = 44;
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> capped = CreatePeer(kReceivingUser);
    std::shared_ptr<AVShareUtil> clean = CreatePeer(kCleanUser);
    ASSERT_NE(capped, nullptr);
    ASSERT_NE(clean, nullptr);
    FrameSink sink;
    int32_t view = 0, cleanView = 0;
    IVideoDevice* camera = SendCameraTo(kSendingUser, capped, 500000, &view);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &cleanView), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(clean, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, &sink), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(clean, kSendingUser, AVMP_MEDIA_VIDEO, 0, static_cast<uint32_t>(cleanView), 1),
              S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() > 15; }));

    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("rate_kbps": 15)"));
    int kbps = 0, frameRate = 0;
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return m_avmp->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate) && kbps <= 50;
    })) << kbps << " kbit/s";
    // Past the key frame of the camera's new size.
    const int atCap = sink.Frames();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() > atCap + 10; }));
    ASSERT_EQ(AVMPCall::PauseRecvMedia(capped, kSendingUser, AVMP_MEDIA_VIDEO, 0, 1), S_OK);
    // Three times, so that a periodic key frame (every 10 s) cannot stand in for the answer; each
    // past the sender's pace for one receiver's requests (one per 2 s), which is not what is tested.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_EQ(AVMPCall::PauseRecvMedia(clean, kSendingUser, AVMP_MEDIA_VIDEO, 0, 1), S_OK);
        const int beforeResume = sink.Frames();
        ASSERT_EQ(AVMPCall::PauseRecvMedia(clean, kSendingUser, AVMP_MEDIA_VIDEO, 0, 0), S_OK);
        const auto resumed = std::chrono::steady_clock::now();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() > beforeResume; }));
        const auto waited = std::chrono::steady_clock::now() - resumed;
        // Held for the other's queue it would come after 3 s and more.
        EXPECT_LT(waited, std::chrono::milliseconds(2500))
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    }

    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(clean, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, nullptr), S_OK);
    clean.reset();
    m_render->DestroyView(cleanView);
    EndCamera(kSendingUser, &capped, camera, view, false);
}

// A shared file's sound of 44.1 kHz stereo crosses at its pitch: a 1 kHz tone is heard as 1 kHz,
// and a 12 kHz tone beside it, above what 16 kHz sound carries, is not folded down to 4 kHz.
TEST_F(MediaProcessorTest, SharedFileSoundCrossesAtItsPitch)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    vyntest::TempDir dir("avmp_file_sound");
    const std::string file = dir.Path() + "/tones.wav";
    avtest::WriteToneWav(file, 10000, 44100, 2, {{1000, 9000}, {12000, 9000}});
    void* object = nullptr;
    ASSERT_GE(m_factory->CreateComponent(CLSID_MediaGrabber, IID_IMediaGrabber, nullptr, &object), 0);
    auto* grabber = static_cast<IMediaGrabber*>(object);
    avtest::SpeakerTap speaker;
    ASSERT_EQ(m_audio->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
    ASSERT_EQ(m_audio->StartPlay(AUDIO_DEVICE_DEFAULT), S_OK);
    const int32_t source = m_audio->CreateAudioSource(1, 0);
    ASSERT_GT(source, 0);

    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_AUDIO, 240, grabber, 1), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 240, static_cast<uint32_t>(source), 1),
              S_OK);
    MediaGrabberInfo info;
    ASSERT_EQ(grabber->OpenMedia(commonutil::ToUtf16(file).c_str(), &info), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_AUDIO, 240) > 100 && speaker.Share(1000) > 0.6;
    })) << speaker.Share(1000);
    const std::vector<int16_t> heard = speaker.Last();
    EXPECT_GT(vyntest::ToneShare(heard, 16000, 1000), 0.6);
    EXPECT_LT(vyntest::ToneShare(heard, 16000, 4000), 0.02);

    grabber->CloseMedia();
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_AUDIO, 240), 0);
    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 240), S_OK);
    grabber->Release();
    receiver.reset();
    m_audio->RemoveDataSink(&speaker);
    m_audio->DestroyAudioSource(source);
    m_audio->StopPlay();
}

// With 5% of the packets lost and 30 ms of jitter on the way to the receiver, the camera keeps
// coming (the receiver asks for key frames, the sender hears them, frame numbers move on) and the
// microphone keeps playing at its pitch.
TEST_F(MediaProcessorTest, CameraAndMicrophoneGoOnThroughLossAndJitter)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("loss": 0.05, "jitter_ms": 30, "seed": 11)"));

    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 320, 240, 30);
    ASSERT_NE(camera, nullptr);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    avtest::SpeakerTap speaker;
    ASSERT_EQ(m_audio->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
    ASSERT_EQ(m_audio->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    ASSERT_EQ(m_audio->StartPlay(AUDIO_DEVICE_DEFAULT), S_OK);
    const int32_t source = m_audio->CreateAudioSource(1, 0);
    ASSERT_GT(source, 0);
    FrameSink sink;

    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 0, camera, 1), S_OK);
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_AUDIO, 0, m_audio, 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, &sink), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 0, static_cast<uint32_t>(view), 1), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0, static_cast<uint32_t>(source), 1), S_OK);

    // Video: lost packets asked for and sent again by the sender through the server, and frames
    // still moving on after that.
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return vyntest::MediaServerStat(*m_servers, kReceivingUser, "retransmitted") > 1;
    })) << "asked for key frames " << m_avmp->RequestedKeyFrames(kSendingUser, AVMP_MEDIA_VIDEO, 0);
    int recovered = -1;
    {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        recovered = sink.lastNumber;
    }
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        return sink.lastStripId == 0 && sink.lastNumber > recovered + 15;
    }));
    // Audio: concealment and the redundancy keep it playing at the sender's pitch.
    const int64_t played = m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_AUDIO, 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_AUDIO, 0) > played + 100 &&
               vyntest::ToneShare(speaker.Last(), 16000, AVDeviceToneHz(0)) > 0.3;
    })) << vyntest::ToneShare(speaker.Last(), 16000, AVDeviceToneHz(0));

    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 0, nullptr), S_OK);
    receiver.reset();
    m_util.reset();
    m_audio->RemoveDataSink(&speaker);
    m_audio->DestroyAudioSource(source);
    m_audio->StopPlay();
    m_audio->StopCapture();
    m_render->DestroyView(view);
    camera->StopCapture();
    camera->Release();
}

// The voice after a spell of jitter: 100 ms of it on the way to the receiver for a few seconds,
// then a clean network. The voice is back at its full level within a second of playout, instead
// of the silence that once stayed for minutes while the sender kept sending.
TEST_F(MediaProcessorTest, TheVoiceIsBackAtOnceAfterJitter)
{
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    avtest::SpeakerTap speaker;
    ASSERT_EQ(m_audio->AddDataSink(&speaker, AUDIO_SINK_PLAY_MIX), S_OK);
    ASSERT_EQ(m_audio->StartCapture(AUDIO_DEVICE_DEFAULT), S_OK);
    ASSERT_EQ(m_audio->StartPlay(AUDIO_DEVICE_DEFAULT), S_OK);
    const int32_t source = m_audio->CreateAudioSource(1, 0);
    ASSERT_GT(source, 0);
    const int pitch = AVDeviceToneHz(0);
    auto played = [&] { return m_avmp->StreamCount(kSendingUser, AVMP_MEDIA_AUDIO, 0); };
    auto heard = [&] { return vyntest::ToneShare(speaker.Last(), 16000, pitch); };
    auto level = [&] {
        int32_t value = -1;
        m_audio->GetStreamLevel(source, &value, 0, 0);
        return value;
    };

    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_AUDIO, 0, m_audio, 1), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0, static_cast<uint32_t>(source), 1),
              S_OK);
    // The full level, on a clean network.
    int32_t full = 0;
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        full = std::max(full, level());
        return played() > 100 && heard() > 0.5;
    }));
    ASSERT_GT(full, 10);

    // Three seconds of playout through the jitter.
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, R"("jitter_ms": 100, "seed": 5)"));
    const int64_t jitterStart = played();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return played() > jitterStart + 300; }));

    // Clean again: the voice at its level, with at most a second played before it.
    ASSERT_TRUE(vyntest::ImpairMedia(*m_servers, kReceivingUser, ""));
    const int64_t clean = played();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return heard() > 0.5 && level() >= full * 8 / 10; }))
        << "share of " << pitch << " Hz " << heard() << ", level " << level() << " of " << full;
    EXPECT_LE(played() - clean, 100) << "10 ms blocks played before the voice was back";
    // And it stays.
    const int64_t back = played();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return played() > back + 100; }));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return heard() > 0.5; })) << heard();

    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_AUDIO, 0), S_OK);
    receiver.reset();
    m_util.reset();
    m_audio->RemoveDataSink(&speaker);
    m_audio->DestroyAudioSource(source);
    m_audio->StopPlay();
    m_audio->StopCapture();
}

// A network camera is sent as any camera is: the other participant gets the camera server's own
// pictures, its strip and its frame numbers, after VP8 and the media server.
TEST_F(MediaProcessorTest, ANetworkCameraCrossesToTheOtherProcessor)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(avcore::CLSID_AVEnvComponent, avcore::IID_IAVDeviceManager, nullptr, &object),
              S_OK);
    // The network camera goes with the test, also when it fails half-way.
    struct NetworkCamera {
        avcore::IAVDeviceManager* devices;
        int32_t id;
        ~NetworkCamera()
        {
            if (id >= 0) devices->RemoveRtspDevice(id);
            devices->Release();
        }
    } added{static_cast<avcore::IAVDeviceManager*>(object), -1};
    added.id = added.devices->AddRtspDevice("hall", server.Url("/camera").c_str(), 2);
    ASSERT_GE(added.id, 0);
    ASSERT_TRUE(LogInMedia(m_connection, kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    std::shared_ptr<AVShareUtil> receiver = CreatePeer(kReceivingUser);
    ASSERT_NE(receiver, nullptr);
    // A camera object takes the network camera's id once its stream has connected.
    IVideoDevice* camera = nullptr;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        camera = vyntest::NewSyntheticCamera(m_factory, added.id, avtest::kPictureWidth, avtest::kPictureHeight, 15);
        return camera != nullptr;
    }));
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    FrameSink sink;
    ASSERT_EQ(AVMPCall::AddMediaSource(m_util, AVMP_MEDIA_VIDEO, 3, camera, 1), S_OK);
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, &sink), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3, static_cast<uint32_t>(view), 1),
              S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        return sink.lastStripId == avtest::kServerCameraId && sink.lastNumber > sink.firstNumber + 5;
    })) << "sent " << m_avmp->SentCount(AVMP_MEDIA_VIDEO, 3);
    {
        std::lock_guard<std::mutex> guard(sink.m_lock);
        EXPECT_EQ(sink.header.width, avtest::kPictureWidth);
        EXPECT_EQ(sink.header.height, avtest::kPictureHeight);
        EXPECT_EQ(sink.lastUser, kSendingUser);
    }

    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(receiver, kSendingUser, 0, AVMP_MEDIA_VIDEO, 3, nullptr), S_OK);
    ASSERT_GE(AVMPCall::RemoveMediaSource(m_util, AVMP_MEDIA_VIDEO, 3), 0);
    ASSERT_EQ(AVMPCall::StopRecvMedia(receiver, kSendingUser, AVMP_MEDIA_VIDEO, 3), S_OK);
    receiver.reset();
    m_util.reset();
    m_render->DestroyView(view);
    camera->StopCapture();
    camera->Release();
    EXPECT_EQ(added.devices->RemoveRtspDevice(added.id), S_OK);
    added.id = -1;
}

// Without a media session nothing can be received: the start is refused, not faked.
TEST_F(MediaProcessorTest, ReceivingWithoutAMediaSessionIsRefused)
{
    ASSERT_EQ(Create(), S_OK);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    EXPECT_LT(AVMPCall::StartRecvMedia2(m_util, 5, AVMP_MEDIA_VIDEO, 1, static_cast<uint32_t>(view), 1), 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    m_render->DestroyView(view);
}

TEST_F(MediaProcessorTest, ShortFrameAndLostSession)
{
    ASSERT_TRUE(LogInMedia(m_connection, kReceivingUser));
    ASSERT_TRUE(JoinPeer(kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    FrameSink sink;
    EXPECT_FALSE(m_avmp->SendShortFrame(5, 1, 4));
    ASSERT_EQ(AVMPCall::SetUserVideoFrameDataSkin(m_util, 5, 0, 2, 1, &sink), S_OK);
    EXPECT_TRUE(m_avmp->SendShortFrame(5, 1, 4));
    EXPECT_EQ(sink.shortest, 4);

    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    ASSERT_EQ(AVMPCall::StartRecvMedia2(m_util, kSendingUser, 2, 1, static_cast<uint32_t>(view), 1), S_OK);
    EXPECT_EQ(m_avmp->LiveStreams(), 1);
    m_avmp->LoseSession();
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    EXPECT_LT(AVMPCall::StartRecvMedia2(m_util, kSendingUser, 2, 1, static_cast<uint32_t>(view), 1), 0);
    EXPECT_LT(AVMPCall::AddMediaSource(m_util, 1, 0, m_audio, 1), 0);
    // Clearing a sink still works, so that owners can let go.
    EXPECT_EQ(AVMPCall::SetUserVideoFrameDataSkin(m_util, 5, 0, 2, 1, nullptr), S_OK);
    m_render->DestroyView(view);
}

TEST_F(MediaProcessorTest, RefusedOperationsAndMalformedIdentifiers)
{
    ASSERT_EQ(Create(), S_OK);
    IMultiAVMP* avmp = m_util->GetMediaProcessor();
    m_avmp->RefuseOperations(true);
    EXPECT_LT(AVMPCall::AddMediaSource(m_util, 1, 0, m_audio, 1), 0);
    m_avmp->RefuseOperations(false);
    struct Case {
        const char* user;
        const char* media;
    } cases[] = {{nullptr, "0"}, {"7", nullptr}, {"", "0"}, {"-1", "0"}, {"7", "256"}, {"4294967296", "0"}, {"7x", "0"}};
    for (const Case& c : cases) {
        EXPECT_EQ(avmp->StartRecvMedia2(c.user, 1, c.media, 1, 1), E_INVALIDARG) << (c.user ? c.user : "null");
    }
    EXPECT_EQ(avmp->AddMediaSource(1, "0", nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
}

// A call inside the processor when the utility lets go of it: the processor lives until the call
// has left it, and calls made after the release are refused without reaching any processor.
TEST_F(MediaProcessorTest, DestroyWhileACallIsInsideTheProcessor)
{
    ASSERT_TRUE(LogInMedia(m_connection, kReceivingUser));
    ASSERT_TRUE(JoinPeer(kSendingUser));
    ASSERT_EQ(Create(), S_OK);
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(kWindow, nullptr, &view), S_OK);
    m_avmp->HoldCalls("StartRecvMedia2", true);
    HRESULT started = E_FAIL;
    std::thread caller(
        [&] { started = AVMPCall::StartRecvMedia2(m_util, kSendingUser, 2, 1, static_cast<uint32_t>(view), 1); });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_avmp->HeldCalls() == 1; }));
    m_util->Destroy();
    EXPECT_FALSE(AVMPCall::IsValid(m_util));
    EXPECT_EQ(m_avmp->LiveProcessors(), 1);  // still held by the call inside
    m_avmp->HoldCalls("StartRecvMedia2", false);
    caller.join();
    EXPECT_EQ(started, S_OK);
    // The call's own reference was the last: the processor went with its stream.
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    m_avmp->TakeCallLog();
    EXPECT_EQ(AVMPCall::StartRecvMedia2(m_util, 5, 2, 1, static_cast<uint32_t>(view), 1), 1);
    EXPECT_EQ(AVMPCall::PauseRecvMedia(m_util, 5, 2, 1, 1), 1);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
    m_util->Destroy();
    m_render->DestroyView(view);
}

} // namespace
