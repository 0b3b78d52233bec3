// The audio, video and screen-share facades without a meeting; the audio facade's device side on
// the local AV device over the synthetic sound card, the video facade's over the synthetic cameras
// and the network camera server.
#include "InsideTestUtil.h"
#include "LocalAVDeviceFixture.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "RecorderTestControl.h"
#include "RtspCamera.h"
#include "RtspFrameLog.h"
#include "SdkManager/SdkNotify.h"
#include "SdkManager/SdkRecordConvert.h"
#include "SdkManager/VynAudioManager.h"
#include "SdkManager/VynScreenShareManager.h"
#include "SdkManager/VynVideoManager.h"
#include "SdkManager/include/SdkErrorCode.h"
#include "TestWait.h"
#include "app/QzApplication.h"
#include "protocol/MeetingRightsProtocol.h"

#include <filesystem>
#include <string>
#include <thread>

namespace {

using XV_SDK::AudioDeviceInfo;
using XV_SDK::SdkArray;
using XV_SDK::VynAudioManager;
using XV_SDK::VynScreenShareManager;
using XV_SDK::VynVideoManager;
using RtspEvents = std::vector<std::pair<int, int>>;
// In the tables below a bad key, a null share parameter or a wrong file ending gives kBadParam
// even without a device or a meeting. Acceptable arguments with nothing to act on give kFail.
constexpr int kFail = XV_SDK::ERR_FAIL;
constexpr int kBadParam = XV_SDK::ERR_INVALID_PARAM;

// Copies the names out, so the caller can free the list's buffer afterwards; this helper does not
// free it. It also checks that each entry's index equals its position, because that index is what
// the device setters take.
std::vector<std::u16string> Names(const SdkArray<AudioDeviceInfo>& list)
{
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.count; ++i) {
        EXPECT_EQ(list.data[i].index, i);
        names.emplace_back(list.data[i].name);
    }
    return names;
}

// The facades must answer without a device manager or a meeting: getters of a device index give 0,
// lists are empty, and output arguments stay as the caller set them.
TEST(AvFacadesOutsideAMeeting, NeutralResults)
{
    VynAudioManager* audio = VynAudioManager::Instance();
    VynScreenShareManager* share = VynScreenShareManager::Instance();
    for (const auto& list : {audio->getSpeakerDeviceList(), audio->getMicrophoneDeviceList()}) {
        EXPECT_EQ(list.capacity, 0);
        EXPECT_EQ(list.count, 0);
        // An empty list has no buffer, so there is nothing to hand to XvSdkFree.
        EXPECT_EQ(list.data, nullptr);
    }
    // Three different start values, so a write to any of the outputs shows up in the checks at the
    // end.
    int volume = 33;
    int level = 44;
    int value = 55;
    XV_SDK::ScreenShareParam screen{0, 0, 1920, 1080, 1};
    // The facade calls run while this array is being initialised, in row order; the loop after it
    // only compares. Key 0 reaches the missing device and gives kFail, while keys 7 and -1 are
    // refused before that with kBadParam, so the key check comes first.
    struct Row {
        const char* what;
        int result;
        int expected;
    } rows[] = {
        {"getSpeakerDevice", audio->getSpeakerDevice(), 0},
        {"getMicrophoneDevice", audio->getMicrophoneDevice(), 0},
        {"setSpeakerDevice", audio->setSpeakerDevice(1), kFail},
        {"setMicrophoneDevice", audio->setMicrophoneDevice(1), kFail},
        {"setEnableSpeakerDevice", audio->setEnableSpeakerDevice(true), 0},
        {"setEnableMicrophone", audio->setEnableMicrophone(false), 0},
        {"getMicrophoneVolume", audio->getMicrophoneVolume(&volume, 0, 0), kFail},
        {"getSpeakerVolume", audio->getSpeakerVolume(&volume, 0, 0), kFail},
        {"setSpeakerVolume", audio->setSpeakerVolume(50), 0},
        {"setMicrophoneVolume", audio->setMicrophoneVolume(50), 0},
        {"getAudioParam key 0", audio->getAudioParam(0, &value), kFail},
        {"getAudioParam key 7", audio->getAudioParam(7, &value), kBadParam},
        {"getAudioParam key -1", audio->getAudioParam(-1, &value), kBadParam},
        {"setAudioParam key 6", audio->setAudioParam(6, 3), kFail},
        {"setAudioParam key 7", audio->setAudioParam(7, 3), kBadParam},
        {"applyBroadcastAudio", audio->applyBroadcastAudio(true), kFail},
        {"broadcastAudio", audio->broadcastAudio(200, false), kFail},
        {"answerApplyAudio null", audio->answerApplyAudio(nullptr), kFail},
        {"startRemoteAudio", audio->startRemoteAudio(200), kFail},
        {"stopRemoteAudio", audio->stopRemoteAudio(200), kFail},
        {"getUserAudioLevel", audio->getUserAudioLevel(0, &level), kFail},
        {"setLocalAudioDataObserver", audio->setLocalAudioDataObserver(true), kFail},
        {"startScreenShare null", share->startScreenShare(nullptr), kBadParam},
        {"startScreenShare", share->startScreenShare(&screen), kFail},
        {"stopScreenShare", share->stopScreenShare(), kFail},
        {"startRemoteScreenShareView", share->startRemoteScreenShareView(200, 0, 1234), kFail},
        {"stopRemoteScreenShareView", share->stopRemoteScreenShareView(200, 0), kFail},
        {"queryVncControl", share->queryVncControl(true), kFail},
        {"recoverVncControl", share->recoverVncControl(), kFail},
        {"allowVncControl", share->allowVncControl(true), kFail},
    };
    for (const Row& row : rows) EXPECT_EQ(row.result, row.expected) << row.what;
    // The table passed a null answer; a filled one must fail as well, because there is no meeting
    // to send it to.
    XV_SDK::AvApplyInfo answer{100, 200, 1, 0, 1, 0};
    EXPECT_EQ(audio->answerApplyAudio(&answer), kFail);
    EXPECT_EQ(VynVideoManager::Instance()->answerApplyVideo(&answer), kFail);
    EXPECT_FALSE(share->isScreenSharing());
    EXPECT_EQ(volume, 33);
    EXPECT_EQ(level, 44);
    EXPECT_EQ(value, 55);
}

