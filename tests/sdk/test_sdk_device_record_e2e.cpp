// Camera recordings through getSdkManager in a host linked to libVynSdk.so, without a meeting: a
// network camera of the network camera server recorded at its own size, a recording whose file
// system fills up (the failure event, a failed stop, a file that plays to its last fragment), and
// releaseSdk while recordings with sound run, again and again; and a recording with sound across
// the end of a meeting of the local servers. The files are decoded back.
#include <gtest/gtest.h>

#include "AVDeviceTestControl.h"
#include "AVEnvTestControl.h"
#include "CallLog.h"
#include "RecorderTestControl.h"
#include "RecordingReader.h"
#include "RtspCamera.h"
#include "RtspFrameLog.h"
#include "SdkErrorCode.h"
#include "SdkMeetingFixture.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "SmallTmpfs.h"
#include "TestWait.h"
#include "VideoDeviceTestControl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace XV_SDK;

namespace {

std::string BinDir() { return std::getenv("VYN_BIN_DIR") ? std::getenv("VYN_BIN_DIR") : "."; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The recorder's sidecar of a recording: what the file does not show.
std::string Sidecar(const std::string& file)
{
    std::ifstream in(file + ".txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README's demo room as demo/run_hosts.py gives it to the meeting server: {"room": ...}.
std::string DemoRoomScript()
{
    const std::string command = VYN_PYTHON3 " -c \"import json, sys; sys.path.insert(0, sys.argv[1]); import run_hosts; "
                                "print(json.dumps({'room': run_hosts.demo_room()}))\" '" VYN_DEFAULT_SOURCE_DIR "/demo'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class Events : public sdktest::VideoHandler {
public:
    void onAddRtspDevice(uint8_t code, int deviceId) override
    {
        m_log.Add("rtsp " + std::to_string(code) + " " + std::to_string(deviceId));
    }
    void onLocalDeviceRecordFailed(int deviceId) override
    {
        m_log.Add("record failed " + std::to_string(deviceId));
        // A host whose handler takes its time, while its other thread acts on the event.
        if (slowHandler) usleep(300 * 1000);
    }
    bool WaitFor(const std::string& line)
    {
        return vyntest::WaitUntil([&] { return m_log.Count(line) > 0; });
    }
    int Count(const std::string& line) { return m_log.Count(line); }

    std::atomic<bool> slowHandler{false};

private:
    vyntest::CallLog m_log;
};

class SdkDeviceRecordE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_work = BinDir() + "/sdk_device_record_" + std::to_string(getpid());
        std::filesystem::remove_all(m_work);
        std::filesystem::create_directories(m_work + "/records");
        Init();
        m_recorders = GetRecorderTestControl();
        ASSERT_NE(m_recorders, nullptr) << "libRecorder.so is not loaded";
        m_recorders->Reset();
    }
    void TearDown() override
    {
        Release();
        if (m_recorders) m_recorders->Reset();
        m_sdk->getVideoManager()->setEventHandler(nullptr);
        for (void* library : m_held) dlclose(library);
        vyntest::EndWorkFolders({m_work}, HasFailure());
    }
    void Init()
    {
        m_sdk->getVideoManager()->setEventHandler(&m_events);
        SdkInitParam param{};
        param.workDir.assign(Wide(m_work).c_str());
        ASSERT_EQ(m_sdk->initSdk(&param), 0);
        m_initialised = true;
        // Held so that their test controls outlive a releaseSdk.
        for (const char* name : {"libRecorder.so", "libAVDevice.so"})
            if (void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) m_held.push_back(library);
    }
    void Release()
    {
        if (m_initialised) m_sdk->releaseSdk();
        m_initialised = false;
    }
    std::string Folder() const { return m_work + "/records"; }

    ISdkManager* m_sdk = getSdkManager();
    Events m_events;
    IRecorderTestControl* m_recorders = nullptr;
    std::string m_work;
    bool m_initialised = false;
    std::vector<void*> m_held;
};

// The camera server's 640 x 480 stream is recorded at 640 x 480, with the bit rate of that size.
TEST_F(SdkDeviceRecordE2E, ANetworkCameraIsRecordedAtItsOwnSize)
{
    IVideoManager* video = m_sdk->getVideoManager();
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    const int id = video->addRtspDevice(u"lobby", Wide(server.Url("/camera")).c_str(), 2);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(id)));
    const std::string base = Folder() + "/lobby";
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        return video->startLocalDeviceRecord(Wide(base + ".mp4").c_str(), static_cast<uint8_t>(id), 0, 5) == 0;
    }));
    EXPECT_TRUE(video->isLocalDeviceRecording(static_cast<uint8_t>(id)));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 10; }));
    EXPECT_EQ(video->stopLocalDeviceRecord(static_cast<uint8_t>(id)), ERR_SUCCESS);
    EXPECT_EQ(video->removeRtspDevice(id), 0);

    const std::string file = base + "_1.mp4";
    const avtest::Recording recording = avtest::ReadRecording(file);
    ASSERT_TRUE(recording.valid);
    EXPECT_EQ(recording.width, avtest::kPictureWidth);
    EXPECT_EQ(recording.height, avtest::kPictureHeight);
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(recording);
    ASSERT_FALSE(pictures.empty());
    int camera = -1;
    ASSERT_TRUE(DecodeCameraStrip(pictures.back()->bytes.data(), recording.width, recording.width, &camera, nullptr,
                                  nullptr));
    EXPECT_EQ(camera, avtest::kServerCameraId);
    const std::string side = Sidecar(file);
    EXPECT_NE(side.find("width=" + std::to_string(avtest::kPictureWidth) + "\nheight=" +
                        std::to_string(avtest::kPictureHeight) + "\n"),
              std::string::npos)
        << side;
    EXPECT_EQ(side.find("bit_rate=150000\n"), std::string::npos) << side;
}

