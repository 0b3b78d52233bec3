#include "VynPermissionManager.h"

#include "CommonUtil/QzCLogUtil.h"

namespace XV_SDK {

VynPermissionManager* VynPermissionManager::Instance()
{
    static VynPermissionManager manager;
    return &manager;
}

void VynPermissionManager::setEventHandler(IEventHandler*) {}

bool VynPermissionManager::checkPermission(int, int)
{
    return false; // no user is known outside a meeting
}

int VynPermissionManager::setPermission(int type, uint8_t state, int userId)
{
    switch (type) {
    case 11: QZLOG("SDK VynPermissionManager::SetCanApplyAppShare %d,%d.\n", userId, state); break;
    case 13: QZLOG("SDK VynPermissionManager::setPublicChatEnable %d,%d.\n", userId, state); break;
    case 15: QZLOG("SDK VynPermissionManager::setEnablePrivateChat %d,%d.\n", userId, state); break;
    default: return ERR_FAIL;
    }
    return ERR_SUCCESS; // no data container: nothing to change
}

bool VynPermissionManager::checkProductFunction(int)
{
    return false; // no permission utility
}

int VynPermissionManager::setProductFunction(int, int)
{
    return ERR_FAIL; // a type outside 0-5, or no permission utility
}

} // namespace XV_SDK
