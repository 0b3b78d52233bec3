#include "MeetingInside/MeetingAppShareImpl.h"

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "app/MeetingApplication.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "share/AppShareComponent.h"

#include <cstdint>

namespace {

void RaiseShareFailed(meetinginside::MeetingToken meeting, int code)
{
    meetinginside::RoomEventHold::Instance().Raise(meeting, [code] {
        XV_SDK::SdkNotify::Instance()->RaiseScreenShareEvent(&XV_SDK::IScreenShareEventHandler::onScreenShareFailed, code);
    });
}

} // namespace

MeetingAppShareImpl::~MeetingAppShareImpl()
{
    Leave(false);
}

bool MeetingAppShareImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    auto* appShare =
        dynamic_cast<meetingcore::IMeetingAppShareAction*>(meeting->GetAction(meetingcore::MAT_APP_SHARE));
    auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM));
    meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
    meetingcore::IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    if (!appShare || !state || !config) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_meeting = meeting;
        m_appShare = appShare;
        m_state = state;
        m_config = config;
    }
    appShare->AddNotify(static_cast<meetingcore::IMeetingAppShareNotify*>(this));
    state->AddNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    if (meetingcore::AppShareComponent* component = container->GetAppShareComponent()) {
        component->SetHostEndedHandler([this] { OnShareEnded(); });
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_component = component;
    }
    return true;
}

// The VNC server closed the local share: it ends as a stop does (the right goes back, and with it
// the room hears the share is over), and the user hears it failed.
void MeetingAppShareImpl::OnShareEnded()
{
    QZLOG("MeetingAppShareImpl: the VNC server ended the local share.\n");
    StopScreenShare();
    RaiseShareFailed(Meeting(), XV_SDK::ERR_FAIL);
}

void MeetingAppShareImpl::StopViews(meetingcore::IMeetingAppShareAction* action)
{
    std::set<uint32_t> viewed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        viewed.swap(m_viewed);
    }
    if (action)
        for (uint32_t user : viewed) action->StopVncView(user);
}

// Stops the host (when asked) and every view, leaves both actions and forgets everything.
void MeetingAppShareImpl::Leave(bool withHost)
{
    meetingcore::AppShareComponent* component = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::swap(component, m_component);
    }
    // Not under the lock: a running handler takes it, and this waits for that handler.
    if (component) component->SetHostEndedHandler(nullptr);
    meetingcore::IMeetingAppShareAction* appShare = nullptr;
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::swap(appShare, m_appShare);
        std::swap(state, m_state);
        m_meeting = nullptr;
        m_config = nullptr;
        m_share = ScreenShareParameters();
        m_hosting = false;
        m_view = meetingcore::RemoteScreenViewParam();
        m_handshake.Clear();
    }
    if (appShare) {
        if (withHost) appShare->StopVncHost();
        appShare->RemoveNotify(static_cast<meetingcore::IMeetingAppShareNotify*>(this));
    }
    StopViews(appShare);
    if (state) state->RemoveNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
}

void MeetingAppShareImpl::UnInit()
{
    Leave(true);
}

void MeetingAppShareImpl::Detach()
{
    const uint32_t localId = LocalUserId();
    meetingcore::IMeetingApplication* meeting = GetMeetingApplication();
    meetingcore::MeetingDataContainer* container = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    // Only a share the drop ended is told as ended, and once: one told started whose end was
    // not told (also one the user stopped before the drop, whose end the room never told back;
    // a late report of that end tells nothing), or one whose screen was served while the room
    // had yet to tell it back (the drop took that answer).
    if (users) users->ModifyUser(0, [](meetingcore::RoomUserInfo& user) { user.VNCState = 0; });
    bool shared = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        shared = (localId != 0 && m_handshake.TakeShareEnd(localId)) || m_hosting;
        m_hosting = false;
    }
    if (localId != 0 && shared) {
        meetinginside::RoomEventHold::Instance().Raise(Meeting(), [localId] {
            XV_SDK::SdkNotify::Instance()->RaiseScreenShareEvent(&XV_SDK::IScreenShareEventHandler::onRemoteScreenShare,
                                                                 static_cast<int>(localId), uint8_t{0}, uint8_t{0});
        });
    }
    SetRecorderShareSound(false);
    Leave(true);
}