// The file system fills up while the synthetic camera is recorded (another writer takes what is
// left of a tmpfs; where none can be mounted, the recorder's writes fail through its test
// control): the host hears of the device at once, it no longer records, its stop fails, and the
// file plays up to its last whole fragment.
TEST_F(SdkDeviceRecordE2E, AFileSystemThatFillsUpEndsTheRecordingWithTheFailureEvent)
{
    IVideoManager* video = m_sdk->getVideoManager();
    avtest::SmallTmpfs disk(Folder() + "/small", 4 * 1024 * 1024);
    const std::string folder = Folder() + (disk.Mounted() ? "/small" : "/injected");
    std::filesystem::create_directories(folder);
    SCOPED_TRACE(disk.Mounted() ? "a tmpfs that fills up" : "writes failed through the test control");

    ASSERT_EQ(video->startLocalDeviceRecord(Wide(folder + "/cam.mp4").c_str(), 0, 0, 5), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 20; }));
    if (disk.Mounted())
        disk.FillUp();
    else
        m_recorders->FailWrites(true);
    EXPECT_TRUE(m_events.WaitFor("record failed 0"));
    m_recorders->FailWrites(false);
    const uint64_t written = m_recorders->FramesWritten();
    EXPECT_FALSE(video->isLocalDeviceRecording(0));
    EXPECT_EQ(video->stopLocalDeviceRecord(0), ERR_FAIL);
    EXPECT_EQ(m_events.Count("record failed 0"), 1);

    const std::string file = folder + "/cam_1.mp4";
    const avtest::Recording recording = avtest::ReadRecording(file);
    ASSERT_TRUE(recording.valid);
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(recording);
    ASSERT_GE(pictures.size(), 10u);
    EXPECT_LE(pictures.size(), written);
    const avtest::Probe probe = avtest::ProbeFile(file);
    ASSERT_NE(probe.Stream("video"), nullptr);
    EXPECT_EQ(probe.Stream("video")->at("nb_read_frames"), std::to_string(pictures.size()));

    // The device records again once started anew.
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(Folder() + "/again.mp4").c_str(), 0, 0, 5), ERR_SUCCESS);
    EXPECT_TRUE(video->isLocalDeviceRecording(0));
    EXPECT_EQ(video->startLocalDeviceRecord(Wide(Folder() + "/twice.mp4").c_str(), 0, 0, 5), ERR_FAIL);
    EXPECT_TRUE(video->isLocalDeviceRecording(0));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= written + 3; }));
    EXPECT_EQ(video->stopLocalDeviceRecord(0), ERR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/twice_1.mp4"));
}

