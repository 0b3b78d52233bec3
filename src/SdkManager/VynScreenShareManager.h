// Screen sharing, viewing and the remote-control handshake. Until the meeting-inside share
// object is reachable from here, every operation gives its result for "outside a meeting".
#pragma once

#include "SdkInterface.h"

namespace XV_SDK {

class VynScreenShareManager : public IScreenShareManager {
public:
    static VynScreenShareManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    int startScreenShare(const ScreenShareParam* param) override;
    int stopScreenShare() override;
    int startRemoteScreenShareView(int userId, uint8_t option, intptr_t windowHandle) override;
    int stopRemoteScreenShareView(int userId, uint8_t option) override;
    bool isScreenSharing() override;
    int queryVncControl(bool request) override;
    int recoverVncControl() override;
    int allowVncControl(bool allow) override;

private:
    VynScreenShareManager() = default;
};

} // namespace XV_SDK
