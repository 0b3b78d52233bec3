// Media-file sharing: the media grabber stand-in playing WAV and Y4M files made by the test, and
// the meeting's AV share component sending them through the loopback media processor as media
// 240, with the room's video-broadcast rule, pause and resume, the next file and the stop.
#include "AVShareMeetingFixture.h"
#include "FrameWork.h"
#include "MediaGrabber.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;
using avtest::WriteWav;
using avtest::WriteY4m;

// Counts what a grabber delivers, and keeps the first picture.
class Collector : public IAudioDataSink, public IVideoFrameSink {
public:
    // Runs on whatever thread the grabber delivers from, so the running total is an atomic that
    // the test can read without the lock. The length is in bytes, not samples.
    int32_t OnAudioData(const uint8_t*, uint32_t length, int32_t) override
    {
        bytes += length;
        return 0;
    }
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Copied, because the grabber's frame is read here only during the call. A null frame is
        // still counted, and the guard on the count means a later picture would then not be taken
        // as the first.
        if (frames == 0 && frame) first.assign(frame->data, frame->data + frame->length);
        ++frames;
    }
    std::atomic<uint64_t> bytes{0};
    std::mutex lock;
    int frames = 0;
    std::vector<uint8_t> first;
    int Frames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
};

// Compares the whole text of a call, so "AddMediaSource 1 240 1" does not match a call with the
// same start and other arguments.
size_t Count(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

class AVShareMediaTest : public avtest::AVShareMeetingFixture {
protected:
    // The component and the grabber take UTF-16 names, while the helpers that write the files take
    // the narrow form from Path. Both point into the same folder.
    std::u16string File(const std::string& name) { return commonutil::ToUtf16(files.Path() + "/" + name); }
    std::string Path(const std::string& name) { return files.Path() + "/" + name; }
};

TEST_F(AVShareMediaTest, GrabberPlaysEveryFrameAndTheWholeSound)
{
    WriteY4m(Path("clip.y4m"), 3, 32, 24, 60);
    WriteWav(Path("clip.wav"), 100);
    IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
    void* object = nullptr;
    ASSERT_GE(factory->CreateComponent(CLSID_MediaGrabber, IID_IMediaGrabber, nullptr, &object), 0);
    auto* grabber = static_cast<IMediaGrabber*>(object);
    void* queried = nullptr;
    // Each successful QueryInterface adds a reference, so the test holds three on the grabber and
    // gives back three at the end.
    ASSERT_GE(grabber->QueryInterface(IID_IAudioEncSource, &queried), 0);
    auto* audio = static_cast<IAudioEncSource*>(queried);
    ASSERT_GE(grabber->QueryInterface(IID_IVideoEncSource, &queried), 0);
    auto* video = static_cast<IVideoEncSource*>(queried);
    Collector sink;
    audio->AddDataSink(&sink);
    video->SetRawDataCallback(&sink);

    MediaGrabberInfo info;
    EXPECT_LT(grabber->ControlMedia(&info, 1), 0);  // nothing open
    // Only the Y4M is named, yet a sound source is expected too: the WAV with the same base name
    // beside it is opened along with it.
    ASSERT_EQ(grabber->OpenMedia(File("clip.y4m").c_str(), &info), S_OK);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
    EXPECT_EQ(info.videoSource, video);
    EXPECT_NE(info.audioSource, 0);
    EXPECT_EQ(info.durationMs, 100);  // the sound is the longer stream
    EXPECT_EQ(info.playState, MEDIA_PLAYING);
    // 100 ms of sound at 16 samples of 2 bytes per ms is 3200 bytes. Both totals are compared for
    // equality, so a lost block or a file played twice would fail as well.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sink.Frames() == 3 && sink.bytes.load() == 100u * 16 * 2; }))
        << sink.Frames() << " " << sink.bytes.load();
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        // A 32 by 24 planar picture is 768 bytes of luma plus two chroma planes of 192, 1152 in
        // all. The first picture is expected to be all zeros, which also shows that the frames
        // start from the beginning of the file.
        EXPECT_EQ(sink.first, std::vector<uint8_t>(32 * 24 * 3 / 2, 0));
    }
    EXPECT_EQ(grabber->ControlMedia(&info, 1), S_OK);
    EXPECT_EQ(info.playState, MEDIA_PAUSED);
    EXPECT_EQ(grabber->CloseMedia(), S_OK);
    // S_FALSE is a success code too, so the exact comparison is needed to tell a close with
    // nothing open from a real one.
    EXPECT_EQ(grabber->CloseMedia(), S_FALSE);

    // Anything but a WAV or a Y4M is refused, a file that is missing too.
    std::ofstream(Path("notes.y4m")) << "not a picture";
    // The extension is a accepted one here and the content is not, so the refusal has to come from
    // reading the file.
    EXPECT_LT(grabber->OpenMedia(File("notes.y4m").c_str(), &info), 0);
    EXPECT_LT(grabber->OpenMedia(File("missing.wav").c_str(), &info), 0);

    // The sink lives on the stack and the grabber was given its plain address, so both
    // registrations are taken back before the references go.
    audio->RemoveDataSink(&sink);
    video->SetRawDataCallback(nullptr);
    audio->Release();
    video->Release();
    grabber->Release();
}

