// The synthetic cameras loaded by the framework: records of the local video device, frames a
// raw-frame callback can decode, capture sessions, and a renderer that counts drawn frames.
#include "AppTestUtil.h"
#include "av/LocalVideoDevice.h"
#include "av/VirtualVideoDevConfig.h"
#include "config/AppConfig.h"
#include "CommonUtil/TextConvert.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "RemoteFrameInput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using meetingcore::LocalVideoDevice;
using meetingcore::VideoDeviceRecord;

// Ids run from 0 to count - 1, with the number repeated in path and name: Cameras(3) ends with id
// 2, "camera-2", "Camera 2". The tests lean on this to tell which camera a record or a frame
// belongs to.
std::vector<SyntheticCamera> Cameras(int count)
{
    std::vector<SyntheticCamera> cameras;
    for (int i = 0; i < count; ++i) {
        std::u16string n = commonutil::ToUtf16(std::to_string(i));
        cameras.push_back(SyntheticCamera{i, 0, u"camera-" + n, u"Camera " + n, 0});
    }
    return cameras;
}

// Keeps what the camera's frames say.
class FrameLog : public IVideoFrameSink {
public:
    // Decoding works on the frame's own memory, so it is finished inside the call and only plain
    // numbers are kept. A strip that can't be read is stored with id -1, which makes a test's id
    // check fail instead of losing the frame. The lock is taken after decoding, to cover just the
    // push.
    void OnVideoFrame(int32_t devIndex, const VideoFrame* frame) override
    {
        int id = -1, number = -1, ms = -1;
        bool decoded = DecodeCameraStrip(frame->data, frame->width, frame->width, &id, &number, &ms);
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.push_back(Seen{devIndex, frame->width, frame->height, decoded ? id : -1, number});
    }
    struct Seen {
        int32_t devIndex;
        int32_t width, height;
        int id, number;
    };
    // Returns a copy made under the lock, so a test can walk the list while the camera goes on
    // appending to it.
    std::vector<Seen> Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_frames;
};

class CameraStandInTest : public apptest::FrameworkFixture {
protected:
    // The base fixture goes first because it loads the framework that the control object comes
    // from. Reset then drops settings left by an earlier test before this one adds its own.
    void SetUp() override
    {
        apptest::FrameworkFixture::SetUp();
        m_cams = GetVideoDeviceTestControl();
        ASSERT_NE(m_cams, nullptr) << "libAVDevice.so is not loaded from the component list";
        m_cams->Reset();
        m_cams->UseRecordingRenderer(true);  // the windows here are made-up ids
    }
    // Runs even when an assertion in SetUp failed, so m_cams may still be null here. The cameras
    // are reset while the framework is still up.
    void TearDown() override
    {
        if (m_cams) m_cams->Reset();
        apptest::FrameworkFixture::TearDown();
    }
    // The caller owns the returned reference and must Release it. When creation fails the result
    // is null, as `object` keeps its first value, so tests check it before use.
    IVideoDevice* NewCamera()
    {
        void* object = nullptr;
        EXPECT_EQ(m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
        return static_cast<IVideoDevice*>(object);
    }
    IVideoDeviceTestControl* m_cams = nullptr;
    meetingcore::AppConfig m_config;
};

TEST_F(CameraStandInTest, RecordsAndHotPlugThroughTheLocalVideoDevice)
{
    m_cams->SetCameras(Cameras(9), false);
    {
        // The inner scope ends this object's life before the test asks how many cameras are still
        // alive.
        LocalVideoDevice cameras(&m_config);
        ASSERT_EQ(cameras.Init(m_factory), S_OK);
        // Nine cameras are listed but six get a record and a live component, while
        // GetAllDeviceCount still tells the full nine.
        EXPECT_EQ(cameras.GetRecords().size(), 6u);
        EXPECT_EQ(cameras.GetAllDeviceCount(), 9);
        EXPECT_EQ(m_cams->LiveCameras(), 6);

        // A camera that shows only after the component is told of a change.
        std::vector<SyntheticCamera> plugged = Cameras(10);
        plugged.erase(plugged.begin());  // camera 0 goes
        m_cams->SetCameras(plugged, true);
        std::vector<VideoDeviceRecord> added, removed;
        cameras.RefreshVideoDevices(m_factory, added, removed);
        // Changing the list is not enough: until a component has been told through
        // NotifyCapDeviceChange, a refresh finds nothing new. Telling one record's device is
        // enough for the whole list.
        EXPECT_TRUE(added.empty() && removed.empty());
        cameras.GetRecords().front().device->NotifyCapDeviceChange();
        cameras.RefreshVideoDevices(m_factory, added, removed);
        // The full lists are compared, not the six records: 0 to 8 before against 1 to 9 now gives
        // camera 9 added and camera 0 removed. Six records remain, and they now start at id 1.
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(std::u16string(added[0].info.path), u"camera-9");
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0].id, 0);
        EXPECT_EQ(cameras.GetRecords().size(), 6u);
        EXPECT_EQ(cameras.GetRecords().front().id, 1);
    }
    EXPECT_EQ(m_cams->LiveCameras(), 0);

    // Failures of creation or of the renderer leave the camera out.
    m_cams->FailRendererQuery(true);
    {
        LocalVideoDevice cameras(&m_config);
        // A camera without a renderer is skipped and Init still succeeds with an empty list. A
        // component that can't be created at all, tried further down, makes Init return a negative
        // code and log a line.
        EXPECT_EQ(cameras.Init(m_factory), S_OK);
        EXPECT_TRUE(cameras.GetRecords().empty());
    }
    m_cams->FailRendererQuery(false);
    m_cams->FailCreation(true);
    LocalVideoDevice cameras(&m_config);
    EXPECT_LT(cameras.Init(m_factory), 0);
    EXPECT_TRUE(apptest::HasLine(Lines(), "Create Video Component Failed ."));
}

