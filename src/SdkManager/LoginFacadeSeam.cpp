/*
 * Keeps the bound login facade in one atomic pointer; release and acquire make writes before
 * binding visible to readers.
 */
#include "LoginFacadeSeam.h"

#include <atomic>

namespace XV_SDK {

namespace {
std::atomic<ILoginFacade*> g_loginFacade{nullptr};
}

ILoginFacade* GetLoginFacade()
{
    return g_loginFacade.load(std::memory_order_acquire);
}

void SetLoginFacade(ILoginFacade* facade)
{
    g_loginFacade.store(facade, std::memory_order_release);
}

} // namespace XV_SDK
