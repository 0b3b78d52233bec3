/*
 * Builds and parses roll-call and vote messages. The relay writers open an envelope, stop if it
 * yields no inner element, and append their children to it; the web vote commands work on the
 * command element directly. Starting a vote and broadcasting its result share the same head, item
 * and parsing helpers, with a withCounts flag deciding whether tallies take part. The readers
 * reject a message that lacks its GUID or, for stop, close and a user's answer, its ID, and
 * otherwise fall back to defaults or drop incomplete parts. No state is kept between calls.
 */
#include "protocol/MeetingVoteProtocol.h"

#include <tinyxml.h>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

using protocolxml::AddGroup;
using protocolxml::AddInt;
using protocolxml::IntOr;
using relayutil::Multi;
using relayutil::Single;

// A roll call's GUID: required as a key with a value; a text that does not parse leaves zero.
bool ReadRollCallGuid(const TiXmlElement* msg, GUID* rollCall)
{
    *rollCall = GUID{};
    // Presence is tested apart from parsing because the parse result is ignored: a missing key
    // rejects the message, while an unreadable text goes on as the zero GUID set above.
    if (!msg || !XmlGetChildVal(msg, "GUID")) return false;
    XmlGetChildValGuid(msg, "GUID", rollCall);
    return true;
}

// Remem is a separate argument because the result broadcast sends 0 whatever the record holds,
// while the start message passes the record's own value.
void WriteVoteHead(TiXmlElement* msg, const VoteInfo& vote, int32_t remem)
{
    AddInt(msg, "ID", vote.ID);
    AddInt(msg, "Creator", vote.Creator);
    XmlAddValChildW(msg, "Name", vote.Name.c_str());
    XmlAddValChildW(msg, "Desc", vote.Desc.c_str());
    AddInt(msg, "Dura", vote.Dura);
    AddInt(msg, "Remem", remem);
}

// Items and options are written in list order and without filtering. ReadVote is stricter: an item
// with an empty Cont or no options is written here but dropped there.
void WriteVoteItems(TiXmlElement* msg, const VoteInfo& vote, bool withCounts)
{
    for (const VoteItem& item : vote.Items) {
        TiXmlElement* itemElement = AddGroup(msg, "Item");
        AddInt(itemElement, "Type", item.Type);
        XmlAddValChildW(itemElement, "Cont", item.Cont.c_str());
        for (const VoteOption& option : item.Options) {
            TiXmlElement* opt = AddGroup(itemElement, "Opt");
            XmlAddValChildW(opt, "Text", option.Text.c_str());
            if (withCounts) AddInt(opt, "Count", option.Count);
        }
    }
}

// The element must not be null; both callers check it. Without withCounts the tallies are not
// looked for, and the fields keep the values VoteInfo and VoteOption start with.
VoteInfo ReadVote(const TiXmlElement* msg, bool withCounts)
{
    VoteInfo vote;
    vote.ID = static_cast<uint32_t>(IntOr(msg, "ID", 0));
    vote.Creator = static_cast<uint32_t>(IntOr(msg, "Creator", 0));
    XmlGetChildValWString(msg, "Name", vote.Name);
    XmlGetChildValWString(msg, "Desc", vote.Desc);
    vote.Dura = IntOr(msg, "Dura", 0);
    vote.Remem = IntOr(msg, "Remem", 0);
    if (withCounts) {
        vote.UserCount = IntOr(msg, "UserCount", 0);
        vote.Voted = IntOr(msg, "Voted", 0);
        vote.Giveup = IntOr(msg, "Giveup", 0);
    }
    for (const TiXmlElement* itemElement = msg->FirstChildElement("Item"); itemElement;
         itemElement = itemElement->NextSiblingElement("Item")) {
        VoteItem item;
        // Type must be present, though its value is not checked; an item without it is dropped
        // with all its options.
        if (!XmlGetChildValIntOr(itemElement, "Type", &item.Type, 0)) continue;
        if (!XmlGetChildValWString(itemElement, "Cont", item.Cont) || item.Cont.empty()) continue;
        for (const TiXmlElement* opt = itemElement->FirstChildElement("Opt"); opt; opt = opt->NextSiblingElement("Opt")) {
            VoteOption option;
            // Only this option is lost, and later ones move up: the texts "A", "" and "B" give two
            // options, with "B" second.
            if (!XmlGetChildValWString(opt, "Text", option.Text) || option.Text.empty()) continue;
            if (withCounts) option.Count = IntOr(opt, "Count", 0);
            item.Options.push_back(std::move(option));
        }
        // Tested after the filtering above, so an item whose options were all dropped goes too.
        if (!item.Options.empty()) vote.Items.push_back(std::move(item));
    }
    return vote;
}