// The application's list is refreshed on the device reports' thread while meetings copy it and
// the host reads it; a camera that goes is released by the refresh.
TEST_F(CameraStandInTest, ARefreshWhileOtherThreadsReadAndCopyTheList)
{
    // Both lists start with cameras 0 and 1, so only camera 2 comes and goes. The checks in the
    // threads rest on that.
    std::vector<SyntheticCamera> two = Cameras(2), three = Cameras(3);
    m_cams->SetCameras(two, false);
    {
        LocalVideoDevice cameras(&m_config);
        ASSERT_EQ(cameras.Init(m_factory), S_OK);
        std::atomic<bool> stop{false};
        std::atomic<int> refreshes{0};
        std::thread plugger([&] {
            for (int i = 0; i < 40; ++i) {
                // Even rounds plug camera 2 in and odd rounds pull it out. Starting from two
                // cameras, every refresh therefore sees exactly one change, and the last round, i
                // = 39, leaves two.
                m_cams->SetCameras(i % 2 == 0 ? three : two, true);
                cameras.WithRecords([](const std::vector<VideoDeviceRecord>& records) {
                    // The first record is camera 0, which is in both lists, so the device told of
                    // the change is never the one being removed.
                    if (!records.empty() && records.front().device) records.front().device->NotifyCapDeviceChange();
                });
                std::vector<VideoDeviceRecord> added, removed;
                cameras.RefreshVideoDevices(m_factory, added, removed);
                EXPECT_EQ(added.size() + removed.size(), 1u);
                ++refreshes;
            }
            stop = true;
        });
        std::vector<std::thread> readers;
        std::atomic<int> wrongCounts{0};
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                // Each reader has a copy of its own and fills it again on every pass, so the one
                // object the threads share is `cameras`.
                LocalVideoDevice copy(&m_config);
                while (!stop) {
                    const int32_t all = cameras.CopyVideoInfo(copy);
                    const size_t copied = copy.GetRecordCount();
                    // A reader may catch the list before or after a refresh, so 2 and 3 are both
                    // right. Another number would mean a half-made list. Wrong results are counted
                    // and checked once after the joins.
                    if (copied < 2 || copied > 3 || all < 2 || all > 3) ++wrongCounts;
                    VideoCaptureParam param;
                    param.DevIndex = 2;
                    param.Width = 320;
                    param.Height = 240;
                    // Camera 2 may be gone at this moment, so the result is not looked at; the
                    // call is here to run against the refresh.
                    cameras.SetVideoParam(2, param);
                    VideoCapDeviceInfo info;
                    // Not finding camera 2 is fine while it is unplugged. If it is found, its path
                    // must be its own and not that of another record.
                    if (cameras.GetVideoDeviceInfo(2, &info) && std::u16string(info.path) != u"camera-2") ++wrongCounts;
                    cameras.WithRecords([](const std::vector<VideoDeviceRecord>& records) {
                        // Calls into each device from inside WithRecords, at a time when the
                        // refresh may be about to release camera 2.
                        for (const VideoDeviceRecord& record : records)
                            if (record.device) record.device->GetCapDevicesCount();
                    });
                }
            });
        }
        // The plugger sets `stop` when its 40 rounds are done, which lets the readers leave their
        // loops. All threads hold references to locals of this scope, so they must be joined
        // before it ends.
        plugger.join();
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(refreshes.load(), 40);
        EXPECT_EQ(wrongCounts.load(), 0);
        EXPECT_EQ(cameras.GetRecordCount(), 2u);
    }
    EXPECT_EQ(m_cams->LiveCameras(), 0);
}

