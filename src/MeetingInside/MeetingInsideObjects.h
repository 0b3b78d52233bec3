// The frame's object set: built once with the frame and kept for its lifetime, so every meeting
// reuses it. Shared references let a caller keep an object while the frame lets it go.
#pragma once

#include <memory>

class MeetingInsideMVP;
class MeetingInsideDataContainer;
class MeetingInsideVerifyUtil;
class MeetingInsidePermissionUtil;
class MeetingInsideProductFunctionsUtil;

struct MeetingInsideObjects {
    std::shared_ptr<MeetingInsideMVP> mvp;
    std::shared_ptr<MeetingInsideDataContainer> dataContainer;
    std::shared_ptr<MeetingInsideVerifyUtil> verifyUtil;
    std::shared_ptr<MeetingInsidePermissionUtil> permissionUtil;
    std::shared_ptr<MeetingInsideProductFunctionsUtil> productFunctionsUtil;
};
