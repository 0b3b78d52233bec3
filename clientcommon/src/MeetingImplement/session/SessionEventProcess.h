// Which reader turns a received "cmd" element into a message, per kind of server.
#pragma once

#include "session/SessionMsg.h"

#include <cstdint>
#include <memory>

class TiXmlElement;

namespace meetingcore {

struct SessionData;

class ISessionEventProcess {
public:
    virtual ~ISessionEventProcess() = default;
    // Stores the command id and the decoded message in `data`; false drops the packet (null
    // element or event, no id, a command this server's table does not handle, a reader that
    // decoded nothing).
    virtual bool Process(TiXmlElement* element, SessionData* data) = 0;
};

class EntranceServerEventProcess : public ISessionEventProcess {
public:
    bool Process(TiXmlElement* element, SessionData* data) override;
};

class FrontServerEventProcess : public ISessionEventProcess {
public:
    bool Process(TiXmlElement* element, SessionData* data) override;
};

class MeetingServerEventProcess : public ISessionEventProcess {
public:
    bool Process(TiXmlElement* element, SessionData* data) override;
};

} // namespace meetingcore
