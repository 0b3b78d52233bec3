// The wrapper of the audio device component: creates it, keeps the capture and playback device
// names (a name's position is the device index the rest of the system uses), maps configured
// names to positions, starts devices, applies an AudioParam and tells which names came and went.
#pragma once

#include "AudioDevice.h"
#include "config/ConfigRecords.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class IComponentFactory;

namespace meetingcore {

class IAppConfig;

class LocalAudioDevice {
public:
    // Names are listed with at most this many UTF-16 units.
    static constexpr size_t kMaxNameUnits = 30;
    // The longest data directory handed to the component as its dump path, in bytes.
    static constexpr size_t kMaxDumpPathBytes = 259;

    // `config`: the client configuration (EnableAudio, DefaultDeviceInfo, data path); not owned.
    // Without one, audio counts as enabled, no default-device flag is set and no dump path is set.
    explicit LocalAudioDevice(IAppConfig* config);
    // Lets go of the component (without Terminate: a copy shares it with its owner).
    ~LocalAudioDevice();
    LocalAudioDevice(const LocalAudioDevice&) = delete;
    LocalAudioDevice& operator=(const LocalAudioDevice&) = delete;

    HRESULT CreateAudioComponent(IComponentFactory* factory);
    HRESULT Init(IComponentFactory* factory);
    void LoadAudioDevice();
    void ReleaseAudioComponent();

    HRESULT StartCapture(int32_t index);
    HRESULT StartPlay(int32_t index);
    HRESULT SetCapMute(int32_t flag);
    HRESULT SetPlayMute(int32_t flag);
    HRESULT SetPlaySoftMute(int32_t flag);
    HRESULT SetCapVolume(int32_t volume);
    HRESULT SetPlayVolume(int32_t volume);
    HRESULT SetMicEnhance(int32_t value);
    int32_t GetMicEnhance();
    void SetDumpFilePath(const char* path);
    HRESULT SetAudioOption(uint8_t option);

    // Pushes the record into the component; an EncoderID above 7 becomes 6 in `param` itself.
    bool ApplyDeviceParam(AudioParam& param);
    int32_t ResolveDeviceIndex(const AudioParam& param, bool playback) const;
    // Resolves both indices and names in `param`, starts the devices and applies `param`.
    void StartAudioDevice(AudioParam& param);
    void RefreshDeviceNames(std::vector<std::u16string>& addedCap, std::vector<std::u16string>& removedCap,
                            std::vector<std::u16string>& addedPlay, std::vector<std::u16string>& removedPlay);
    // Gives `other` this record's component (when it holds another) and copies both lists.
    void ShareWith(LocalAudioDevice& other, bool& changed);

    bool GetCapNameAt(int32_t index, std::u16string* name) const;
    bool GetPlayNameAt(int32_t index, std::u16string* name) const;
    int32_t FindCapName(const std::u16string& name) const;
    int32_t FindPlayName(const std::u16string& name) const;

    IAudioDevice* GetDevice() const { return m_device; }
    // Copies: the lists are refreshed on the device manager's thread.
    std::vector<std::u16string> GetCapNames() const;
    std::vector<std::u16string> GetPlayNames() const;
    int32_t GetCapMuteFlag() const { return m_capMute; }
    int32_t GetPlayMuteFlag() const { return m_playMute; }

private:
    bool AudioEnabled() const;
    // The DefaultDeviceInfo flag that starts the system default device.
    bool UsesDefault(bool playback) const;
    std::vector<std::u16string> Enumerate(bool playback);
    // Stops the device, then starts it (the system default when the flag says so).
    HRESULT Start(bool playback, int32_t index);

    IAppConfig* m_config;
    IAudioDevice* m_device = nullptr;
    mutable std::mutex m_namesLock; // guards both lists
    std::vector<std::u16string> m_capNames;
    std::vector<std::u16string> m_playNames;
    int32_t m_capMute = 0;
    int32_t m_playMute = 0;
};

} // namespace meetingcore
