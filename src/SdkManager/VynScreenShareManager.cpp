#include "VynScreenShareManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "SdkNotify.h"

namespace XV_SDK {

VynScreenShareManager* VynScreenShareManager::Instance()
{
    static VynScreenShareManager manager;
    return &manager;
}

void VynScreenShareManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetScreenShareEventHandler(dynamic_cast<IScreenShareEventHandler*>(handler));
}

int VynScreenShareManager::startScreenShare(const ScreenShareParam* param)
{
    QZLOG("SDK VynScreenShareManager::startScreenShare.\n");
    if (!param) return ERR_INVALID_PARAM;
    return ERR_FAIL;
}

int VynScreenShareManager::stopScreenShare()
{
    QZLOG("SDK VynScreenShareManager::stopScreenShare.\n");
    return ERR_FAIL;
}

int VynScreenShareManager::startRemoteScreenShareView(int userId, uint8_t option, intptr_t windowHandle)
{
    QZLOG("SDK VynScreenShareManager::startRemoteScreenShareView[%d,%d,%p].\n", userId, option,
          reinterpret_cast<void*>(windowHandle));
    return ERR_FAIL;
}

int VynScreenShareManager::stopRemoteScreenShareView(int userId, uint8_t option)
{
    QZLOG("SDK VynScreenShareManager::stopRemoteScreenShareView[%d,%d].\n", userId, option);
    return ERR_FAIL;
}

bool VynScreenShareManager::isScreenSharing()
{
    return false;
}

int VynScreenShareManager::queryVncControl(bool request)
{
    QZLOG("SDK VynScreenShareManager::queryVncControl[%d].\n", request ? 1 : 0);
    return ERR_FAIL;
}

int VynScreenShareManager::recoverVncControl()
{
    QZLOG("SDK VynScreenShareManager::recoverVncControl\n");
    return ERR_FAIL;
}

int VynScreenShareManager::allowVncControl(bool allow)
{
    QZLOG("SDK VynScreenShareManager::allowVncControl[%d,%d].\n", allow ? 1 : 0, allow ? 2 : 0);
    return ERR_FAIL;
}

} // namespace XV_SDK