// A host that starts the recording again as soon as it hears of the failure (on a thread of its
// own, while its handler still runs) gets a recording that goes on: the failed one was stopped
// before the host heard of it, not after.
TEST_F(SdkDeviceRecordE2E, ARecordingStartedAgainOnTheFailureEventGoesOn)
{
    IVideoManager* video = m_sdk->getVideoManager();
    m_events.slowHandler = true;
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(Folder() + "/first.mp4").c_str(), 0, 0, 5), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 3; }));
    m_recorders->FailWrites(true);
    ASSERT_TRUE(m_events.WaitFor("record failed 0"));
    m_recorders->FailWrites(false);
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(Folder() + "/again.mp4").c_str(), 0, 0, 5), ERR_SUCCESS);
    usleep(500 * 1000);  // past the handler
    EXPECT_TRUE(video->isLocalDeviceRecording(0));
    const uint64_t written = m_recorders->FramesWritten();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= written + 3; }));
    EXPECT_EQ(video->stopLocalDeviceRecord(0), ERR_SUCCESS);
    EXPECT_EQ(m_events.Count("record failed 0"), 1);
    const avtest::Recording again = avtest::ReadRecording(Folder() + "/again_1.mp4");
    ASSERT_TRUE(again.valid);
    EXPECT_GE(avtest::Pictures(again).size(), 3u);
}

// releaseSdk about a second and a half after recordings with sound began, again and again: the
// process goes on, each file plays with its pictures and sound, and every microphone capture that
// was started has stopped.
TEST_F(SdkDeviceRecordE2E, ReleaseSdkWhileRecordingsWithSoundRun)
{
    IAVDeviceTestControl* card = GetAVDeviceTestControl();
    ASSERT_NE(card, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) Init();
        card->TakeCallLog();
        IVideoManager* video = m_sdk->getVideoManager();
        SdkArray<VideoChannelInfo> cameras = video->getVideoDeviceList();
        std::vector<uint8_t> ids;
        for (int32_t i = 0; i < cameras.count && ids.size() < 2; ++i) ids.push_back(cameras.data[i].id);
        cameras.release();
        ASSERT_FALSE(ids.empty());
        const uint64_t sound = m_recorders->SoundBytes();
        const uint64_t frames = m_recorders->FramesWritten();
        for (uint8_t id : ids) {
            const std::string path = Folder() + "/round" + std::to_string(round) + "_" + std::to_string(id) + ".mp4";
            ASSERT_EQ(video->startLocalDeviceRecord(Wide(path).c_str(), id, 1, 5), ERR_SUCCESS);
        }
        // About a second and a half of pictures, and sound.
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            return m_recorders->SoundBytes() > sound && m_recorders->FramesWritten() >= frames + 20 * ids.size();
        }));
        Release();
        // Every capture started was stopped again.
        int started = 0, stopped = 0;
        for (const std::string& call : card->TakeCallLog()) {
            started += call.compare(0, 13, "StartCapture ") == 0 ? 1 : 0;
            stopped += call == "StopCapture" ? 1 : 0;
        }
        EXPECT_GE(started, 1);
        EXPECT_EQ(stopped, started);
        for (uint8_t id : ids) {
            const std::string file =
                Folder() + "/round" + std::to_string(round) + "_" + std::to_string(id) + "_1.mp4";
            SCOPED_TRACE(file);
            const avtest::Recording recording = avtest::ReadRecording(file);
            ASSERT_TRUE(recording.valid);
            EXPECT_GE(avtest::Pictures(recording).size(), 5u);
            EXPECT_EQ(recording.audio, 1u);
            EXPECT_EQ(recording.audioCodec, "aac");
        }
    }
}

