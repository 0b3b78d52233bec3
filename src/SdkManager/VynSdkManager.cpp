#include "VynSdkManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "SdkCall.h"
#include "SdkNotify.h"
#include "VynAudioManager.h"
#include "VynChatManager.h"
#include "VynLoginManager.h"
#include "VynMeetingManager.h"
#include "VynPermissionManager.h"
#include "VynScreenShareManager.h"
#include "VynSdk.h"
#include "VynVideoManager.h"

namespace XV_SDK {

VynSdkManager::VynSdkManager()
{
    // The handler store is not created under a lock: make it before any host thread registers.
    SdkNotify::Instance();
}

VynSdkManager* VynSdkManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynSdkManager> manager;
    return &*manager;
}

void VynSdkManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetSdkManagerEventHandler(dynamic_cast<ISdkManagerEventHandler*>(handler));
}

int VynSdkManager::initSdk(const SdkInitParam* param)
{
    // Logged by Init once no release runs: the log goes away with a release.
    return VynSdk::Instance()->Init(param);
}

void VynSdkManager::releaseSdk()
{
    VynSdk::Instance()->Release();
}

ILoginManager* VynSdkManager::getLoginManager() { return VynLoginManager::Instance(); }
IAudioManager* VynSdkManager::getAudioManager() { return VynAudioManager::Instance(); }
IVideoManager* VynSdkManager::getVideoManager() { return VynVideoManager::Instance(); }
IChatManager* VynSdkManager::getChatManager() { return VynChatManager::Instance(); }
IMeetingManager* VynSdkManager::getMeetingManager() { return VynMeetingManager::Instance(); }
IUserManager* VynSdkManager::getUserManager() { return VynUserManager::Instance(); }
IScreenShareManager* VynSdkManager::getScreenShareManager() { return VynScreenShareManager::Instance(); }
IPermissionManager* VynSdkManager::getPermissionManager() { return VynPermissionManager::Instance(); }

int64_t VynSdkManager::getLastServerContact()
{
    SdkCall call;
    if (!call) return 0;
    return MeetingRoomImpl::LastServerContact();
}

} // namespace XV_SDK

extern "C" __attribute__((visibility("default"))) XV_SDK::ISdkManager* getSdkManager()
{
    // A function-local static: the first call is safe from any number of threads.
    return XV_SDK::VynSdkManager::Instance();
}
