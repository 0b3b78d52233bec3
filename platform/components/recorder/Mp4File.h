// The MP4 file both recorders write with libavformat: H.264 video encoded from I420 pictures and
// AAC sound encoded from 16-bit samples, in a fragmented MP4 so that a process that dies while
// recording leaves a file readable up to its last fragment. Not locked: each recorder calls it
// under its own lock.
//
// The video encoder is libavcodec's libx264 wrapper: H.264 in MP4 plays everywhere, and x264's
// zero-latency tuning gives one packet per picture with no reordering, so what is written is on
// disk at the next fragment. Licence: x264 is GPL-2.0-or-later; Debian's libavcodec is built with
// it (and GPL on), so this library is bound by the GPL whichever of Debian's encoders it used. The
// sound encoder is libavcodec's native AAC encoder (LGPL-2.1-or-later).
//
// A write that fails (a full disk) ends the file at once: it is cut back to its last whole
// fragment, which plays, and every later call fails. Packets whose times would go back or stand
// still within their track are dropped and counted before the muxer sees them: its own checks
// abort the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace recorder {

struct Mp4Video {
    int width = 0;       // even
    int height = 0;      // even
    int frameRate = 0;
    int keyInterval = 0; // pictures between key frames; 0: two seconds
    int bitRate = 0;     // bit/s; 0: the encoder's own choice
};

struct Mp4Audio {
    int sampleRate = 0;
    int channels = 0;
    int bitRate = 0;
};

class Mp4File {
public:
    Mp4File() = default;
    ~Mp4File() { Close(); }
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    // Creates the file with a video track, a sound track or both; false (logged, no file left)
    // when that fails.
    bool Open(const std::string& path, const Mp4Video* video, const Mp4Audio* audio);
    // One I420 picture of the opened size (planes packed, chroma rows of (width + 1) / 2 for a
    // picture `sourceWidth` wide) at `timestampMs` from the start; `key` asks for a key frame.
    // Times that do not advance are moved one millisecond past the last.
    bool WriteVideo(int64_t timestampMs, const uint8_t* i420, size_t length, int sourceWidth, int sourceHeight,
                    bool key);
    // Interleaved 16-bit samples in the opened format; whole sample frames only.
    bool WriteAudio(const uint8_t* data, size_t length);
    // Drains the encoders, writes the last fragment and closes; whether everything was written.
    bool Finish();
    // Closes without completing: the file holds what reached its fragments.
    void Close();
    // The next fragment written fails as on a full disk (tests).
    void FailWrites();

    bool IsOpen() const { return m_format != nullptr; }
    // A write failed and the file was cut back to its last whole fragment.
    bool Failed() const { return m_failed; }
    uint32_t DroppedPackets() const { return m_dropped; }
    uint32_t VideoFrames() const { return m_videoFrames; }
    const std::string& Path() const { return m_path; }

private:
    bool AddVideo(const Mp4Video& video);
    bool AddAudio(const Mp4Audio& audio);
    bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
    bool EncodeAudioBlock();
    bool WritePacket(AVStream* stream);
    // `result` of a muxer call, or the file's write error once what the call wrote is flushed.
    int Flushed(int result);
    // Ends the file at its last whole fragment after a failed write.
    void EndAtLastFragment();

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_videoCodec = nullptr;
    AVCodecContext* m_audioCodec = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVFrame* m_picture = nullptr;
    AVFrame* m_sound = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<float> m_pending;  // interleaved samples not yet a whole encoder block
    int64_t m_audioSamples = 0;
    int64_t m_lastVideoMs = -1;
    int64_t m_videoPeriodMs = 0;
    uint32_t m_videoFrames = 0;
    int64_t m_lastDts[2] = {-1, -1};  // per stream, in the stream's time base
    int64_t m_wholeBytes = 0;         // the file's length at the end of its last whole fragment
    uint32_t m_dropped = 0;
    bool m_failed = false;
    std::string m_path;
};

} // namespace recorder
