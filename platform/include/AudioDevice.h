// The audio device component: the sound card's microphones and speakers, capture into data
// sinks, playout sources mixed onto the speaker, file playback, levels, volumes and properties.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

// {F0645FDB-A8E3-45BD-8C1A-54237A1F6EBF}
constexpr GUID CLSID_AudioDevice = {0xF0645FDB, 0xA8E3, 0x45BD, {0x8C, 0x1A, 0x54, 0x23, 0x7A, 0x1F, 0x6E, 0xBF}};
// {DC26810D-D3CC-48BF-94BB-E56B7FAE58BA}
constexpr GUID IID_IAudioDevice = {0xDC26810D, 0xD3CC, 0x48BF, {0x94, 0xBB, 0xE5, 0x6B, 0x7F, 0xAE, 0x58, 0xBA}};

// The 18-byte wave format record, packed as it is stored in a WAV file's "fmt " chunk.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// System default device, for StartCapture and StartPlay.
constexpr int32_t AUDIO_DEVICE_DEFAULT = 255;

// Kinds of data sinks: what a sink receives.
constexpr int32_t AUDIO_SINK_CAPTURE = 0;        // the captured microphone signal
constexpr int32_t AUDIO_SINK_LOCAL_CAPTURE = 240; // the same signal, for the SDK's host and recorders
constexpr int32_t AUDIO_SINK_PLAY_MIX = 241;     // the mix sent to the speaker
constexpr int32_t AUDIO_SINK_PLAY_FILE = 242;    // the sound of the file being played

// Properties (4-byte values unless noted).
constexpr uint32_t AUDIO_PROP_AEC = 0x1001;
constexpr uint32_t AUDIO_PROP_ANS = 0x1002;
constexpr uint32_t AUDIO_PROP_VAD = 0x1003;
constexpr uint32_t AUDIO_PROP_AGC = 0x1004;
constexpr uint32_t AUDIO_PROP_ENCODER_ID = 0x1006;      // 0..7
constexpr uint32_t AUDIO_PROP_AUTO_CAP_VOLUME = 0x1007;
constexpr uint32_t AUDIO_PROP_SOUND_TOUCH = 0x1009;     // -11..11
constexpr uint32_t AUDIO_PROP_HOWL_DETECT = 0x1022;
constexpr uint32_t AUDIO_PROP_MIC_ENHANCE = 0x1023;
constexpr uint32_t AUDIO_PROP_TEST_MODE = 0x1024;       // 1 / 0
constexpr uint32_t AUDIO_PROP_DUMP_PATH = 0x1025;       // narrow text, size = its length
constexpr uint32_t AUDIO_PROP_OPTION = 0x1026;
constexpr uint32_t AUDIO_PROP_MUSIC_MODE = 0x1028;
constexpr uint32_t AUDIO_PROP_HEADSET_ENHANCE = 0x1029;

// Events of IAudioDeviceCallback::OnDeviceEvent.
constexpr int32_t AUDIO_EVENT_FILE_END = 2;

// Receives audio from the device, on the device's threads.
class IAudioDataSink {
public:
    // (16-bit PCM, byte count, sink kind) -> 0.
    virtual int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t kind) = 0;

protected:
    virtual ~IAudioDataSink() = default;
};

// Reports of the device, on the device's threads.
class IAudioDeviceCallback {
public:
    // 1: (event code, value); AUDIO_EVENT_FILE_END when a played file has ended.
    virtual void OnDeviceEvent(int32_t event, int32_t value) = 0;
    // 2: the howl (acoustic feedback) state changed.
    virtual void OnHowlStateChanged(int32_t value) = 0;
    // 3: not used.
    virtual void OnReserved() = 0;

protected:
    virtual ~IAudioDeviceCallback() = default;
};

// Results are HRESULT-style: negative = failure. Levels are 0..100 (peak of the last 10 ms),
// volumes 0..100.
class IAudioDevice : public IUnknown {
public:
    virtual int32_t GetCapDeviceCount() = 0;
    // (index, buffer, buffer size in UTF-16 units, 256) -> 0 when filled (zero-terminated).
    virtual HRESULT GetCapDeviceName(int32_t index, char16_t* name, int32_t size) = 0;
    virtual int32_t GetPlayDeviceCount() = 0;
    virtual HRESULT GetPlayDeviceName(int32_t index, char16_t* name, int32_t size) = 0;
    // (index in the list, or AUDIO_DEVICE_DEFAULT).
    virtual HRESULT StartCapture(int32_t index) = 0;
    virtual HRESULT StopCapture() = 0;
    virtual HRESULT StartPlay(int32_t index) = 0;
    virtual HRESULT StopPlay() = 0;
    // (sink, kind) -> 0 when added. A sink may be added for several kinds.
    virtual HRESULT AddDataSink(IAudioDataSink* sink, int32_t kind) = 0;
    // Removes the sink for every kind; once this returns, no delivery to it runs.
    virtual HRESULT RemoveDataSink(IAudioDataSink* sink) = 0;
    // E_FAIL when there is no capture device.
    virtual HRESULT GetCaptureFormat(WAVEFORMATEX* format) = 0;
    // The formats of the data handed to AUDIO_SINK_PLAY_FILE and AUDIO_SINK_LOCAL_CAPTURE sinks
    // (the screen recorder asks for them).
    virtual HRESULT GetPlayFileFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT GetLocalCaptureFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT SetProperty(uint32_t id, const void* value, uint32_t size) = 0;
    virtual HRESULT GetProperty(uint32_t id, void* value, uint32_t size) = 0;
    // (1, 0) -> the id of a new playout source (> 0), or a negative result.
    virtual int32_t CreateAudioSource(int32_t type, int32_t reserved) = 0;
    virtual HRESULT DestroyAudioSource(int32_t source) = 0;
    virtual HRESULT GetStreamLevel(int32_t source, int32_t* level, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual HRESULT GetPlayLevel(int32_t* level, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual HRESULT GetCapLevel(int32_t* level, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual HRESULT SetCapVolume(int32_t volume) = 0;
    virtual HRESULT GetCapVolume(int32_t* volume, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual HRESULT SetPlayVolume(int32_t volume) = 0;
    virtual HRESULT GetPlayVolume(int32_t* volume, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual HRESULT SetCapMute(int32_t mute) = 0;
    virtual HRESULT GetCapMute(int32_t* mute) = 0;
    virtual HRESULT SetPlayMute(int32_t mute) = 0;
    virtual HRESULT GetPlayMute(int32_t* mute) = 0;
    virtual HRESULT SetCapInput(int32_t input) = 0;
    virtual HRESULT SetPlaySoftMute(int32_t mute) = 0;
    virtual HRESULT GetPlaySoftMute(int32_t* mute) = 0;
    virtual HRESULT SetAudioEngine(int32_t engine) = 0;
    // Stops every thread of the device; called before the last release.
    virtual HRESULT Terminate() = 0;
    // (narrow path, its length) -> 0 when the file plays.
    virtual HRESULT PlayFile(const char* path, int32_t length) = 0;
    virtual HRESULT StopPlayFile() = 0;
    // Rescans the machine's devices before the lists are read again.
    virtual HRESULT RefreshDevices() = 0;
    // Null clears it; once this returns, the old callback is not running.
    virtual HRESULT SetDeviceCallback(IAudioDeviceCallback* callback) = 0;
};