TEST_F(CameraStandInTest, FramesCarryTheCameraAndAdvance)
{
    m_cams->SetCameras(Cameras(3), false);
    FrameLog log;
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    // The sink is added before SetVideoParam starts the capture, so the log is in place for the
    // first frame.
    ASSERT_EQ(camera->AddRawDataSink(&log), S_OK);
    VideoCaptureParam param;
    param.DevIndex = 2;
    param.Width = 640;
    param.Height = 360;
    param.FrameRate = 30;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return log.Frames().size() >= 3; }));
    EXPECT_EQ(camera->GetCurrentFrameRate(), 30);
    std::vector<FrameLog::Seen> frames = log.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, 2);
        EXPECT_EQ(frames[i].width, 640);
        EXPECT_EQ(frames[i].height, 360);
        if (i > 0) {
            // Numbers have to rise but need not be consecutive, so a dropped frame passes and a
            // repeated or reordered one fails.
            EXPECT_GT(frames[i].number, frames[i - 1].number);
        }
    }
    // Capture off: no more frames once the switch has returned.
    ASSERT_EQ(camera->EnableCapture(0), S_OK);
    // Counted right after the switch returned. A frame delivered later would make the comparison
    // below fail.
    size_t count = log.Frames().size();
    EXPECT_EQ(camera->GetCurrentFrameRate(), 0);
    // `log` lives on this test's stack, so the camera has to let go of it before the test ends.
    ASSERT_EQ(camera->RemoveRawDataSink(&log), S_OK);
    EXPECT_EQ(log.Frames().size(), count);

    param.DevIndex = 3;  // not listed
    // The listed ids are 0 to 2, so 3 is the first one that must be refused.
    EXPECT_EQ(camera->SetVideoParam(&param), E_INVALIDARG);
    EXPECT_EQ(camera->SetSegmentBgSource(""), S_OK);
    EXPECT_EQ(camera->SetSegmentBgSource("/no/such/picture.jpg"), E_FAIL);
    camera->Release();
}

// Stops itself from inside its third call.
class SelfRemovingSink : public IVideoFrameSink {
public:
    explicit SelfRemovingSink(IVideoDevice* camera) : m_camera(camera) {}
    void OnVideoFrame(int32_t, const VideoFrame*) override
    {
        // The equality holds for one call only, so removal is tried once. RemoveRawDataSink has to
        // return while this very call is still running; if it waited for the sink to become idle,
        // the camera would hang here.
        if (++calls == 3) removed = m_camera->RemoveRawDataSink(this);
    }
    std::atomic<int> calls{0};
    // Starts as a failure code, so a removal that never took place can't be read as S_OK.
    std::atomic<HRESULT> removed{E_FAIL};

private:
    IVideoDevice* m_camera;
};

