// The audio test: microphone and speaker tests and the howl (acoustic feedback) reports of the
// audio device component, reported to listeners on the application pump's thread.
//
// Not finished: the application side's part is here (construction, Init with the pump, the
// listener list, the delivery of messages 1012 and 1015 to listeners). The audio device
// component, the recording into a WAV file and the play test come with the audio and video side;
// until then there is no audio device, so every test start fails and no device event arrives.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/NotifyList.h"

#include <cstdint>

namespace meetingcore {

class IAudioTestNotify : public INotify {
public:
    virtual void OnPlayingResult(uintptr_t value) = 0;
    virtual void OnHowlChanged(uintptr_t value) = 0;
};

class IAudioTest : public IAction {
public:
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

class AudioTestImpl : public ActionNotifyImpl<IAudioTest, IAudioTestNotify>, public commonutil::IMsgHandler {
public:
    // Messages on the application pump.
    static constexpr uint32_t kMsgPlayingResult = 1012;
    static constexpr uint32_t kMsgHowlChanged = 1015;

    AudioTestImpl() = default;
    ~AudioTestImpl() override;
    AudioTestImpl(const AudioTestImpl&) = delete;
    AudioTestImpl& operator=(const AudioTestImpl&) = delete;

    // Keeps the client and registers this handler with its pump for its own key and the messages
    // 1012 and 1015. False for a null client or a client without a pump.
    bool Init(MsgPumpClient* client);

    void EnableHowlDetect(bool enable) override;
    bool StartCaptureTest(int captureIndex, const char16_t* path) override;
    void StopCaptureTest(bool reset) override;
    bool IsCaptureTesting() override { return m_capturing != 0; }
    bool StartPlayTest(const char16_t* path, int captureIndex, int playIndex) override;
    void StopPlayTest() override;
    bool IsPlayTesting() override { return m_playing != 0; }

    bool HandleProcess(commonutil::Message* message) override;

private:
    uint8_t m_capturing = 0;
    uint8_t m_playing = 0;
    uint8_t m_howlDetect = 1;
    MsgPumpClient* m_client = nullptr;
};

} // namespace meetingcore
