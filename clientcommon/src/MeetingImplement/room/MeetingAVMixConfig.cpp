/*
 * Sends the room's queries and settings for the audio and video mix to the server and passes the
 * mix parameters of a reply on to the listeners. Nothing is stored here: both requests go out only
 * while the room has started, and a reply is decoded and handed on in one step.
 */
#include "room/MeetingAVMixConfig.h"

#include "protocol/CommandPayloads.h"
#include "room/RoomFeatureUtil.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::MeetingAVMixConfig::QueryAVMixParam()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAVMixConfig::QueryAVMixParam");
    SendWhileStarted(GetRoom(), WriteQueryAVMixParamReq);
}

void MeetingRoom::MeetingAVMixConfig::SetAVMixParam(int32_t enableDefault, const AudioMixParam& audio,
                                                    const VideoMixParam& video)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAVMixConfig::SetAVMixParam");
    SendWhileStarted(GetRoom(), WriteSetAVMixParamReq, enableDefault, audio, video);
}

void MeetingRoom::MeetingAVMixConfig::OnAVMixParamData(SessionData* data)
{
    if (!data) return;
    // The listeners run inside the decoding callback, so they see only parameters that were read
    // from the message. The dispatch result goes to LogIfUndelivered with the name of this method.
    LogIfUndelivered(DispatchReply<kCmdAVMixParamRsp>(data->message,
                                                      [&](AudioMixParam& audio, VideoMixParam& video) {
                                                          NotifyAll([&](IMeetingAVMixConfigNotify* listener) {
                                                              listener->OnAVMixParam(audio, video);
                                                          });
                                                      }),
                     "MeetingAVMixConfig::OnAVMixParamData");
}

} // namespace meetingcore