// Every sink of a camera gets each frame once; one leaving, even from inside its own call,
// takes nothing from the others.
TEST_F(CameraStandInTest, EachSinkGetsEveryFrameUntilItLeaves)
{
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    FrameLog kept, left;
    SelfRemovingSink quitter(camera);
    EXPECT_EQ(camera->AddRawDataSink(nullptr), E_POINTER);
    ASSERT_EQ(camera->AddRawDataSink(&kept), S_OK);
    // Adding the same sink again succeeds without a second entry. The rising frame numbers checked
    // at the end would show a double delivery.
    ASSERT_EQ(camera->AddRawDataSink(&kept), S_OK);  // once only
    // The quitter is added between the two others on purpose. If its removal shifted a list that
    // is being walked, the sink after it would move from place 2 to place 1 and could be passed
    // over.
    ASSERT_EQ(camera->AddRawDataSink(&quitter), S_OK);
    ASSERT_EQ(camera->AddRawDataSink(&left), S_OK);
    VideoCaptureParam param;
    param.Width = 160;
    param.Height = 120;
    param.FrameRate = 60;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    // By the fourth frame at `left`, the third has been through every sink, so the quitter has
    // made its removing call and its result can be read.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return left.Frames().size() >= 4; }));
    EXPECT_EQ(quitter.removed.load(), S_OK);
    ASSERT_EQ(camera->RemoveRawDataSink(&left), S_OK);
    const size_t leftCount = left.Frames().size();
    const size_t keptCount = kept.Frames().size();
    // Three more frames for `kept` show that the camera is still running, which gives the check on
    // `left` a meaning: frames went out and it got none.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return kept.Frames().size() >= keptCount + 3; }));
    EXPECT_EQ(left.Frames().size(), leftCount);
    EXPECT_EQ(quitter.calls.load(), 3);
    // Removing a sink that is no longer registered is no error, but it is told apart from a real
    // removal by S_FALSE.
    EXPECT_EQ(camera->RemoveRawDataSink(&quitter), S_FALSE);
    ASSERT_EQ(camera->RemoveRawDataSink(&kept), S_OK);
    ASSERT_EQ(camera->EnableCapture(0), S_OK);
    // One call per frame for the sink added twice: its frame numbers never repeat.
    std::vector<FrameLog::Seen> frames = kept.Frames();
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].number, frames[i - 1].number);
    camera->Release();
}

// What the text of the latest frame shows: red samples in the bottom right quarter (the OSD text
// at -1, -1) and the dark box with white glyphs of the id and time label under the strip.
class TextProbe : public IVideoFrameSink {
public:
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        int w = frame->width, h = frame->height;
        // The frame is I420: a full-size luma plane, then two planes of half the width and height.
        // At 640 x 360 the last one, V, starts at 230400 + 57600 = 288000.
        const uint8_t* v = frame->data + w * h + (w / 2) * (h / 2);
        int red = 0;
        // The lower right quarter in chroma samples, at 640 x 360 rows 90 to 179 and columns 160
        // to 319. Neutral colour is 128 in V, so a value above 200 means strong red.
        for (int y = h / 4; y < h / 2; ++y)
            for (int x = w / 4; x < w / 2; ++x) red += v[y * (w / 2) + x] > 200;
        int dark = 0, white = 0;
        // Looks at a small patch of luma just below the strip. It reaches column 119, so frames
        // must be at least 120 pixels wide.
        for (int y = kCameraStripRows + 2; y < kCameraStripRows + 20; ++y)
            for (int x = 4; x < 120; ++x) {
                dark += frame->data[y * w + x] < 20;
                white += frame->data[y * w + x] > 225;
            }
        m_red = red;
        m_label = dark > 0 && white > 0;
        // Raised last, so a test that has seen the count go up also sees the results of that
        // frame.
        ++m_frames;
    }
    std::atomic<int> m_red{0};
    std::atomic<bool> m_label{false};
    std::atomic<int> m_frames{0};
};

