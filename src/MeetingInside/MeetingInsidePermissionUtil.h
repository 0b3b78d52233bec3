// Permission and product-function checks of the facades, answered by the meeting's role
// permissions. Every check fails closed: no data container, no engine, no role code or an
// unknown check type gives false.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace meetingcore {
struct RoomUserInfo;
}
class MeetingInsideDataContainer;

class MeetingInsidePermissionUtil : public MeetingInsideObject {
public:
    MeetingInsidePermissionUtil(MeetingInsideObjects* holder, MeetingInsideDataContainer* container)
        : MeetingInsideObject(holder), m_container(container)
    {
    }

    // The role codes the product functions are checked against, set when the meeting starts.
    void SetCodes(std::vector<std::string> codes);
    std::vector<std::string> GetCodes() const;

    // True when every role code grants the function.
    bool CheckProductFunction(uint32_t functionId);
    // The two permission ids of a permission-check type (0, 1, 3, 4); false for another type.
    static bool GetPermissionPair(int type, uint32_t& first, uint32_t& second);
    // True when the user holds both permissions of the type's pair.
    bool CheckPermissionPair(int type, const meetingcore::RoomUserInfo* user);

private:
    MeetingInsideDataContainer* m_container;
    mutable std::mutex m_lock;
    std::vector<std::string> m_codes;
};
