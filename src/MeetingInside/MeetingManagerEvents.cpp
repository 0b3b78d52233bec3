#include "MeetingInside/MeetingManagerEvents.h"

#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

namespace meetinginside {

namespace {
constexpr int kServerAdminPasswordWrong = 8468;
constexpr int kServerAdminNotAllowed = 8471;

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

int ChairRightsFailureCode(int serverCode)
{
    switch (serverCode) {
    case kServerAdminPasswordWrong: return XV_SDK::ERR_ROOM_ADMIN_PWD_ERR;
    case kServerAdminNotAllowed: return XV_SDK::ERR_ROOM_NO_ALLOW_ADMIN;
    default: return XV_SDK::ERR_UNKNOW;
    }
}

void RaiseUserKicked(uint32_t userId)
{
    XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(
        [userId](XV_SDK::IMeetingEventHandler& handler) { handler.onUserKicked(static_cast<int>(userId)); });
}

void RaiseChairRightsAnswer(int serverCode, bool success)
{
    if (success) return;
    const int code = ChairRightsFailureCode(serverCode);
    XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent(
        [code](XV_SDK::IMeetingEventHandler& handler) { handler.onApplyManagerFailed(code); });
}

void RaiseUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user)
{
    if (!user) return;
    const int id = static_cast<int>(user->UserID);
    XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
    if (mask & kUserStateManager) {
        const int state = user->ManagerState;
        notify->RaiseMeetingEvent([id, state](XV_SDK::IMeetingEventHandler& handler) {
            handler.onUserManagerState(id, state);
        });
    } else if (mask & kUserStateHost) {
        const int state = user->DataState;
        notify->RaiseMeetingEvent([id, state](XV_SDK::IMeetingEventHandler& handler) {
            handler.onUserHostState(id, state);
        });
    } else if (mask & kUserStateInfo) {
        notify->RaiseUserEvent([id](XV_SDK::IUserEventHandler& handler) { handler.onUserInfoUpdate(id); });
    }
}

void RaiseApplyAVRight(uint32_t mask, const meetingcore::ApplyAVRightInfo* info)
{
    if (!info) return;
    XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
    if (mask & kApplyVideo) {
        for (const auto& channel : info->Video) {
            const XV_SDK::AvApplyInfo record = ApplyRecord(*info, 0, channel.first);
            notify->RaiseVideoEvent([&record](XV_SDK::IVideoEventHandler& handler) { handler.onApplyVideo(&record); });
        }
    } else if (mask & kApplyAudio) {
        const XV_SDK::AvApplyInfo record = ApplyRecord(*info, info->Audio.ID, 0);
        notify->RaiseAudioEvent([&record](XV_SDK::IAudioEventHandler& handler) { handler.onApplyAudio(&record); });
    }
}

} // namespace meetinginside