// The microphone captures of the sound card, from the call log (each capture has a device object
// of its own): the starts and stops since the count was last set.
class CaptureTally {
public:
    explicit CaptureTally(IAVDeviceTestControl* card) : m_card(card) { m_card->TakeCallLog(); }
    int Open()
    {
        for (const std::string& call : m_card->TakeCallLog()) {
            m_open += call.compare(0, 13, "StartCapture ") == 0 ? 1 : 0;
            m_open -= call == "StopCapture" ? 1 : 0;
            m_started = m_started || call.compare(0, 13, "StartCapture ") == 0;
        }
        return m_open;
    }
    // Whether a capture was started since the last Set.
    bool Started()
    {
        Open();
        return m_started;
    }
    void Set(int open)
    {
        Open();
        m_open = open;
        m_started = false;
    }

private:
    IAVDeviceTestControl* m_card;
    int m_open = 0;
    bool m_started = false;
};

class SdkDeviceRecordMeetingE2E : public sdktest::SdkMeetingFixture {
protected:
    void TearDown() override
    {
        sdktest::SdkMeetingFixture::TearDown();
        for (void* library : m_held) dlclose(library);
    }
    void Hold()
    {
        for (const char* name : {"libRecorder.so", "libAVDevice.so"})
            if (void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) m_held.push_back(library);
    }
    std::vector<void*> m_held;
};

// A camera recording with sound belongs to the application, not to the meeting: it goes on past
// the meeting's end with its own microphone capture. Leaving stops the capture the meeting
// started; the recording's stop ends its own.
TEST_F(SdkDeviceRecordMeetingE2E, LeavingStopsTheMeetingsCaptureAndARecordingKeepsItsOwn)
{
    StartServers();
    Init("device_record_leave");
    Hold();
    IAVDeviceTestControl* card = GetAVDeviceTestControl();
    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_TRUE(card && recorders);
    recorders->Reset();
    CaptureTally captures(card);
    EnterRoom();
    // The first member is the host: its own broadcast opens the microphone.
    ASSERT_EQ(sdk->getAudioManager()->broadcastAudio(sdk->getUserManager()->getMyUserId(), true), ERR_SUCCESS);
    // The meeting's capture is on: a stop before its start went to a device that did not capture.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return captures.Started(); }));
    captures.Set(1);

    const std::string folder = Work("device_record_files");
    std::filesystem::create_directories(folder);
    IVideoManager* video = sdk->getVideoManager();
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(folder + "/cam.mp4").c_str(), 0, 1, 5), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return recorders->SoundBytes() > 0 && captures.Open() == 2; }));

    ASSERT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
    ASSERT_TRUE(events.WaitFor("exit"));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return captures.Open() == 1; }));  // the recording's own
    EXPECT_TRUE(video->isLocalDeviceRecording(0));
    const uint64_t sound = recorders->SoundBytes();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return recorders->SoundBytes() > sound; }));

    EXPECT_EQ(video->stopLocalDeviceRecord(0), ERR_SUCCESS);
    EXPECT_EQ(captures.Open(), 0);
    const avtest::Recording recording = avtest::ReadRecording(folder + "/cam_1.mp4");
    ASSERT_TRUE(recording.valid);
    EXPECT_EQ(recording.audioCodec, "aac");
    EXPECT_FALSE(avtest::Pictures(recording).empty());
    recorders->Reset();
}

