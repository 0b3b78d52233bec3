/*
 * Answers product-function checks by asking the role permission engine about each stored role
 * code, and user checks by mapping a check type to two permission ids. The engine is fetched from
 * the container on every check, not kept here. SetCodes must have supplied codes before
 * CheckProductFunction can grant anything.
 */
#include "MeetingInside/MeetingInsidePermissionUtil.h"

#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "data/RolePermissionEngine.h"

#include <utility>

void MeetingInsidePermissionUtil::SetCodes(std::vector<std::string> codes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_codes = std::move(codes);
}

std::vector<std::string> MeetingInsidePermissionUtil::GetCodes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_codes;
}

bool MeetingInsidePermissionUtil::CheckProductFunction(uint32_t functionId)
{
    // Works on a copy, so m_lock is not held during the engine calls and a concurrent SetCodes
    // cannot disturb the loop.
    const std::vector<std::string> codes = GetCodes();
    meetingcore::RolePermissionEngine* engine = m_container ? m_container->GetRolePermissionEngine() : nullptr;
    // No role to ask grants nothing.
    if (codes.empty() || !engine) return false;
    for (const std::string& code : codes) {
        const std::u16string wide = commonutil::ToUtf16(code);
        if (!engine->HasRolePermission(functionId, wide.c_str())) return false;
    }
    return true;
}

bool MeetingInsidePermissionUtil::GetPermissionPair(int type, uint32_t& first, uint32_t& second)
{
    struct Pair {
        int type;
        uint32_t first;
        uint32_t second;
    };
    // Type 3 gives 14 and 11; type 2 has no row, so the lookup returns false and leaves both
    // outputs untouched.
    static const Pair kPairs[] = {{0, 4, 1}, {1, 5, 1}, {3, 14, 11}, {4, 16, 11}};
    for (const Pair& pair : kPairs) {
        if (pair.type != type) continue;
        first = pair.first;
        second = pair.second;
        return true;
    }
    return false;
}

bool MeetingInsidePermissionUtil::CheckPermissionPair(int type, const meetingcore::RoomUserInfo* user)
{
    uint32_t first = 0, second = 0;
    if (!m_container || !user || !GetPermissionPair(type, first, second)) return false;
    meetingcore::RolePermissionEngine* engine = m_container->GetRolePermissionEngine();
    // A null engine denies, and the second permission is asked for only if the first is held.
    return engine && engine->HasUserPermission(first, user) && engine->HasUserPermission(second, user);
}
