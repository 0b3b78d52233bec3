// The synthetic sound card. There is no audio hardware behind it: each listed microphone
// captures a tone whose pitch names it, the speaker plays a mix of the playout sources and of a
// WAV file into the data sinks, and levels are measured on those signals. The machine's device
// lists, the voice, howl reports and failures are set through the test control.
#include "AVDeviceModule.h"
#include "MMDeviceApi.h"
#include "AVDeviceManager.h"
#include "AVDeviceTestControl.h"
#include "AudioCore.h"
#include "AudioDevice.h"
#include "AudioSourceFeed.h"
#include "VideoDevice.h"
#include "VideoRenderer.h"
#include "ComponentEntryHelper.h"
#include "CommonUtil/ExitProof.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace avdevice {

// Every object of the library, sound cards and cameras.
std::atomic<int> g_liveObjects{0};
// Returns a reference, so callers can count their own objects up and down in the same total.
std::atomic<int>& LiveObjects() { return g_liveObjects; }
// This one test is handed to the machine state, the object list and the renderer state, so all
// three judge by the same count.
bool InUse() { return componententry::InUse<g_liveObjects>(); }

} // namespace avdevice

namespace {

using avdevice::g_liveObjects;
using Clock = std::chrono::steady_clock;
// Has to agree with kFrameSamples: 160 samples at 16 kHz last exactly 10 ms. Changing one without
// the other would make the sound cards run faster or slower than their stated rate.
constexpr auto kFramePeriod = std::chrono::milliseconds(10);
// 64 MiB, checked before any memory is taken for the file. Ten minutes of 48 kHz stereo 16-bit
// sound is 115,200,000 bytes, so such a file is refused here although its length is within
// kMaxSoundSeconds.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr double kPi = 3.14159265358979323846;

// What the machine has, shared by every device object of the process.
struct Machine {
    // Guards everything below and is not recursive: a function that holds it must not call
    // LogCall, Failing or Names.
    std::mutex lock;
    std::vector<std::u16string> capNames{u"Synthetic Microphone"};
    std::vector<std::u16string> playNames{u"Synthetic Speaker"};
    // Lists that take effect at the next RefreshDevices. The optional keeps "nothing pending"
    // apart from a pending empty list, which stands for a rescan that finds no devices.
    std::optional<std::vector<std::u16string>> pendingCap;
    std::optional<std::vector<std::u16string>> pendingPlay;
    // List index whose name read fails, or -1 for none.
    int failCapRead = -1;
    int failPlayRead = -1;
    bool voice = true;
    // Indexed by IAVDeviceTestControl::Failure. An entry stays set until Fail clears it or Reset
    // runs, so a failure repeats on each call.
    bool fail[4] = {false, false, false, false};
    std::vector<std::string> calls;
    // Manual capture: bytes granted and not yet delivered, and deliveries running.
    bool manualCapture = false;
    // Counted in bytes and shared by the capture threads of all device objects; whichever takes
    // the lock first uses the grant.
    uint32_t granted = 0;
    // Raised in the same locked step that lowers granted, so a waiter cannot see the grant used up
    // while its samples are still on their way to the sinks.
    int delivering = 0;
    // Wakes capture threads waiting for a grant, a change of mode or their stop.
    std::condition_variable captureWake;
    // Signalled after each manual delivery, for WaitCaptureDelivered.
    std::condition_variable captureIdle;
};

// A function-local static, so the first caller builds the machine, and threads that arrive
// together wait for that one construction.
Machine& TheMachine()
{
    static commonutil::ExitProof<Machine> machine(commonutil::KeptWhile{&avdevice::InUse});
    return *machine;
}

bool Failing(IAVDeviceTestControl::Failure failure)
{
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> guard(machine.lock);
    return machine.fail[failure];
}

// Takes the machine's lock itself, so callers log before they lock the machine. Most methods log
// first of all, which is why refused calls show up in the log too.
void LogCall(const std::string& call)
{
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> guard(machine.lock);
    // Bounded: a test that never takes the log must not grow it without end.
    if (machine.calls.size() >= 10000) machine.calls.erase(machine.calls.begin());
    machine.calls.push_back(call);
}

// Upper-case digits without padding, so 26 becomes "0x1A". The longest result, "0xFFFFFFFF", takes
// 11 characters with its terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

class AudioDeviceObject;
// Guards g_objects, and is held while the test control calls into the objects. A destructor
// therefore waits at its erase until such a call is over, and the raw pointers stay valid for that
// long.
std::mutex g_objectsLock;
commonutil::ExitProof<std::vector<AudioDeviceObject*>> g_objects(commonutil::KeptWhile{&avdevice::InUse});

// One sound card. Up to three threads work for it: the event thread lives from construction to
// StopThreads, while the capture and play threads exist between a start and its stop. The audio
// threads hand samples to sinks directly, but device events go through a queue, so a slow callback
// does not hold up the sound.
class AudioDeviceObject : public componententry::NonAggregatedObject<IAudioDevice, IAudioSourceFeed> {
public:
    // The body runs after all members are initialised, so the event thread may use them at once.
    // Registration comes last: a howl raised by the test control then finds an object that is
    // ready to report it.
    AudioDeviceObject()
    {
        ++g_liveObjects;
        m_eventThread = std::thread([this] { RunEvents(); });
        std::lock_guard<std::mutex> guard(g_objectsLock);
        g_objects->push_back(this);
    }
    // Leaves the list first so the test control can no longer reach the object, then stops the
    // threads. The live count drops last, because stopping a capture still uses the shared
    // machine.
    ~AudioDeviceObject() override
    {
        {
            std::lock_guard<std::mutex> guard(g_objectsLock);
            g_objects->erase(std::remove(g_objects->begin(), g_objects->end(), this), g_objects->end());
        }
        StopThreads();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // The class has two interface bases at different addresses, so each answer needs its own
        // cast. IUnknown shares the IAudioDevice branch because COM requires the same pointer for
        // every IUnknown query on one object.
        if (iid == IID_IUnknown || iid == IID_IAudioDevice)
            *object = static_cast<IAudioDevice*>(this);
        else if (iid == IID_IAudioSourceFeed)
            *object = static_cast<IAudioSourceFeed*>(this);
        else
            return E_NOINTERFACE;
        // The caller receives a reference of its own and has to release it.
        NonDelegatingAddRef();
        return S_OK;
    }

