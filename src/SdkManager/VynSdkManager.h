// The root object a host gets from getSdkManager: the life cycle and the eight managers.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

// Hosts work through ISdkManager alone. The operations carry override, so a signature changed here
// but not in the interface stops compiling.
class VynSdkManager : public ISdkManager {
public:
    static VynSdkManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    int initSdk(const SdkInitParam* param) override;
    void releaseSdk() override;
    ILoginManager* getLoginManager() override;
    IAudioManager* getAudioManager() override;
    IVideoManager* getVideoManager() override;
    IChatManager* getChatManager() override;
    IMeetingManager* getMeetingManager() override;
    IUserManager* getUserManager() override;
    IScreenShareManager* getScreenShareManager() override;
    IPermissionManager* getPermissionManager() override;
    int64_t getLastServerContact() override;

private:
    // The private constructor keeps other code from making a second root object; ExitProof needs
    // the friendship to construct the one it holds.
    friend class commonutil::ExitProof<VynSdkManager>;
    VynSdkManager();
};

} // namespace XV_SDK
