/*
 * Tracks who shares a screen and who may control it, and turns room reports, relayed messages and
 * host calls into events and port calls. A viewer's request leaves through QueryVncControl,
 * reaches the sharer's OnVncControl, is answered by AllowVncControl and comes back to the viewer's
 * OnAnswerAsViewer. m_holder depends on the side: the sharer keeps the controlling user's id in
 * it, a viewer keeps the sharer's id while control is granted to itself. No lock is taken, so
 * calls must not overlap.
 */
#include "MeetingInside/VncControlHandshake.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkManager/SdkNotify.h"

#include <utility>

namespace {

// Through the room's hold, as every room event: a share under way when an entry comes in is
// told after the entry's onEnterRoom(0), and never for one that fails.
template <typename... Params, typename... Values>
void RaiseShareEvent(meetinginside::MeetingToken meeting, void (XV_SDK::IScreenShareEventHandler::*op)(Params...),
                     Values... values)
{
    // The handler and its values are captured by copy, so the event can be raised after this call
    // has returned.
    meetinginside::RoomEventHold::Instance().Raise(
        meeting, [op, values...] { XV_SDK::SdkNotify::Instance()->RaiseScreenShareEvent(op, values...); });
}

void RaiseControlState(meetinginside::MeetingToken meeting, int state)
{
    RaiseShareEvent(meeting, &XV_SDK::IScreenShareEventHandler::onVncControlState, state);
}

void RaiseControlRequest(meetinginside::MeetingToken meeting, uint32_t userId, int request)
{
    RaiseShareEvent(meeting, &XV_SDK::IScreenShareEventHandler::onVncControlRequest, static_cast<int>(userId),
                    request);
}

} // namespace

void VncControlHandshake::OnUserVncStarted(uint32_t userId, uint8_t state, uint8_t audioId)
{
    m_sharer = userId;
    // A set, so a repeated start leaves one entry and one end to tell, although the start event is
    // raised each time.
    m_told.insert(userId);
    RaiseShareEvent(m_port->ServedMeeting(), &XV_SDK::IScreenShareEventHandler::onRemoteScreenShare,
                    static_cast<int>(userId), state, audioId);
}

bool VncControlHandshake::OnUserVncStopped(uint32_t userId)
{
    if (!TakeShareEnd(userId)) {
        QZLOG("VncControlHandshake: the end of user %u's share was told already, or its start never.\n", userId);
        return false;
    }
    // Taken before the state is cleared. It is true on a viewer that was granted control, where
    // m_holder equals the sharer's id.
    const bool heldByUs = m_holder != 0 && m_holder == userId;
    m_sharer = 0;
    RaiseShareEvent(m_port->ServedMeeting(), &XV_SDK::IScreenShareEventHandler::onRemoteScreenShare,
                    static_cast<int>(userId), uint8_t{0}, uint8_t{0});
    if (heldByUs) {
        // The grant ends with the share: a view started again later must not send input.
        m_port->ApplyViewControl(false);
        RaiseControlState(m_port->ServedMeeting(), XV_SDK::VNCCONTROL_RECOVER);
    }
    m_holder = 0;
    m_pending = false;
    m_requester = 0;
    return true;
}

void VncControlHandshake::OnVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t type)
{
    const uint32_t localId = m_port->LocalUserId();
    // An id of 0 would equal an empty m_sharer and make this user look like the sharer.
    if (localId == 0) return;
    if (m_sharer == localId) {
        OnAnswerAsSharer(srcUserId, dstUserId, type, localId);
    } else if (dstUserId == localId) {
        OnAnswerAsViewer(srcUserId, type);
    }
}

void VncControlHandshake::OnAnswerAsSharer(uint32_t srcUserId, uint32_t dstUserId, uint8_t type, uint32_t localId)
{
    if (dstUserId != localId || srcUserId == localId) {
        QZLOG("VncControlHandshake: control %u from %u to %u dropped, not for this sharer.\n", type, srcUserId,
              dstUserId);
        return;
    }
    if (type == kRequest) {
        // While user 7 waits or holds control, a request from user 9 is ignored without an answer
        // or an event.
        if (m_holder != 0 || m_pending) return;  // one at a time
        m_pending = true;
        m_requester = srcUserId;
        RaiseControlRequest(m_port->ServedMeeting(), srcUserId, 1);
        return;
    }
    // A release or a withdrawal: only the one that holds or asked for control may give it back.
    if (srcUserId != m_holder && srcUserId != m_requester) {
        QZLOG("VncControlHandshake: control %u from %u dropped, holder %u, requester %u.\n", type, srcUserId,
              m_holder, m_requester);
        return;
    }
    // After a grant the holder and the requester are the same user, so one release clears both and
    // opens the way for the next request.
    m_holder = 0;
    if (srcUserId == m_requester) {
        // A withdrawn request no longer blocks the next one.
        m_pending = false;
        m_requester = 0;
    }
    RaiseControlRequest(m_port->ServedMeeting(), srcUserId, 0);
    if (type == kRelease) m_port->ApplyHostControlMode(kHostControlNone);
}