    // Device lists
    int32_t GetCapDeviceCount() override { return static_cast<int32_t>(Names(true).size()); }
    HRESULT GetCapDeviceName(int32_t index, char16_t* name, int32_t size) override
    {
        return GetName(true, index, name, size);
    }
    int32_t GetPlayDeviceCount() override { return static_cast<int32_t>(Names(false).size()); }
    HRESULT GetPlayDeviceName(int32_t index, char16_t* name, int32_t size) override
    {
        return GetName(false, index, name, size);
    }
    // Puts the pending lists in force. Without any pending list it changes nothing and still
    // succeeds.
    HRESULT RefreshDevices() override
    {
        LogCall("RefreshDevices");
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        if (machine.pendingCap) machine.capNames = std::move(*machine.pendingCap);
        if (machine.pendingPlay) machine.playNames = std::move(*machine.pendingPlay);
        // Moving the list out leaves the optional engaged. Without the reset, the next refresh
        // would install the moved-from list.
        machine.pendingCap.reset();
        machine.pendingPlay.reset();
        return S_OK;
    }

    // Capture
    HRESULT StartCapture(int32_t index) override
    {
        LogCall("StartCapture " + std::to_string(index));
        if (Failing(IAVDeviceTestControl::kStartCapture)) return E_FAIL;
        std::lock_guard<std::mutex> control(m_controlLock);
        if (m_terminated) return E_FAIL;
        // Checked before the running capture is stopped, so a start with a bad index leaves the
        // earlier capture going.
        int32_t position = Position(true, index);
        if (position < 0) return position == -1 ? E_FAIL : E_INVALIDARG;
        StopCaptureThread();
        // Cleared between the join and the new thread: earlier, the old thread could miss its
        // stop; later, the new thread could end at once.
        m_capStop = false;
        // The position is copied into the thread, so later changes to the microphone list do not
        // change the pitch of a running capture.
        m_captureThread = std::thread([this, position] { RunCapture(position); });
        return S_OK;
    }
    HRESULT StopCapture() override
    {
        LogCall("StopCapture");
        std::lock_guard<std::mutex> control(m_controlLock);
        StopCaptureThread();
        return S_OK;
    }
    HRESULT GetCaptureFormat(WAVEFORMATEX* format) override
    {
        LogCall("GetCaptureFormat");
        if (!format) return E_POINTER;
        // With no microphone listed there is no format to report, so an empty list fails in the
        // same way as a failure set by the test.
        if (Failing(IAVDeviceTestControl::kGetCaptureFormat) || Names(true).empty()) return E_FAIL;
        *format = avdevice::DeviceFormat();
        return S_OK;
    }
    // Unlike GetCaptureFormat, this neither logs nor depends on the device lists.
    HRESULT GetPlayFileFormat(WAVEFORMATEX* format) override
    {
        if (!format) return E_POINTER;
        *format = avdevice::DeviceFormat();
        return S_OK;
    }
    // Goes through GetCaptureFormat, so it shares its failures and appears in the log under that
    // name.
    HRESULT GetLocalCaptureFormat(WAVEFORMATEX* format) override { return GetCaptureFormat(format); }