// What the component registers with the media processor for each kind of file and the room's
// video-broadcast count.
TEST_F(AVShareMediaTest, StartRegistersWhatTheFileHasAndTheRoomAllows)
{
    WriteWav(Path("sound.wav"), 2000);
    WriteY4m(Path("pair.y4m"), 30);
    WriteWav(Path("pair.wav"), 1000);
    WriteY4m(Path("film.y4m"), 30);
    std::ofstream(Path("notes.txt")) << "neither sound nor pictures";
    Start();
    Login();
    struct Case {
        // The last three fields are the expected outcome. The pair appears twice to separate file
        // from room: with 0 broadcasts its pictures are held back and its sound still goes out,
        // with 2 both do.
        const char* file;
        int32_t broadcasts;
        bool started;
        bool audio;
        bool video;
    } cases[] = {
        {"sound.wav", 2, true, true, false},  {"pair.y4m", 0, true, true, false}, {"pair.y4m", 2, true, true, true},
        {"film.y4m", 2, true, false, true},   {"notes.txt", 2, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " broadcasts " + std::to_string(c.broadcasts));
        SetRoom(c.broadcasts);
        // Emptied before each start, so the counts below belong to this case alone and not to the
        // stop of the one before.
        m_avmp->TakeCallLog();
        MediaGrabberInfo info;
        ASSERT_EQ(av->StartMediaShare(File(c.file).c_str(), &info), c.started);
        std::vector<std::string> calls = m_avmp->TakeCallLog();
        EXPECT_EQ(Count(calls, "AddMediaSource 1 240 1"), c.audio ? 1u : 0u);
        EXPECT_EQ(Count(calls, "AddMediaSource 2 240 1"), c.video ? 1u : 0u);
        EXPECT_EQ(info.audioSource != 0, c.audio);
        EXPECT_EQ(info.videoSource != nullptr, c.video);
        if (!c.started) continue;
        MediaShareParam state = StoredShare();
        EXPECT_EQ(state.AudioSource != 0, c.audio);
        // The record keeps the source's address as an integer; for a file without pictures both
        // sides are 0.
        EXPECT_EQ(state.VideoSource, reinterpret_cast<uintptr_t>(info.videoSource));
        // The file's sound and pictures reach the processor as a microphone's and a camera's do.
        auto flowing = [&](int32_t type) { return vyntest::WaitUntil([&] { return m_avmp->SourceCount(type, 240) > 0; }); };
        // A kind the file lacks skips the wait, which would otherwise run to its timeout.
        EXPECT_TRUE(!c.audio || flowing(AVMP_MEDIA_AUDIO));
        EXPECT_TRUE(!c.video || flowing(AVMP_MEDIA_VIDEO));
        av->StopMediaShare();
        calls = m_avmp->TakeCallLog();
        // The stop removes both kinds whatever was registered: sound.wav added one source and two
        // removals are still expected.
        EXPECT_EQ(Count(calls, "RemoveMediaSource 2 240") + Count(calls, "RemoveMediaSource 1 240"), 2u);
        EXPECT_EQ(m_avmp->SourceCount(AVMP_MEDIA_AUDIO, 240) + m_avmp->SourceCount(AVMP_MEDIA_VIDEO, 240), 0u);
    }
}

TEST_F(AVShareMediaTest, NothingStartsWithoutTheProcessorAndAStopBeforeAStartDoesNothing)
{
    WriteWav(Path("sound.wav"), 500);
    // No Login follows, and that is what leaves the component without a media processor.
    Start();
    MediaGrabberInfo info;
    EXPECT_FALSE(av->StartMediaShare(File("sound.wav").c_str(), &info));
    EXPECT_FALSE(av->PauseMediaShare(&info, 1));  // no grabber was made
    av->StopMediaShare();
    av->ApplyMediaShareParam(nullptr);
    EXPECT_TRUE(m_avmp->TakeCallLog().empty());
}

