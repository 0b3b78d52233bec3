// Video pollings and receive-video lists on the wire: command 6533 (operate a polling), the
// polling query 6534 and its item in the 6634 reply, the polling state 6633, and the web
// controller's relays 6756 / 6757 (pollings) and 6762 / 6763 (receive list).
// Intervals are seconds in the records and milliseconds on the wire.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "protocol/LayoutRecords.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

using VideoPollingStateMsg = SessionMsgSingleData<VideoPollingState>;                       // 6633
using VideoPollingListItemMsg = SessionMsgMultiData<int32_t, std::list<VideoPollingParam>>;  // 6634 item 1
using VideoPollingInfoMsg = SessionMsgSingleData<std::map<uint8_t, VideoPollingParam>>;      // relay 6757
using RecvVideoListMsg = SessionMsgSingleData<std::list<RecvVideo>>;                          // relay 6763

// The largest interval in seconds whose milliseconds still fit the wire's signed 32-bit value.
constexpr uint32_t kMaxPollingIntervalSeconds = 2147483;

// The entries a polling list shows: every one but the stopped ones (Status 1).
std::map<uint8_t, VideoPollingParam> ListedVideoPollings(std::map<uint8_t, VideoPollingParam> table);

bool WriteQueryVideoPollingListReq(TiXmlElement* cmd);  // 6534
// 6533. False for a null cmd, and for an interval too large for the wire.
bool WriteOperateVideoPollingReq(TiXmlElement* cmd, int32_t operation, const VideoPollingParam& param);
// Relay 6756, one VideoPolling per entry in key order. False for a null cmd, and when an entry's
// interval is too large for the wire.
bool WriteSendVideoPollingInfoMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst,
                                  const std::map<uint8_t, VideoPollingParam>& pollings);
// Relay 6762. False for a null cmd.
bool WriteSendRecvVideoListMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const std::list<RecvVideo>& list);

// 6633: VideoPollingStateMsg; none without a VideoPolling element carrying "val".
std::shared_ptr<SessionMsg> ReadVideoPollingStateRsp(const TiXmlElement* cmd);
// The polling item of 6634: VideoPollingListItemMsg (end flag, pollings); none when the reply has
// neither VideoPolling nor VideoPollingEnd.
std::shared_ptr<SessionMsg> ReadVideoPollingListItem(const TiXmlElement* cmd);
// Relay 6757 ("msg" element): VideoPollingInfoMsg.
std::shared_ptr<SessionMsg> ReadVideoPollingInfoMsg(const TiXmlElement* msg);
// Relay 6763 ("msg" element): RecvVideoListMsg.
std::shared_ptr<SessionMsg> ReadRecvVideoListMsg(const TiXmlElement* msg);

} // namespace meetingcore
