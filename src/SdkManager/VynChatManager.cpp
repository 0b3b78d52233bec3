#include "VynChatManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "SdkNotify.h"

namespace XV_SDK {

VynChatManager* VynChatManager::Instance()
{
    static VynChatManager manager;
    return &manager;
}

void VynChatManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetChatEventHandler(dynamic_cast<IChatEventHandler*>(handler));
}

int VynChatManager::sendChatMessage(int dstUserId, const char16_t* text)
{
    QZLOGW(u"SDK VynChatManager::sendChatMessage[%d,%s].\n", dstUserId, text ? text : u"");
    return ERR_SUCCESS;
}

} // namespace XV_SDK
