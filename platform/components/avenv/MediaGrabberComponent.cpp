/*
 * Plays a WAV or Y4M file as if it were a live capture source, pushing sound blocks and pictures
 * to registered sinks at the pace of the file. OpenMedia loads the file, looks for a partner of
 * the other kind beside it, and starts one player thread running Play. That thread waits on a play
 * clock guarded by m_lock, which ControlMedia stops and restarts, and delivers under the separate
 * m_sinkLock. CloseMedia ends the thread before the loaded media is dropped; reopening and
 * destruction both go through it.
 */
#include "MediaGrabberComponent.h"

#include "../avdevice/AudioCore.h"
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "MediaGrabber.h"
#include "Y4mReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_liveGrabbers{0};

// A sound file is read whole; longer sounds are refused by the conversion anyway.
constexpr long kMaxWavBytes = 64L * 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

// Compares the first bytes of the file with `magic`, which must fit the 16-byte buffer. The
// position goes back to the start, so that a reader opened next sees the whole file; a file
// shorter than `magic` does not match.
bool StartsWith(std::FILE* file, const char* magic)
{
    char head[16] = {};
    const size_t length = std::strlen(magic);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    bool same = std::fread(head, 1, length, file) == length && std::memcmp(head, magic, length) == 0;
    std::fseek(file, 0, SEEK_SET);
    return same;
}

// The sound of a WAV file as 16 kHz mono samples; empty when the file is not a usable WAV.
std::vector<int16_t> LoadWav(std::FILE* file)
{
    std::vector<int16_t> none;
    if (std::fseek(file, 0, SEEK_END) != 0) return none;
    // ftell gives -1 on failure, which the test for size <= 0 catches together with an empty file.
    long size = std::ftell(file);
    if (size <= 0 || size > kMaxWavBytes || std::fseek(file, 0, SEEK_SET) != 0) return none;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (std::fread(image.data(), 1, image.size(), file) != image.size()) return none;
    avdevice::WavSound sound;
    if (!avdevice::ReadWav(image.data(), image.size(), &sound)) return none;
    return avdevice::ToMono(sound);
}

// The path with its extension (after the last '.' of the last component) replaced.
std::string WithExtension(const std::string& path, const char* extension)
{
    // A dot before the last slash belongs to a directory: "/a.b/clip" has its dot at 2 and its
    // slash at 4, so the extension is appended and gives "/a.b/clip.y4m", while "/a/clip.wav" is
    // cut at its dot first.
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    return base + extension;
}

class MediaGrabber : public componententry::NonAggregatedObject<IMediaGrabber, IAudioEncSource, IVideoEncSource> {
public:
    MediaGrabber() { ++g_liveGrabbers; }
    ~MediaGrabber() override
    {
        CloseMedia();
        // Counted down only after CloseMedia has joined the player thread, so a grabber that no
        // longer counts has no thread running.
        --g_liveGrabbers;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown is answered through one fixed base. The object has several interface bases, and
        // COM compares IUnknown pointers to tell whether two interfaces belong to the same object.
        if (iid == IID_IUnknown || iid == IID_IMediaGrabber)
            *object = static_cast<IMediaGrabber*>(this);
        else if (iid == IID_IAudioEncSource)
            *object = static_cast<IAudioEncSource*>(this);
        else if (iid == IID_IVideoEncSource)
            *object = static_cast<IVideoEncSource*>(this);
        else
            return E_NOINTERFACE;
        NonDelegatingAddRef();
        return S_OK;
    }