std::shared_ptr<SessionMsg> ReadVoteId(const TiXmlElement* msg)
{
    int32_t id = 0;
    // A missing ID rejects the message, but an ID of 0 that is present is accepted.
    if (!msg || !XmlGetChildValIntOr(msg, "ID", &id, 0)) return nullptr;
    return Single<uint32_t>(static_cast<uint32_t>(id));
}

} // namespace

// ---- roll calls ----

bool WriteStartQuickRollCallMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                                const GUID& rollCall, uint32_t duration)
{
    // Tested before the envelope is opened, so the element stays untouched. The stop message has
    // no such test.
    if (receivers.empty()) return false;
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, receivers, kRelayStartQuickRollCall);
    if (!msg) return false;
    XmlAddValChildGuid(msg, "GUID", rollCall);
    AddInt(msg, "Duration", duration);
    return true;
}

bool WriteStopQuickRollCallMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                               const GUID& rollCall)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, receivers, kRelayStopQuickRollCall);
    if (!msg) return false;
    XmlAddValChildGuid(msg, "GUID", rollCall);
    return true;
}

bool WriteQuickRollCallAckMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& rollCall)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayQuickRollCallAck);
    if (!msg) return false;
    // The acknowledgement carries nothing but the GUID, which ties it to the roll call it answers.
    XmlAddValChildGuid(msg, "GUID", rollCall);
    return true;
}

bool WriteStartManualRollCallMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& rollCall,
                                 ManualRollCallType type)
{
    // The braces matter: they make a list holding dst, while parentheses would make a list of dst
    // zeros.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, std::list<uint32_t>{dst}, kRelayStartManualRollCall);
    if (!msg) return false;
    XmlAddValChildGuid(msg, "GUID", rollCall);
    AddInt(msg, "Type", static_cast<int32_t>(type));
    return true;
}

std::shared_ptr<SessionMsg> ReadStartQuickRollCallMsg(const TiXmlElement* msg)
{
    GUID rollCall{};
    if (!ReadRollCallGuid(msg, &rollCall)) return nullptr;
    // Unlike the GUID, the duration may be missing and then reads as 0.
    return Multi<GUID, uint32_t>(rollCall, static_cast<uint32_t>(IntOr(msg, "Duration", 0)));
}

std::shared_ptr<SessionMsg> ReadQuickRollCallMsg(const TiXmlElement* msg)
{
    GUID rollCall{};
    if (!ReadRollCallGuid(msg, &rollCall)) return nullptr;
    return Single<GUID>(rollCall);
}

std::shared_ptr<SessionMsg> ReadStartManualRollCallMsg(const TiXmlElement* msg)
{
    GUID rollCall{};
    if (!ReadRollCallGuid(msg, &rollCall)) return nullptr;
    // The number is cast as it arrives, so handlers must expect a value that matches no
    // enumerator.
    return Multi<GUID, ManualRollCallType>(rollCall, static_cast<ManualRollCallType>(IntOr(msg, "Type", 0)));
}

// ---- votes ----

bool WriteStartVoteMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers, const VoteInfo& vote)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, receivers, kRelayStartVote);
    if (!msg) return false;
    WriteVoteHead(msg, vote, vote.Remem);
    // No counts are sent at the start, and ReadStartVoteMsg does not look for them.
    WriteVoteItems(msg, vote, false);
    return true;
}

bool WriteStopVoteMsg(TiXmlElement* cmd, uint32_t src, uint32_t voteId)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, 0u, kRelayStopVote);
    if (!msg) return false;
    // ReadVoteId on the other side drops the message without this key.
    AddInt(msg, "ID", voteId);
    return true;
}

bool WriteCloseVoteMsg(TiXmlElement* cmd, uint32_t src, uint32_t voteId)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, 0u, kRelayCloseVote);
    if (!msg) return false;
    AddInt(msg, "ID", voteId);
    return true;
}

bool WriteBroadVoteResultMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                             const VoteInfo& vote)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, receivers, kRelayBroadVoteResult);
    if (!msg) return false;
    WriteVoteHead(msg, vote, 0);
    // The totals are written here and not in WriteVoteHead because the start message shares that
    // head and has no totals.
    AddInt(msg, "UserCount", vote.UserCount);
    AddInt(msg, "Voted", vote.Voted);
    AddInt(msg, "Giveup", vote.Giveup);
    WriteVoteItems(msg, vote, true);
    return true;
}