// The video facade without a device manager or a meeting; a bad RTSP address is also raised at
// once on the caller's thread.
TEST(AvFacadesOutsideAMeeting, VideoNeutralResults)
{
    VynVideoManager* video = VynVideoManager::Instance();
    std::thread::id raisedOn;
    // Notes the thread of the RTSP callback and then passes the event on to the recording base, so
    // both the thread and the event can be checked.
    struct ThreadNoting : insidetest::RecordingVideoHandler {
        std::thread::id* thread = nullptr;
        void onAddRtspDevice(uint8_t code, int deviceId) override
        {
            *thread = std::this_thread::get_id();
            RecordingVideoHandler::onAddRtspDevice(code, deviceId);
        }
    } handler;
    handler.thread = &raisedOn;
    // The facade is a singleton and the handler a local, so the handler has to be taken out again
    // before this test returns.
    video->setEventHandler(&handler);
    SdkArray<XV_SDK::VideoChannelInfo> cameras = video->getVideoDeviceList();
    EXPECT_EQ(cameras.capacity, 0);
    EXPECT_EQ(cameras.count, 0);
    EXPECT_EQ(cameras.data, nullptr);
    int value = 55;
    // As above, the calls run during initialisation. The upper-case RTSP address and the .Mp4 path
    // pass their text checks and fail only for lack of a device, whereas .avi is refused by its
    // ending. Removing an unknown RTSP camera still returns 0.
    struct Row {
        const char* what;
        int result;
        int expected;
    } rows[] = {
        {"setDefaultVideoDevice", video->setDefaultVideoDevice(0), kFail},
        {"getVideoParam key 0", video->getVideoParam(0, 0, &value), kFail},
        {"getVideoParam key 9", video->getVideoParam(0, 9, &value), kBadParam},
        {"getVideoParam key -1", video->getVideoParam(0, -1, &value), kBadParam},
        {"setVideoParam key 5", video->setVideoParam(0, 5, 4), kFail},
        {"setVideoParam key 9", video->setVideoParam(0, 9, 4), kBadParam},
        {"startLocalVideoPreview", video->startLocalVideoPreview(0, 1234), kFail},
        {"stopLocalVideoPreview", video->stopLocalVideoPreview(0), kFail},
        {"startCheckVideoView", video->startCheckVideoView(200, 0, 1234), kFail},
        {"stopCheckVideoView", video->stopCheckVideoView(200, 0), kFail},
        {"pauseVideo", video->pauseVideo(200, 0, true), kFail},
        {"setDisplayMode", video->setDisplayMode(200, 0, 1), kFail},
        {"applyBroadcastVideo", video->applyBroadcastVideo(0, true), kFail},
        {"broadcastVideo", video->broadcastVideo(200, 0, true), kFail},
        {"answerApplyVideo null", video->answerApplyVideo(nullptr), kFail},
        {"saveRawPicture", video->saveRawPicture(200, 0, u"/tmp", u"x.bmp"), kFail},
        {"saveRawPicture nulls", video->saveRawPicture(200, 0, nullptr, nullptr), kFail},
        {"setVideoFrameDataObserver", video->setVideoFrameDataObserver(200, 0, true), kFail},
        {"addRtspDevice, no device", video->addRtspDevice(u"cam", u"RTSP://127.0.0.1/live", 2), -1},
        {"removeRtspDevice", video->removeRtspDevice(3), 0},
        {"startLocalDeviceRecord, no device", video->startLocalDeviceRecord(u"/tmp/a.Mp4", 0, 1, 60), kFail},
        {"startLocalDeviceRecord .avi", video->startLocalDeviceRecord(u"/tmp/a.avi", 0, 1, 60), kBadParam},
        {"stopLocalDeviceRecord", video->stopLocalDeviceRecord(0), kFail},
    };
    for (const Row& row : rows) EXPECT_EQ(row.result, row.expected) << row.what;
    EXPECT_EQ(value, 55);
    EXPECT_FALSE(video->isLocalDeviceRecording(0));
    // Nothing was raised for an address that passed the check.
    EXPECT_TRUE(handler.TakeRtsp().empty());
    // Covers another scheme, a text shorter than the scheme, an empty text and a null pointer;
    // each one must raise the same event.
    for (const char16_t* url : {u"http://127.0.0.1/live", u"rts", u"", static_cast<const char16_t*>(nullptr)}) {
        // A default id belongs to no running thread, so a value left from the round before cannot
        // satisfy the check.
        raisedOn = std::thread::id();
        EXPECT_EQ(video->addRtspDevice(nullptr, url, 2), -1);
        // TakeRtsp empties the record, so each round sees exactly its own event.
        EXPECT_EQ(handler.TakeRtsp(), (RtspEvents{{XV_SDK::ERR_RTSP_WEBCAM_NOT_FOUND, -1}}));
        // The event is raised inside addRtspDevice itself, on the calling thread. A handler must
        // therefore be ready to be called before that function has returned.
        EXPECT_EQ(raisedOn, std::this_thread::get_id());
    }
    video->setEventHandler(nullptr);
}

