/*
 * Writes chat messages, verdicts on them, subtitles and one fixed system message as XML commands,
 * and reads chat, check and subtitle replies into new session messages. Sending and checking share
 * one body writer, so both commands carry the same fields for the same record. That writer adds
 * the font and the live-user part only when the record has them. On reading, the live-user ids
 * start as the ordinary user ids and are replaced only when the reply names a live sender.
 */
#include "protocol/MeetingChatProtocol.h"

#include <tinyxml.h>

#include <algorithm>
#include <ctime>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// The int parameter widens the one-byte font flags, so that they are written as numbers.
void SetIntAttribute(TiXmlElement* e, const char* name, int value)
{
    e->SetAttribute(name, value);
}

// An attribute that is absent and one that is not a number both give 0, since TinyXML reports each
// with a code other than TIXML_SUCCESS.
int IntAttribute(const TiXmlElement* e, const char* name)
{
    int value = 0;
    return e->QueryIntAttribute(name, &value) == TIXML_SUCCESS ? value : 0;
}

} // namespace

// Sender fields come from one record and receiver fields from the other, so a caller may combine
// two messages; WriteChatMsgBody passes the same record twice. Nothing is added unless the source
// has both a user type and a live id that are not 0.
void WriteChatLiveUserPart(TiXmlElement* cmd, const ChatMsgInfo& source, const ChatMsgInfo& destination)
{
    if (!cmd || source.SrcUserType == 0 || source.SrcLiveUserId == 0) return;
    XmlAddValChildInt(cmd, "SrcUserType", source.SrcUserType);
    AddInt(cmd, "SrcLiveUserId", source.SrcLiveUserId);
    XmlAddValChild(cmd, "SrcLiveUserName", ToNarrowFit(source.SrcLiveUserName, 512).c_str());
    XmlAddValChildInt(cmd, "DstUserType", destination.DstUserType);
    AddInt(cmd, "DstLiveUserId", destination.DstLiveUserId);
}

void WriteChatMsgBody(TiXmlElement* cmd, const ChatMsgInfo& info)
{
    if (!cmd) return;
    AddInt(cmd, "SrcUserID", info.SrcUserID);
    AddInt(cmd, "DstUserID", info.DstUserID);
    XmlAddValChildInt(cmd, "Color", info.Color);
    XmlAddValChildW(cmd, "Text", info.Text.c_str());
    // The flag decides, not the font's contents: with FontGiven at 0 a filled font record is not
    // sent.
    if (info.FontGiven != 0) {
        const ChatFont& f = info.Font;
        TiXmlElement* font = AddGroup(cmd, "Font");
        // The search ends at the first terminator or after 32 units, so a face name that fills the
        // whole array is not read past its end.
        std::u16string face(f.FaceName, std::find(f.FaceName, f.FaceName + 32, u'\0'));
        font->SetAttribute("Name", ToNarrowFit(face, 96).c_str());
        SetIntAttribute(font, "Width", f.Width);
        SetIntAttribute(font, "Height", f.Height);
        SetIntAttribute(font, "Weight", f.Weight);
        SetIntAttribute(font, "Underline", f.Underline);
        SetIntAttribute(font, "StrikeOut", f.StrikeOut);
        SetIntAttribute(font, "CharSet", f.CharSet);
        SetIntAttribute(font, "Italic", f.Italic);
    }
    WriteChatLiveUserPart(cmd, info, info);
}

bool WriteSendChatMsgReq(TiXmlElement* cmd, const ChatMsgInfo& info)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSendChatMsgReq);
    WriteChatMsgBody(cmd, info);
    return true;
}

bool WriteCheckChatMsgReq(TiXmlElement* cmd, const ChatMsgInfo& info, int32_t verdict)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdCheckChatMsgReq);
    // ReadChatMsgRsp stores this number in the record, and ReadCheckChatMsgRsp requires it, so it
    // ties the verdict to its message.
    XmlAddValChildInt(cmd, "SerialNumber", info.SerialNumber);
    XmlAddValChildInt(cmd, "CheckResult", verdict);
    WriteChatMsgBody(cmd, info);
    return true;
}