void VncControlHandshake::OnAnswerAsViewer(uint32_t srcUserId, uint8_t type)
{
    if (m_sharer == 0 || srcUserId != m_sharer) {
        QZLOG("VncControlHandshake: control %u from %u dropped, the sharer is %u.\n", type, srcUserId, m_sharer);
        return;
    }
    // Kept to tell a withdrawal from a refusal. With sharer 5, an answer other than kGrant means
    // RECOVER if the holder was 5 and REFUSED if it was 0.
    const uint32_t before = m_holder;
    const bool granted = type == kGrant;
    m_holder = granted ? srcUserId : 0;
    m_port->ApplyViewControl(granted);
    if (granted)
        RaiseControlState(m_port->ServedMeeting(), XV_SDK::VNCCONTROL_GRANTED);
    else
        RaiseControlState(m_port->ServedMeeting(),
                          srcUserId == before ? XV_SDK::VNCCONTROL_RECOVER : XV_SDK::VNCCONTROL_REFUSED);
}

bool VncControlHandshake::TakeShareEnd(uint32_t userId)
{
    // The entry is consumed by the check: the first call for a share gets true, a repeated one
    // false.
    return m_told.erase(userId) != 0;
}

// A request changes no state here; the sharer's answer does. A release takes effect at once,
// without waiting for the sharer. False means that nobody else shares, control is already held, or
// there is none to give back.
bool VncControlHandshake::QueryVncControl(bool request)
{
    const uint32_t localId = m_port->LocalUserId();
    if (m_sharer == 0 || m_sharer == localId) return false;
    if (request && m_holder != 0) return false;
    if (!request) {
        if (m_holder == 0) return false;
        m_port->ApplyViewControl(false);
        m_holder = 0;
        RaiseControlState(m_port->ServedMeeting(), XV_SDK::VNCCONTROL_RELEASED);
        // The sharer is told as well, so it stops counting this user as the holder.
        m_port->SendQueryVncControl(localId, m_sharer, kRelease);
        return true;
    }
    m_port->SendQueryVncControl(localId, m_sharer, kRequest);
    return true;
}

bool VncControlHandshake::AllowVncControl(bool allow)
{
    // Cleared before the checks, so even a call that returns false stops the pending flag from
    // blocking new requests.
    m_pending = false;
    const uint32_t localId = m_port->LocalUserId();
    if (m_sharer == 0 || m_sharer != localId || m_requester == 0) return false;
    if (m_port->IsRoomUser(m_requester)) {
        // A grant is answered with type 2, which is what the viewer takes as granted.
        m_port->SendAllowVncControl(m_requester, allow ? kGrant : kRelease);
        // m_requester is kept on a grant, and cleared on a refusal so that a late withdrawal is no
        // longer accepted.
        if (allow)
            m_holder = m_requester;
        else
            m_requester = 0;
        m_port->ApplyHostControlMode(allow ? kHostControlAllowed : kHostControlNone);
    } else {
        // The requester has left the room: nothing is sent, the state is emptied and the call
        // still returns true.
        m_requester = 0;
        m_holder = 0;
    }
    return true;
}

// Returns true even when there is nothing to take back. The holder receives kRelease from the
// sharer, which its OnAnswerAsViewer reports as RECOVER.
bool VncControlHandshake::RecoverVncControl()
{
    const uint32_t localId = m_port->LocalUserId();
    if (m_sharer != 0 && m_sharer == localId && m_holder != 0) {
        m_port->SendQueryVncControl(localId, m_holder, kRelease);
        m_port->ApplyHostControlMode(kHostControlNone);
        m_holder = 0;
        // With both ids cleared, a release that the former holder sent meanwhile is dropped as
        // coming from a stranger.
        m_requester = 0;
    }
    return true;
}

// Only the state is reset: no event is raised and neither the view nor the host mode is changed.
void VncControlHandshake::Clear()
{
    m_sharer = 0;
    m_holder = 0;
    m_pending = false;
    m_requester = 0;
    m_told.clear();
}
