// The camera recorder (the screen recorder of the same library has its own file). Start checks
// the record and creates the named MP4 file; every picture is encoded into it and Stop completes
// it and writes a sidecar text with the parameters the file does not show. The pictures are raw
// I420, or the synthetic cameras' fake encoding, whose payload is the raw picture; a camera's own
// codec is refused. With audio on, the recorder captures the default microphone through its own
// audio device component and encodes its sound into the same file (the record names no
// microphone). Start, Stop and Close are serialised by the control lock; the file, which the
// camera's and the microphone's threads both write, by the file lock.
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "CommonUtil/QzCLogUtil.h"
#include "Mp4File.h"
#include "Recorder.h"
#include "RecorderTestControl.h"
#include "AudioDevice.h"
#include "FrameWork.h"
#include "ScreenRecorder.h"
#include "ScreenRecorderObject.h"
#include "VideoDeviceTestControl.h"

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
std::atomic<bool> g_failWrites{false};
std::atomic<uint64_t> g_framesWritten{0};
std::atomic<uint64_t> g_soundBytes{0};

class RecorderObject : public componententry::NonAggregatedObject<IRecorder> {
public:
    explicit RecorderObject(IUnknown* framework) : m_framework(framework), m_microphone(this) { ++g_liveObjects; }
    ~RecorderObject() override
    {
        std::lock_guard<std::mutex> control(m_control);
        StopMicrophone();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_file.Close();
        }
        if (m_card) m_card->Release();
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
        std::lock_guard<std::mutex> control(m_control);
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_file.IsOpen() || g_failStart) return E_FAIL;
        if (!param || !param->FileName || !param->FileName[0] || param->VideoOn != 1 || param->Width == 0 ||
            param->Height == 0 || param->FrameRate == 0)
            return E_INVALIDARG;
        std::string path = commonutil::ToUtf8(std::u16string(param->FileName));
        if (path.empty()) return E_INVALIDARG;
        const bool raw = param->PixelFormat == kFourccI420;
        if (!raw && param->Codec != static_cast<uint32_t>(kFakeVideoCodec)) {
            QZLOG("Recorder %s: pictures of codec %u cannot be recorded\n", path.c_str(), param->Codec);
            return E_INVALIDARG;
        }
        recorder::Mp4Video video;
        video.width = param->Width & ~1;
        video.height = param->Height & ~1;
        video.frameRate = param->FrameRate;
        video.keyInterval = param->KeyFrameInterval;
        video.bitRate = static_cast<int>(param->VideoBitRate);
        recorder::Mp4Audio audio;
        const bool sound = param->AudioOn != 0 && MicrophoneFormat(param, &audio);
        if (param->AudioOn != 0 && !sound) QZLOG("Recorder %s: no microphone, recording without sound\n", path.c_str());
        if (!m_file.Open(path, &video, sound ? &audio : nullptr)) return E_FAIL;
        m_path = path;
        m_param = *param;
        m_audio = false;
        guard.unlock();
        if (sound && !StartMicrophone())
            QZLOG("Recorder %s: the microphone did not start, the file has no sound\n", path.c_str());
        return 0;
    }

    HRESULT Stop() override
    {
        std::lock_guard<std::mutex> control(m_control);
        if (g_failStop) return E_FAIL;
        // The microphone's deliveries end before the file does.
        StopMicrophone();
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file.IsOpen()) return E_FAIL;
        m_frames = m_file.VideoFrames();
        bool ok = m_file.Finish();
        ok = WriteSidecar() && ok;
        return ok ? S_OK : E_FAIL;
    }

    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }

    HRESULT Close() override
    {
        std::lock_guard<std::mutex> control(m_control);
        StopMicrophone();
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
        // A picture that does not fit is refused alone (E_INVALIDARG); a failed encoder or write
        // fails the file (E_FAIL), a failed write ending it at its last whole fragment, and Stop
        // reports it.
        // Raw pictures are all whole; the encoder keeps its own key interval for them. A coded
        // camera's key frames stay key frames, as the segments begin at them.
        const bool key = m_param.PixelFormat != kFourccI420 && keyFrame != 0;
        if (g_failWrites) m_file.FailWrites();
        const bool open = m_file.IsOpen();
        if (!m_file.WriteVideo(timestampMs, data, length, m_param.Width, m_param.Height, key)) {
            if (open && !m_file.IsOpen()) QZLOG("Recorder %s: writing failed, the file ended\n", m_path.c_str());
            return m_file.IsOpen() && !m_file.Failed() ? E_INVALIDARG : E_FAIL;
        }
        ++g_framesWritten;
        return S_OK;
    }

private:
    // The microphone's sound reaches the file through this sink, on the card's capture thread.
    class Microphone : public IAudioDataSink {
    public:
        explicit Microphone(RecorderObject* owner) : m_owner(owner) {}
        int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t) override
        {
            std::lock_guard<std::mutex> guard(m_owner->m_lock);
            if (!m_owner->m_audio || !data || length == 0) return 0;
            if (m_owner->m_file.WriteAudio(data, length)) g_soundBytes += length;
            return 0;
        }

    private:
        RecorderObject* m_owner;
    };

    // The card's capture format when it is one the file can carry. Under m_control.
    bool MicrophoneFormat(const RecordParam* param, recorder::Mp4Audio* audio)
    {
        void* object = nullptr;
        if (!m_card && m_framework && m_framework->QueryInterface(IID_IComponentFactory, &object) >= 0 && object) {
            auto* factory = static_cast<IComponentFactory*>(object);
            object = nullptr;
            if (factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object) >= 0 && object)
                m_card = static_cast<IAudioDevice*>(object);
            factory->Release();
        }
        WAVEFORMATEX format{};
        if (!m_card || m_card->GetCaptureFormat(&format) < 0 || format.wFormatTag != WAVE_FORMAT_PCM ||
            format.wBitsPerSample != 16)
            return false;
        audio->sampleRate = static_cast<int>(format.nSamplesPerSec);
        audio->channels = format.nChannels;
        audio->bitRate = static_cast<int>(param->AudioBitRate);
        return true;
    }
    // Under m_control, not m_lock: the card's deliveries take m_lock.
    bool StartMicrophone()
    {
        if (!m_card || m_card->AddDataSink(&m_microphone, AUDIO_SINK_CAPTURE) < 0) return false;
        m_listening = true;
        return m_card->StartCapture(AUDIO_DEVICE_DEFAULT) >= 0;
    }
    void StopMicrophone()
    {
        if (!m_card || !m_listening) return;
        m_card->StopCapture();
        m_card->RemoveDataSink(&m_microphone);
        m_listening = false;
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

    std::mutex m_control;
    std::mutex m_lock;
    IUnknown* m_framework;  // not held: the framework outlives its components
    IAudioDevice* m_card = nullptr;  // made at the first start with audio
    Microphone m_microphone;
    bool m_listening = false;  // under m_control
    recorder::Mp4File m_file;
    uint32_t m_frames = 0;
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
    uint64_t SoundBytes() override { return g_soundBytes.load(); }
    void FailWrites(bool on) override { g_failWrites = on; }
    void Reset() override
    {
        g_soundBytes = 0;
        g_failStart = false;
        g_failStop = false;
        g_failWrites = false;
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
