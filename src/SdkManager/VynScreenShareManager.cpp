/*
 * Starts, stops and queries screen sharing, remote views and remote control through the meeting's
 * app-share object. Starting a share goes from checking the host's rectangle and mode, over the
 * room test, to building a parameter record that is stored before the start is requested. The
 * other requests go straight to the app-share object and fail with ERR_FAIL when there is none.
 * isScreenSharing takes a different path and reads the user records in the data container.
 */
#include "VynScreenShareManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkCall.h"
#include "SdkInsideObjects.h"
#include "SdkNotify.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"

#include <memory>

namespace XV_SDK {

namespace {
constexpr int32_t kShareKindScreen = 3;
constexpr int kViewWordFit = 3; // word 17 of the view record

// Null when there is no app-share object. The shared_ptr keeps the object alive for the rest of
// the caller's request.
std::shared_ptr<MeetingAppShareImpl> AppShare()
{
    return MeetingInsideFrame::Instance()->GetObjects().mvp->GetAppShare();
}

// The share modes the host component takes (the desktop client passes 1).
bool KnownShareMode(int32_t mode)
{
    return mode == 0 || mode == 1;
}

// Whether the user's copied record says it shares; false for an unknown user.
bool UserShares(meetingcore::MeetingUserManager* users, uint32_t userId)
{
    meetingcore::RoomUserInfo* copy = nullptr;
    if (!users->GetUserCopy(userId, &copy) || !copy) return false;
    // The flag is read before the copy is given back, as the record must not be touched after
    // FreeUserCopy.
    const bool sharing = copy->VNCState != 0;
    users->FreeUserCopy(copy);
    return sharing;
}
} // namespace

// The rectangle fills four consecutive words from kWordLeft on, in the order left, top, right,
// bottom; changing that order would change the shared area. Words not set here keep the record's
// defaults.
ScreenShareParameters BuildScreenShareParameters(const ScreenShareParam& param)
{
    ScreenShareParameters share; // the defaults, rebuilt for every start
    share.words[0] = kShareKindScreen;
    share.words[ScreenShareParameters::kWordLeft] = param.left;
    share.words[ScreenShareParameters::kWordLeft + 1] = param.top;
    share.words[ScreenShareParameters::kWordLeft + 2] = param.right;
    share.words[ScreenShareParameters::kWordLeft + 3] = param.bottom;
    share.words[ScreenShareParameters::kWordMode] = param.mode;
    return share;
}

// The handle changes only from signed to unsigned of the same width, so it keeps all its bits.
meetingcore::RemoteScreenViewParam BuildRemoteScreenViewParam(intptr_t windowHandle)
{
    meetingcore::RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(windowHandle);
    view.further[kViewWordFit] = 1;
    return view;
}

VynScreenShareManager* VynScreenShareManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynScreenShareManager> manager;
    return &*manager;
}

void VynScreenShareManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetScreenShareEventHandler(dynamic_cast<IScreenShareEventHandler*>(handler));
}

// Arguments are judged before the room, so a bad rectangle gives ERR_INVALID_PARAM even outside a
// meeting. With left 100, a right of 99 is refused and a right of 100 passes; a mode of 2 is
// refused.
int VynScreenShareManager::startScreenShare(const ScreenShareParam* param)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynScreenShareManager::startScreenShare.\n");
    if (!param) return ERR_INVALID_PARAM;
    // All 0 is the whole screen; otherwise the last column and row come after the first ones.
    if (param->right < param->left || param->bottom < param->top || !KnownShareMode(param->mode)) {
        QZLOG("SDK VynScreenShareManager::startScreenShare: rectangle %d,%d,%d,%d or mode %d refused.\n", param->left,
              param->top, param->right, param->bottom, param->mode);
        return ERR_INVALID_PARAM;
    }
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) {
        QZLOG("SDK VynScreenShareManager::startScreenShare: no started room (%d).\n", sendable);
        return sendable;
    }
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    if (!share) return ERR_FAIL;
    // The parameters must be in place before StartScreenShare, which takes none itself.
    share->SetShareParameters(BuildScreenShareParameters(*param));
    return share->StartScreenShare() ? ERR_SUCCESS : ERR_FAIL;
}

int VynScreenShareManager::stopScreenShare()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynScreenShareManager::stopScreenShare.\n");
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    if (!share) return ERR_FAIL;
    // Returns nothing, so the success below means only that the request was passed on.
    share->StopScreenShare();
    return ERR_SUCCESS;
}

int VynScreenShareManager::startRemoteScreenShareView(int userId, uint8_t option, intptr_t windowHandle)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // The log shows the handle cut to int, which can differ from the real one on a 64-bit system;
    // the view below gets it in full.
    QZLOG("SDK VynScreenShareManager::startRemoteScreenShareView[%d,%d,%d].\n", userId, option,
          static_cast<int>(windowHandle));
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    if (!share) return ERR_FAIL;
    const bool started = share->StartRemoteScreenShareView(static_cast<uint32_t>(userId), option,
                                                           BuildRemoteScreenViewParam(windowHandle));
    return started ? ERR_SUCCESS : ERR_FAIL;
}

int VynScreenShareManager::stopRemoteScreenShareView(int userId, uint8_t option)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynScreenShareManager::stopRemoteScreenShareView[%d,%d].\n", userId, option);
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    if (!share) return ERR_FAIL;
    // The view is identified by its user alone.
    share->StopRemoteScreenShareView(static_cast<uint32_t>(userId));
    return ERR_SUCCESS;
}

// True as soon as one user shares. Id 0 is asked separately, ahead of the listed ids. Without a
// data container or user manager the answer is false.
bool VynScreenShareManager::isScreenSharing()
{
    SdkCall call;
    if (!call) return false;
    const auto& container = MeetingInsideFrame::Instance()->GetObjects().dataContainer;
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    if (!users) return false;
    if (UserShares(users, 0)) return true;
    // Each record is copied under the store's lock; a user who left meanwhile is skipped.
    for (uint32_t id : users->GetUserIds()) {
        if (UserShares(users, id)) return true;
    }
    return false;
}

int VynScreenShareManager::queryVncControl(bool request)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynScreenShareManager::queryVncControl[%d].\n", request ? 1 : 0);
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    // The && binds before the ?:, so a missing app-share object and a refused request both end in
    // ERR_FAIL.
    return share && share->QueryVncControl(request) ? ERR_SUCCESS : ERR_FAIL;
}

int VynScreenShareManager::recoverVncControl()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynScreenShareManager::recoverVncControl\n");
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    return share && share->RecoverVncControl() ? ERR_SUCCESS : ERR_FAIL;
}

// The result tells whether the request was accepted, not whether control is now allowed: allow
// false also gives ERR_SUCCESS when it goes through.
int VynScreenShareManager::allowVncControl(bool allow)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    const int value = allow ? 1 : 0;
    QZLOG("SDK VynScreenShareManager::allowVncControl[%d,%d].\n", value, value);
    std::shared_ptr<MeetingAppShareImpl> share = AppShare();
    return share && share->AllowVncControl(allow) ? ERR_SUCCESS : ERR_FAIL;
}

} // namespace XV_SDK