// A 1280 x 720 network camera in a meeting. In the README's demo room it joins the user's cameras,
// is published, and is recorded while it is sent, its shape kept within the room's largest picture
// (720 x 576 there); in a room of larger pictures at the stream's own size (file and sidecar).
// In a room of one camera per member, beside the own camera, its publication is refused with
// ERR_NOT_SUPPORT, which a channel that is no camera (ERR_INVALID_PARAM) never answers.
TEST_F(SdkDeviceRecordMeetingE2E, ANetworkCameraInTheReadmesRoomAndInARoomOfOneCamera)
{
    const std::string demo = DemoRoomScript();
    ASSERT_NE(demo.find("EnableMultiVideo"), std::string::npos) << demo;
    const std::string publish = vyntest::kPublishRights;
    const std::string roles =
        R"("roles": [{"code": "chairman", "tree": [)" + publish + R"(]}, {"code": "attendee", "tree": [)" + publish + "]}]";
    struct Row {
        const char* name;
        std::string room;
        int published;       // broadcastVideo's answer for the network camera
        int width, height;   // of its recording
    };
    const Row rows[] = {
        {"the README's demo room", demo, ERR_SUCCESS, 720, 404},
        {"a room of full-HD pictures",
         R"({"room": {"config": {"EnableVideo": 1, "EnableMultiVideo": 1, "VideoWidth": 1920, "VideoHeight": 1080}, )" +
             roles + "}}",
         ERR_SUCCESS, 1280, 720},
        {"a room of one camera per member",
         R"({"room": {"config": {"EnableVideo": 1, "EnableMultiVideo": 0}, )" + roles + "}}", ERR_NOT_SUPPORT, 0, 0},
    };
    vyntest::RtspCamera camera({}, 1280, 720);
    ASSERT_NE(camera.Port(), 0) << "the network camera server did not start";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers(sdktest::kFront, row.room);
        events.Clear();
        Init("rtsp_room");
        Hold();
        IRecorderTestControl* recorders = GetRecorderTestControl();
        ASSERT_NE(recorders, nullptr);
        recorders->Reset();
        EnterRoom();
        IVideoManager* video = sdk->getVideoManager();
        const int me = sdk->getUserManager()->getMyUserId();
        // The camera's open is given the time it takes: each of its steps may wait out a stall of
        // a loaded machine, which the 5-s default gives up on for good (a first open is not tried
        // again). The server answers, so the open ends as soon as the machine lets it.
        IAVEnvTestControl* env = GetAVEnvTestControl();
        ASSERT_NE(env, nullptr);
        env->SetRtspTimeoutMs(10 * 60 * 1000);
        const int id = video->addRtspDevice(u"lobby", Wide(camera.Url("/camera")).c_str(), 2);
        ASSERT_GE(id, 0);
        // Until the camera has reached the meeting's list of cameras, it is no channel of anyone.
        int published = ERR_INVALID_PARAM;
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            published = video->broadcastVideo(me, static_cast<uint8_t>(id), true);
            return published != ERR_INVALID_PARAM;
        }));
        EXPECT_EQ(published, row.published);
        EXPECT_EQ(video->broadcastVideo(me, 77, true), ERR_INVALID_PARAM);
        if (published == ERR_SUCCESS) {
            EXPECT_TRUE(events.WaitFor("pub video " + std::to_string(me) + " " + std::to_string(id) + " 2"));
            const std::string base = Work("rtsp_room_files") + "/lobby";
            std::filesystem::create_directories(std::filesystem::path(base).parent_path());
            ASSERT_EQ(video->startLocalDeviceRecord(Wide(base + ".mp4").c_str(), static_cast<uint8_t>(id), 0, 5),
                      ERR_SUCCESS);
            EXPECT_TRUE(vyntest::WaitUntil([&] { return recorders->FramesWritten() >= 10; }));
            EXPECT_EQ(video->stopLocalDeviceRecord(static_cast<uint8_t>(id)), ERR_SUCCESS);
            const std::string file = base + "_1.mp4";
            const avtest::Recording recording = avtest::ReadRecording(file);
            ASSERT_TRUE(recording.valid);
            EXPECT_EQ(recording.width, row.width);
            EXPECT_EQ(recording.height, row.height);
            const std::string side = Sidecar(file);
            EXPECT_NE(side.find("width=" + std::to_string(row.width) + "\nheight=" + std::to_string(row.height) + "\n"),
                      std::string::npos)
                << side;
        }
        EXPECT_EQ(video->removeRtspDevice(id), ERR_SUCCESS);
        env->SetRtspTimeoutMs(0);
        sdk->getMeetingManager()->exitMeeting();
        EXPECT_TRUE(events.WaitFor("exit"));
        Release();
        StopServers();
        recorders->Reset();
    }
}

} // namespace