TEST_F(CameraStandInTest, LabelAndOsdTextAreDrawnAndTheTextRemoved)
{
    TextProbe probe;
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->AddRawDataSink(&probe), S_OK);
    VideoCaptureParam param;
    param.Width = 640;
    param.Height = 360;
    param.FrameRate = 30;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return probe.m_frames.load() >= 1; }));
    EXPECT_TRUE(probe.m_label.load());
    // The baseline: the camera's own picture has no strong red in that quarter, so red samples
    // seen later come from the text.
    EXPECT_EQ(probe.m_red.load(), 0);
    ASSERT_EQ(camera->SetOsdText(1, u"12:34:56 2026-12-12", 0xFF0000, 12, 20, -1, -1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return probe.m_red.load() > 20; }));
    // A null text with the same first argument takes the text away. Like setting it, this shows
    // only in frames made afterwards, hence the waits.
    ASSERT_EQ(camera->SetOsdText(1, nullptr, 0xFF0000, 12, 20, -1, -1), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return probe.m_red.load() == 0; }));
    ASSERT_EQ(camera->RemoveRawDataSink(&probe), S_OK);
    camera->Release();
}

TEST_F(CameraStandInTest, VirtualDevicesStartAndStopEachCameraOnce)
{
    m_cams->SetCameras(Cameras(3), false);
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    // Empties the log of what creating the camera put there, so that `calls` holds just what
    // Initialise did.
    m_cams->TakeCallLog();
    meetingcore::VirtualVideoDevConfig config;
    auto* container = reinterpret_cast<meetingcore::MeetingDataContainer*>(&config);  // kept, never used
    EXPECT_EQ(config.Initialise(camera, container), 1);
    std::vector<std::string> calls = m_cams->TakeCallLog();
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        // A stop must follow each start before the next camera begins, so three cameras give six
        // entries in strict order. Comparing whole lists also catches extra calls.
        expected.push_back("StartCapture " + std::to_string(i) + " 160x120@15");
        expected.push_back("StopCapture");
    }
    EXPECT_EQ(calls, expected);
    camera->Release();
}

TEST_F(CameraStandInTest, ViewsCountDrawnFramesAndReportTheFirst)
{
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    void* object = nullptr;
    ASSERT_EQ(camera->QueryInterface(IID_IVideoRenderManager, &object), S_OK);
    auto* render = static_cast<IVideoRenderManager*>(object);
    // A lambda passed as a plain function pointer can't capture, so the counter has to be static.
    // It outlives the test, which is why it is set back to 0 for repeated runs.
    static std::atomic<int> firstFrames{0};
    firstFrames = 0;
    WBASE_NOTIFY target{WBASE_NOTIFY_MODE_CALLBACK,
                        [](uint32_t, uintptr_t event, uintptr_t, uintptr_t, void*) -> int32_t {
                            if (event == 1) ++firstFrames;
                            return 1;
                        },
                        999901, nullptr};
    int32_t view = 0;
    // Window 0 is refused, while the made-up id below is accepted because the recording renderer
    // is in use.
    EXPECT_EQ(render->CreateView(0, &target, &view), E_INVALIDARG);
    ASSERT_EQ(render->CreateView(0x1234, &target, &view), S_OK);
    ASSERT_NE(view, 0);
    VideoCaptureParam param;
    param.DevIndex = 0;
    param.FrameRate = 30;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    // Three drawn frames but one event: the notification tells of a view's first frame, not of
    // each one.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_cams->ViewFrames(view) >= 3 && firstFrames.load() == 1; }));
    // Paused: the count stands still.
    ASSERT_EQ(render->PauseView(view, 1), S_OK);
    camera->EnableCapture(0);
    int frames = m_cams->ViewFrames(view);
    EXPECT_EQ(m_cams->ViewFrames(view), frames);
    EXPECT_EQ(render->DestroyView(view), S_OK);
    // The id is dead after the first DestroyView, so a second call is reported as a bad argument.
    EXPECT_EQ(render->DestroyView(view), E_INVALIDARG);
    EXPECT_EQ(firstFrames.load(), 1);
    // QueryInterface gave a reference of its own, so the renderer and the camera are released
    // separately.
    render->Release();
    camera->Release();
}

