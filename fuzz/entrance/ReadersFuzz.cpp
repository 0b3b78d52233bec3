// Received text -> cmd element -> the entrance and front event processes and their readers.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>

#include "CommonUtil/XmlUtil.h"
#include "session/EntranceServer.h"
#include "protocol/FrontServerProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement element("cmd");
    if (!XmlParseCmd(&element, reinterpret_cast<const char*>(data), size)) return 0;
    meetingcore::EntranceServerEventProcess entrance;
    meetingcore::FrontServerEventProcess front;
    for (meetingcore::ISessionEventProcess* process :
         {static_cast<meetingcore::ISessionEventProcess*>(&entrance), static_cast<meetingcore::ISessionEventProcess*>(&front)}) {
        meetingcore::SessionData* event = meetingcore::SessionData::Create(1);
        process->Process(&element, event);
        event->Release();
    }
    // Every reader on every input, whatever its id says.
    meetingcore::ReadQueryServerRsp(&element);
    meetingcore::ReadFrontUserLoginRsp(&element);
    meetingcore::ReadQueryUserRoomListRsp(&element);
    meetingcore::ReadLoginFrontRoomRsp(&element);
    return 0;
}
