// Where the login manager hands the requests it accepts: the front side's login facade. Until
// one is bound the login manager answers "not available" (ERR_FAIL) and starts nothing.
#pragma once

#include <cstdint>

namespace XV_SDK {

// The login facade's operations the login manager calls; texts are never null.
class ILoginFacade {
public:
    virtual ~ILoginFacade() = default;
    virtual bool SetClientInfo(const char16_t* clientId, const char16_t* clientSecret) = 0;
    virtual bool SetServerAddr(const char16_t* address, uint16_t port) = 0;
    virtual bool LoginWithAccount(const char16_t* account, const char16_t* password, int flag1, int flag2) = 0;
    virtual bool LoginWithCode(int roomId, const char16_t* password, const char16_t* nickname) = 0;
    virtual bool EnterRoom(bool isMine, int roomId, const char16_t* password) = 0;
    virtual void Logout() = 0;
};

// The bound facade, or null. Binding is not owning.
ILoginFacade* GetLoginFacade();
void SetLoginFacade(ILoginFacade* facade);

} // namespace XV_SDK