// A grey I420 frame over `pixels`, which it sizes.
VideoFrame GreyFrame(std::vector<uint8_t>& pixels, int width, int height)
{
    // I420 needs one and a half bytes per pixel: 64 x 48 gives 3072 * 3 / 2 = 4608. The value 128
    // is mid grey in luma and no colour in chroma. The cast comes first so that the product is
    // computed as size_t.
    pixels.assign(static_cast<size_t>(width) * height * 3 / 2, 128);
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    // The frame only points into `pixels`; the vector must outlive it and must not be resized
    // while the frame is in use.
    frame.data = pixels.data();
    frame.length = static_cast<uint32_t>(pixels.size());
    return frame;
}

} // namespace

TEST_F(CameraStandInTest, RemoteRenderManagerDrawsEachViewItsOwnStream)
{
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object), S_OK);
    auto* render = static_cast<IVideoRenderManager*>(object);
    IRemoteFrameInput* input = GetRemoteFrameInput();
    ASSERT_NE(input, nullptr);
    static std::atomic<int> firsts{0};
    firsts = 0;
    WBASE_NOTIFY target{WBASE_NOTIFY_MODE_CALLBACK,
                        [](uint32_t, uintptr_t event, uintptr_t, uintptr_t, void*) -> int32_t {
                            if (event == 1) ++firsts;
                            return 1;
                        },
                        888800, nullptr};
    int32_t a = 0, b = 0;
    ASSERT_EQ(render->CreateView(0x100, &target, &a), S_OK);
    ASSERT_EQ(render->CreateView(0x200, &target, &b), S_OK);
    std::vector<uint8_t> pixels;
    VideoFrame frame = GreyFrame(pixels, 64, 48);
    EXPECT_TRUE(input->PushFrame(a, &frame));
    EXPECT_TRUE(input->PushFrame(a, &frame));
    EXPECT_EQ(m_cams->ViewFrames(a), 2);
    // Both frames were pushed to `a`, so `b` must still be at zero although both views belong to
    // one manager.
    EXPECT_EQ(m_cams->ViewFrames(b), 0);
    EXPECT_EQ(firsts.load(), 1);

    // Refused: an unknown view, an encoded frame, a frame shorter than its planes.
    EXPECT_FALSE(input->PushFrame(b + 1000, &frame));
    VideoFrame bad = frame;
    bad.encoded = 1;
    EXPECT_FALSE(input->PushFrame(a, &bad));
    bad = frame;
    // One byte short, 4607 instead of 4608, is enough for a refusal. The frame's length is held
    // against its width and height.
    bad.length -= 1;
    EXPECT_FALSE(input->PushFrame(a, &bad));
    bad = frame;
    bad.data = nullptr;
    EXPECT_FALSE(input->PushFrame(a, &bad));
    // None of the refused frames was counted.
    EXPECT_EQ(m_cams->ViewFrames(a), 2);

    // A camera's view is not reachable through the remote input.
    IVideoDevice* camera = NewCamera();
    ASSERT_NE(camera, nullptr);
    void* cameraRender = nullptr;
    ASSERT_EQ(camera->QueryInterface(IID_IVideoRenderManager, &cameraRender), S_OK);
    int32_t local = 0;
    ASSERT_EQ(static_cast<IVideoRenderManager*>(cameraRender)->CreateView(0x300, &target, &local), S_OK);
    EXPECT_FALSE(input->PushFrame(local, &frame));
    static_cast<IVideoRenderManager*>(cameraRender)->Release();
    camera->Release();

    EXPECT_EQ(render->DestroyView(a), S_OK);
    EXPECT_FALSE(input->PushFrame(a, &frame));
    render->Release();
    // View `b` was never destroyed by hand, so this shows that the manager's last Release takes
    // its remaining views with it.
    EXPECT_FALSE(input->PushFrame(b, &frame));  // the manager is gone with its views
}