// The next file replaces the running one; every kind it has is registered again, also one the
// previous file had too.
TEST_F(AVShareMediaTest, NextFileKeepsEveryKindRegistered)
{
    WriteY4m(Path("one.y4m"), 60);
    WriteWav(Path("one.wav"), 2000);
    WriteY4m(Path("two.y4m"), 60);
    WriteWav(Path("two.wav"), 2000);
    Start();
    Login();
    MediaGrabberInfo info;
    ASSERT_TRUE(av->StartMediaShare(File("one.y4m").c_str(), &info));
    m_avmp->TakeCallLog();
    // Naming the WAV brings in two.y4m as well, so the pairing works from either file of the pair.
    ASSERT_TRUE(av->StartNextMediaShare(File("two.wav").c_str(), &info));
    std::vector<std::string> calls = m_avmp->TakeCallLog();
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    // Both files use id 240, so a removal after the add would take the new source off. A call that
    // is missing gets the log's size as its position, which is why the sound's add is also checked
    // against that size.
    EXPECT_LT(at("RemoveMediaSource 2 240"), at("AddMediaSource 2 240 1"));
    EXPECT_LT(at("RemoveMediaSource 1 240"), at("AddMediaSource 1 240 1"));
    EXPECT_LT(at("AddMediaSource 1 240 1"), static_cast<std::ptrdiff_t>(calls.size()));
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return m_avmp->SourceCount(AVMP_MEDIA_AUDIO, 240) > 0 && m_avmp->SourceCount(AVMP_MEDIA_VIDEO, 240) > 0;
    }));

    // A next file with sound only takes the pictures off.
    WriteWav(Path("three.wav"), 500);
    m_avmp->TakeCallLog();
    ASSERT_TRUE(av->StartNextMediaShare(File("three.wav").c_str(), &info));
    calls = m_avmp->TakeCallLog();
    EXPECT_EQ(Count(calls, "AddMediaSource 2 240 1"), 0u);
    EXPECT_EQ(Count(calls, "AddMediaSource 1 240 1"), 1u);
    // The stored address must not outlive the pictures it pointed to.
    EXPECT_EQ(StoredShare().VideoSource, 0u);
}

TEST_F(AVShareMediaTest, PauseResumeAndTheShareParameters)
{
    // Long enough to be still playing through all the steps below.
    WriteY4m(Path("clip.y4m"), 300);
    WriteWav(Path("clip.wav"), 10000);
    Start();
    Login();
    MediaGrabberInfo info;
    ASSERT_TRUE(av->StartMediaShare(File("clip.y4m").c_str(), &info));
    EXPECT_TRUE(av->PauseMediaShare(&info, 1));
    EXPECT_EQ(info.playState, MEDIA_PAUSED);
    EXPECT_TRUE(av->PauseMediaShare(&info, 0));
    EXPECT_EQ(info.playState, MEDIA_PLAYING);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(AVMP_MEDIA_VIDEO, 240) > 0; }));

    IVideoEncSource* video = info.videoSource;
    ASSERT_NE(video, nullptr);
    void* object = nullptr;
    // Sound and pictures are two interfaces of one object, so the audio side is reached from the
    // video source. The reference gained is released after the last check.
    ASSERT_GE(video->QueryInterface(IID_IAudioEncSource, &object), 0);
    auto* audio = static_cast<IAudioEncSource*>(object);
    MediaShareParam param;
    // As the checks below show, Word1 arrives as the encoder id, Word6 as the encode option and
    // Word7 as the switch for the pictures.
    param.Word1 = 5;
    param.Word6 = 3;
    param.Word7 = 0;
    m_avmp->TakeCallLog();
    av->ApplyMediaShareParam(&param);
    int32_t encoder = -1;
    EXPECT_EQ(audio->GetProperty(AUDIO_PROP_ENCODER_ID, &encoder, sizeof encoder), S_OK);
    EXPECT_EQ(encoder, 5);
    EXPECT_EQ(audio->GetEncodeOption(), 3);
    EXPECT_EQ(video->IsVideoEnabled(), 0);
    param.Word7 = 1;
    av->ApplyMediaShareParam(&param);
    EXPECT_EQ(video->IsVideoEnabled(), 1);
    // One call for each of the two applies, the one that turns the pictures off included.
    EXPECT_EQ(Count(m_avmp->TakeCallLog(), "SetMediaSourceParam 2 240 1"), 2u);
    audio->Release();

    // Pausing with the room's broadcasts at 0 forgets the pictures.
    SetRoom(0);
    // The room's count is looked at again on a pause, not just at the start, so a source handed
    // out earlier can be null afterwards.
    EXPECT_TRUE(av->PauseMediaShare(&info, 1));
    EXPECT_EQ(info.videoSource, nullptr);
}

// Nothing records the room: with or without a playback device the start answers "no
// recording" and starts nothing, and the state, file and time stay empty.
TEST_F(AVShareMediaTest, RecordingStartRecordsNothingAndSaysSo)
{
    Start();
    AudioParam audio = StoredAudio();
    // Device 0 stands for a selected playback device, -1 for none.
    for (int32_t playDevice : {0, -1}) {
        SCOPED_TRACE(playDevice);
        audio.PlayDevId = playDevice;
        Config()->SetAudioParam(&audio);
        m_avd->TakeCallLog();
        EXPECT_EQ(av->StartRecord(), meetingcore::AVShareComponent::kNoRecording);
        // Pins the number behind the constant, and shows that a second start gets the same answer
        // as the first.
        EXPECT_EQ(av->StartRecord(), 100000);
        EXPECT_EQ(m_avd->TakeCallLog(), std::vector<std::string>());
        EXPECT_EQ(av->GetRecordState(), 0);
        EXPECT_EQ(av->GetRecordFile(), nullptr);
        EXPECT_EQ(av->GetRecordTime(), 0);
    }
}

} // namespace
