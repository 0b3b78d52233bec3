// Handlers of each family that do nothing; tests override what they observe. Public headers
// only, so the host program built apart can use them too.
#pragma once

#include "SdkEventHandler.h"
#include "SdkInterface.h"

namespace sdktest {

using namespace XV_SDK;

// One struct for each event family gives every callback an empty body, so a test derives from the
// ones it needs and overrides only the events it watches. An object that derives from all eight
// can go to SetEveryHandler below, which hands it to the root manager and to seven managers
// reached through it. The `override` on each stub makes a changed signature in the interface fail
// to compile here.
struct SdkManagerHandler : ISdkManagerEventHandler {
    void onServerError() override {}
    void onReconnectStart() override {}
    void onReconnectSuccess() override {}
};
// Results are dropped here, so a test that depends on a login or room entry succeeding must
// override that callback and check the value.
struct LoginHandler : ILoginEventHandler {
    void onLoginAccount(int) override {}
    void onOffline(int) override {}
    void onLoginRoom(int) override {}
    void onEnterRoom(int) override {}
    void onLoginPaas(int) override {}
    void onInitCompleted() override {}
    void onExitRoom() override {}
};
struct AudioHandler : IAudioEventHandler {
    void onAudioCapDeviceChange() override {}
    void onAudioPlayDeviceChange() override {}
    void onRemotePubAudio(int, int) override {}
    void onApplyAudio(const AvApplyInfo*) override {}
    void onLocalAudioData(const void*, int) override {}
};
struct VideoHandler : IVideoEventHandler {
    void onVideoCapDeviceChange() override {}
    void onRemotePubVideo(int, int, int) override {}
    void onApplyVideo(const AvApplyInfo*) override {}
    void onVideoFrameData(int, int, const void*, int) override {}
    void onAddRtspDevice(uint8_t, int) override {}
    void onLocalDeviceRecordFailed(int) override {}
};
struct MeetingHandler : IMeetingEventHandler {
    void onApplyManagerFailed(int) override {}
    void onUserManagerState(int, int) override {}
    void onUserHostState(int, int) override {}
    void onUserKicked(int) override {}
    void onMeetingClosed() override {}
};
struct ChatHandler : IChatEventHandler {
    void onChatMessage(const ChatMessage*) override {}
};
struct UserHandler : IUserEventHandler {
    void onUserEnter(int) override {}
    void onUserLeave(int) override {}
    void onUserInfoUpdate(int) override {}
};
struct ScreenShareHandler : IScreenShareEventHandler {
    void onScreenShareFailed(int) override {}
    void onRemoteScreenShare(int, uint8_t, uint8_t) override {}
    void onVncControlRequest(int, int) override {}
    void onVncControlState(int) override {}
};

// Registers `handler`, one object of all eight families, with each; null takes them all away.
template <typename Handler>
void SetEveryHandler(ISdkManager* sdk, Handler* handler)
{
    // Each cast picks one base of the object and adjusts the address to it: a base 8 bytes in
    // turns 0x1000 into 0x1008, while null stays null. `sdk` itself must not be null. To
    // unregister, name the type, as in `SetEveryHandler<Handlers>(sdk, nullptr)`, since a bare
    // nullptr gives nothing to deduce.
    sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(handler));
    sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(handler));
    sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(handler));
    sdk->getChatManager()->setEventHandler(static_cast<IChatEventHandler*>(handler));
    sdk->getMeetingManager()->setEventHandler(static_cast<IMeetingEventHandler*>(handler));
    sdk->getAudioManager()->setEventHandler(static_cast<IAudioEventHandler*>(handler));
    sdk->getVideoManager()->setEventHandler(static_cast<IVideoEventHandler*>(handler));
    sdk->getScreenShareManager()->setEventHandler(static_cast<IScreenShareEventHandler*>(handler));
}
} // namespace sdktest