    // Playout
    HRESULT StartPlay(int32_t index) override
    {
        LogCall("StartPlay " + std::to_string(index));
        std::lock_guard<std::mutex> control(m_controlLock);
        if (m_terminated) return E_FAIL;
        int32_t position = Position(false, index);
        if (position < 0) return position == -1 ? E_FAIL : E_INVALIDARG;
        // A restart also ends a file that is playing, because StopPlayThread clears it. The
        // playout sources stay, since the mixer belongs to the object and not to the thread.
        StopPlayThread();
        m_playStop = false;
        // The checked position is not passed on: the signal is the same for every listed speaker.
        m_playThread = std::thread([this] { RunPlay(); });
        return S_OK;
    }
    HRESULT StopPlay() override
    {
        LogCall("StopPlay");
        std::lock_guard<std::mutex> control(m_controlLock);
        StopPlayThread();
        return S_OK;
    }
    HRESULT PlayFile(const char* path, int32_t length) override
    {
        // The path need not be terminated: length bounds the read, and an earlier zero byte ends
        // it. "a.wav" with length 3 gives "a.w". A null path or a length of 0 or less gives an
        // empty name, which is logged and then refused.
        std::string file = path && length > 0 ? std::string(path, strnlen(path, static_cast<size_t>(length))) : "";
        LogCall("PlayFile " + file);
        if (file.empty()) return E_INVALIDARG;
        if (Failing(IAVDeviceTestControl::kPlayFile)) return E_FAIL;
        std::vector<uint8_t> image;
        // Reading and converting happen before any of the object's locks are taken, so a long file
        // does not delay starts, stops or the play thread.
        if (!ReadWhole(file, &image)) return E_FAIL;
        avdevice::WavSound sound;
        if (!avdevice::ReadWav(image.data(), image.size(), &sound)) return E_FAIL;
        std::vector<int16_t> samples = avdevice::ToMono(sound);
        if (samples.empty()) return E_FAIL;
        std::lock_guard<std::mutex> control(m_controlLock);
        // Nothing would be heard: the speaker is not playing.
        if (!m_playThread.joinable()) return E_FAIL;
        // Taken inside m_controlLock, the same order as in StopPlayThread. The control lock keeps
        // the play thread from being stopped between the check above and the hand-over.
        std::lock_guard<std::mutex> guard(m_fileLock);
        // Replaces a file that is still playing. The replaced file gets no end event, as RunPlay
        // queues one only when it reaches the end of the samples.
        m_file = std::move(samples);
        m_filePosition = 0;
        m_filePlaying = true;
        return S_OK;
    }
    // Stops without an AUDIO_EVENT_FILE_END. The speaker goes on playing the sources.
    HRESULT StopPlayFile() override
    {
        LogCall("StopPlayFile");
        std::lock_guard<std::mutex> guard(m_fileLock);
        m_filePlaying = false;
        m_file.clear();
        return S_OK;
    }
    // The result is either a source id or an error. E_INVALIDARG is negative as an int32_t, while
    // ids count up from 1. The second argument is only logged.
    int32_t CreateAudioSource(int32_t type, int32_t reserved) override
    {
        LogCall("CreateAudioSource " + std::to_string(type) + " " + std::to_string(reserved));
        if (type != 1) return E_INVALIDARG;
        return m_mixer.CreateSource();
    }
    HRESULT DestroyAudioSource(int32_t source) override
    {
        LogCall("DestroyAudioSource " + std::to_string(source));
        return m_mixer.DestroySource(source) ? S_OK : E_INVALIDARG;
    }
    // Works whether or not the speaker is playing, since samples wait in the mixer. It is not
    // logged: regular writes would soon push other calls out of the bounded log.
    HRESULT WriteSource(int32_t source, const int16_t* samples, uint32_t count) override
    {
        return m_mixer.Write(source, samples, count) ? S_OK : E_INVALIDARG;
    }

