// The command-line host's handler of every SDK event family: each event becomes one line on
// stdout ("event onLoginRoom 0"), and the host's main thread can wait for the ones it needs.
// Public SDK headers only.
#pragma once

#include "SdkEventHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class HostVideoView;

class HostEventPrinter : public XV_SDK::ISdkManagerEventHandler,
                         public XV_SDK::ILoginEventHandler,
                         public XV_SDK::IAudioEventHandler,
                         public XV_SDK::IVideoEventHandler,
                         public XV_SDK::IMeetingEventHandler,
                         public XV_SDK::IChatEventHandler,
                         public XV_SDK::IUserEventHandler,
                         public XV_SDK::IScreenShareEventHandler {
public:
    // Every output line goes through here, so lines of several threads never mix.
    static void PrintLine(const std::string& line);
    static std::string Utf8(const char16_t* text, size_t length);
    static std::string Utf8(const char16_t* text);

    // Waits until an event named `name` that no earlier wait took has come (its first argument,
    // or -1 for none, into *value), or `stop` became true (a signal: looked at every 100 ms), or
    // the time ran out.
    bool WaitFor(const std::string& name, std::chrono::milliseconds timeout, int* value,
                 const std::atomic<bool>* stop);
    // As WaitFor, with all the event's arguments.
    bool WaitForArguments(const std::string& name, std::chrono::milliseconds timeout,
                          std::vector<long long>* arguments, const std::atomic<bool>* stop);

    // Frames of the video observer go to `reader` (null: printed as events); it stays valid
    // until it is replaced.
    void SetFrameReader(HostVideoView* reader);

    void onServerError() override;
    void onReconnectStart() override;
    void onReconnectSuccess() override;

    void onLoginAccount(int result) override;
    void onOffline(int code) override;
    void onLoginRoom(int result) override;
    void onEnterRoom(int result) override;
    void onLoginPaas(int result) override;
    void onInitCompleted() override;
    void onExitRoom() override;

    void onAudioCapDeviceChange() override;
    void onAudioPlayDeviceChange() override;
    void onRemotePubAudio(int userId, int state) override;
    void onApplyAudio(const XV_SDK::AvApplyInfo* info) override;
    void onLocalAudioData(const void* data, int length) override;

    void onVideoCapDeviceChange() override;
    void onRemotePubVideo(int userId, int channel, int state) override;
    void onApplyVideo(const XV_SDK::AvApplyInfo* info) override;
    void onVideoFrameData(int userId, int channel, const void* data, int length) override;
    void onAddRtspDevice(uint8_t errorCode, int deviceId) override;
    void onLocalDeviceRecordFailed(int deviceId) override;

    void onApplyManagerFailed(int errorCode) override;
    void onUserManagerState(int userId, int managerState) override;
    void onUserHostState(int userId, int dataState) override;
    void onUserKicked(int userId) override;
    void onMeetingClosed() override;

    void onChatMessage(const XV_SDK::ChatMessage* message) override;

    void onUserEnter(int userId) override;
    void onUserLeave(int userId) override;
    void onUserInfoUpdate(int userId) override;

    void onScreenShareFailed(int errorCode) override;
    void onRemoteScreenShare(int userId, uint8_t state, uint8_t extra) override;
    void onVncControlRequest(int userId, int state) override;
    void onVncControlState(int state) override;

private:
    struct Seen {
        std::string name;
        std::vector<long long> arguments;
        bool taken;
    };
    // Prints "event <name> <arguments>" and keeps the event for WaitFor.
    void Event(const std::string& name, const std::vector<long long>& arguments, const std::string& tail = "");
    // The reader's views of `userId` (or all) are opened anew: the SDK closed them.
    void ForgetViews(int userId);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::mutex m_frameLock;
    HostVideoView* m_frameReader = nullptr;
};