std::shared_ptr<SessionMsg> ReadChatMsgRsp(const TiXmlElement* cmd)
{
    ChatMsgInfo info;
    // The ids must be present but may be 0. Without either one, or without the text, there is no
    // message.
    if (!GetU32(cmd, "SrcUserID", &info.SrcUserID, 0) || !GetU32(cmd, "DstUserID", &info.DstUserID, 0))
        return nullptr;
    if (!GetWholeWide(cmd, "Text", info.Text)) return nullptr;
    GetI32(cmd, "SerialNumber", &info.SerialNumber, -1);
    GetI32(cmd, "NeedCheck", &info.NeedCheck, 0);
    GetI32(cmd, "Color", &info.Color, 0);

    std::u16string face;
    const TiXmlElement* font = cmd->FirstChildElement("Font");
    // A Font element without a usable name is ignored as a whole, its sizes and flags included,
    // and FontGiven is not set.
    if (font && XmlGetAttrWString(font, "Name", face) && !face.empty()) {
        ChatFont& f = info.Font;
        info.FontGiven = 1;
        // A longer face name is cut to what the record holds.
        size_t n = std::min<size_t>(face.size(), 31);
        std::copy(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(n), f.FaceName);
        // The copy adds no terminator of its own. With n at most 31 the last index is 31: a name
        // of 40 units keeps its first 31.
        f.FaceName[n] = u'\0';
        // Set here and not read from the reply; WriteChatMsgBody does not send it either.
        f.PitchAndFamily = 0x30;
        f.Width = IntAttribute(font, "Width");
        f.Height = IntAttribute(font, "Height");
        f.Weight = IntAttribute(font, "Weight");
        // Only the low byte is kept for the four flags: 1 stays 1, while 256 becomes 0.
        f.Underline = static_cast<uint8_t>(IntAttribute(font, "Underline") & 0xFF);
        f.StrikeOut = static_cast<uint8_t>(IntAttribute(font, "StrikeOut") & 0xFF);
        f.CharSet = static_cast<uint8_t>(IntAttribute(font, "CharSet") & 0xFF);
        f.Italic = static_cast<uint8_t>(IntAttribute(font, "Italic") & 0xFF);
    }

    // Defaults for a message between ordinary users. They must precede the block below, which
    // overwrites them for a live sender.
    info.SrcLiveUserId = info.SrcUserID;
    info.DstLiveUserId = info.DstUserID;
    info.SrcUserType = info.DstUserType = 0;
    // The local clock at the moment of reading; no time is taken from the reply.
    info.Time = static_cast<int64_t>(std::time(nullptr));
    // The sender's name marks a live message. Without it the live ids and types in the reply are
    // not looked at and the defaults above stand.
    if (XmlGetChildValWString(cmd, "SrcLiveUserName", info.SrcLiveUserName) && !info.SrcLiveUserName.empty()) {
        GetU32(cmd, "SrcLiveUserId", &info.SrcLiveUserId, 0);
        GetI32(cmd, "SrcUserType", &info.SrcUserType, 0);
        GetU32(cmd, "DstLiveUserId", &info.DstLiveUserId, 0);
        GetI32(cmd, "DstUserType", &info.DstUserType, 0);
    }
    auto msg = std::make_shared<ChatMsgMsg>();
    msg->data = std::move(info);
    return msg;
}

std::shared_ptr<SessionMsg> ReadCheckChatMsgRsp(const TiXmlElement* cmd)
{
    uint32_t serial = 0;
    if (!GetU32(cmd, "SerialNumber", &serial, 0)) return nullptr;
    auto msg = std::make_shared<CheckChatMsgMsg>();
    std::get<0>(msg->data) = serial;
    // A missing checker becomes 4294967295, which keeps it apart from user id 0.
    GetU32(cmd, "CheckUserID", &std::get<1>(msg->data), static_cast<uint32_t>(-1));
    GetI32(cmd, "CheckResult", &std::get<2>(msg->data), -1);
    return msg;
}

bool WriteStartSubtitleReq(TiXmlElement* cmd, const std::list<uint32_t>& users, const MeetingSubtitle& subtitle)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdStartSubtitleReq);
    XmlAddValChildInt(cmd, "Duration", subtitle.Duration);
    TiXmlElement* dst = AddGroup(cmd, "DstUser");
    // No users is sent as a single UserID 0, so the group is not left empty as WriteSendFileReq
    // leaves its own.
    if (users.empty()) {
        AddInt(dst, "UserID", 0);
    } else {
        for (uint32_t id : users) AddInt(dst, "UserID", id);
    }
    TiXmlElement* data = AddGroup(cmd, "Data");
    XmlAddValChildInt(data, "Type", subtitle.Type);
    XmlAddValChildInt(data, "Align", subtitle.Align);
    XmlAddValChildInt(data, "FontColor", subtitle.FontColor);
    XmlAddValChildInt(data, "FontSize", subtitle.FontSize);
    XmlAddValChildW(data, "Content", subtitle.Content.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadSubtitleRsp(const TiXmlElement* cmd)
{
    const TiXmlElement* data = FirstChild(cmd, "Data");
    // Data is the only required part; each number missing from the reply gets its fallback below.
    if (!data) return nullptr;
    auto msg = std::make_shared<SubtitleMsg>();
    MeetingSubtitle& s = msg->data;
    GetI32(cmd, "Duration", &s.Duration, 0);
    GetI32(data, "Type", &s.Type, 0);
    GetI32(data, "Align", &s.Align, 1);
    // The fallbacks for alignment, colour and size are not 0, so a reply that leaves them out
    // gives 1, 65280 and 2.
    GetI32(data, "FontColor", &s.FontColor, 0xFF00);
    GetI32(data, "FontSize", &s.FontSize, 2);
    XmlGetChildValWString(data, "Content", s.Content);
    return msg;
}

bool WriteStopSubtitleReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdStopSubtitleReq);
    return true;
}

bool WriteSendSysMsgReq(TiXmlElement* cmd, uint32_t userId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSendSysMsgReq);
    AddInt(cmd, "DstUserID", userId);
    // The message number is fixed at 6; the caller chooses only the receiver.
    XmlAddValChildInt(cmd, "SysMsgID", 6);
    return true;
}

} // namespace meetingcore
