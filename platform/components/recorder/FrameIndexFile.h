// The frame-index container both recorders write (layout in RecorderTestControl.h): the header,
// then one entry per frame, and the frame count written into the header when it is finished.
// Not locked: each recorder calls it under its own lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace recorder {

struct ContainerHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
    uint16_t keyInterval = 0;
    uint32_t pixelFormat = 0;
    uint32_t bitRate = 0;
    uint32_t codec = 0;
    uint32_t audio = 0;
};

class FrameIndexFile {
public:
    FrameIndexFile() = default;
    ~FrameIndexFile() { Close(); }
    FrameIndexFile(const FrameIndexFile&) = delete;
    FrameIndexFile& operator=(const FrameIndexFile&) = delete;

    // Creates the file with its header; false (and no file left) when that fails.
    bool Open(const std::string& path, const ContainerHeader& header);
    // False when the entry could not be written whole; the container is then cut and Finish fails.
    bool Append(int64_t timestampMs, uint8_t flag, const uint8_t* data, uint32_t length);
    // Writes the frame count and closes the file; whether everything was written.
    bool Finish();
    // Closes without completing.
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    uint32_t Frames() const { return m_frames; }
    const std::string& Path() const { return m_path; }

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    uint32_t m_frames = 0;
    bool m_failed = false;
};

} // namespace recorder