TEST(VideoFacadeRecords, AddressAndPathChecks)
{
    // Both checks look at letters only, in any case. The address test needs the first four, so a
    // bare "rtsp" passes and "rts" does not. The path test needs the ending with its dot, so
    // ".mp4" passes, while "mp4" or a trailing space fails.
    const struct {
        const char16_t* text;
        bool rtsp;
        bool mp4;
    } rows[] = {
        {u"rtsp://cam/a.mp4", true, true}, {u"RtSp://cam", true, false}, {u"rtsp", true, false},
        {u"rts", false, false},           {u"http://x.MP4", false, true}, {u".mp4", false, true},
        {u"mp4", false, false},           {u"/v/a.mp4 ", false, false},   {u"", false, false},
        {nullptr, false, false},
    };
    for (const auto& row : rows) {
        // The null row gets its own label, since a std::u16string must not be built from a null
        // pointer.
        SCOPED_TRACE(row.text ? commonutil::ToUtf8(std::u16string(row.text)) : std::string("null"));
        EXPECT_EQ(XV_SDK::IsRtspUrl(row.text), row.rtsp);
        EXPECT_EQ(XV_SDK::IsMp4Path(row.text), row.mp4);
    }
}

// Keys 0 to 8 read and write their field; key 5 as a resolution code.
TEST(VideoFacadeRecords, ParameterKeysAndResolutionCodes)
{
    // Key 5 is left out because it stands for width and height together and has its own table
    // below.
    struct Field {
        int key;
        int32_t meetingcore::VideoParam::*field;
    } fields[] = {
        {0, &meetingcore::VideoParam::FrameRate}, {1, &meetingcore::VideoParam::Bitrate},
        {2, &meetingcore::VideoParam::EncoderMode}, {3, &meetingcore::VideoParam::EncoderID},
        {4, &meetingcore::VideoParam::VideoModal}, {6, &meetingcore::VideoParam::Spare4},
        {7, &meetingcore::VideoParam::HSlip}, {8, &meetingcore::VideoParam::VSlip},
    };
    for (const Field& row : fields) {
        SCOPED_TRACE("key " + std::to_string(row.key));
        meetingcore::VideoParam param;
        // Each key writes a different number, for example 47 for key 7, and the member pointer
        // then reads the field directly. A key wired to the wrong field would fail here even if
        // read and write agreed with each other.
        ASSERT_TRUE(XV_SDK::WriteVideoParamKey(param, row.key, 40 + row.key));
        EXPECT_EQ(param.*row.field, 40 + row.key);
        // Key 5 is the one that sets the picture size; the other keys must leave the width alone.
        EXPECT_EQ(param.Width, 0);
        int value = -1;
        ASSERT_TRUE(XV_SDK::ReadVideoParamKey(param, row.key, &value));
        EXPECT_EQ(value, 40 + row.key);
    }
    // Codes 1 to 6 each have their own size. The codes outside that range tried here, 0, 7 and -1,
    // are not refused but become 1280 x 720, which reads back as 4, so such a code does not
    // survive a round trip.
    const struct {
        int code;
        int32_t width;
        int32_t height;
        int readBack;
    } codes[] = {
        {1, 352, 288, 1},    {2, 640, 480, 2},    {3, 720, 576, 3},   {4, 1280, 720, 4}, {5, 1920, 1080, 5},
        {6, 3840, 2160, 6},  {0, 1280, 720, 4},   {7, 1280, 720, 4},  {-1, 1280, 720, 4},
    };
    for (const auto& row : codes) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        meetingcore::VideoParam param;
        ASSERT_TRUE(XV_SDK::WriteVideoParamKey(param, 5, row.code));
        EXPECT_EQ(param.Width, row.width);
        EXPECT_EQ(param.Heigth, row.height);
        int value = -1;
        ASSERT_TRUE(XV_SDK::ReadVideoParamKey(param, 5, &value));
        EXPECT_EQ(value, row.readBack);
    }
    // A width that belongs to no code also reads as 4, so a result of 4 does not prove that the
    // stored size is 1280 x 720.
    meetingcore::VideoParam odd;
    odd.Width = 800;
    int value = -1;
    ASSERT_TRUE(XV_SDK::ReadVideoParamKey(odd, 5, &value));
    EXPECT_EQ(value, 4);
    // The keys just below and above the valid range are refused for both reading and writing, and
    // the output keeps its value.
    for (int key : {-1, 9}) {
        value = -1;
        EXPECT_FALSE(XV_SDK::ReadVideoParamKey(odd, key, &value));
        EXPECT_FALSE(XV_SDK::WriteVideoParamKey(odd, key, 3));
        EXPECT_EQ(value, -1);
    }
}

