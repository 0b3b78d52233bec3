#include "VynLoginManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/LoginImpl.h"
#include "SdkCall.h"
#include "SdkNotify.h"

namespace XV_SDK {

namespace {
const char16_t* OrEmpty(const char16_t* text)
{
    return text ? text : u"";
}

// The front side's login facade, made here when the front frame has not made it yet.
LoginImpl* Front()
{
    return LoginImpl::Instance();
}
} // namespace

VynLoginManager* VynLoginManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynLoginManager> manager;
    return &*manager;
}

void VynLoginManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetLoginEventHandler(dynamic_cast<ILoginEventHandler*>(handler));
}

int VynLoginManager::setClientInfo(const char16_t* clientId, const char16_t* clientSecret)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // The secret never reaches the log.
    QZLOGW(u"SDK VynLoginManager::setClientInfo, %s, %s.\n", OrEmpty(clientId), u"******");
    if (!clientId) return ERR_FAIL;
    return Front()->SetClientInfo(clientId, clientSecret) ? ERR_SUCCESS : ERR_FAIL;
}

int VynLoginManager::setServerAddr(const char16_t* address, int port)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOGW(u"SDK VynLoginManager::setServerAddr, %s, %d.\n", OrEmpty(address), port);
    // Narrowed, a port out of range would name another server (70000 is 4464).
    if (port < 1 || port > 65535) {
        QZLOG("SDK VynLoginManager::setServerAddr: port %d is no TCP port: refused.\n", port);
        return ERR_INVALID_PARAM;
    }
    return Front()->SetServerAddr(address, static_cast<uint16_t>(port)) ? ERR_SUCCESS : ERR_FAIL;
}

int VynLoginManager::loginAccount(const char16_t* account, const char16_t* password, bool flag)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (!account) {
        QZLOGW(u"SDK VynLoginManager::loginAccount[nullptr].\n");
        return ERR_INVALID_PARAM;
    }
    if (!password) {
        QZLOGW(u"SDK VynLoginManager::loginAccount[%s, nullptr].\n", account);
        return ERR_INVALID_PARAM;
    }
    // The flag goes twice: once ignored, once kept in the login parameters.
    return Front()->LoginWithAccount(account, password, flag, flag ? 1 : 0, nullptr) ? ERR_SUCCESS : ERR_UNKNOW;
}

int VynLoginManager::loginRoom(const char16_t* nickname, int roomId, const char16_t* password)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (!nickname) {
        QZLOGW(u"SDK VynLoginManager::loginRoom[nullptr].\n");
        return ERR_INVALID_PARAM;
    }
    if (roomId <= 0) {
        QZLOGW(u"SDK VynLoginManager::loginRoom[%s, %d].\n", nickname, roomId);
        return ERR_INVALID_PARAM;
    }
    return Front()->LoginWithCode(static_cast<uint32_t>(roomId), password, nickname, 0, 0, nullptr) ? ERR_SUCCESS
                                                                                                    : ERR_UNKNOW;
}

int VynLoginManager::logout()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    const bool done = Front()->Logout();
    QZLOGW(u"SDK VynLoginManager::logout.\n");
    return done ? ERR_SUCCESS : ERR_UNKNOW;
}

int VynLoginManager::enterRoom(bool isMine, int roomId, const char16_t* password)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (roomId <= 0) {
        QZLOGW(u"SDK VynLoginManager::enterRoom[%d].\n", roomId);
        return ERR_INVALID_PARAM;
    }
    return Front()->EnterRoom(isMine, static_cast<uint32_t>(roomId), password, 0) ? ERR_SUCCESS : ERR_UNKNOW;
}

void VynLoginManager::cancelEnterRoom()
{
    SdkCall call;
    if (!call) return;
    // Cancels nothing: a running enterRoom goes on.
    QZLOGW(u"SDK VynLoginManager::cancelEnterRoom [%d].\n", 0);
}

} // namespace XV_SDK
