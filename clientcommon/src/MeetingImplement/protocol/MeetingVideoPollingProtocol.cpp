/*
 * Converts video polling and receive-list records to and from TinyXML elements, keeping no state
 * between calls. The writers first refuse a null element or an interval that does not fit, then
 * set the command id or open a relay envelope and append children, and their result says whether
 * to send. The readers build one message and give missing numbers a default instead of failing.
 * Intervals cross between seconds and milliseconds through three small helpers, and
 * IntervalFitsWire has to pass before IntervalToWire is called.
 */
#include "protocol/MeetingVideoPollingProtocol.h"

#include <tinyxml.h>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

using protocolxml::AddGroup;
using protocolxml::GetU8;
using protocolxml::IntOr;

// Milliseconds on the wire, seconds in memory; the remainder is dropped and a negative value
// reads as the unsigned number it is on 32 bits.
uint32_t IntervalFromWire(const TiXmlElement* element)
{
    // 1999 ms gives 1 s, and -1 gives 4294967 s, which IntervalFitsWire would refuse if the record
    // were written again.
    return static_cast<uint32_t>(IntOr(element, "Interval", 0)) / 1000u;
}

// The wire's value is printed as a signed 32-bit number: an interval whose milliseconds would not
// fit is refused, not wrapped.
bool IntervalFitsWire(uint32_t seconds, const char16_t* writer)
{
    // 2147483 s makes 2147483000 ms, which still fits; 2147484 s would already exceed 2147483647.
    if (seconds <= kMaxPollingIntervalSeconds) return true;
    QZLOGW(u"%s: polling interval %u s does not fit the wire in milliseconds, not sent.\n", writer,
           static_cast<unsigned>(seconds));
    return false;
}

// Call only after IntervalFitsWire has accepted the value; the product is 32 bits wide, so 4294968
// s would wrap to 704 ms.
int32_t IntervalToWire(uint32_t seconds)
{
    return static_cast<int32_t>(seconds * 1000u);
}

// The UserList group is written even when there are no users. An id above 2147483647 goes out as a
// negative number, and ReadUserList casts it back to unsigned.
void WriteUserList(TiXmlElement* parent, const std::list<uint32_t>& users)
{
    TiXmlElement* list = AddGroup(parent, "UserList");
    for (uint32_t user : users) XmlAddValChildInt(list, "UserID", static_cast<int32_t>(user));
}

// The UserID children of the first UserList child; those without "val" skipped or read as 0.
std::list<uint32_t> ReadUserList(const TiXmlElement* element, bool skipWithoutVal)
{
    std::list<uint32_t> users;
    const TiXmlElement* list = element->FirstChildElement("UserList");
    // A missing list gives the same result as an empty one, so callers cannot tell the two apart.
    if (!list) return users;
    for (const TiXmlElement* u = list->FirstChildElement("UserID"); u; u = u->NextSiblingElement("UserID")) {
        const char* text = u->Attribute("val");
        // ReadVideoPollingListItem passes true and loses such a child; ReadVideoPollingInfoMsg
        // passes false, so there it becomes an entry for user 0.
        if (!text && skipWithoutVal) continue;
        users.push_back(static_cast<uint32_t>(XmlTextToInt(text)));
    }
    return users;
}

// The element must not be null. The cast keeps the low 8 bits, so 257 becomes 1, and two wire
// values that differ by 256 share one id.
uint8_t PollingId(const TiXmlElement* polling)
{
    return static_cast<uint8_t>(XmlTextToInt(polling->Attribute("val")));
}

} // namespace

bool WriteQueryVideoPollingListReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryRoomPropertyReq);
    // The command id is that of a room property query; this child makes it ask for pollings, and
    // ReadVideoPollingListItem reads the answer.
    XmlAddValChildInt(cmd, "VideoPolling", 1);
    return true;
}