    // IMediaGrabber
    HRESULT OpenMedia(const char16_t* path, MediaGrabberInfo* info) override
    {
        if (!path || !info) return E_POINTER;
        CloseMedia();
        std::string narrow;
        if (!commonutil::Utf16ToUtf8(path, commonutil::WideLength(path), narrow) || narrow.empty()) return E_INVALIDARG;
        File first = OpenFile(narrow);
        if (!first) {
            std::fprintf(stderr, "mediagrabber: cannot open %s\n", narrow.c_str());
            return E_FAIL;
        }
        std::unique_ptr<avenv::Y4mReader> video;
        File videoFile;
        std::vector<int16_t> sound;
        // Takes ownership of the file only if the reader accepts it. The reader gets the raw FILE
        // pointer, so the File is kept next to it for as long as the reader lives; moving the File
        // does not change that pointer.
        auto takeVideo = [&](File file) {
            auto reader = std::make_unique<avenv::Y4mReader>();
            if (!reader->Open(file.get())) return false;
            video = std::move(reader);
            videoFile = std::move(file);
            return true;
        };
        if (StartsWith(first.get(), "RIFF")) {
            sound = LoadWav(first.get());
            if (sound.empty()) return Refuse(narrow);
            // The partner is optional: one that is missing or unreadable leaves the sound to play
            // alone. Only the file named by the caller can make the open fail.
            if (File partner = OpenFile(WithExtension(narrow, ".y4m"))) takeVideo(std::move(partner));
        } else if (StartsWith(first.get(), "YUV4MPEG2")) {
            if (!takeVideo(std::move(first))) return Refuse(narrow);
            if (File partner = OpenFile(WithExtension(narrow, ".wav"))) sound = LoadWav(partner.get());
        } else {
            return Refuse(narrow);
        }

        std::lock_guard<std::mutex> guard(m_lock);
        m_video = std::move(video);
        m_videoFile = std::move(videoFile);
        m_sound = std::move(sound);
        m_paused = false;
        // CloseMedia above left this set; without the reset the new thread would end at its first
        // wait.
        m_stop = false;
        m_played = Clock::duration::zero();
        m_resumed = Clock::now();
        m_open = true;
        *info = MediaGrabberInfo();
        if (m_video) {
            info->width = m_video->Width();
            info->height = m_video->Height();
            info->rateNum = m_video->RateNum();
            info->rateDen = m_video->RateDen();
            info->videoSource = static_cast<IVideoEncSource*>(this);
        }
        if (!m_sound.empty()) {
            info->sampleRate = static_cast<int32_t>(avdevice::kSampleRate);
            info->channels = 1;
            info->audioSource = 1;
        }
        // The longer of the two tracks counts: 40000 samples at 16 kHz are 2500 ms, so with a 3000
        // ms video the result is 3000. The product is taken in 64 bits so that long sounds do not
        // overflow it.
        const int64_t soundMs = static_cast<int64_t>(m_sound.size()) * 1000 / avdevice::kSampleRate;
        info->durationMs = std::max(soundMs, m_video ? m_video->DurationMs() : 0);
        info->playState = MEDIA_PLAYING;
        // Started last, with the members in place. Its first WaitPlayed needs m_lock, so nothing
        // is delivered before this method lets go of the lock.
        m_thread = std::thread([this] { Play(); });
        return S_OK;
    }
    HRESULT ControlMedia(MediaGrabberInfo* info, int32_t pause) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_open) return E_FAIL;
            const bool wanted = pause != 0;
            // Asking for the state already in force leaves the clock alone; a second pause would
            // otherwise add the paused time to m_played.
            if (wanted != m_paused) {
                const auto now = Clock::now();
                if (wanted)
                    m_played += now - m_resumed;
                else
                    m_resumed = now;
                m_paused = wanted;
            }
            if (info) info->playState = m_paused ? MEDIA_PAUSED : MEDIA_PLAYING;
        }
        // Wakes the player so that it works out its due time again from the changed clock.
        m_wake.notify_all();
        return S_OK;
    }
    // Returns S_FALSE when nothing was open. Reaching the end of the file does not close it:
    // m_open stays set until this is called.
    HRESULT CloseMedia() override
    {
        std::thread player;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            // The thread is moved out under the lock but joined outside it, because WaitPlayed
            // must take m_lock to notice m_stop; joining with the lock held would deadlock.
            player = std::move(m_thread);
        }
        m_wake.notify_all();
        if (player.joinable()) player.join();
        // Play reads the video and the sound without m_lock, so they may be released only now that
        // its thread has ended. The reader goes before the file it reads from.
        std::lock_guard<std::mutex> guard(m_lock);
        const bool wasOpen = m_open;
        m_open = false;
        m_video.reset();
        m_videoFile.reset();
        m_sound.clear();
        return wasOpen ? S_OK : S_FALSE;
    }

    // IAudioEncSource
    HRESULT AddDataSink(IAudioDataSink* sink) override
    {
        if (!sink) return E_POINTER;
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        if (std::find(m_audioSinks.begin(), m_audioSinks.end(), sink) == m_audioSinks.end()) m_audioSinks.push_back(sink);
        return S_OK;
    }
    HRESULT RemoveDataSink(IAudioDataSink* sink) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        auto found = std::find(m_audioSinks.begin(), m_audioSinks.end(), sink);
        if (found == m_audioSinks.end()) return S_FALSE;
        m_audioSinks.erase(found);
        return S_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format) override
    {
        if (!format) return E_POINTER;
        *format = avdevice::DeviceFormat();
        return S_OK;
    }
    HRESULT SetProperty(uint32_t id, const void* value, uint32_t size) override
    {
        // Only 32-bit values are accepted. They are copied with memcpy since the caller's buffer
        // need not be aligned; they stay set when the file is closed.
        if (!value || size != sizeof(int32_t)) return E_INVALIDARG;
        int32_t word = 0;
        std::memcpy(&word, value, sizeof word);
        std::lock_guard<std::mutex> guard(m_lock);
        m_properties[id] = word;
        return S_OK;
    }
    HRESULT SetEncodeOption(int32_t option) override
    {
        m_encodeOption = option;
        return S_OK;
    }
    HRESULT GetProperty(uint32_t id, void* value, uint32_t size) override
    {
        if (!value || size != sizeof(int32_t)) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_properties.find(id);
        if (found == m_properties.end()) return E_INVALIDARG;
        std::memcpy(value, &found->second, sizeof(int32_t));
        return S_OK;
    }
    int32_t GetEncodeOption() override { return m_encodeOption; }

    // IVideoEncSource
    HRESULT EnableVideo(int32_t enable) override
    {
        m_videoEnabled = enable != 0;
        return S_OK;
    }
    // Replaces the single picture sink; null ends picture delivery. Called from another thread, it
    // waits for a delivery in progress.
    HRESULT SetRawDataCallback(IVideoFrameSink* sink) override
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        m_videoSink = sink;
        return S_OK;
    }
    int32_t IsVideoEnabled() override { return m_videoEnabled ? 1 : 0; }