// An answer goes back to the asker: the request's two users swapped, channel ids cut to a byte.
TEST(VideoFacadeRecords, AnswerToTheAsker)
{
    // The ids are chosen too wide for a byte: 0x1FF keeps only its low eight bits and arrives as
    // 0xFF.
    const XV_SDK::AvApplyInfo request{100, 200, 0x1FF, 0x203, 1, 2};
    meetingcore::ApplyAVRightInfo answer;
    XV_SDK::BuildApplyAnswer(request, answer);
    EXPECT_EQ(answer.DstUserID, 200u);
    EXPECT_EQ(answer.SrcUserID, 100u);
    EXPECT_EQ(answer.Audio.ID, 0xFF);
    // The request's second channel value, 0x203, adds no video entry to this answer.
    EXPECT_TRUE(answer.Video.empty());
    EXPECT_EQ(answer.Type, 1);
    EXPECT_EQ(answer.Result, 2);
}

TEST(ScreenShareFacadeRecords, ShareWordsAndViewWords)
{
    const XV_SDK::ScreenShareParam screen{10, 20, 1930, 1100, 1};
    const ScreenShareParameters share = XV_SDK::BuildScreenShareParameters(screen);
    // The four screen edges go unchanged into indexes 1 to 4; apart from the mode word, the rest
    // is a fixed pattern.
    const int32_t expected[28] = {3, 10, 20, 1930, 1100, 0, 0, 1, 1, 1, 0, 0, 0, 0,
                                  0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    // The message counts words from one while the array counts from zero, so a mismatch at index 7
    // is reported as word 8.
    for (int word = 0; word < 28; ++word) EXPECT_EQ(share.words[word], expected[word]) << "word " << word + 1;
    const XV_SDK::ScreenShareParam other{0, 0, 800, 600, 0};
    // The mode word follows the last value of the screen parameter, here 0.
    EXPECT_EQ(XV_SDK::BuildScreenShareParameters(other).words[ScreenShareParameters::kWordMode], 0);

    const meetingcore::RemoteScreenViewParam view = XV_SDK::BuildRemoteScreenViewParam(0x5a5a);
    meetingcore::RemoteScreenViewParam blank;
    blank.hWnd = 0x5a5a;
    EXPECT_FALSE(meetingcore::SameView(view, blank)); // word 17 differs
    // Setting this one value makes the two views equal, which shows that the builder fills in
    // nothing else that SameView compares besides the window.
    blank.further[3] = 1;
    EXPECT_TRUE(meetingcore::SameView(view, blank));
}

// The meeting application as the device manager sees it, with the application's configuration.
class ConfiguredMeeting : public insidetest::FakeMeeting {
public:
    // The configuration is only pointed to and not owned, so it has to outlive this object.
    ConfiguredMeeting(meetingcore::IAppComponent* component, meetingcore::MeetingDataContainer* container,
                      meetingcore::IAppConfig* config)
        : FakeMeeting(component, container), m_config(config)
    {
    }
    meetingcore::IAppConfig* GetAppConfig() override { return m_config; }

private:
    meetingcore::IAppConfig* m_config;
};

// Puts the device manager on top of the local AV device fixture, so the audio facade finds devices
// while still no real meeting runs. The container is set up first, then the manager; TearDown
// takes them apart the other way round.
class AudioFacadeDevices : public avtest::LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        // Two speakers against three microphones, so mixed-up lists would be noticed. The
        // non-ASCII name tests the way through UTF-16 into the UTF-8 log.
        m_avd->SetPlayNames({u"Speaker A", u"扬声器 B"}, false);
        m_avd->SetCapNames({u"Mic A", u"Mic B", u"Mic C"}, false);
    }
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so this one has
        // to stop by itself before it uses fixtures that are not there.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_container.Init(&m_pumpClient, nullptr));
        ASSERT_TRUE(MeetingAvDeviceManager::Instance()->Init(&m_meeting));
    }
    void TearDown() override
    {
        // The manager goes first, while the meeting and the devices it was initialised with still
        // exist.
        MeetingAvDeviceManager::Instance()->UnInit();
        MeetingAvDeviceManager::Release();
        avtest::LocalAVDeviceFixture::TearDown();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
    }

    VynAudioManager* m_audio = VynAudioManager::Instance();
    MsgPumpClient m_pumpClient;
    meetingcore::MeetingDataContainer m_container;
    // Takes the addresses of members that are constructed before it, in the base class or just
    // above, and destroyed after it. Moving it above m_container would break that order.
    ConfiguredMeeting m_meeting{&m_component, &m_container, &m_config};
};

