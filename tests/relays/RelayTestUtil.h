// Writing a relay command to its wire text and reading a wire text back through the relay reader.
#pragma once

#include <tinyxml.h>

#include <memory>
#include <string>
#include <utility>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingRelayProtocol.h"
#include "session/SessionMsg.h"

namespace relaytest {

// Runs `writer` on a fresh "cmd" element; the wire text when it returned true, else "".
template <typename Writer, typename... Args>
std::string Write(Writer writer, Args&&... args)
{
    TiXmlElement cmd("cmd");
    if (!writer(&cmd, std::forward<Args>(args)...)) return "";
    std::string text;
    XmlPrintCompact(&cmd, text);
    return text;
}

// The element a text parses into; null when it does not parse.
inline std::unique_ptr<TiXmlElement> Parse(const std::string& text)
{
    auto cmd = std::make_unique<TiXmlElement>("cmd");
    if (!XmlParseCmd(cmd.get(), text.c_str(), text.size())) return nullptr;
    return cmd;
}

// The relay reader's result for a wire text.
inline std::shared_ptr<meetingcore::SessionMsg> Decode(const std::string& text)
{
    auto cmd = Parse(text);
    return cmd ? meetingcore::MeetingServerProtocol::OnTransDataMsg(cmd.get()) : nullptr;
}

struct Relay {
    bool ok = false;
    uint32_t id = 0;
    uint32_t src = 0;
    uint32_t dst = 0;
    std::shared_ptr<meetingcore::SessionMsg> inner;
};

inline Relay Unpack(const std::shared_ptr<meetingcore::SessionMsg>& message)
{
    Relay r;
    r.ok = meetingcore::DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<meetingcore::SessionMsg>>(
        message, [&](uint32_t& id, uint32_t& src, uint32_t& dst, std::shared_ptr<meetingcore::SessionMsg>& inner) {
            r.id = id;
            r.src = src;
            r.dst = dst;
            r.inner = inner;
        });
    return r;
}

// The payload of an inner message of the expected type; false when it has another type.
template <typename T>
bool Single(const std::shared_ptr<meetingcore::SessionMsg>& message, T& out)
{
    return meetingcore::DispatchSessionMsg<T>(message, [&](T& value) { out = value; });
}

template <typename... Ts>
bool Multi(const std::shared_ptr<meetingcore::SessionMsg>& message, std::tuple<Ts...>& out)
{
    return meetingcore::DispatchSessionMsg<Ts...>(message, [&](Ts&... values) { out = std::tuple<Ts...>(values...); });
}

} // namespace relaytest
