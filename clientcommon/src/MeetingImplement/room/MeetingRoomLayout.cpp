// The room's layout senders: the local user's layout, video polling and receive-video list as
// the room sends them to the server and to web controllers.
#include "room/MeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/MeetingLocalVideoPolling.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

// Falls back to 0 when the container or the user manager is absent. The senders below don't test
// for that, so 0 can go out as the local ID.
uint32_t MeetingRoom::LocalUserID() const
{
    MeetingUserManager* users = GetObj() ? GetObj()->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

// Returns the layout by value, so callers can edit it without touching the config's store. With no
// config or no stored layout, a default MeetingLayoutInfo goes out with just User, ValidFullMode
// and Version set.
MeetingLayoutInfo MeetingRoom::OwnLayoutCopy(bool sync)
{
    MeetingLayoutInfo layout;
    MeetingConfig* config = GetObj() ? GetObj()->GetMeetingConfigImpl() : nullptr;
    MeetingLayoutInfo* stored = nullptr;
    if (config && config->GetMeetingLayoutInfoCopy(&stored) && stored) layout = *stored;
    // Gives the copy back to the config, so this has to come after *stored has been assigned to
    // layout.
    if (config) config->FreeMeetingLayoutInfo(stored, false);
    // These three are set after the copy, so whatever the store holds in them is not sent.
    layout.User = LocalUserID();
    layout.ValidFullMode = sync;
    layout.Version = 2;
    return layout;
}

void MeetingRoom::SetRoomLayout(bool sync)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomLayout");
    if (!m_started) return;
    // The store changes only when the server distributes the layout (6613).
    const MeetingLayoutInfo layout = OwnLayoutCopy(sync);
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSetRoomLayoutReq, layout);
}

void MeetingRoom::SendRoomLayoutInfo(uint8_t sync, int32_t extensionScreenOnOff, int32_t extensionScreenNum,
                                     int32_t followLayoutOnOff, uint32_t destination)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendRoomLayoutInfo");
    if (!m_started) return;
    MeetingLayoutInfo layout = OwnLayoutCopy(sync != 0);
    // A web controller knows the area and full-screen codes, not the tile code.
    for (auto& [id, screen] : layout.Screens) {
        // Each screen gets all three codes whatever it held: one that listed only WVT goes out
        // with WVA, WFA and WFS. The edit touches the copy alone.
        for (const char* code : {"WVA", "WFA", "WFS"})
            screen.LayoutList.insert(code);
        screen.LayoutList.erase("WVT");
        // This list loses the tile code and gets nothing in return, so it goes out empty if WVT
        // was its one entry.
        screen.DataVideoLayoutList.erase("WVT");
    }
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    // The writer takes followLayoutOnOff before extensionScreenNum, the reverse of this method's
    // parameters. Both are int32_t, so the compiler would not notice a swap.
    if (session)
        session->SendCmd(WriteSendRoomLayoutInfoMsg, destination, layout, extensionScreenOnOff, followLayoutOnOff,
                         extensionScreenNum);
}

void MeetingRoom::SendVideoPollingInfo(uint32_t destination)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendVideoPollingInfo");
    if (!m_started) return;
    const uint32_t local = LocalUserID();
    MeetingLocalVideoPolling* polling = GetObj() ? GetObj()->GetLocalVideoPolling() : nullptr;
    // Without a polling object an empty table takes the same path, and the message is still sent.
    const std::map<uint8_t, VideoPollingParam> listed =
        ListedVideoPollings(polling ? polling->GetVideoPollingTableCopy() : std::map<uint8_t, VideoPollingParam>());
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSendVideoPollingInfoMsg, local, destination, listed);
}

void MeetingRoom::SendRecvVideoList(uint32_t destination, const std::list<RecvVideo>* list)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendRecvVideoList");
    if (!m_started) return;
    // A null pointer is dropped because *list is read below; an empty list is a valid message and
    // is sent.
    if (!list) {
        QZLOG("MeetingRoom::SendRecvVideoList: null list ignored.\n");
        return;
    }
    const uint32_t local = LocalUserID();
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSendRecvVideoListMsg, local, destination, *list);
}

void MeetingRoom::SetFollowLayoutState(int32_t on)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetFollowLayoutState");
    if (!m_started) return;
    const uint32_t local = LocalUserID();
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    // Zero goes where the two senders above put the destination, and any nonzero value of on is
    // sent as true.
    if (session) session->SendCmd(WriteSetFollowLayoutStateMsg, local, 0u, on != 0);
}

} // namespace meetingcore