TEST_F(CameraStandInTest, ViewsAreCountedWhenTheDisplayCannotBeOpened)
{
    const char* old = std::getenv("DISPLAY");
    // A copy is needed because setenv may invalidate the pointer that getenv returned. `old` is
    // afterwards only tested for null, to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    setenv("DISPLAY", ":65000", 1);  // no server there
    m_cams->UseRecordingRenderer(false);
    IVideoDevice* camera = NewCamera();
    // Put back right after creation and before the first assertion that could leave the test, so a
    // failure here can't pass a dead display on to later tests.
    if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
    ASSERT_NE(camera, nullptr);
    void* object = nullptr;
    ASSERT_EQ(camera->QueryInterface(IID_IVideoRenderManager, &object), S_OK);
    auto* render = static_cast<IVideoRenderManager*>(object);
    int32_t view = 0;
    ASSERT_EQ(render->CreateView(0x1234, nullptr, &view), S_OK);
    VideoCaptureParam param;
    param.FrameRate = 30;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    // Frames still count as drawn for the view although there is no display to show them on.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_cams->ViewFrames(view) >= 2; }));
    EXPECT_EQ(render->DestroyView(view), S_OK);
    render->Release();
    camera->Release();
}

TEST_F(CameraStandInTest, RemoteViewPictureSavedAsBmp)
{
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object), S_OK);
    auto* render = static_cast<IVideoRenderManager*>(object);
    void* snapshotObject = nullptr;
    ASSERT_EQ(render->QueryInterface(IID_IVideoViewSnapshot, &snapshotObject), S_OK);
    auto* snapshot = static_cast<IVideoViewSnapshot*>(snapshotObject);
    int32_t view = 0;
    ASSERT_EQ(render->CreateView(0x100, nullptr, &view), S_OK);
    const std::string dir = vyntest::MakeTempDir("bmp");
    const std::string path = dir + "/view.bmp";
    // No picture yet, an unknown view, no path.
    EXPECT_EQ(snapshot->SaveViewPicture(view, path.c_str()), E_FAIL);
    EXPECT_EQ(snapshot->SaveViewPicture(view + 1000, path.c_str()), E_INVALIDARG);
    EXPECT_EQ(snapshot->SaveViewPicture(view, nullptr), E_INVALIDARG);

    // 30 x 2 grey: rows of 90 bytes padded to 92.
    std::vector<uint8_t> pixels;
    const VideoFrame frame = GreyFrame(pixels, 30, 2);
    ASSERT_TRUE(GetRemoteFrameInput()->PushFrame(view, &frame));
    ASSERT_EQ(snapshot->SaveViewPicture(view, path.c_str()), S_OK);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Far larger than the 238 bytes expected, so a file that is too long shows up in the size
    // check instead of being cut to fit.
    std::vector<uint8_t> bytes(1000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    auto word = [&bytes](size_t at) {
        // Reads four bytes, lowest first, as BMP stores them: EE 00 00 00 is 238. The top byte is
        // cast before its shift because a shift by 24 could overflow a signed int.
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    // 54 bytes of headers and two rows of 92 give 238.
    ASSERT_EQ(bytes.size(), 54u + 92 * 2);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(word(2), bytes.size());
    EXPECT_EQ(word(10), 54u);
    EXPECT_EQ(word(18), 30u);
    EXPECT_EQ(word(22), 2u);
    EXPECT_EQ(bytes[28], 24);
    // Blue, green and red of the first pixel must be equal for grey. The level is only bounded
    // from below, since the exact value depends on the conversion from luma.
    EXPECT_EQ(bytes[54], bytes[55]);
    EXPECT_EQ(bytes[55], bytes[56]);
    EXPECT_GT(bytes[54], 100);
    // Byte 144, the first one after the 90 colour bytes of the first stored row.
    EXPECT_EQ(bytes[54 + 90], 0);  // padding

    snapshot->Release();
    EXPECT_EQ(render->DestroyView(view), S_OK);
    render->Release();
    vyntest::RemoveTree(dir);
}
