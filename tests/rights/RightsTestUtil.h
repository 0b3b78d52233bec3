// Parsing and printing of command texts for the rights tests, and a run of one command through
// the meeting server's event process.
#pragma once

#include <tinyxml.h>

#include <memory>
#include <string>

#include "CommonUtil/XmlUtil.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

namespace rightstest {

inline std::unique_ptr<TiXmlElement> Parse(const std::string& text)
{
    auto element = std::make_unique<TiXmlElement>("cmd");
    if (!XmlParseCmd(element.get(), text.c_str(), text.size())) return nullptr;
    return element;
}

inline std::string Text(const TiXmlElement* element)
{
    std::string out;
    XmlPrintCompact(element, out);
    return out;
}

// The message the meeting server's event process makes of a command text (empty: dropped).
inline std::shared_ptr<meetingcore::SessionMsg> Decode(const std::string& text)
{
    auto element = Parse(text);
    if (!element) return nullptr;
    meetingcore::SessionData* data = meetingcore::SessionData::Create(1);
    meetingcore::MeetingServerEventProcess process;
    std::shared_ptr<meetingcore::SessionMsg> message;
    if (process.Process(element.get(), data)) message = data->message;
    data->Release();
    return message;
}

// A writer's output as text; "" when the writer refused.
template <typename Writer, typename... Args>
std::string Written(Writer writer, const Args&... args)
{
    TiXmlElement cmd("cmd");
    if (!writer(&cmd, args...)) return "";
    return Text(&cmd);
}

} // namespace rightstest