TEST_F(AudioFacadeDevices, ListsSelectionAndVolumes)
{
    SdkArray<AudioDeviceInfo> speakers = m_audio->getSpeakerDeviceList();
    EXPECT_EQ(speakers.count, 2);
    // The buffer has room for 8 entries although only 2 are filled, so readers must go by count
    // and not by capacity.
    EXPECT_EQ(speakers.capacity, 8);
    EXPECT_EQ(Names(speakers), (std::vector<std::u16string>{u"Speaker A", u"扬声器 B"}));
    // The list's buffer belongs to the caller and goes back through XvSdkFree; Names has already
    // copied the texts.
    XvSdkFree(speakers.data);
    SdkArray<AudioDeviceInfo> microphones = m_audio->getMicrophoneDeviceList();
    EXPECT_EQ(Names(microphones), (std::vector<std::u16string>{u"Mic A", u"Mic B", u"Mic C"}));
    XvSdkFree(microphones.data);
    const std::string log = LogText();
    // The call logs one line with the count and then one per device, with the name in UTF-8.
    EXPECT_NE(log.find("SDK VynAudioManager::getSpeakerDeviceList count:2\n"), std::string::npos);
    EXPECT_NE(log.find("SDK VynAudioManager::getSpeakerDeviceList index:1, name:扬声器 B\n"), std::string::npos);

    // Different indexes for the two sides, as with the volumes 40 and 60 below, so a getter that
    // reads the other side's value would fail.
    EXPECT_EQ(m_audio->setSpeakerDevice(1), 0);
    EXPECT_EQ(m_audio->setMicrophoneDevice(2), 0);
    EXPECT_EQ(m_audio->getSpeakerDevice(), 1);
    EXPECT_EQ(m_audio->getMicrophoneDevice(), 2);

    EXPECT_EQ(m_audio->setSpeakerVolume(40), 0);
    EXPECT_EQ(m_audio->setMicrophoneVolume(60), 0);
    int volume = -1;
    EXPECT_EQ(m_audio->getSpeakerVolume(&volume, 0, 0), 0);
    EXPECT_EQ(volume, 40);
    EXPECT_EQ(m_audio->getMicrophoneVolume(&volume, 0, 0), 0);
    EXPECT_EQ(volume, 60);
}

