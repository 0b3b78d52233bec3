// The room layout on the wire: command 6513 (set), 6613 (the room's layout), relays 6753 (layout
// to a web controller), 6754 (a web controller sets it) and 6760 (follow-layout switch).
// Every layout travels twice: one V3 element per screen, and the flat V2 keys of one screen that
// older receivers read. Readers prefer V3.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "protocol/LayoutRecords.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

using RoomLayoutMsg = SessionMsgSingleData<MeetingLayoutInfo>;                        // 6613
using RoomLayoutInfoMsg = SessionMsgMultiData<MeetingLayoutInfo, int32_t, int32_t>;   // 6754

// Writers take the layout by value: the video blocks are sorted while writing, and the caller's
// layout keeps its order. False (nothing sent) for a layout without screens.
bool WriteSetRoomLayoutReq(TiXmlElement* cmd, MeetingLayoutInfo layout);  // 6513
bool WriteSendRoomLayoutInfoMsg(TiXmlElement* cmd, uint32_t receiver, MeetingLayoutInfo layout,
                                int32_t extensionScreenOnOff, int32_t followLayoutOnOff,
                                int32_t extensionScreenNum);  // relay 6753, sender layout.User
bool WriteSetFollowLayoutStateMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, bool follow);  // relay 6760

// 6613: RoomLayoutMsg. A V2 layout whose data area is active is held 200 ms before it is returned.
std::shared_ptr<SessionMsg> ReadRoomLayoutRsp(const TiXmlElement* cmd);
// Relay 6754 ("msg" element): RoomLayoutInfoMsg (layout, extension-screen switch, follow switch).
std::shared_ptr<SessionMsg> ReadRoomLayoutInfoMsg(const TiXmlElement* msg);

// Codec steps shared by the writers and readers.
void ReadMeetingLayoutInfo(const TiXmlElement* element, MeetingLayoutInfo& layout);
void ReadRoomLayoutV3(const TiXmlElement* v3, RoomWndState& state, int32_t& valid);
void ReadDataAreas(const TiXmlElement* v3, RoomWndState& state);
bool ReadRoomLayoutV2(const TiXmlElement* element, RoomWndState& state, int32_t& valid);
void ReadVideoList(const TiXmlElement* element, RoomWndState& state);
// Sorts the video blocks of `state` by Pos (stable) before writing them.
void WriteRoomLayoutV3(RoomWndState& state, TiXmlElement* parent, int32_t valid);
using DataBlockFilter = bool (*)(const RoomWndState::DataBlock&);
void WriteDataArea(TiXmlElement* parent, const RoomWndState::DataArea& area, DataBlockFilter filter = nullptr);
// Changes `state` through RoomWndState::SetModeFromList first.
void WriteRoomLayoutV2(TiXmlElement* parent, RoomWndState& state);
void WriteLayoutLists(TiXmlElement* msg, const RoomWndState& state);
void SelectRoomLayout(const std::map<uint8_t, RoomWndState>& screens, RoomWndState& out);
void CopyRoomLayout(const RoomWndState& source, RoomWndState& out);

// The Rand value of 6513: 1000 to 9998, drawn from one process-wide Mersenne Twister seeded with
// the time. Safe to call from several threads.
int MakeLayoutRand();
// Replaces the engine's 32-bit outputs (tests); an empty function puts the engine back.
void SetLayoutRandGenerator(std::function<uint32_t()> generator);

} // namespace meetingcore