meetingcore::IMeetingApplication* MeetingAppShareImpl::GetMeetingApplication() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_meeting;
}

meetingcore::IMeetingAppShareAction* MeetingAppShareImpl::AppShare() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_appShare;
}

void MeetingAppShareImpl::SetShareParameters(const ScreenShareParameters& parameters)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_share = parameters;
}

ScreenShareParameters MeetingAppShareImpl::GetShareParameters() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_share;
}

vncremote::VncHostParam MeetingAppShareImpl::HostParam() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    vncremote::VncHostParam host;
    host.nShareMode = m_share.words[ScreenShareParameters::kWordMode];
    host.bShareSound = m_share.shareSound;
    // The host applies the input of the granted viewer only, and captures the region.
    host.nControlMode = m_share.controlMode;
    host.nControlUser = m_share.controlUser;
    const int32_t* rect = m_share.words + ScreenShareParameters::kWordLeft;
    host.left = rect[0];
    host.top = rect[1];
    // The share's rectangle names its last column and row (a screen of 1280x720 is 0, 0, 1279,
    // 719, as a desktop's screen geometry gives it); the host's region ends after them. All 0
    // stays the whole screen.
    const bool whole = rect[0] == 0 && rect[1] == 0 && rect[2] == 0 && rect[3] == 0;
    auto after = [](int32_t last) { return last < INT32_MAX ? last + 1 : last; };
    host.right = whole ? 0 : after(rect[2]);
    host.bottom = whole ? 0 : after(rect[3]);
    return host;
}

void MeetingAppShareImpl::QueryRight(int32_t operation)
{
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        state = m_state;
    }
    if (!state) return;
    meetingcore::OperateRightsData data;
    data.Operation = operation;
    data.RightType = kRightTypeScreen;
    data.UserID = LocalUserId();
    data.RightIndex = 0;
    state->QueryOperateRights(&data);
}

void MeetingAppShareImpl::SetRecorderShareSound(bool on)
{
    if (!m_holder || !m_holder->mvp) return;
    if (auto manager = m_holder->mvp->GetManager()) manager->GetScreenRecorder().SetShareSound(on);
}

bool MeetingAppShareImpl::StartScreenShare()
{
    if (!AppShare()) return false;
    QueryRight(1);
    return true;
}

void MeetingAppShareImpl::StopScreenShare()
{
    meetingcore::IMeetingAppShareAction* appShare = AppShare();
    if (appShare) appShare->StopVncHost();
    QueryRight(0);
    SetRecorderShareSound(false);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_share = ScreenShareParameters();
    m_hosting = false;
}

bool MeetingAppShareImpl::StartRemoteScreenShareView(uint32_t userId, uint8_t option,
                                                     const meetingcore::RemoteScreenViewParam& view)
{
    meetingcore::IMeetingAppShareAction* appShare = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        appShare = m_appShare;
        if (!appShare) return false;
        m_view = view;
        m_viewed.insert(userId);
    }
    if (appShare->StartVncView(userId, option, &view, nullptr)) return true;
    // No view runs: there is nothing of it to stop later.
    QZLOG("MeetingAppShareImpl::StartRemoteScreenShareView: the view of user %u did not start.\n", userId);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_viewed.erase(userId);
    return false;
}

bool MeetingAppShareImpl::StopRemoteScreenShareView(uint32_t userId)
{
    meetingcore::IMeetingAppShareAction* appShare = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        appShare = m_appShare;
        m_viewed.erase(userId);
    }
    if (!appShare) return false;
    appShare->StopVncView(userId);
    return true;
}

bool MeetingAppShareImpl::QueryVncControl(bool request)
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_handshake.QueryVncControl(request);
}