    // Sinks
    HRESULT AddDataSink(IAudioDataSink* sink, int32_t kind) override
    {
        LogCall("AddDataSink " + std::to_string(kind));
        if (!sink) return E_POINTER;
        if (Failing(IAVDeviceTestControl::kAddDataSink)) return E_FAIL;
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // A sink and kind form one registration, so adding the pair twice does not deliver twice.
        // The same sink may be listed under several kinds.
        for (const SinkEntry& entry : m_sinks)
            if (entry.sink == sink && entry.kind == kind) return S_OK;
        // The plain pointer is kept, so the sink must stay alive until RemoveDataSink has
        // returned.
        m_sinks.push_back(SinkEntry{sink, kind});
        return S_OK;
    }
    HRESULT RemoveDataSink(IAudioDataSink* sink) override
    {
        LogCall("RemoveDataSink");
        // Deliveries hold this lock, so none to the sink runs once it is taken.
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // Drops the sink under every kind it was added for. A sink that was never added is not an
        // error.
        m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                     [sink](const SinkEntry& entry) { return entry.sink == sink; }),
                      m_sinks.end());
        return S_OK;
    }
    int SinkCount(int32_t kind)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        return static_cast<int>(std::count_if(m_sinks.begin(), m_sinks.end(),
                                              [kind](const SinkEntry& entry) { return entry.kind == kind; }));
    }

    // Properties
    HRESULT SetProperty(uint32_t id, const void* value, uint32_t size) override
    {
        std::vector<uint8_t> bytes;
        if (value && size) bytes.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
        if (id == AUDIO_PROP_DUMP_PATH) {
            LogCall("SetProperty " + Hex(id) + " " + std::string(bytes.begin(), bytes.end()));
        } else {
            if (!value || size != 4) {
                LogCall("SetProperty " + Hex(id));
                return E_INVALIDARG;
            }
            int32_t number;
            std::memcpy(&number, value, 4);
            LogCall("SetProperty " + Hex(id) + " " + std::to_string(number));
            // Only these two ids have a range, 0 to 7 and -11 to 11, both ends allowed. Other
            // four-byte values are stored as they come.
            if (id == AUDIO_PROP_ENCODER_ID && (number < 0 || number > 7)) return E_INVALIDARG;
            if (id == AUDIO_PROP_SOUND_TOUCH && (number < -11 || number > 11)) return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_properties[id] = std::move(bytes);
        return S_OK;
    }
    HRESULT GetProperty(uint32_t id, void* value, uint32_t size) override
    {
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_stateLock);
        auto found = m_properties.find(id);
        // A property that was never set has no default here and fails.
        if (found == m_properties.end()) return E_FAIL;
        const std::vector<uint8_t>& bytes = found->second;
        // A number is returned whole or not at all, while the dump path is cut to the caller's
        // buffer. No terminator is added and the stored length is not reported.
        if (id != AUDIO_PROP_DUMP_PATH && size < bytes.size()) return E_INVALIDARG;
        std::memcpy(value, bytes.data(), std::min<size_t>(size, bytes.size()));
        return S_OK;
    }

    // Levels
    HRESULT GetStreamLevel(int32_t source, int32_t* level, uintptr_t, uintptr_t) override
    {
        if (!level) return E_POINTER;
        return m_mixer.StreamLevel(source, level) ? S_OK : E_INVALIDARG;
    }
    HRESULT GetPlayLevel(int32_t* level, uintptr_t, uintptr_t) override
    {
        if (!level) return E_POINTER;
        *level = m_playLevel.load();
        return S_OK;
    }
    HRESULT GetCapLevel(int32_t* level, uintptr_t, uintptr_t) override
    {
        if (!level) return E_POINTER;
        *level = m_capLevel.load();
        return S_OK;
    }

    // Volumes and mutes
    HRESULT SetCapVolume(int32_t volume) override { return SetVolume("SetCapVolume", m_capVolume, volume); }
    HRESULT GetCapVolume(int32_t* volume, uintptr_t, uintptr_t) override { return Read(volume, m_capVolume); }
    HRESULT SetPlayVolume(int32_t volume) override { return SetVolume("SetPlayVolume", m_playVolume, volume); }
    HRESULT GetPlayVolume(int32_t* volume, uintptr_t, uintptr_t) override { return Read(volume, m_playVolume); }
    HRESULT SetCapMute(int32_t mute) override { return SetFlag("SetCapMute", m_capMute, mute); }
    HRESULT GetCapMute(int32_t* mute) override { return Read(mute, m_capMute); }
    HRESULT SetPlayMute(int32_t mute) override { return SetFlag("SetPlayMute", m_playMute, mute); }
    HRESULT GetPlayMute(int32_t* mute) override { return Read(mute, m_playMute); }
    HRESULT SetPlaySoftMute(int32_t mute) override { return SetFlag("SetPlaySoftMute", m_playSoftMute, mute); }
    HRESULT GetPlaySoftMute(int32_t* mute) override { return Read(mute, m_playSoftMute); }
    HRESULT SetCapInput(int32_t input) override
    {
        LogCall("SetCapInput " + std::to_string(input));
        m_capInput = input;
        return S_OK;
    }
    HRESULT SetAudioEngine(int32_t engine) override
    {
        LogCall("SetAudioEngine " + std::to_string(engine));
        m_engine = engine;
        return S_OK;
    }

    // Life
    HRESULT Terminate() override
    {
        LogCall("Terminate");
        StopThreads();
        return S_OK;
    }
    HRESULT SetDeviceCallback(IAudioDeviceCallback* callback) override
    {
        LogCall(callback ? "SetDeviceCallback" : "SetDeviceCallback null");
        // Reports hold this lock, so the old callback is not running once it is taken.
        std::lock_guard<std::recursive_mutex> guard(m_callbackLock);
        m_callback = callback;
        return S_OK;
    }

    // From the test control.
    void QueueHowl(int32_t value) { QueueEvent(Event{true, 0, value}); }
    // True when the queue is empty and no report is running, or when the event thread has been
    // told to stop; false once the time is up. m_reporting matters because an event leaves the
    // queue before its callback has run.
    bool WaitEventsIdle(Clock::time_point until)
    {
        std::unique_lock<std::mutex> guard(m_eventLock);
        return m_eventIdle.wait_until(guard, until, [this] { return m_eventStop || (m_events.empty() && !m_reporting); });
    }

