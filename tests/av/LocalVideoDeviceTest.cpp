// The machine's cameras through a video device component that the test scripts: which cameras
// get records, what a refresh reports, and what each camera is asked to do.
#include "av/AppVideoDevice.h"
#include "config/AppConfig.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using meetingcore::LocalVideoDevice;
using meetingcore::VideoDeviceRecord;

// One row of the table that GetCapDeviceInfo fills. The kind stays 0 unless a test changes it, as
// BackgroundPictureSize does for its second camera.
struct Camera {
    int32_t id;
    std::u16string path;
    int32_t kind = 0;
};

// What the scripted component sees and was asked.
struct Machine {
    // Read afresh at each call, so a test plugs or unplugs a camera by editing this list between
    // two refreshes.
    std::vector<Camera> cameras;
    int32_t reportedCount = -1;  // >= 0: GetCapDeviceInfo claims this many
    // FakeCamera objects alive now: the constructor raises it and the destructor lowers it, so 0
    // after a release means that no reference was left behind.
    int live = 0;
    // Shared by all fake cameras: an entry tells that some camera was asked, not which one.
    std::vector<std::string> bgSources;
    int enableCaptureOff = 0;
    int videoParams = 0;
};

// One object behind two interfaces, deleted by its own reference count. It keeps no state but that
// count; what it sees and records lies in the Machine, which must outlive it.
class FakeCamera : public IVideoDevice, public IVideoRenderManager {
public:
    explicit FakeCamera(Machine& machine) : m_machine(machine) { ++m_machine.live; }
    ~FakeCamera() { --m_machine.live; }
    // The casts matter: each base is a separate subobject, so the untyped pointer must be the
    // address of the one asked for. A refused interface leaves the caller's pointer untouched and
    // adds no reference.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IVideoDevice)
            *object = static_cast<IVideoDevice*>(this);
        else if (iid == IID_IVideoRenderManager)
            *object = static_cast<IVideoRenderManager*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        // The count is copied out first because the member is gone once the object has deleted
        // itself.
        uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    int32_t GetCapDevicesCount() override { return static_cast<int32_t>(m_machine.cameras.size()); }
    // Fills at most count rows and returns the number filled, unless reportedCount overrides it.
    // With nine cameras and a reported count of 70, nine rows are written and 70 is returned,
    // which tests how the caller bounds the answer.
    int32_t GetCapDeviceInfo(VideoCapDeviceInfo* table, int32_t count) override
    {
        int32_t filled = 0;
        for (const Camera& camera : m_machine.cameras) {
            if (filled >= count) break;
            VideoCapDeviceInfo& info = table[filled++];
            info.id = camera.id;
            info.kind = camera.kind;
            // Only the characters are copied, with no terminator, so path and name read as strings
            // only when the table came in zeroed.
            std::copy(camera.path.begin(), camera.path.end(), info.path);
            std::u16string name = u"Camera " + camera.path;
            std::copy(name.begin(), name.end(), info.name);
        }
        return m_machine.reportedCount >= 0 ? m_machine.reportedCount : filled;
    }
    HRESULT NotifyCapDeviceChange() override { return S_OK; }
    HRESULT SetVideoParam(const VideoCaptureParam*) override
    {
        ++m_machine.videoParams;
        return S_OK;
    }
    HRESULT ShowPropertyPage(uintptr_t) override { return S_OK; }
    HRESULT SetOsdText(int32_t, const char16_t*, uint32_t, int32_t, int32_t, int32_t, int32_t) override { return S_OK; }
    HRESULT EnableCapture(int32_t flag) override
    {
        // Only switching off is counted; switching capture on leaves no trace.
        if (!flag) ++m_machine.enableCaptureOff;
        return S_OK;
    }
    HRESULT SetSegmentBgSource(const char* path) override
    {
        m_machine.bgSources.push_back(path);
        return S_OK;
    }
    HRESULT AddRawDataSink(IVideoFrameSink*) override { return S_OK; }
    HRESULT RemoveRawDataSink(IVideoFrameSink*) override { return S_OK; }
    HRESULT GetCaptureParam(VideoCaptureParam*) override { return E_FAIL; }
    HRESULT StartCapture(const VideoCaptureParam*) override { return S_OK; }
    HRESULT StopCapture() override { return S_OK; }
    int32_t GetCurrentFrameRate() override { return 0; }
    HRESULT CreateView(uintptr_t, const WBASE_NOTIFY*, int32_t*) override { return E_FAIL; }
    HRESULT DestroyView(int32_t) override { return S_OK; }
    HRESULT SetViewMode(int32_t, int32_t) override { return S_OK; }
    HRESULT SetViewRect(int32_t, const VideoRect*) override { return S_OK; }
    HRESULT ShowView(int32_t, int32_t) override { return S_OK; }
    HRESULT UpdateView(int32_t) override { return S_OK; }
    HRESULT SetViewWindow(int32_t, uintptr_t) override { return S_OK; }
    HRESULT PauseView(int32_t, int32_t) override { return S_OK; }

private:
    Machine& m_machine;
    // Starts at 0, so the creator must take the first reference, as CreateComponent does.
    std::atomic<uint32_t> m_refs{0};
};

