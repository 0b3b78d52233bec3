// The host events of the meeting manager's room notifications: kicks, chair-right answers,
// users' state changes and other users' requests to open this user's audio or video. Raised at
// once, on the notifying thread, as events of `meeting` (RoomEventHold).
#pragma once

#include "MeetingInside/MeetingToken.h"

#include <cstdint>

namespace meetingcore {
struct RoomUserInfo;
struct ApplyAVRightInfo;
} // namespace meetingcore

namespace meetinginside {

// Change-mask bits of a user's state that reach the host, tested in this order.
constexpr uint32_t kUserStateManager = 0x100;
constexpr uint32_t kUserStateHost = 0x1;
constexpr uint32_t kUserStateInfo = 0x400;
// Masks of an AV-right request.
constexpr uint32_t kApplyVideo = 0x80;
constexpr uint32_t kApplyAudio = 0x40;

// The SDK code of a refused chair-right request's server code.
int ChairRightsFailureCode(int serverCode);

void RaiseUserKicked(MeetingToken meeting, uint32_t userId);
// Nothing when `success`.
void RaiseChairRightsAnswer(MeetingToken meeting, int serverCode, bool success);
// At most one event: the first bit of the mask that matches.
void RaiseUserStateChanged(MeetingToken meeting, uint32_t mask, const meetingcore::RoomUserInfo* user);
// Video: one event per requested channel, in channel order; else audio: one.
void RaiseApplyAVRight(MeetingToken meeting, uint32_t mask, const meetingcore::ApplyAVRightInfo* info);

} // namespace meetinginside