private:
    HRESULT Refuse(const std::string& path)
    {
        std::fprintf(stderr, "mediagrabber: %s is neither a 16-bit PCM WAV nor an 8-bit 4:2:0 Y4M\n", path.c_str());
        return E_FAIL;
    }

    // Waits until the file has played `at` (play time, pauses left out) or the grabber stops;
    // false when it stopped.
    bool WaitPlayed(Clock::duration at)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            if (m_stop) return false;
            if (m_paused) {
                m_wake.wait(guard);
                continue;
            }
            // With 3 s played before a pause, something due at 5 s comes 2 s after the resume. The
            // loop recomputes this after every wake, since a pause or resume moves it and waits
            // can end spuriously. A time already past returns at once, so a late player catches up
            // without dropping anything.
            const auto due = m_resumed + (at - m_played);
            if (Clock::now() >= due) return true;
            m_wake.wait_until(guard, due);
        }
    }

    // Delivers sound in 10 ms blocks and pictures at the file's rate, each when its time comes.
    void Play()
    {
        const size_t block = avdevice::kFrameSamples;
        // Rounded up so that a last partial block is played too: with blocks of 160 samples, 400
        // samples make 3 blocks.
        const size_t blocks = (m_sound.size() + block - 1) / block;
        const size_t frames = m_video ? m_video->FrameCount() : 0;
        std::vector<uint8_t> picture(m_video ? m_video->FrameBytes() : 0);
        std::vector<int16_t> samples(block);
        size_t nextBlock = 0, nextFrame = 0;
        // Computed from the frame number instead of adding up rounded gaps, so no drift builds up:
        // at 30000/1001 frames per second, frame 30 is due at 1001000 microseconds.
        auto frameTime = [&](size_t n) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 * m_video->RateDen() / m_video->RateNum()));
        };
        auto blockTime = [](size_t n) { return std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10 * n)); };
        while (nextBlock < blocks || nextFrame < frames) {
            // Picks whichever is due earlier, sound on a tie. Testing for remaining frames first
            // also keeps frameTime from being called without a video, where m_video is null.
            const bool soundFirst = nextFrame >= frames || (nextBlock < blocks && blockTime(nextBlock) <= frameTime(nextFrame));
            if (!WaitPlayed(soundFirst ? blockTime(nextBlock) : frameTime(nextFrame))) return;
            if (soundFirst) {
                const size_t at = nextBlock * block;
                const size_t count = std::min(block, m_sound.size() - at);
                // Zeros pad a short last block, so sinks get blocks of one size.
                std::fill(samples.begin(), samples.end(), 0);
                std::copy(m_sound.begin() + static_cast<std::ptrdiff_t>(at),
                          m_sound.begin() + static_cast<std::ptrdiff_t>(at + count), samples.begin());
                DeliverSound(samples);
                ++nextBlock;
            } else {
                // A frame that cannot be read is skipped, but its time still passes, which keeps
                // later pictures in step with the sound.
                if (m_video->ReadFrame(nextFrame, picture.data())) DeliverPicture(picture);
                ++nextFrame;
            }
        }
    }
    void DeliverSound(const std::vector<int16_t>& samples)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        for (IAudioDataSink* sink : m_audioSinks)
            sink->OnAudioData(reinterpret_cast<const uint8_t*>(samples.data()),
                              static_cast<uint32_t>(samples.size() * sizeof(int16_t)), AUDIO_SINK_CAPTURE);
    }
    void DeliverPicture(const std::vector<uint8_t>& picture)
    {
        // Pictures are still read and timed while video is off, so switching it on continues at
        // the current place.
        if (!m_videoEnabled) return;
        VideoFrame frame;
        frame.width = m_video->Width();
        frame.height = m_video->Height();
        frame.keyFrame = 1;
        // Points into the buffer that Play reuses for the next frame, so the data holds only
        // during the callback.
        frame.data = picture.data();
        frame.length = static_cast<uint32_t>(picture.size());
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        if (m_videoSink) m_videoSink->OnVideoFrame(0, &frame);
    }

    std::mutex m_lock;  // the open file and the play clock
    std::condition_variable m_wake;
    bool m_open = false;
    bool m_stop = false;
    bool m_paused = false;
    Clock::duration m_played{};   // play time before the last resume
    Clock::time_point m_resumed;  // when playing last (re)started
    std::unique_ptr<avenv::Y4mReader> m_video;
    File m_videoFile;
    std::vector<int16_t> m_sound;
    std::thread m_thread;
    std::map<uint32_t, int32_t> m_properties;
    std::atomic<int32_t> m_encodeOption{0};
    std::atomic<bool> m_videoEnabled{true};
    // Taken around every delivery, so that a removed sink is not called afterwards.
    std::recursive_mutex m_sinkLock;
    std::vector<IAudioDataSink*> m_audioSinks;
    IVideoFrameSink* m_videoSink = nullptr;
};

} // namespace

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaGrabber(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<MediaGrabber>(outer, framework, result);
}

int LiveMediaGrabbers() { return g_liveGrabbers.load(); }

} // namespace avenv
