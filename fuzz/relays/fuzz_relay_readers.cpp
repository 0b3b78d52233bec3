// Arbitrary command texts into the relay reader, into every inner reader (whatever the msg id
// says) and into the web-vote reader. Nothing may crash; a decoded relay must carry the inner id
// that its msg element names.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingVoteProtocol.h"

using namespace meetingcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    std::shared_ptr<SessionMsg> relay = MeetingServerProtocol::OnTransDataMsg(&cmd);
    if (relay) {
        const TiXmlElement* msg = cmd.FirstChildElement("msg");
        if (!msg || !msg->Attribute("id")) std::abort();
        bool ok = DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(
            relay, [&](uint32_t& id, uint32_t&, uint32_t&, std::shared_ptr<SessionMsg>&) {
                if (id != static_cast<uint32_t>(XmlTextToInt(msg->Attribute("id")))) std::abort();
            });
        if (!ok) std::abort();
    }
    ReadH5VoteRsp(&cmd);

    const TiXmlElement* msg = cmd.FirstChildElement("msg");
    if (!msg) msg = &cmd;
    for (uint32_t id = 6701; id <= 6763; ++id) {
        const RelayInnerEntry* entry = FindRelayInner(id);
        if (entry && entry->reader) entry->reader(msg);
    }
    return 0;
}