TEST_F(AudioFacadeDevices, ParameterKeysReadAndApplyTheirField)
{
    struct Row {
        int key;
        int32_t meetingcore::AudioParam::*field;
    } rows[] = {
        {0, &meetingcore::AudioParam::AEC},
        {1, &meetingcore::AudioParam::ANS},
        {2, &meetingcore::AudioParam::VAD},
        {3, &meetingcore::AudioParam::AGC},
        {4, &meetingcore::AudioParam::EncoderID},
        {5, &meetingcore::AudioParam::CapVolumeAutoAdjust},
        {6, &meetingcore::AudioParam::SoundTouch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("key " + std::to_string(row.key));
        // Picks the opposite of what is stored, 0 for a 1 and 1 for anything else, so the check
        // cannot pass on a value that was already there.
        const int32_t wanted = Stored().*row.field == 1 ? 0 : 1;
        ASSERT_EQ(m_audio->setAudioParam(row.key, wanted), 0);
        EXPECT_EQ(Stored().*row.field, wanted);
        int value = -7;
        EXPECT_EQ(m_audio->getAudioParam(row.key, &value), 0);
        EXPECT_EQ(value, wanted);
    }
    // Kept to show that the refused key 7 changes nothing, checked on the first and the last of
    // the keyed fields.
    const meetingcore::AudioParam before = Stored();
    int value = -7;
    EXPECT_EQ(m_audio->getAudioParam(7, &value), kBadParam);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(m_audio->setAudioParam(7, 1), kBadParam);
    EXPECT_EQ(Stored().AEC, before.AEC);
    EXPECT_EQ(Stored().SoundTouch, before.SoundTouch);
}

// The video facade on the synthetic cameras, the meeting configuration and the RTSP responder.
class VideoFacadeDevices : public AudioFacadeDevices {
protected:
    void BeforeDevices() override
    {
        AudioFacadeDevices::BeforeDevices();
        // The ids 0 and 3 leave a gap, so code that takes a camera's position in the list for its
        // id would fail on the second camera.
        m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}, {3, 1, u"cam-3", u"屏幕 3", 1}}, false);
        m_env->SetRtspTimeoutMs(3000);
    }
    void SetUp() override
    {
        AudioFacadeDevices::SetUp();
        m_video->setEventHandler(&m_events);
    }
    void TearDown() override
    {
        // The facade outlives the fixture and must not keep a pointer to its m_events. The handler
        // is removed before the devices that could still raise events are taken down.
        m_video->setEventHandler(nullptr);
        AudioFacadeDevices::TearDown();
    }
    // Reads one parameter that is expected to exist. If the call fails, the helper returns -1000,
    // so the caller's comparison fails as well.
    int Key(uint8_t channel, int key)
    {
        int value = -1000;
        EXPECT_EQ(m_video->getVideoParam(channel, key, &value), 0);
        return value;
    }

    VynVideoManager* m_video = VynVideoManager::Instance();
    insidetest::RecordingVideoHandler m_events;
};