bool WriteOperateVideoPollingReq(TiXmlElement* cmd, int32_t operation, const VideoPollingParam& param)
{
    if (!cmd) return false;
    // Checked before the command id is set, so a refused polling leaves the element untouched.
    if (!IntervalFitsWire(param.Interval, u"WriteOperateVideoPollingReq")) return false;
    XmlSetCmdId(cmd, kCmdOperateVideoPollingReq);
    TiXmlElement* polling = AddGroup(cmd, "VideoPolling");
    // The id sits in the group element's own "val", where PollingId looks for it, while the other
    // fields are children.
    polling->SetAttribute("val", param.ID);
    XmlAddValChildInt(polling, "Operation", operation);
    XmlAddValChildW(polling, "Name", param.Name.c_str());
    XmlAddValChildInt(polling, "Screen", param.Screen);
    XmlAddValChildInt(polling, "Window", param.Window);
    XmlAddValChildInt(polling, "Interval", IntervalToWire(param.Interval));
    XmlAddValChildInt(polling, "Status", param.Status);
    WriteUserList(polling, param.UserList);
    return true;
}

// The table is taken by value, so the erasing works on a copy and the caller's table keeps its
// stopped entries.
std::map<uint8_t, VideoPollingParam> ListedVideoPollings(std::map<uint8_t, VideoPollingParam> table)
{
    // erase returns the iterator after the removed entry; the loop header therefore has no
    // increment, which would skip an entry or step past the end.
    for (auto it = table.begin(); it != table.end();) it = it->second.Status == 1 ? table.erase(it) : std::next(it);
    return table;
}

bool WriteSendVideoPollingInfoMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst,
                                  const std::map<uint8_t, VideoPollingParam>& pollings)
{
    if (!cmd) return false;
    // The whole map is checked before the envelope is opened, so one interval that is too large
    // never leaves a half-written message.
    for (const auto& entry : pollings)
        if (!IntervalFitsWire(entry.second.Interval, u"WriteSendVideoPollingInfoMsg")) return false;
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayVideoPollingInfo);
    for (const auto& [id, param] : pollings) {
        TiXmlElement* polling = AddGroup(msg, "VideoPolling");
        // The map key is written, not param.ID, so the key decides if the two differ.
        polling->SetAttribute("val", id);
        XmlAddValChildInt(polling, "Type", param.Type);
        XmlAddValChildW(polling, "Name", param.Name.c_str());
        XmlAddValChildInt(polling, "Interval", IntervalToWire(param.Interval));
        XmlAddValChildInt(polling, "Screen", param.Screen);
        XmlAddValChildInt(polling, "Window", param.Window);
        XmlAddValChildInt(polling, "Status", param.Status);
        WriteUserList(polling, param.UserList);
    }
    PrintXml(kPrintCommands, cmd, true);
    return true;
}

bool WriteSendRecvVideoListMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const std::list<RecvVideo>& list)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayRecvVideoList);
    // A null cmd shows up here, as a missing inner element.
    if (!msg) return false;
    for (const RecvVideo& entry : list) {
        TiXmlElement* item = AddGroup(msg, "Item");
        XmlAddValChildInt(item, "ScreenID", entry.ScreenID);
        XmlAddValChildInt(item, "Pos", entry.Pos);
        XmlAddValChildInt(item, "UserID", static_cast<int32_t>(entry.UserID));
        XmlAddValChildInt(item, "Channel", entry.Channel);
    }
    PrintXml(kPrintCommands, cmd, true);
    return true;
}

