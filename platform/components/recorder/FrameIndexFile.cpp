/*
 * Writes a container of frames through C stdio: a header, then for each frame a 13-byte entry head
 * (timestamp, flag, length) with its data straight after. Open starts the file, Append adds
 * entries in call order, and Finish seeks back to fill in the frame count, which a file that is
 * merely closed lacks.
 */
#include "FrameIndexFile.h"

#include "RecorderTestControl.h"

namespace recorder {

namespace {
void Put(std::string& out, uint64_t value, int bytes)
{
    // Low byte first whatever the host's byte order: 640 in two bytes goes out as 0x80, 0x02.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
} // namespace

bool FrameIndexFile::Open(const std::string& path, const ContainerHeader& header)
{
    Close();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::string bytes(kRecordingMagic, sizeof kRecordingMagic);
    Put(bytes, 0, 4);
    Put(bytes, header.width, 2);
    Put(bytes, header.height, 2);
    Put(bytes, header.frameRate, 2);
    Put(bytes, header.keyInterval, 2);
    Put(bytes, header.pixelFormat, 4);
    Put(bytes, header.bitRate, 4);
    Put(bytes, header.codec, 4);
    Put(bytes, header.audio, 4);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fclose(file);
        std::remove(path.c_str());
        return false;
    }
    m_file = file;
    m_path = path;
    m_frames = 0;
    m_failed = false;
    return true;
}

bool FrameIndexFile::Append(int64_t timestampMs, uint8_t flag, const uint8_t* data, uint32_t length)
{
    if (!m_file || (!data && length != 0)) return false;
    std::string head;
    Put(head, static_cast<uint64_t>(timestampMs), 8);
    Put(head, flag, 1);
    Put(head, length, 4);
    if (std::fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
        (length && std::fwrite(data, 1, length, m_file) != length)) {
        m_failed = true;
        return false;
    }
    ++m_frames;
    return true;
}

bool FrameIndexFile::Finish()
{
    if (!m_file) return false;
    std::string count;
    Put(count, m_frames, 4);
    bool ok = !m_failed && std::fseek(m_file, kRecordingFrameCountOffset, SEEK_SET) == 0 &&
              std::fwrite(count.data(), 1, count.size(), m_file) == count.size();
    // fclose stands first so that the file is closed even after a failure; it also flushes what
    // stdio still buffers, so a full disk may show only here.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}

void FrameIndexFile::Close()
{
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

} // namespace recorder