bool MeetingAppShareImpl::RecoverVncControl()
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_handshake.RecoverVncControl();
}

bool MeetingAppShareImpl::AllowVncControl(bool allow)
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_handshake.AllowVncControl(allow);
}

void MeetingAppShareImpl::OnUserVncStarted(uint32_t userId, const uint8_t* vncState)
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_handshake.OnUserVncStarted(userId, vncState ? vncState[0] : 0, vncState ? vncState[1] : 0);
}

void MeetingAppShareImpl::OnUserVncStopped(uint32_t userId)
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The room told the own share's end: a drop has none left to tell.
    if (m_handshake.OnUserVncStopped(userId) && userId == LocalUserId()) m_hosting = false;
}

void MeetingAppShareImpl::OnVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t state)
{
    const commonutil::HostCodeHeldBack heldBack;  // the handshake's events come after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_handshake.OnVncControl(srcUserId, dstUserId, state);
}

void MeetingAppShareImpl::OnOperateRights(int result, const meetingcore::OperateRightsData* data)
{
    if (!data) return;
    const bool screenRight = data->RightType >= 4 && data->RightType <= 6;
    if (screenRight && result == kServerOnlyOneSharer) {
        RaiseShareFailed(Meeting(), XV_SDK::ERR_ONLYONE_SCREEN_SHARE);
        return;
    }
    if (data->RightType != kRightTypeScreen || data->Operation != 1) return;
    if (result != 0) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            for (int i = 0; i < 4; ++i) m_share.words[ScreenShareParameters::kWordLeft + i] = 0;
        }
        RaiseShareFailed(Meeting(), XV_SDK::ERR_NO_PRIVILEGE);
        return;
    }
    meetingcore::IMeetingAppShareAction* appShare = AppShare();
    const vncremote::VncHostParam host = HostParam();
    if (appShare && appShare->StartVncHost(&host, nullptr)) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_hosting = true;
        }
        SetRecorderShareSound(host.bShareSound != 0);
        return;
    }
    StopScreenShare();
    RaiseShareFailed(Meeting(), XV_SDK::ERR_FAIL);
}

uint32_t MeetingAppShareImpl::LocalUserId()
{
    if (m_holder && m_holder->dataContainer) return m_holder->dataContainer->GetLocalUserId();
    return 0;
}

bool MeetingAppShareImpl::IsRoomUser(uint32_t userId)
{
    meetingcore::IMeetingApplication* meeting = GetMeetingApplication();
    meetingcore::MeetingDataContainer* container = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    if (!users || userId == 0) return false;
    meetingcore::RoomUserInfo* copy = nullptr;
    if (!users->GetUserCopy(userId, &copy) || !copy) return false;
    users->FreeUserCopy(copy);
    return true;
}

void MeetingAppShareImpl::SendQueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t type)
{
    if (meetingcore::IMeetingAppShareAction* appShare = AppShare()) appShare->QueryVncControl(srcUserId, dstUserId, type);
}

void MeetingAppShareImpl::SendAllowVncControl(uint32_t userId, uint8_t allow)
{
    if (meetingcore::IMeetingAppShareAction* appShare = AppShare()) appShare->AllowVncControl(userId, allow);
}

// The viewer sends the user's pointer and keys to the sharer only while the view's switches are on.
void MeetingAppShareImpl::ApplyViewControl(bool on)
{
    meetingcore::RemoteScreenViewParam view;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        meetingcore::SetViewControl(&m_view, on);
        view = m_view;
    }
    if (meetingcore::IMeetingAppShareAction* appShare = AppShare()) appShare->SetVncView(&view);
}

void MeetingAppShareImpl::ApplyHostControlMode(int mode)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_share.controlMode = mode;
        // The handshake names the holder before it grants.
        m_share.controlUser = mode == VncControlHandshake::kHostControlAllowed ? m_handshake.Holder() : 0;
    }
    const vncremote::VncHostParam host = HostParam();
    if (meetingcore::IMeetingAppShareAction* appShare = AppShare()) appShare->SetVncHost(&host, false);
}
