// Chat messages. Until the meeting-inside chat object is reachable from here, a message is
// logged and not sent, as outside a meeting.
#pragma once

#include "SdkInterface.h"

namespace XV_SDK {

class VynChatManager : public IChatManager {
public:
    static VynChatManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    int sendChatMessage(int dstUserId, const char16_t* text) override;

private:
    VynChatManager() = default;
};

} // namespace XV_SDK