bool WriteSendVoteResultMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t voteId, int32_t giveup,
                            const std::list<VoteItemResult>& results)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySendVoteResult);
    if (!msg) return false;
    AddInt(msg, "ID", voteId);
    AddInt(msg, "Giveup", giveup);
    // With a non-zero giveup the message is complete after ID and Giveup and may still be sent;
    // any results passed in are ignored.
    if (giveup != 0) return true;
    for (const VoteItemResult& result : results) {
        // Each result gets its own group: Item 2 with Sel 0 and 3 becomes one Ret holding one Item
        // and two Sel children.
        TiXmlElement* ret = AddGroup(msg, "Ret");
        AddInt(ret, "Item", result.Item);
        for (uint32_t sel : result.Sel) AddInt(ret, "Sel", sel);
    }
    return true;
}

std::shared_ptr<SessionMsg> ReadStartVoteMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    // An element without children still gives a message: a vote with ID 0 and no items.
    return Single(ReadVote(msg, false));
}

std::shared_ptr<SessionMsg> ReadStopVoteMsg(const TiXmlElement* msg)
{
    return ReadVoteId(msg);
}

std::shared_ptr<SessionMsg> ReadCloseVoteMsg(const TiXmlElement* msg)
{
    return ReadVoteId(msg);
}

std::shared_ptr<SessionMsg> ReadBroadVoteResultMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    return Single(ReadVote(msg, true));
}

std::shared_ptr<SessionMsg> ReadSendVoteResultMsg(const TiXmlElement* msg)
{
    int32_t id = 0;
    if (!msg || !XmlGetChildValIntOr(msg, "ID", &id, 0)) return nullptr;
    // Starts at 1 so that an answer without Giveup counts as given up and carries no results.
    int32_t giveup = 1;
    std::list<VoteItemResult> results;
    // The answers are read only for an explicit 0; another number, such as 2, reaches the handler
    // unchanged with an empty list.
    if (XmlGetChildValIntOr(msg, "Giveup", &giveup, 1) && giveup == 0) {
        for (const TiXmlElement* ret = msg->FirstChildElement("Ret"); ret; ret = ret->NextSiblingElement("Ret")) {
            int32_t item = 0;
            if (!XmlGetChildValIntOr(ret, "Item", &item, 0)) continue;
            VoteItemResult result;
            result.Item = static_cast<uint32_t>(item);
            for (const TiXmlElement* sel = ret->FirstChildElement("Sel"); sel; sel = sel->NextSiblingElement("Sel")) {
                const char* text = sel->Attribute("val");
                // A Sel without "val" is skipped, not read as 0, which would add a selection the
                // sender did not write. Order and repeats are kept.
                if (text) result.Sel.push_back(static_cast<uint32_t>(XmlTextToInt(text)));
            }
            // An Item of -1 on the wire becomes 0xFFFFFFFF after the cast and is dropped here, as
            // is a Ret left without selections.
            if (result.Item != 0xFFFFFFFFu && !result.Sel.empty()) results.push_back(std::move(result));
        }
    }
    return Multi<uint32_t, int32_t, std::list<VoteItemResult>>(static_cast<uint32_t>(id), giveup, std::move(results));
}

// ---- web votes ----

bool WriteSendH5VoteReq(TiXmlElement* cmd, const H5VoteInfo& vote)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSendH5VoteReq);
    AddInt(cmd, "ID", vote.ID);
    AddInt(cmd, "State", vote.State);
    // State 0 sends just ID and State. Creator is not written for any state, although
    // ReadH5VoteRsp reads one from the server's command.
    if (vote.State != 0) {
        XmlAddValChildW(cmd, "Name", vote.Name.c_str());
        AddInt(cmd, "StartupTime", vote.StartupTime);
        AddInt(cmd, "Dura", vote.Dura);
        // The group is written even for an empty user list.
        TiXmlElement* users = AddGroup(cmd, "UserList");
        for (uint32_t user : vote.UserList) AddInt(users, "UserID", user);
    }
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

// Missing numbers read as 0, so a message with ID 0 may simply have lacked the key. UserList is
// not read from this command.
std::shared_ptr<SessionMsg> ReadH5VoteRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    H5VoteInfo vote;
    vote.ID = static_cast<uint32_t>(IntOr(cmd, "ID", 0));
    vote.Creator = static_cast<uint32_t>(IntOr(cmd, "Creator", 0));
    XmlGetChildValWString(cmd, "Name", vote.Name);
    vote.State = IntOr(cmd, "State", 0);
    vote.StartupTime = IntOr(cmd, "StartupTime", 0);
    vote.Dura = IntOr(cmd, "Dura", 0);
    return Single(std::move(vote));
}

} // namespace meetingcore
