#include "room/MeetingRoom.h"

#include "data/MeetingDataContainer.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "data/MeetingUserManager.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

MeetingRoom::MeetingRoom(MeetingDataContainer* container) : m_container(container) {}

// The room owns its feature objects.
MeetingRoom::~MeetingRoom()
{
    delete m_rolePermission;
    delete m_control;
    delete m_userControl;
    delete m_lockRoom;
    delete m_subtitleControl;
    delete m_waterMark;
    delete m_rollCall;
    delete m_manualRollCall;
    delete m_message;
    delete m_file;
    delete m_mediaShare;
    delete m_appShare;
    delete m_voteShare;
    delete m_audioShare;
    delete m_videoShare;
    delete m_ptzCameraControl;
    delete m_virtualVideoDevice;
    delete m_avMixConfig;
    delete m_terminalInvite;
    delete m_groupMeeting;
    delete m_recorder;
    delete m_live;
    delete m_transferRoom;
}

uint32_t MeetingRoom::LocalUserID() const
{
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

bool MeetingRoom::SetRoomLayout(const MeetingLayoutInfo& layout)
{
    ServerMsgProcessor* session = m_container ? m_container->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSetRoomLayoutReq, layout);
}

bool MeetingRoom::SendRoomLayoutInfo(uint32_t receiver, const MeetingLayoutInfo& layout, int32_t extensionScreenOnOff,
                                     int32_t followLayoutOnOff, int32_t extensionScreenNum)
{
    ServerMsgProcessor* session = m_container ? m_container->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendRoomLayoutInfoMsg, receiver, layout, extensionScreenOnOff,
                                       followLayoutOnOff, extensionScreenNum);
}

bool MeetingRoom::SetFollowLayoutState(bool follow)
{
    ServerMsgProcessor* session = m_container ? m_container->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSetFollowLayoutStateMsg, LocalUserID(), 0u, follow);
}

bool MeetingRoom::SendVideoPollingInfo(uint32_t receiver, const std::map<uint8_t, VideoPollingParam>& pollings)
{
    ServerMsgProcessor* session = m_container ? m_container->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendVideoPollingInfoMsg, LocalUserID(), receiver, pollings);
}

bool MeetingRoom::SendRecvVideoList(uint32_t receiver, const std::list<RecvVideo>& list)
{
    ServerMsgProcessor* session = m_container ? m_container->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendRecvVideoListMsg, LocalUserID(), receiver, list);
}

} // namespace meetingcore
