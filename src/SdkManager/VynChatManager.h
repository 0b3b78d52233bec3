// Chat messages, sent through the meeting-inside chat object; outside a meeting a message is
// logged and not sent.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

class VynChatManager : public IChatManager {
public:
    static VynChatManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    int sendChatMessage(int dstUserId, const char16_t* text) override;

private:
    friend class commonutil::ExitProof<VynChatManager>;
    VynChatManager() = default;
};

} // namespace XV_SDK
