// The audio and screen-share facades without a meeting, and the audio facade's device side on the
// local AV device over the synthetic sound card.
#include "InsideTestUtil.h"
#include "LocalAVDeviceFixture.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "SdkManager/VynAudioManager.h"
#include "SdkManager/VynScreenShareManager.h"
#include "SdkManager/include/SdkErrorCode.h"
#include "app/QzApplication.h"

#include <string>

namespace {

using XV_SDK::AudioDeviceInfo;
using XV_SDK::SdkArray;
using XV_SDK::VynAudioManager;
using XV_SDK::VynScreenShareManager;
constexpr int kFail = XV_SDK::ERR_FAIL;
constexpr int kBadParam = XV_SDK::ERR_INVALID_PARAM;

std::vector<std::u16string> Names(const SdkArray<AudioDeviceInfo>& list)
{
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.count; ++i) {
        EXPECT_EQ(list.data[i].index, i);
        names.emplace_back(list.data[i].name);
    }
    return names;
}

TEST(AvFacadesOutsideAMeeting, NeutralResults)
{
    VynAudioManager* audio = VynAudioManager::Instance();
    VynScreenShareManager* share = VynScreenShareManager::Instance();
    for (const auto& list : {audio->getSpeakerDeviceList(), audio->getMicrophoneDeviceList()}) {
        EXPECT_EQ(list.capacity, 0);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.data, nullptr);
    }
    int volume = 33;
    int level = 44;
    int value = 55;
    XV_SDK::ScreenShareParam screen{0, 0, 1920, 1080, 1};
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
    XV_SDK::AvApplyInfo answer{100, 200, 1, 0, 1, 0};
    EXPECT_EQ(audio->answerApplyAudio(&answer), kFail);
    EXPECT_FALSE(share->isScreenSharing());
    EXPECT_EQ(volume, 33);
    EXPECT_EQ(level, 44);
    EXPECT_EQ(value, 55);
}

TEST(ScreenShareFacadeRecords, ShareWordsAndViewWords)
{
    const XV_SDK::ScreenShareParam screen{10, 20, 1930, 1100, 1};
    const ScreenShareParameters share = XV_SDK::BuildScreenShareParameters(screen);
    const int32_t expected[28] = {3, 10, 20, 1930, 1100, 0, 0, 1, 1, 1, 0, 0, 0, 0,
                                  0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    for (int word = 0; word < 28; ++word) EXPECT_EQ(share.words[word], expected[word]) << "word " << word + 1;
    const XV_SDK::ScreenShareParam other{0, 0, 800, 600, 0};
    EXPECT_EQ(XV_SDK::BuildScreenShareParameters(other).words[ScreenShareParameters::kWordMode], 0);

    const meetingcore::RemoteScreenViewParam view = XV_SDK::BuildRemoteScreenViewParam(0x5a5a);
    meetingcore::RemoteScreenViewParam blank;
    blank.hWnd = 0x5a5a;
    EXPECT_FALSE(meetingcore::SameView(view, blank)); // word 17 differs
    blank.further[3] = 1;
    EXPECT_TRUE(meetingcore::SameView(view, blank));
}

// The meeting application as the device manager sees it, with the application's configuration.
class ConfiguredMeeting : public insidetest::FakeMeeting {
public:
    ConfiguredMeeting(meetingcore::IAppComponent* component, meetingcore::MeetingDataContainer* container,
                      meetingcore::IAppConfig* config)
        : FakeMeeting(component, container), m_config(config)
    {
    }
    meetingcore::IAppConfig* GetAppConfig() override { return m_config; }

private:
    meetingcore::IAppConfig* m_config;
};

class AudioFacadeDevices : public avtest::LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        m_avd->SetPlayNames({u"Speaker A", u"扬声器 B"}, false);
        m_avd->SetCapNames({u"Mic A", u"Mic B", u"Mic C"}, false);
    }
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_container.Init(&m_pumpClient, nullptr));
        ASSERT_TRUE(MeetingAvDeviceManager::Instance()->Init(&m_meeting));
    }
    void TearDown() override
    {
        MeetingAvDeviceManager::Instance()->UnInit();
        MeetingAvDeviceManager::Release();
        avtest::LocalAVDeviceFixture::TearDown();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
    }

    VynAudioManager* m_audio = VynAudioManager::Instance();
    MsgPumpClient m_pumpClient;
    meetingcore::MeetingDataContainer m_container;
    ConfiguredMeeting m_meeting{&m_component, &m_container, &m_config};
};

TEST_F(AudioFacadeDevices, ListsSelectionAndVolumes)
{
    SdkArray<AudioDeviceInfo> speakers = m_audio->getSpeakerDeviceList();
    EXPECT_EQ(speakers.count, 2);
    EXPECT_EQ(speakers.capacity, 8);
    EXPECT_EQ(Names(speakers), (std::vector<std::u16string>{u"Speaker A", u"扬声器 B"}));
    XvSdkFree(speakers.data);
    SdkArray<AudioDeviceInfo> microphones = m_audio->getMicrophoneDeviceList();
    EXPECT_EQ(Names(microphones), (std::vector<std::u16string>{u"Mic A", u"Mic B", u"Mic C"}));
    XvSdkFree(microphones.data);
    const std::string log = LogText();
    EXPECT_NE(log.find("SDK VynAudioManager::getSpeakerDeviceList count:2\n"), std::string::npos);
    EXPECT_NE(log.find("SDK VynAudioManager::getSpeakerDeviceList index:1, name:扬声器 B\n"), std::string::npos);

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
        const int32_t wanted = Stored().*row.field == 1 ? 0 : 1;
        ASSERT_EQ(m_audio->setAudioParam(row.key, wanted), 0);
        EXPECT_EQ(Stored().*row.field, wanted);
        int value = -7;
        EXPECT_EQ(m_audio->getAudioParam(row.key, &value), 0);
        EXPECT_EQ(value, wanted);
    }
    const meetingcore::AudioParam before = Stored();
    int value = -7;
    EXPECT_EQ(m_audio->getAudioParam(7, &value), kBadParam);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(m_audio->setAudioParam(7, 1), kBadParam);
    EXPECT_EQ(Stored().AEC, before.AEC);
    EXPECT_EQ(Stored().SoundTouch, before.SoundTouch);
}

} // namespace
