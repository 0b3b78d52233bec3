/*
 * Answers permission questions from fixed tables and sends permission changes to the meeting.
 * checkPermission finds the type's row, copies the user's record and lets the row decide between
 * the permission utility and the role engine. setPermission turns three of those types into a
 * permission number, then calls checkPermission for the local user before it sends anything. The
 * product-function methods use a second table and address roles by their codes instead of a single
 * user.
 */
#include "VynPermissionManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsidePermissionUtil.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/MeetingUserImpl.h"
#include "SdkInsideObjects.h"
#include "SdkCall.h"
#include "data/RolePermissionEngine.h"
#include "room/MeetingRolePermission.h"

#include <list>
#include <memory>

namespace XV_SDK {

namespace {

// How a permission-check type is answered.
enum class Test { kPair, kOne, kNot, kKnown };

// One row per host type. The id counts only for kOne and kNot; the 0 in the other rows is a filler
// and no permission number.
struct PermissionType {
    int type;
    Test test;
    uint32_t id; // the single or NOT test's permission
};

// Types 0, 1, 3 and 4 test the permission utility's pairs.
constexpr PermissionType kPermissionTypes[] = {
    {0, Test::kPair, 0},   {1, Test::kPair, 0},   {2, Test::kOne, 3},    {3, Test::kPair, 0},
    {4, Test::kPair, 0},   {5, Test::kOne, 15},   {6, Test::kOne, 13},   {7, Test::kOne, 65},
    {8, Test::kOne, 66},   {9, Test::kOne, 63},   {10, Test::kOne, 64},  {11, Test::kOne, 38},
    {12, Test::kOne, 77},  {13, Test::kOne, 45},  {14, Test::kKnown, 0}, {15, Test::kOne, 46},
    {16, Test::kKnown, 0}, {17, Test::kOne, 71},  {18, Test::kNot, 93},  {19, Test::kOne, 70},
    {20, Test::kNot, 73},  {21, Test::kNot, 67},
};

// Product-function types 0 to 5 and their role permissions.
constexpr uint32_t kProductFunctions[] = {5, 16, 38, 25, 45, 46};

// Compares the type field and not the position, so rows may be reordered. A type without a row,
// such as 22 or -1, gives null, which checkPermission answers with false.
const PermissionType* FindPermissionType(int type)
{
    for (const PermissionType& entry : kPermissionTypes)
        if (entry.type == type) return &entry;
    return nullptr;
}

// Type 2 gives 38 with known set; type 6 gives 0 with known cleared. Callers have to look at
// known, since the 0 is no permission. The table size is cast to int to keep the comparison
// signed.
uint32_t ProductFunctionId(int type, bool& known)
{
    known = type >= 0 && type < static_cast<int>(sizeof(kProductFunctions) / sizeof(kProductFunctions[0]));
    return known ? kProductFunctions[type] : 0;
}

} // namespace

VynPermissionManager* VynPermissionManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynPermissionManager> manager;
    return &*manager;
}

void VynPermissionManager::setEventHandler(IEventHandler*) {}

bool VynPermissionManager::checkPermission(int type, int userId)
{
    SdkCall call;
    if (!call) return false;
    const PermissionType* entry = FindPermissionType(type);
    if (!entry) return false;
    MeetingInsideObjects& objects = MeetingInsideFrame::Instance()->GetObjects();
    MeetingInsideDataContainer* container = objects.dataContainer.get();
    MeetingInsidePermissionUtil* rights = objects.permissionUtil.get();
    std::shared_ptr<MeetingUserImpl> users = objects.mvp->GetUser();
    // A copy of the record is tested, so the user may leave during the check without pulling it
    // away.
    meetingcore::RoomUserInfo user;
    if (!rights || !container || !users || !users->CopyUser(static_cast<uint32_t>(userId), user)) return false;
    // Without the engine nothing is granted, and no NOT type answers true either.
    meetingcore::RolePermissionEngine* engine = container->GetRolePermissionEngine();
    if (!engine) return false;
    switch (entry->test) {
    // The pair test receives the host's type itself, not the row's id.
    case Test::kPair: return rights->CheckPermissionPair(type, &user);
    case Test::kOne: return engine->HasUserPermission(entry->id, &user);
    // The answer is inverted: for type 18, a user who has permission 93 gets false.
    case Test::kNot: return !engine->HasUserPermission(entry->id, &user);
    // Types 14 and 16 ask for no particular permission; reaching this point, with the user found
    // and the engine present, is enough.
    case Test::kKnown: return true;
    }
    // Reached only if test held a value outside the enumeration; it keeps the answer at false.
    return false;
}