// A member of the fixture, not a counted object: AddRef and Release return a constant and delete
// nothing.
class FakeFactory : public IComponentFactory {
public:
    explicit FakeFactory(Machine& machine) : m_machine(machine) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** object) override
    {
        if (clsid != CLSID_VideoDevice) return E_FAIL;
        auto* camera = new FakeCamera(m_machine);
        // The temporary reference decides the outcome. If the interface is granted, the count goes
        // 1, 2, 1 and the caller holds the last one; if it is refused, it goes 1, 0 and Release
        // deletes the camera, so a failed creation does not leak.
        camera->AddRef();
        HRESULT hr = camera->QueryInterface(iid, object);
        camera->Release();
        return hr;
    }

private:
    Machine& m_machine;
};

// Ids count up from firstId and each path carries its id: Cameras(3) gives 1, 2, 3 with cam1,
// cam2, cam3.
std::vector<Camera> Cameras(int count, int firstId = 1)
{
    std::vector<Camera> cameras;
    for (int i = 0; i < count; ++i)
        cameras.push_back(Camera{firstId + i, u"cam" + commonutil::ToUtf16(std::to_string(firstId + i))});
    return cameras;
}

class LocalVideoDeviceTest : public ::testing::Test {
protected:
    void SetMulti(bool multi, bool video = true)
    {
        // The whole parameter block is copied, two switches are changed and the block is stored
        // again, so the other settings keep their values.
        meetingcore::AppConfigParam param = *m_config.GetAppConfigParam();
        param.RoomConfig.EnableMultiVideo = multi ? 1 : 0;
        param.RoomConfig.EnableVideo = video ? 1 : 0;
        m_config.SetAppConfigParam(&param);
    }
    // Declared before the factory, which binds to it by reference.
    Machine m_machine;
    FakeFactory m_factory{m_machine};
    meetingcore::AppConfig m_config;
};

TEST_F(LocalVideoDeviceTest, AtMostSixRecordsOrOneWithoutMultiVideo)
{
    m_machine.cameras = Cameras(9);
    const struct {
        bool multi;
        size_t records;
    } cases[] = {{true, 6}, {false, 1}};
    for (const auto& c : cases) {
        SetMulti(c.multi);
        // Made anew in each pass, after SetMulti, and destroyed at its end, so each row starts
        // without cameras of the previous one.
        LocalVideoDevice cameras(&m_config);
        ASSERT_EQ(cameras.Init(&m_factory), S_OK);
        EXPECT_EQ(cameras.GetRecords().size(), c.records);
        // The count covers all nine cameras, although records stop at six or one.
        EXPECT_EQ(cameras.GetAllDeviceCount(), 9);
        // One live object per record: nothing created along the way stays alive beside them.
        EXPECT_EQ(m_machine.live, static_cast<int>(c.records));
    }
    EXPECT_EQ(m_machine.live, 0);
    // A component claiming more entries than the table holds is read as a full table.
    m_machine.reportedCount = 70;
    LocalVideoDevice cameras(&m_config);
    ASSERT_EQ(cameras.Init(&m_factory), S_OK);
    EXPECT_EQ(cameras.GetAllDeviceCount(), 64);
}

TEST_F(LocalVideoDeviceTest, RefreshReportsPlugsAndRemovals)
{
    SetMulti(true);
    m_machine.cameras = Cameras(6);
    meetingcore::AppVideoDevice video(&m_config);
    ASSERT_TRUE(video.Init(&m_factory));
    // Both vectors are reused for each refresh, so the checks for empty ones also show that a
    // refresh replaces what the last one left.
    std::vector<VideoDeviceRecord> added, removed;

    // A seventh camera beside six records is reported, without a record.
    m_machine.cameras.push_back(Camera{7, u"cam7"});
    video.RefreshVideoDevices(added, removed);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(std::u16string(added[0].info.path), u"cam7");
    EXPECT_EQ(added[0].id, -1);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(video.GetVideoDevice().GetRecords().size(), 6u);

    // The unrecorded camera goes: reported with id -1. A recorded one goes: reported with its id,
    // and the camera known before gets its place without being reported again.
    m_machine.cameras.pop_back();
    m_machine.cameras.erase(m_machine.cameras.begin() + 2);  // cam3
    m_machine.cameras.push_back(Camera{7, u"cam7"});
    video.RefreshVideoDevices(added, removed);
    EXPECT_TRUE(added.empty());
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].id, 3);
    const std::vector<VideoDeviceRecord>& records = video.GetVideoDevice().GetRecords();
    ASSERT_EQ(records.size(), 6u);
    // Id 7 is both the newcomer and the largest, so it comes last in the order by id.
    EXPECT_EQ(records.back().id, 7);
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const VideoDeviceRecord& a, const VideoDeviceRecord& b) { return a.id < b.id; }));

    m_machine.cameras.push_back(Camera{8, u"cam8"});
    video.RefreshVideoDevices(added, removed);
    // With six records taken, cam8 had none when it went. Its id is -1, so the path is what
    // identifies it.
    m_machine.cameras.pop_back();
    video.RefreshVideoDevices(added, removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].id, -1);
    EXPECT_EQ(std::u16string(removed[0].info.path), u"cam8");

    // With local video off, every camera is told to stop capturing after a refresh.
    video.GetVideoDevice().SetEnabled(false);
    video.RefreshVideoDevices(added, removed);
    // Six records, one call each. The total also shows that the earlier refreshes, made with video
    // on, switched nothing off.
    EXPECT_EQ(m_machine.enableCaptureOff, 6);
}

