// Permission questions and changes, answered by the meeting's role permissions. Every check
// fails closed: outside a meeting, for an unknown user or without the engine the answer is false.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

class VynPermissionManager : public IPermissionManager {
public:
    static VynPermissionManager* Instance();

    // Does nothing: permissions have no events.
    void setEventHandler(IEventHandler* handler) override;
    bool checkPermission(int type, int userId) override;
    int setPermission(int type, uint8_t state, int userId) override;
    bool checkProductFunction(int type) override;
    int setProductFunction(int type, int enable) override;

private:
    friend class commonutil::ExitProof<VynPermissionManager>;
    VynPermissionManager() = default;
};

} // namespace XV_SDK