// Accepts types 11, 13 and 15. Each sets the permission to change and the right the local user
// needs for it, where right is again a checkPermission type: 12 leads to permission 77, 14 to the
// test for a known user.
int VynPermissionManager::setPermission(int type, uint8_t state, int userId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    uint32_t permission = 0;
    int right = 0;
    switch (type) {
    case 11:
        QZLOG("SDK VynPermissionManager::SetCanApplyAppShare %d,%d.\n", userId, state);
        permission = 38;
        right = 12;
        break;
    case 13:
        QZLOG("SDK VynPermissionManager::setPublicChatEnable %d,%d.\n", userId, state);
        permission = 45;
        right = 14;
        break;
    case 15:
        QZLOG("SDK VynPermissionManager::setEnablePrivateChat %d,%d.\n", userId, state);
        permission = 46;
        right = 14;
        break;
    default: return ERR_FAIL;
    }
    // Comes before the right is checked: without a room checkPermission would answer false, and
    // the host would read ERR_NO_PRIVILEGE instead of the real cause.
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) {
        QZLOG("SDK VynPermissionManager::setPermission: no started room (%d).\n", sendable);
        return sendable;
    }
    if (!checkPermission(right, 0)) return ERR_NO_PRIVILEGE;
    meetingcore::PermissionItem item;
    item.Index = permission;
    item.Enable = state != 0;
    // The lambda holds item by reference, so it has to run before WithRolePermission returns.
    if (std::shared_ptr<MeetingManagerImpl> manager = MeetingInsideFrame::Instance()->GetObjects().mvp->GetManager())
        manager->WithRolePermission([&item, userId](meetingcore::IRolePermissionAction& action) {
            action.SetUserPermissionByIndex(item, static_cast<uint32_t>(userId));
        });
    return ERR_SUCCESS;
}

bool VynPermissionManager::checkProductFunction(int type)
{
    SdkCall call;
    if (!call) return false;
    bool known = false;
    const uint32_t function = ProductFunctionId(type, known);
    MeetingInsidePermissionUtil* rights = MeetingInsideFrame::Instance()->GetObjects().permissionUtil.get();
    return known && rights && rights->CheckProductFunction(function);
}

int VynPermissionManager::setProductFunction(int type, int enable)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    bool known = false;
    const uint32_t function = ProductFunctionId(type, known);
    MeetingInsideObjects& objects = MeetingInsideFrame::Instance()->GetObjects();
    MeetingInsidePermissionUtil* rights = objects.permissionUtil.get();
    if (!known || !rights) return ERR_FAIL;
    meetingcore::RolePermissionItem item;
    item.Index = function;
    // Only 1 enables; 2 or -1 disables. setPermission differs, where any nonzero state enables.
    item.Enable = enable == 1;
    // One item carries all role codes, so the change applies to every role the utility lists. The
    // codes are narrow strings there and UTF-16 in the item.
    for (const std::string& code : rights->GetCodes()) item.RoleCodes.push_back(commonutil::ToUtf16(code));
    if (std::shared_ptr<MeetingManagerImpl> manager = objects.mvp->GetManager())
        manager->WithRolePermission([&item](meetingcore::IRolePermissionAction& action) { action.UpdateRolePermissions({item}); });
    return ERR_SUCCESS;
}

} // namespace XV_SDK