private:
    struct SinkEntry {
        IAudioDataSink* sink;
        int32_t kind;
    };
    // howl selects the callback: OnHowlStateChanged gets value alone, OnDeviceEvent gets code and
    // value.
    struct Event {
        bool howl;
        int32_t code;
        int32_t value;
    };

    // Returns a copy, because the list may change as soon as the lock is released.
    static std::vector<std::u16string> Names(bool capture)
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        return capture ? machine.capNames : machine.playNames;
    }
    // size counts char16_t units including the terminator, and a longer name is cut. For
    // "Synthetic Microphone" a size of 5 gives "Synt" and a zero; a size of 1 gives an empty
    // string.
    static HRESULT GetName(bool capture, int32_t index, char16_t* name, int32_t size)
    {
        if (!name || size <= 0) return E_POINTER;
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        const std::vector<std::u16string>& names = capture ? machine.capNames : machine.playNames;
        if (index < 0 || static_cast<size_t>(index) >= names.size()) return E_INVALIDARG;
        // Compared after the range check, so an index outside the list reports E_INVALIDARG even
        // if it is the one set to fail.
        if (index == (capture ? machine.failCapRead : machine.failPlayRead)) return E_FAIL;
        const std::u16string& text = names[static_cast<size_t>(index)];
        size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), name);
        name[count] = 0;
        return S_OK;
    }
    // The list position a start uses: the default device is the first; -1 with an empty list,
    // -2 for an index outside it.
    static int32_t Position(bool capture, int32_t index)
    {
        size_t count = Names(capture).size();
        // Tested before the default device, since an empty list has no first entry to fall back
        // on.
        if (count == 0) return -1;
        if (index == AUDIO_DEVICE_DEFAULT) return 0;
        return index >= 0 && static_cast<size_t>(index) < count ? index : -2;
    }
    static bool ReadWhole(const std::string& path, std::vector<uint8_t>* out)
    {
        // Opened at the end, so tellg gives the size, and seekg then has to go back to the start.
        // A failed tellg returns -1 and is refused along with empty files.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return false;
        std::streamoff size = in.tellg();
        if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileBytes) return false;
        out->resize(static_cast<size_t>(size));
        in.seekg(0);
        return static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()), size));
    }

    // A volume outside 0 to 100 is logged and refused, and the old one stays. The audio threads
    // read the volume anew for every frame, so a change is heard from the next frame on.
    HRESULT SetVolume(const char* name, std::atomic<int32_t>& member, int32_t volume)
    {
        LogCall(std::string(name) + " " + std::to_string(volume));
        if (volume < 0 || volume > 100) return E_INVALIDARG;
        member = volume;
        return S_OK;
    }
    // Any non-zero flag is stored as 1, which is also what the getter then returns.
    HRESULT SetFlag(const char* name, std::atomic<int32_t>& member, int32_t flag)
    {
        LogCall(std::string(name) + " " + std::to_string(flag));
        member = flag ? 1 : 0;
        return S_OK;
    }
    static HRESULT Read(int32_t* out, const std::atomic<int32_t>& member)
    {
        if (!out) return E_POINTER;
        *out = member.load();
        return S_OK;
    }

    // Holds m_sinkLock throughout, so capture and playout deliveries of one object never overlap,
    // and a slow sink delays both. The lock is recursive because a sink may add or remove sinks
    // from inside OnAudioData.
    void Deliver(const int16_t* samples, size_t count, int32_t kind)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // Copied: a sink may remove itself (or others) from inside its delivery.
        std::vector<SinkEntry> current = m_sinks;
        for (const SinkEntry& entry : current) {
            if (entry.kind != kind) continue;
            // The copy may be out of date: an earlier sink in this round may have removed this
            // one, which must then not be called. A sink added during the round gets its first
            // samples in the next one.
            bool listed = std::any_of(m_sinks.begin(), m_sinks.end(), [&entry](const SinkEntry& other) {
                return other.sink == entry.sink && other.kind == entry.kind;
            });
            if (listed)
                entry.sink->OnAudioData(reinterpret_cast<const uint8_t*>(samples),
                                        static_cast<uint32_t>(count * sizeof(int16_t)), kind);
        }
    }

    // Produces a sine for the chosen microphone. Normally the clock sets the pace, one 160-sample
    // frame every 10 ms; in manual capture the granted bytes do, and nothing is delivered without
    // them.
    void RunCapture(int32_t position)
    {
        const double step = 2.0 * kPi * AVDeviceToneHz(position) / avdevice::kSampleRate;
        double phase = 0;
        std::vector<int16_t> frame(avdevice::kFrameSamples);
        Machine& machine = TheMachine();
        Clock::time_point next = Clock::now();
        for (;;) {
            size_t count = avdevice::kFrameSamples;
            bool manual;
            {
                std::unique_lock<std::mutex> guard(machine.lock);
                manual = machine.manualCapture;
                if (manual) {
                    // Two bytes make one sample, so a single leftover byte keeps the thread
                    // waiting. The stop flag is part of the condition because StopCaptureThread
                    // wakes this wait as well.
                    machine.captureWake.wait(guard, [&] { return m_capStop.load() || !machine.manualCapture || machine.granted >= 2; });
                    if (m_capStop) break;
                    if (!machine.manualCapture) {
                        // Restarts the timetable at the present. Otherwise the time spent in
                        // manual capture would count as missed frames and be made up in one burst.
                        next = Clock::now();
                        continue;
                    }
                    // A grant of 700 bytes is delivered as 160, 160 and 30 samples, which use 320,
                    // 320 and 60 bytes.
                    count = std::min<size_t>(count, machine.granted / 2);
                    machine.granted -= static_cast<uint32_t>(count * 2);
                    ++machine.delivering;
                }
            }
            if (!manual) {
                // The deadline advances by a fixed step and not from the current time, so lateness
                // in one frame does not add up. The wait returns true only when a stop was
                // requested.
                next += kFramePeriod;
                std::unique_lock<std::mutex> guard(m_capWaitLock);
                if (m_capWake.wait_until(guard, next, [this] { return m_capStop.load(); })) break;
            }
            bool voice;
            {
                std::lock_guard<std::mutex> guard(machine.lock);
                voice = machine.voice;
            }
            bool silent = !voice || m_capMute.load();
            // At the default volume of 80 the amplitude is 20800. The maximum of 26000 stays below
            // the 16-bit limit, so the cast below cannot overflow.
            double amplitude = silent ? 0.0 : 26000.0 * m_capVolume.load() / 100.0;
            for (size_t i = 0; i < count; ++i) {
                frame[i] = static_cast<int16_t>(amplitude * std::sin(phase));
                // The phase carries over from frame to frame, also through silence, so there is no
                // jump at frame borders. Wrapping it at a full turn keeps it small and precise in
                // long captures.
                phase = std::fmod(phase + step, 2.0 * kPi);
            }
            m_capLevel = avdevice::PeakLevel(frame.data(), count);
            // The same samples go to both capture kinds, so a sink listed under both is called
            // twice per frame.
            Deliver(frame.data(), count, AUDIO_SINK_CAPTURE);
            Deliver(frame.data(), count, AUDIO_SINK_LOCAL_CAPTURE);
            // Tests the mode this frame was taken in, not the present one, so each increment of
            // delivering has its decrement even if the mode changed meanwhile.
            if (manual) {
                std::lock_guard<std::mutex> guard(machine.lock);
                --machine.delivering;
                machine.captureIdle.notify_all();
            }
        }
        // With the thread gone no later frame would correct the level, so it must not keep the
        // last peak.
        m_capLevel = 0;
    }

    // Each 10 ms frame is built in a fixed order: sources mixed, file added, mute or volume
    // applied, level measured, sinks served, end of file reported.
    void RunPlay()
    {
        std::vector<int16_t> mix(avdevice::kFrameSamples);
        std::vector<int16_t> file(avdevice::kFrameSamples);
        Clock::time_point next = Clock::now();
        for (;;) {
            next += kFramePeriod;
            {
                std::unique_lock<std::mutex> guard(m_playWaitLock);
                if (m_playWake.wait_until(guard, next, [this] { return m_playStop.load(); })) break;
            }
            // Runs even while muted, so the sources keep draining and unmuting does not bring back
            // old speech.
            m_mixer.Mix(mix.data(), mix.size());
            bool fileSounding = false;
            bool fileEnded = false;
            {
                std::lock_guard<std::mutex> guard(m_fileLock);
                std::fill(file.begin(), file.end(), 0);
                if (m_filePlaying) {
                    // The last frame is usually partial and the rest stays silent: a file of 400
                    // samples plays as 160, 160 and 80 samples, the last followed by 80 zeros.
                    size_t take = std::min(file.size(), m_file.size() - m_filePosition);
                    std::copy_n(m_file.begin() + static_cast<std::ptrdiff_t>(m_filePosition), take, file.begin());
                    m_filePosition += take;
                    fileSounding = take > 0;
                    if (m_filePosition >= m_file.size()) {
                        m_filePlaying = false;
                        m_file.clear();
                        fileEnded = true;
                    }
                }
            }
            if (fileSounding) avdevice::MixSaturating(mix.data(), file.data(), mix.size());
            // Either mute is enough to silence the mix. A file still advances and ends on time
            // while muted.
            if (m_playMute.load() || m_playSoftMute.load())
                std::fill(mix.begin(), mix.end(), 0);
            else
                avdevice::ApplyVolume(mix.data(), mix.size(), m_playVolume.load());
            m_playLevel = avdevice::PeakLevel(mix.data(), mix.size());
            Deliver(mix.data(), mix.size(), AUDIO_SINK_PLAY_MIX);
            // The file's own samples, untouched by volume and mute, which were applied to the mix
            // alone.
            if (fileSounding) Deliver(file.data(), file.size(), AUDIO_SINK_PLAY_FILE);
            // Queued after the delivery, so the sinks have had the last samples before the
            // callback hears of the end.
            if (fileEnded) QueueEvent(Event{false, AUDIO_EVENT_FILE_END, 0});
        }
        m_playLevel = 0;
    }

    void QueueEvent(const Event& event)
    {
        {
            std::lock_guard<std::mutex> guard(m_eventLock);
            // After a stop nobody would take the event out again, so it is dropped.
            if (m_eventStop) return;
            m_events.push_back(event);
        }
        m_eventWake.notify_all();
    }

    // Reports events one at a time in the order they were queued. An event that comes up while no
    // callback is set is discarded.
    void RunEvents()
    {
        std::unique_lock<std::mutex> guard(m_eventLock);
        for (;;) {
            m_eventWake.wait(guard, [this] { return m_eventStop || !m_events.empty(); });
            // Checked before the queue, so events still waiting at a stop are not reported.
            if (m_eventStop) break;
            Event event = m_events.front();
            m_events.pop_front();
            // Set in the same locked step as the pop. WaitEventsIdle would otherwise see an empty
            // queue and return before the callback had run.
            m_reporting = true;
            // The queue is unlocked during the callback, so the play thread can add events without
            // waiting for it.
            guard.unlock();
            {
                std::lock_guard<std::recursive_mutex> callback(m_callbackLock);
                if (m_callback) {
                    if (event.howl)
                        m_callback->OnHowlStateChanged(event.value);
                    else
                        m_callback->OnDeviceEvent(event.code, event.value);
                }
            }
            guard.lock();
            m_reporting = false;
            m_eventIdle.notify_all();
        }
        // Releases anyone in WaitEventsIdle, whose condition also holds once the thread is
        // stopping.
        m_eventIdle.notify_all();
    }

    // Under m_controlLock.
    void StopCaptureThread()
    {
        if (!m_captureThread.joinable()) return;
        {
            // The flag is set under the lock of the timed wait. Set without it, the flag could
            // change between the thread's check and its sleep, and the notification would be lost.
            std::lock_guard<std::mutex> guard(m_capWaitLock);
            m_capStop = true;
        }
        m_capWake.notify_all();
        {
            // A manual capture waits on the machine's condition.
            Machine& machine = TheMachine();
            // Taken after the flag is set, for the same reason: a thread that is just about to
            // wait for a grant either sees the flag or is already asleep and gets the
            // notification.
            std::lock_guard<std::mutex> guard(machine.lock);
            machine.captureWake.notify_all();
        }
        m_captureThread.join();
    }
    void StopPlayThread()
    {
        if (!m_playThread.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(m_playWaitLock);
            m_playStop = true;
        }
        m_playWake.notify_all();
        m_playThread.join();
        // Cleared after the join, when RunPlay can no longer touch the file. A later StartPlay
        // therefore does not resume an old file.
        std::lock_guard<std::mutex> guard(m_fileLock);
        m_filePlaying = false;
        m_file.clear();
    }
    // Used by Terminate and again by the destructor. The second call finds no joinable thread and
    // has no effect.
    void StopThreads()
    {
        {
            std::lock_guard<std::mutex> control(m_controlLock);
            // Set under the control lock, so a start that was waiting for the lock sees it and
            // fails instead of creating a thread that nobody stops.
            m_terminated = true;
            StopCaptureThread();
            StopPlayThread();
        }
        {
            std::lock_guard<std::mutex> guard(m_eventLock);
            m_eventStop = true;
        }
        m_eventWake.notify_all();
        if (!m_eventThread.joinable()) return;
        // Released from inside its own report: the thread ends by itself once that returns.
        if (m_eventThread.get_id() == std::this_thread::get_id())
            m_eventThread.detach();
        else
            m_eventThread.join();
    }

    // Also guards m_terminated and the two audio thread handles. It may be held while taking the
    // machine's lock, a wait lock or m_fileLock, never the other way round.
    std::mutex m_controlLock;  // starts and stops
    bool m_terminated = false;
    // The settings and levels are atomics because callers and audio threads share them without a
    // lock.
    std::atomic<int32_t> m_capVolume{80};
    std::atomic<int32_t> m_playVolume{80};
    std::atomic<int32_t> m_capMute{0};
    std::atomic<int32_t> m_playMute{0};
    std::atomic<int32_t> m_playSoftMute{0};
    std::atomic<int32_t> m_capInput{0};
    std::atomic<int32_t> m_engine{0};
    std::atomic<int32_t> m_capLevel{0};
    std::atomic<int32_t> m_playLevel{0};
    // Guards m_properties alone.
    std::mutex m_stateLock;
    std::map<uint32_t, std::vector<uint8_t>> m_properties;

    std::recursive_mutex m_sinkLock;
    std::vector<SinkEntry> m_sinks;
    // The target is 640 samples, or 40 ms.
    avdevice::PlayoutMixer m_mixer{avdevice::kPlayoutTargetSamples};  // remote voices, their delay held small

    std::thread m_captureThread;
    // Atomic because two waits read it under different locks: the timed one under m_capWaitLock,
    // the manual one under the machine's lock.
    std::atomic<bool> m_capStop{false};
    std::mutex m_capWaitLock;
    std::condition_variable m_capWake;

    std::thread m_playThread;
    std::atomic<bool> m_playStop{false};
    std::mutex m_playWaitLock;
    std::condition_variable m_playWake;
    // Guards the three file members below. While a file is playing, m_filePosition does not exceed
    // m_file.size().
    std::mutex m_fileLock;
    std::vector<int16_t> m_file;
    size_t m_filePosition = 0;
    bool m_filePlaying = false;

    // Recursive, so a callback may replace or clear itself through SetDeviceCallback while it is
    // being called.
    std::recursive_mutex m_callbackLock;
    IAudioDeviceCallback* m_callback = nullptr;
    // Guards the queue, m_reporting and m_eventStop, and is not held during a callback.
    std::mutex m_eventLock;
    std::condition_variable m_eventWake;
    std::condition_variable m_eventIdle;
    std::deque<Event> m_events;
    bool m_reporting = false;
    bool m_eventStop = false;
    std::thread m_eventThread;
};

} // namespace