TEST_F(LocalVideoDeviceTest, BackgroundPictureSize)
{
    SetMulti(true);
    m_machine.cameras = Cameras(2);
    // Makes the camera with id 2 the one of another kind.
    m_machine.cameras[1].kind = 1;
    LocalVideoDevice cameras(&m_config);
    ASSERT_EQ(cameras.Init(&m_factory), S_OK);
    cameras.SetBackgroundFolder(u"/pics/");
    const struct {
        int32_t width, height, vbg;
        bool enabled;
        const char* source;
    } cases[] = {
        {1000, 700, 2, true, "/pics/1280_720/vbg_2.jpg"},
        {2000, 1200, 1, true, "/pics/1920_1080/vbg_1.jpg"},
        {160, 120, 3, true, "/pics/160_120/vbg_3.jpg"},
        {640, 480, 0, true, ""},
        {640, 480, 2, false, ""},
    };
    for (const auto& c : cases) {
        meetingcore::VideoParam video;
        video.Width = c.width;
        video.Heigth = c.height;
        video.Spare2 = c.vbg;
        cameras.SetEnabled(c.enabled);
        // Cleared for each row, so the comparison below proves exactly one call.
        m_machine.bgSources.clear();
        EXPECT_TRUE(cameras.SetSegmentBgSource(1, video));
        EXPECT_EQ(m_machine.bgSources, std::vector<std::string>{c.source});
        // A camera of another kind is never asked.
        EXPECT_FALSE(cameras.SetSegmentBgSource(2, video));
        EXPECT_EQ(m_machine.bgSources.size(), 1u);
    }
}

TEST_F(LocalVideoDeviceTest, ParamsDefaultCameraAndCopies)
{
    SetMulti(true);
    m_machine.cameras = Cameras(3);
    LocalVideoDevice cameras(&m_config);
    ASSERT_EQ(cameras.Init(&m_factory), S_OK);
    EXPECT_TRUE(cameras.SetVideoParam(2, VideoCaptureParam()));
    EXPECT_FALSE(cameras.SetVideoParam(9, VideoCaptureParam()));
    // Still 1: the unknown id 9 reached no camera.
    EXPECT_EQ(m_machine.videoParams, 1);
    int32_t index = 0;
    EXPECT_TRUE(cameras.IndexOfVideoDevice(3, &index));
    // The index is a position counted from 0, so id 3 is at 2. The failed lookup below overwrites
    // that value with -1.
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(cameras.IndexOfVideoDevice(4, &index));
    EXPECT_EQ(index, -1);

    EXPECT_EQ(cameras.GetDefaultVideoDeviceId(), 0);
    meetingcore::DefaultDeviceInfo info = *m_config.GetDefaultDeviceInfo();
    // The default is matched by path: cam2 is the second camera's path, while its name reads
    // "Camera cam2".
    info.VideoDeviceName = u"cam2";
    m_config.SetDefaultDeviceInfo(&info);
    EXPECT_EQ(cameras.GetDefaultVideoDeviceId(), 2);

    {
        LocalVideoDevice copy(&m_config);
        EXPECT_EQ(cameras.CopyVideoInfo(copy), 3);
        ASSERT_EQ(copy.GetRecords().size(), 3u);
        // Both hold the same object, so copying shares devices by reference and creates none.
        EXPECT_EQ(copy.GetRecords()[1].device, cameras.GetRecords()[1].device);
    }
    // The copy's references went with it; the cameras stay.
    EXPECT_EQ(m_machine.live, 3);
    cameras.ReleaseVideoDevices();
    EXPECT_EQ(m_machine.live, 0);
}

TEST_F(LocalVideoDeviceTest, VideoDisabledDoesNothing)
{
    SetMulti(true, false);
    m_machine.cameras = Cameras(2);
    meetingcore::AppVideoDevice video(&m_config);
    EXPECT_FALSE(video.PreInit(&m_factory));
    // Filled with one element each, so that empty vectors afterwards prove they were cleared even
    // though video is off.
    std::vector<VideoDeviceRecord> added(1), removed(1);
    video.RefreshVideoDevices(added, removed);
    EXPECT_TRUE(added.empty() && removed.empty());
    EXPECT_EQ(m_machine.live, 0);
    SetMulti(true, true);
    EXPECT_TRUE(video.PreInit(&m_factory));
    // PreInit succeeds once video is enabled, yet leaves no camera object alive.
    EXPECT_EQ(m_machine.live, 0);
}

} // namespace
