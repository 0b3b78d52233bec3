/*
 * Ties the feature objects' lifetime to the room: the constructor keeps the container pointer it
 * is given, and the destructor deletes the features but leaves the container alone.
 */
#include "MeetingRoom.h"

namespace meetingcore {

MeetingRoom::MeetingRoom(MeetingDataContainer* container) : m_container(container) {}

// The room owns its feature objects.
MeetingRoom::~MeetingRoom()
{
    // Deleting null does nothing, so a feature pointer that is null needs no check.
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

} // namespace meetingcore
