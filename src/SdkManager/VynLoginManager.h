// The host's entry to the server settings and the logins: checks the arguments, writes a log
// line and hands the request to the front side's LoginImpl, which reports the outcome as login
// events.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

class VynLoginManager : public ILoginManager {
public:
    static VynLoginManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    int setClientInfo(const char16_t* clientId, const char16_t* clientSecret) override;
    int setServerAddr(const char16_t* address, int port) override;
    int loginAccount(const char16_t* account, const char16_t* password, bool flag) override;
    int loginRoom(const char16_t* nickname, int roomId, const char16_t* password) override;
    int logout() override;
    int enterRoom(bool isMine, int roomId, const char16_t* password) override;
    void cancelEnterRoom() override;

private:
    friend class commonutil::ExitProof<VynLoginManager>;
    VynLoginManager() = default;
};

} // namespace XV_SDK