TEST_F(VideoFacadeDevices, CameraListAndDefaultCamera)
{
    SdkArray<XV_SDK::VideoChannelInfo> cameras = m_video->getVideoDeviceList();
    ASSERT_EQ(cameras.count, 2);
    const struct {
        uint8_t id;
        const char16_t* name;
        const char16_t* path;
        uint8_t type;
    } expected[] = {{0, u"Camera 0", u"cam-0", 0}, {3, u"屏幕 3", u"cam-3", 1}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const XV_SDK::VideoChannelInfo& entry = cameras.data[i];
        // This field is 0 even for usable cameras, so it cannot be used to filter the list.
        EXPECT_EQ(entry.valid, 0);
        EXPECT_EQ(entry.extraValue, 0);
        EXPECT_EQ(entry.id, expected[i].id);
        EXPECT_EQ(std::u16string(entry.name), expected[i].name);
        // The device path travels in text3, next to the display name.
        EXPECT_EQ(std::u16string(entry.text3), expected[i].path);
        EXPECT_EQ(entry.type, expected[i].type);
    }
    XvSdkFree(cameras.data);

    // Drops what the setup has recorded, so the next Take shows only the effect of the call under
    // test.
    m_share.Take();
    EXPECT_EQ(m_video->setDefaultVideoDevice(3), 0);
    EXPECT_EQ(m_share.Take(), std::vector<std::string>{"OnSetDefaultVideoDevice 3"});
    EXPECT_EQ(m_video->setDefaultVideoDevice(9), kFail); // no such camera
    // The call is logged even though the camera was refused.
    EXPECT_NE(LogText().find("SDK VynVideoManager::setDefaultVideoDevice id:9\n"), std::string::npos);
}

TEST_F(VideoFacadeDevices, ParameterKeysThroughTheConfiguration)
{
    // Stores a size that matches no code, so the first read has to fall back and the later write
    // has something to change.
    meetingcore::VideoParam stored = m_config.GetDefaultVideoParam(0);
    stored.CapDevId = 0;
    stored.Width = 800;
    stored.Heigth = 600;
    m_config.SetVideoParam(0, &stored);
    EXPECT_EQ(Key(0, 5), 4); // a width without a code
    int value = -7;
    // The two refusals differ: an unknown key gives kBadParam even though channel 0 has a record,
    // while a valid key on a channel without a record gives kFail. Neither touches the output.
    EXPECT_EQ(m_video->getVideoParam(0, 9, &value), kBadParam);
    EXPECT_EQ(m_video->getVideoParam(5, 0, &value), kFail); // no record for channel 5
    EXPECT_EQ(value, -7);

    m_share.Take();
    // Code 4 was already the answer to the read above, yet writing it is not skipped: the stored
    // 800 x 600 really becomes 1280 x 720.
    ASSERT_EQ(m_video->setVideoParam(0, 5, 4), 0);
    EXPECT_EQ(m_config.GetVideoParam(0)->Width, 1280);
    EXPECT_EQ(m_config.GetVideoParam(0)->Heigth, 720);
    EXPECT_EQ(Key(0, 5), 4);
    ASSERT_EQ(m_video->setVideoParam(0, 7, 3), 0);
    EXPECT_EQ(Key(0, 7), 3);
    // Each accepted change is passed on once. The last number is 0 for the resolution change and 3
    // once key 7 has been set to 3.
    EXPECT_EQ(m_share.Take(), (std::vector<std::string>{"OnApplyVideoParam 0 0", "OnApplyVideoParam 0 3"}));
    EXPECT_EQ(m_video->setVideoParam(0, 9, 3), kBadParam);
    EXPECT_EQ(m_video->setVideoParam(5, 0, 3), kFail);
    const std::string log = LogText();
    EXPECT_NE(log.find("SDK VynVideoManager::setVideoParam id:0,key:5,value:4\n"), std::string::npos);
}

