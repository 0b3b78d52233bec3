/*
 * Turns room notifications into calls on the host's event handlers. Each Raise function drops
 * input that has nothing to tell, copies the values it needs out of the room's record, and hands
 * RoomEventHold a closure together with the meeting's token. The closures own their values, so
 * none of them refers back to the room's record. Server codes are translated to SDK codes before
 * the host sees them.
 */
#include "MeetingInside/MeetingManagerEvents.h"

#include "MeetingInside/RoomEventHold.h"
#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

namespace meetinginside {

namespace {
constexpr int kServerAdminPasswordWrong = 8468;
constexpr int kServerAdminNotAllowed = 8471;

// The caller passes 0 for the channel kind the request is not about. User ids are cast to signed,
// so an id above 0x7FFFFFFF reaches the host as a negative number.
XV_SDK::AvApplyInfo ApplyRecord(const meetingcore::ApplyAVRightInfo& info, int audioChannel, int videoChannel)
{
    XV_SDK::AvApplyInfo record{};
    record.dstUserId = static_cast<int32_t>(info.DstUserID);
    record.srcUserId = static_cast<int32_t>(info.SrcUserID);
    record.audioChannelId = audioChannel;
    record.videoChannelId = videoChannel;
    record.type = info.Type;
    record.result = info.Result;
    return record;
}
} // namespace

// For example 8468 gives ERR_ROOM_ADMIN_PWD_ERR; a code not listed here, 0 included, falls to
// ERR_UNKNOW, so success must be sorted out before the call.
int ChairRightsFailureCode(int serverCode)
{
    switch (serverCode) {
    case kServerAdminPasswordWrong: return XV_SDK::ERR_ROOM_ADMIN_PWD_ERR;
    case kServerAdminNotAllowed: return XV_SDK::ERR_ROOM_NO_ALLOW_ADMIN;
    default: return XV_SDK::ERR_UNKNOW;
    }
}

void RaiseUserKicked(MeetingToken meeting, uint32_t userId)
{
    RoomEventHold::Instance().Raise(meeting, [userId] {
        XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(&XV_SDK::IMeetingEventHandler::onUserKicked,
                                                         static_cast<int>(userId));
    });
}

void RaiseChairRightsAnswer(MeetingToken meeting, int serverCode, bool success)
{
    if (success) return;
    const int code = ChairRightsFailureCode(serverCode);
    RoomEventHold::Instance().Raise(meeting, [code] {
        XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(&XV_SDK::IMeetingEventHandler::onApplyManagerFailed, code);
    });
}

void RaiseUserStateChanged(MeetingToken meeting, uint32_t mask, const meetingcore::RoomUserInfo* user)
{
    if (!user) return;
    const int id = static_cast<int>(user->UserID);
    RoomEventHold& hold = RoomEventHold::Instance();
    // The branches exclude each other: a mask of 0x101 raises only onUserManagerState, and the
    // host change in the same notification is not told.
    if (mask & kUserStateManager) {
        const int state = user->ManagerState;
        hold.Raise(meeting, [id, state] {
            XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(&XV_SDK::IMeetingEventHandler::onUserManagerState, id, state);
        });
    } else if (mask & kUserStateHost) {
        const int state = user->DataState;
        hold.Raise(meeting, [id, state] {
            XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(&XV_SDK::IMeetingEventHandler::onUserHostState, id, state);
        });
    } else if (mask & kUserStateInfo) {
        // Carries only the id, without the changed details.
        hold.Raise(meeting, [id] {
            XV_SDK::SdkNotify::Instance()->RaiseUserEvent(&XV_SDK::IUserEventHandler::onUserInfoUpdate, id);
        });
    }
}

void RaiseApplyAVRight(MeetingToken meeting, uint32_t mask, const meetingcore::ApplyAVRightInfo* info)
{
    if (!info) return;
    RoomEventHold& hold = RoomEventHold::Instance();
    if (mask & kApplyVideo) {
        // One record per map key: channels 1 and 3 give two events, with videoChannelId 1 and 3
        // and audioChannelId 0. The video bit decides alone, so a mask of 0xC0 with no video
        // channels raises nothing and does not fall through to audio. `info` is read again for
        // each channel and must stay valid until the loop ends.
        for (const auto& channel : info->Video) {
            hold.Raise(meeting, [record = ApplyRecord(*info, 0, channel.first)] {
                XV_SDK::SdkNotify::Instance()->RaiseVideoEvent(&XV_SDK::IVideoEventHandler::onApplyVideo, record);
            });
        }
    } else if (mask & kApplyAudio) {
        hold.Raise(meeting, [record = ApplyRecord(*info, info->Audio.ID, 0)] {
            XV_SDK::SdkNotify::Instance()->RaiseAudioEvent(&XV_SDK::IAudioEventHandler::onApplyAudio, record);
        });
    }
}

} // namespace meetinginside
