// The audio test: the microphone test (the capture recorded into a WAV file), the speaker test
// (a sound file played through the chosen devices) and the howl (acoustic feedback) reports of
// the audio device component, reported to listeners on the application pump's thread.
#pragma once

#include "AudioDevice.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/NotifyList.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace meetingcore {

class IAppConfig;

class IAudioTestNotify : public INotify {
public:
    virtual void OnPlayingResult(uintptr_t value) = 0;
    virtual void OnHowlChanged(uintptr_t value) = 0;
};

class IAudioTest : public IAction {
public:
    virtual void SetAudioDevice(IAudioDevice* device) = 0;
    virtual void EnableHowlDetect(bool enable) = 0;
    virtual bool StartCaptureTest(int captureIndex, const char16_t* path) = 0;
    virtual void StopCaptureTest(bool reset) = 0;
    virtual bool IsCaptureTesting() = 0;
    virtual bool StartPlayTest(const char16_t* path, int captureIndex, int playIndex) = 0;
    virtual void StopPlayTest() = 0;
    virtual bool IsPlayTesting() = 0;
    virtual void AddNotify(INotify* notify) = 0;
    virtual void RemoveNotify(INotify* notify) = 0;
    virtual void ClearNotify() = 0;
};

class AudioTestImpl : public ActionNotifyImpl<IAudioTest, IAudioTestNotify>,
                      public IAudioDataSink,
                      public IAudioDeviceCallback,
                      public commonutil::IMsgHandler {
public:
    // Messages on the application pump.
    static constexpr uint32_t kMsgPlayingResult = 1012;
    static constexpr uint32_t kMsgHowlChanged = 1015;
    // Longest file path, in UTF-8 bytes; a longer one is refused.
    static constexpr size_t kMaxPathBytes = 1023;
    static constexpr size_t kWavHeaderBytes = 44;

    // `config` gives the default-device flags (none without it); not owned.
    explicit AudioTestImpl(IAppConfig* config = nullptr);
    ~AudioTestImpl() override;
    AudioTestImpl(const AudioTestImpl&) = delete;
    AudioTestImpl& operator=(const AudioTestImpl&) = delete;

    // Keeps the client and registers this handler with its pump for the messages 1012 and
    // 1015. False for a null client or a client without a pump.
    bool Init(MsgPumpClient* client);

    void SetAudioDevice(IAudioDevice* device) override;
    void EnableHowlDetect(bool enable) override;
    bool StartCaptureTest(int captureIndex, const char16_t* path) override;
    void StopCaptureTest(bool reset) override;
    bool IsCaptureTesting() override { return m_capturing != 0; }
    bool StartPlayTest(const char16_t* path, int captureIndex, int playIndex) override;
    void StopPlayTest() override;
    bool IsPlayTesting() override { return m_playing != 0; }

    // IAudioDataSink: captured PCM, on the device's thread.
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t kind) override;
    // IAudioDeviceCallback, on the device's thread.
    void OnDeviceEvent(int32_t event, int32_t value) override;
    void OnHowlStateChanged(int32_t value) override;
    void OnReserved() override {}

    bool HandleProcess(commonutil::Message* message) override;

private:
    // The recording: PCM after a reserved header, the header written when it closes.
    bool OpenRecording(const std::string& path, const WAVEFORMATEX& format);
    void CloseRecording();

    IAppConfig* m_config;
    std::atomic<uint8_t> m_capturing{0};
    std::atomic<uint8_t> m_playing{0};
    std::atomic<uint8_t> m_howlDetect{1};
    IAudioDevice* m_device = nullptr;
    MsgPumpClient* m_client = nullptr;
    // Writes come on the device's thread, the close on the caller's.
    std::mutex m_recordLock;
    FILE* m_file = nullptr;
    WAVEFORMATEX m_format{};
    uint32_t m_dataBytes = 0;
};

} // namespace meetingcore