namespace avdevice {

// The microphone is listed at once, without a rescan. An empty name or one already in the list is
// refused, so names added here stay unique and RemoveListedMicrophone can find them by name.
bool AddListedMicrophone(const std::u16string& name)
{
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> guard(machine.lock);
    if (name.empty() || std::find(machine.capNames.begin(), machine.capNames.end(), name) != machine.capNames.end())
        return false;
    machine.capNames.push_back(name);
    return true;
}

// Later microphones move down one index, so the next capture started on one of them has the tone
// of its new position. A running capture keeps its tone.
bool RemoveListedMicrophone(const std::u16string& name)
{
    Machine& machine = TheMachine();
    std::lock_guard<std::mutex> guard(machine.lock);
    auto found = std::find(machine.capNames.begin(), machine.capNames.end(), name);
    if (found == machine.capNames.end()) return false;
    machine.capNames.erase(found);
    return true;
}

} // namespace avdevice

namespace {

const ComponentClassEntry kClasses[] = {
    {u"AudioDevice", &CLSID_AudioDevice, 0, &componententry::CreateNonAggregated<AudioDeviceObject>},
    {u"VideoDevice", &CLSID_VideoDevice, 0, &avdevice::CreateCamera},
    {u"RemoteRenderManager", &CLSID_RemoteRenderManager, 0, &avdevice::CreateRemoteRenderManager},
    {u"AVPluginManager", &avcore::CLSID_AVPluginManager, 0, &avdevice::CreatePluginManager},
    {u"MMDeviceEnumerator", &CLSID_MMDeviceEnumerator, 0, &avdevice::CreateMMDeviceEnumerator},
};

// Has no data of its own: it changes the shared machine or walks the list of living device
// objects, so one instance serves the whole process.
class AudioTestControl : public IAVDeviceTestControl {
public:
    void SetCapNames(const std::vector<std::u16string>& names, bool onRescan) override { SetNames(true, names, onRescan); }
    void SetPlayNames(const std::vector<std::u16string>& names, bool onRescan) override { SetNames(false, names, onRescan); }
    // An index of -1 lifts the failure. Each direction holds one failing index, so a second call
    // replaces the first.
    void FailNameRead(bool capture, int index) override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        (capture ? machine.failCapRead : machine.failPlayRead) = index;
    }
    void SetVoice(bool on) override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        machine.voice = on;
    }
    // Only queues the report on each living object and returns; WaitEventsDelivered tells when the
    // callbacks have run.
    void RaiseHowl(int32_t value) override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (AudioDeviceObject* object : *g_objects) object->QueueHowl(value);
    }
    bool WaitEventsDelivered(int timeoutMs) override
    {
        // One deadline covers all objects: with 500 ms allowed and 300 ms spent on the first, 200
        // ms are left for the others.
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (AudioDeviceObject* object : *g_objects)
            if (!object->WaitEventsIdle(until)) return false;
        return true;
    }
    std::vector<std::string> TakeCallLog() override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        std::vector<std::string> calls;
        calls.swap(machine.calls);
        return calls;
    }
    // Adds up registrations over all objects, so one sink added to two sound cards counts as two.
    int SinkCount(int32_t kind) override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        int count = 0;
        for (AudioDeviceObject* object : *g_objects) count += object->SinkCount(kind);
        return count;
    }
    void Fail(Failure operation, bool on) override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        // The range check keeps the index within machine.fail; any other value is ignored.
        if (operation >= kGetCaptureFormat && operation <= kPlayFile) machine.fail[operation] = on;
    }
    void SetManualCapture(bool on) override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        machine.manualCapture = on;
        // Switching in either direction discards what was granted, so manual capture has to be
        // turned on before the first GrantCapture.
        machine.granted = 0;
        machine.captureWake.notify_all();
    }
    // Grants add up. Three bytes allow one sample now, and the odd byte counts towards the next
    // grant.
    void GrantCapture(uint32_t bytes) override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        machine.granted += bytes;
        machine.captureWake.notify_all();
    }
    // Waits until less than a sample is left and no delivery is running. With no capture to use a
    // grant it returns false once the time is up.
    bool WaitCaptureDelivered(int timeoutMs) override
    {
        Machine& machine = TheMachine();
        std::unique_lock<std::mutex> guard(machine.lock);
        return machine.captureIdle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                            [&] { return machine.granted < 2 && machine.delivering == 0; });
    }
    int LiveComponents() override { return g_liveObjects.load(); }
    // Restores the shared machine only. Device objects keep their sinks, volumes and properties,
    // and the delivering count is left alone because a running delivery still lowers it.
    void Reset() override
    {
        Machine& machine = TheMachine();
        std::lock_guard<std::mutex> guard(machine.lock);
        machine.capNames = {u"Synthetic Microphone"};
        machine.playNames = {u"Synthetic Speaker"};
        machine.pendingCap.reset();
        machine.pendingPlay.reset();
        machine.failCapRead = machine.failPlayRead = -1;
        machine.voice = true;
        std::fill(std::begin(machine.fail), std::end(machine.fail), false);
        machine.calls.clear();
        machine.manualCapture = false;
        machine.granted = 0;
        machine.captureWake.notify_all();
    }

private:
    static void SetNames(bool capture, const std::vector<std::u16string>& names, bool onRescan)
    {
        Machine& machine = TheMachine();
        {
            std::lock_guard<std::mutex> guard(machine.lock);
            // On a rescan the names wait for RefreshDevices; otherwise they replace the list at
            // once, and no device notice is raised.
            if (onRescan)
                (capture ? machine.pendingCap : machine.pendingPlay) = names;
            else
                (capture ? machine.capNames : machine.playNames) = names;
        }
        // A hot-plug: the device-interface notice of the audio class.
        if (onRescan) avdevice::RaiseDeviceInterfaceChange(DEVICE_CLASS_AUDIO, true);
    }
};

} // namespace

// The control is a static of this function, so the caller must not delete it.
extern "C" __attribute__((visibility("default"))) IAVDeviceTestControl* AVDeviceTestControl()
{
    static AudioTestControl control;
    return &control;
}

// The module's entry: it ties the renderer state to the live object count, then fills the caller's
// table from kClasses. A class missing from that array is not offered through the table.
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    avdevice::KeepRendererStateWhile(&avdevice::InUse);
    return componententry::FillModuleTable<kClasses, avdevice::g_liveObjects>(table);
}
