// Screen sharing, viewing and the remote-control handshake, handed to the meeting-inside share
// object; outside a meeting every operation gives 71 (or false).
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

struct ScreenShareParameters;
namespace meetingcore {
struct RemoteScreenViewParam;
}

namespace XV_SDK {

// The share record of one start: the defaults, then the kind, the rectangle and the mode.
ScreenShareParameters BuildScreenShareParameters(const ScreenShareParam& param);
// A view in the host's window, fitted to it.
meetingcore::RemoteScreenViewParam BuildRemoteScreenViewParam(intptr_t windowHandle);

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
    friend class commonutil::ExitProof<VynScreenShareManager>;
    VynScreenShareManager() = default;
};

} // namespace XV_SDK