TEST_F(VideoFacadeDevices, RtspCamerasAndDeviceRecording)
{
    vyntest::RtspCamera camera;
    ASSERT_NE(camera.Port(), 0) << "the network camera server did not start";
    // The scheme is matched in any case.
    std::string live = camera.Url("/camera");
    // Only the four letters of the scheme are replaced; the rest of the address stays as the
    // server gave it.
    live.replace(0, 4, "RTSP");
    const int id = m_video->addRtspDevice(u"lobby", commonutil::ToUtf16(live).c_str(), 2);
    ASSERT_GE(id, 0);
    // The id is returned at once, but the outcome comes later as an event with code 0 and that id.
    // Each poll empties the record, so the loop has to search whatever batch it just took.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        for (const auto& event : m_events.TakeRtsp())
            if (event == std::pair<int, int>{0, id}) return true;
        return false;
    }));
    // The camera's own pictures, as any reader of a local camera gets them.
    avtest::NetworkCapture reader(m_component.GetComponentFactory(), id);
    ASSERT_TRUE(reader.Started());
    EXPECT_TRUE(avtest::WaitAdvancingFrames(reader.Frames(), 5)) << ::testing::PrintToString(reader.Frames()->Numbers());
    // The reader ends before the camera it reads from is removed.
    reader.End();
    EXPECT_EQ(m_video->removeRtspDevice(id), 0);
    EXPECT_EQ(m_video->addRtspDevice(u"lobby", u"rtmp://127.0.0.1/live", 2), -1);
    // No waiting is needed because a refused address is reported during the call. Exactly one
    // event here also means that the removal before it had raised none.
    EXPECT_EQ(m_events.TakeRtsp(), (RtspEvents{{XV_SDK::ERR_RTSP_WEBCAM_NOT_FOUND, -1}}));

    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_NE(recorders, nullptr);
    // Brings the shared recorder control back to its start, so the frames counted below come from
    // this recording.
    recorders->Reset();
    // The upper-case ending is deliberate, since the path check must accept it in any case.
    const std::u16string path = commonutil::ToUtf16(m_dir.Path() + "/rec/cam.MP4");
    std::filesystem::create_directories(m_dir.Path() + "/rec");  // a recording makes no folders
    // A wrong ending is refused even though a camera is available, and no recording is left marked
    // as running.
    EXPECT_EQ(m_video->startLocalDeviceRecord(commonutil::ToUtf16(m_dir.Path() + "/rec/cam.mkv").c_str(), 0, 1, 60),
              kBadParam);
    EXPECT_FALSE(m_video->isLocalDeviceRecording(0));
    ASSERT_EQ(m_video->startLocalDeviceRecord(path.c_str(), 0, 1, 60), 0);
    EXPECT_TRUE(m_video->isLocalDeviceRecording(0));
    // Waits until pictures have really reached the recorder; a stop right after the start could
    // pass without a single frame written.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return recorders->FramesWritten() >= 2; }));
    EXPECT_EQ(m_video->stopLocalDeviceRecord(0), 0);
    EXPECT_FALSE(m_video->isLocalDeviceRecording(0));
    // The control is not part of the fixture, so the test itself clears what it left there.
    recorders->Reset();
}

} // namespace
