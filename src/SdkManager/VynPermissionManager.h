// Permission questions and changes. Until the meeting-inside data container and permission
// utility are reachable from here, the type checks are complete and every answer is the one for
// "outside a meeting".
#pragma once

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
    VynPermissionManager() = default;
};

} // namespace XV_SDK
