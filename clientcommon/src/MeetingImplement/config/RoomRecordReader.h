// Readers of the room-login reply's parts into the room records. Each takes the element, which
// may be null, and the record(s) to fill.
#pragma once

#include <cstdint>
#include <vector>

#include "config/RoomRecords.h"

class TiXmlElement;

namespace meetingcore {

// Appends {1, NodeID, NodeName, ParentNodeID} for each `Dept` child, in document order.
void ReadLoginDeptInfo(const TiXmlElement* element, std::vector<DeptNodeInfo>& nodes);
// The room's own keys, then ReadRoomConfig on the same element. A null element changes nothing.
void ReadLoginRoomInfo(const TiXmlElement* element, RoomInfo& info, RoomConfig& config, RoomLayoutAbility& ability);
// Reads the first `RoomConfig` child of the `RoomInfo` element (missing: every key takes its
// when-absent value) and derives the room's layout codes.
void ReadRoomConfig(RoomConfig& config, const TiXmlElement* roomInfoElement, RoomLayoutAbility& ability);
// The `AVSetting` element.
void ReadRoomDefaultAVConfig(const TiXmlElement* element, RoomDefaultAVConfig& config);
// One server element of the login reply.
void ReadServerEntry(const TiXmlElement* element, int32_t kind, ServerParam& param);

} // namespace meetingcore
