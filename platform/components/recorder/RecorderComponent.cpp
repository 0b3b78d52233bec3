// The camera recorder stand-in (the screen recorder of the same library has its own file). Start
// checks the record and creates the named file; every frame is appended to a frame-index
// container (see RecorderTestControl.h) and Stop writes the frame count into the header and a
// sidecar text with the parameters. Calls on one object are serialised by its lock.
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "FrameIndexFile.h"
#include "Recorder.h"
#include "RecorderTestControl.h"
#include "ScreenRecorder.h"
#include "ScreenRecorderObject.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace recorder {
std::atomic<int> g_liveObjects{0};
} // namespace recorder

namespace {

using recorder::g_liveObjects;
std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failStop{false};
std::atomic<uint64_t> g_framesWritten{0};

class RecorderObject : public componententry::NonAggregatedObject<IRecorder> {
public:
    RecorderObject() { ++g_liveObjects; }
    ~RecorderObject() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_file.Close();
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
        if (m_file.IsOpen() || g_failStart) return E_FAIL;
        if (!param || !param->FileName || !param->FileName[0] || param->VideoOn != 1 || param->Width == 0 ||
            param->Height == 0 || param->FrameRate == 0)
            return E_INVALIDARG;
        std::string path = commonutil::ToUtf8(std::u16string(param->FileName));
        if (path.empty()) return E_INVALIDARG;
        recorder::ContainerHeader header;
        header.width = param->Width;
        header.height = param->Height;
        header.frameRate = param->FrameRate;
        header.keyInterval = param->KeyFrameInterval;
        header.pixelFormat = param->PixelFormat;
        header.bitRate = param->VideoBitRate;
        header.codec = param->Codec;
        header.audio = static_cast<uint32_t>(param->AudioOn);
        if (!m_file.Open(path, header)) return E_FAIL;
        m_path = path;
        m_param = *param;
        m_audio = false;
        return 0;
    }

    HRESULT Stop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file.IsOpen() || g_failStop) return E_FAIL;
        bool ok = m_file.Finish();
        ok = WriteSidecar() && ok;
        return ok ? S_OK : E_FAIL;
    }

    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }

    HRESULT Close() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_file.Close();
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
        // A failed entry cuts the container; Stop reports it.
        if (!m_file.Append(timestampMs, keyFrame ? 1 : 0, data, length)) return E_FAIL;
        ++g_framesWritten;
        return S_OK;
    }

private:
    bool WriteSidecar()
    {
        std::FILE* side = std::fopen((m_path + ".txt").c_str(), "w");
        if (!side) return false;
        std::fprintf(side,
                     "width=%u\nheight=%u\nframe_rate=%u\npixel_format=%u\nkey_frame_interval=%u\nbit_rate=%u\n"
                     "codec=%u\naudio_on=%d\naudio=%d\nframes=%u\n",
                     m_param.Width, m_param.Height, m_param.FrameRate, m_param.PixelFormat, m_param.KeyFrameInterval,
                     m_param.VideoBitRate, m_param.Codec, m_param.AudioOn, m_audio ? 1 : 0, m_file.Frames());
        return std::fclose(side) == 0;
    }

    std::mutex m_lock;
    recorder::FrameIndexFile m_file;
    std::string m_path;
    RecordParam m_param;
    bool m_audio = false;
};

const ComponentClassEntry kClasses[] = {
    {u"Recorder", &CLSID_Recorder, 0, &componententry::CreateNonAggregated<RecorderObject>},
    {u"ScreenRecorder", &CLSID_ScreenRecorder, 0, &recorder::CreateScreenRecorder},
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
    return componententry::FillModuleTable<kClasses, recorder::g_liveObjects>(table);
}
