// The recorder stand-in. Start checks the record and creates the named file; every frame is
// appended to a frame-index container (see RecorderTestControl.h) and Stop writes the frame
// count into the header and a sidecar text with the parameters. Calls on one object are
// serialised by its lock.
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "Recorder.h"
#include "RecorderTestControl.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::atomic<int> g_liveObjects{0};
std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failStop{false};
std::atomic<uint64_t> g_framesWritten{0};

void Put(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class RecorderObject : public componententry::NonAggregatedObject<IRecorder> {
public:
    RecorderObject() { ++g_liveObjects; }
    ~RecorderObject() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CloseFile();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IRecorder) return E_NOINTERFACE;
        *object = static_cast<IRecorder*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    int32_t Start(const RecordParam* param) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_file || g_failStart) return E_FAIL;
        if (!param || !param->FileName || !param->FileName[0] || param->VideoOn != 1 || param->Width == 0 ||
            param->Height == 0 || param->FrameRate == 0)
            return E_INVALIDARG;
        std::string path = commonutil::ToUtf8(std::u16string(param->FileName));
        if (path.empty()) return E_INVALIDARG;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return E_FAIL;
        std::string header(kRecordingMagic, sizeof kRecordingMagic);
        Put(header, 0, 4);
        Put(header, param->Width, 2);
        Put(header, param->Height, 2);
        Put(header, param->FrameRate, 2);
        Put(header, param->KeyFrameInterval, 2);
        Put(header, param->PixelFormat, 4);
        Put(header, param->VideoBitRate, 4);
        Put(header, param->Codec, 4);
        Put(header, static_cast<uint32_t>(param->AudioOn), 4);
        if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
            std::fclose(file);
            std::remove(path.c_str());
            return E_FAIL;
        }
        m_file = file;
        m_path = path;
        m_param = *param;
        m_frames = 0;
        m_audio = false;
        m_failed = false;
        return 0;
    }

    HRESULT Stop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file || g_failStop) return E_FAIL;
        std::string count;
        Put(count, m_frames, 4);
        bool ok = !m_failed && std::fseek(m_file, kRecordingFrameCountOffset, SEEK_SET) == 0 &&
                  std::fwrite(count.data(), 1, count.size(), m_file) == count.size();
        ok = std::fclose(m_file) == 0 && ok;
        m_file = nullptr;
        ok = WriteSidecar() && ok;
        return ok ? S_OK : E_FAIL;
    }

    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }

    HRESULT Close() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CloseFile();
        m_path.clear();
        return S_OK;
    }

    HRESULT SetAudio(bool on) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_audio = on;
        return S_OK;
    }

    HRESULT WriteVideo(int64_t timestampMs, const uint8_t* data, uint32_t length, int32_t keyFrame) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file || (!data && length != 0)) return E_FAIL;
        std::string head;
        Put(head, static_cast<uint64_t>(timestampMs), 8);
        Put(head, keyFrame ? 1 : 0, 1);
        Put(head, length, 4);
        if (std::fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
            (length && std::fwrite(data, 1, length, m_file) != length)) {
            m_failed = true;  // the container is cut; Stop reports it
            return E_FAIL;
        }
        ++m_frames;
        ++g_framesWritten;
        return S_OK;
    }

private:
    void CloseFile()
    {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }
    bool WriteSidecar()
    {
        std::FILE* side = std::fopen((m_path + ".txt").c_str(), "w");
        if (!side) return false;
        std::fprintf(side,
                     "width=%u\nheight=%u\nframe_rate=%u\npixel_format=%u\nkey_frame_interval=%u\nbit_rate=%u\n"
                     "codec=%u\naudio_on=%d\naudio=%d\nframes=%u\n",
                     m_param.Width, m_param.Height, m_param.FrameRate, m_param.PixelFormat, m_param.KeyFrameInterval,
                     m_param.VideoBitRate, m_param.Codec, m_param.AudioOn, m_audio ? 1 : 0, m_frames);
        return std::fclose(side) == 0;
    }

    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    std::string m_path;
    RecordParam m_param;
    uint32_t m_frames = 0;
    bool m_audio = false;
    bool m_failed = false;
};

const ComponentClassEntry kClasses[] = {
    {u"Recorder", &CLSID_Recorder, 0, &componententry::CreateNonAggregated<RecorderObject>},
};

class TestControl : public IRecorderTestControl {
public:
    void FailStart(bool on) override { g_failStart = on; }
    void FailStop(bool on) override { g_failStop = on; }
    int LiveRecorders() override { return g_liveObjects.load(); }
    uint64_t FramesWritten() override { return g_framesWritten.load(); }
    void Reset() override
    {
        g_failStart = false;
        g_failStop = false;
        g_framesWritten = 0;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IRecorderTestControl* RecorderTestControl()
{
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