std::shared_ptr<SessionMsg> ReadVideoPollingStateRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    const TiXmlElement* polling = cmd->FirstChildElement("VideoPolling");
    // Without this test a missing "val" would read as 0 and pass for the state of polling 0.
    if (!polling || !polling->Attribute("val")) {
        QZLOG("ReadVideoPollingStateRsp: no VideoPolling with val, dropped.\n");
        return nullptr;
    }
    auto message = std::make_shared<VideoPollingStateMsg>();
    VideoPollingState& state = message->data;
    state.ID = PollingId(polling);
    // A missing Operation counts as 1 here, whereas ReadVideoPollingInfoMsg takes 0.
    state.Operation = IntOr(polling, "Operation", 1);
    GetU8(polling, "Screen", &state.Screen, 0);
    GetU8(polling, "Window", &state.Window, 0);
    state.CurrentUserID = static_cast<uint32_t>(IntOr(polling, "CurrentUserID", 0));
    state.NextUserID = static_cast<uint32_t>(IntOr(polling, "NextUserID", 0));
    state.Interval = IntervalFromWire(polling);
    return message;
}

std::shared_ptr<SessionMsg> ReadVideoPollingListItem(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    const TiXmlElement* first = cmd->FirstChildElement("VideoPolling");
    const TiXmlElement* end = cmd->FirstChildElement("VideoPollingEnd");
    // An end marker alone still makes a message, with flag 1 and an empty list, so the end of the
    // listing reaches the handler even without a last polling.
    if (!first && !end) return nullptr;
    auto message = std::make_shared<VideoPollingListItemMsg>();
    // Only the presence of VideoPollingEnd counts; its value is not looked at.
    std::get<0>(message->data) = end ? 1 : 0;
    auto& pollings = std::get<1>(message->data);
    for (const TiXmlElement* e = first; e; e = e->NextSiblingElement("VideoPolling")) {
        VideoPollingParam param;
        param.ID = PollingId(e);
        XmlGetChildValWString(e, "Name", param.Name);
        GetU8(e, "Screen", &param.Screen, 0);
        GetU8(e, "Window", &param.Window, 0);
        GetU8(e, "Status", &param.Status, 0);
        param.Interval = IntervalFromWire(e);
        // Type and Operation are fixed here, not read from the item.
        param.Type = 1;
        param.Operation = 0;
        param.UserList = ReadUserList(e, true);
        // Pollings keep their wire order and repeated ids stay separate entries, unlike in the map
        // of ReadVideoPollingInfoMsg.
        pollings.push_back(std::move(param));
    }
    return message;
}

std::shared_ptr<SessionMsg> ReadVideoPollingInfoMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    PrintXml(kPrintCommands, msg, true);
    auto message = std::make_shared<VideoPollingInfoMsg>();
    for (const TiXmlElement* e = msg->FirstChildElement("VideoPolling"); e; e = e->NextSiblingElement("VideoPolling")) {
        VideoPollingParam param;
        param.ID = PollingId(e);
        param.Type = IntOr(e, "Type", 0);
        param.Operation = IntOr(e, "Operation", 0);
        param.Interval = IntervalFromWire(e);
        GetU8(e, "Screen", &param.Screen, 0);
        GetU8(e, "Window", &param.Window, 0);
        GetU8(e, "Status", &param.Status, 0);
        XmlGetChildValWString(e, "Name", param.Name);
        param.UserList = ReadUserList(e, false);
        // The key always equals the record's ID; when an id occurs twice, the later element
        // replaces the earlier one.
        message->data[param.ID] = std::move(param);
    }
    return message;
}

std::shared_ptr<SessionMsg> ReadRecvVideoListMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    PrintXml(kPrintCommands, msg, true);
    auto message = std::make_shared<RecvVideoListMsg>();
    for (const TiXmlElement* e = msg->FirstChildElement("Item"); e; e = e->NextSiblingElement("Item")) {
        // No Item is skipped: one without children becomes an entry of zeros with Recv false.
        RecvVideo entry;
        entry.Recv = IntOr(e, "Recv", 0) != 0;
        GetU8(e, "ScreenID", &entry.ScreenID, 0);
        GetU8(e, "Pos", &entry.Pos, 0);
        GetU8(e, "Channel", &entry.Channel, 0);
        entry.UserID = static_cast<uint32_t>(IntOr(e, "UserID", 0));
        message->data.push_back(entry);
    }
    return message;
}

} // namespace meetingcore
