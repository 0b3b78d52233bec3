// Writers and readers of the meeting-server commands that carry the state of the room as a whole:
// leaving, starting and closing the meeting, the room's switches, multiple sharers, server
// recording errors, system messages, languages and translation, product functions, layout-ability
// renegotiation, supported features, video OSD, room properties and room data (the watermark).
// A writer returns false when the command is not to be sent; a reader returns an empty pointer
// when its element is null or lacks a required key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "protocol/RoomStateRecords.h"

class TiXmlElement;

namespace meetingcore {

// Deepest nesting of product-function elements that 6639 flattens; deeper elements are skipped.
constexpr int kMaxProductFunctionDepth = 32;

bool WriteLogoutMeetingReq(TiXmlElement* cmd, uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId); // 6505
bool WriteStartMeetingReq(TiXmlElement* cmd);                                                   // 6517
bool WriteCloseMeetingReq(TiXmlElement* cmd, int32_t reason, const std::u16string& description); // 6507
std::shared_ptr<SessionMsg> ReadCloseMeetingRsp(const TiXmlElement* cmd);                        // 6607

// 6510: false for mask 0.
bool WriteSetRoomInfoStateReq(TiXmlElement* cmd, uint32_t mask, const RoomInfo& room);
std::shared_ptr<SessionMsg> ReadSetRoomInfoStateRsp(const TiXmlElement* cmd);                    // 6610

bool WriteSetRoomMultiSharerReq(TiXmlElement* cmd, bool enable, bool force, uint32_t userId);     // 6538
std::shared_ptr<SessionMsg> ReadSetRoomMultiSharerRsp(const TiXmlElement* cmd);                  // 6638
std::shared_ptr<SessionMsg> ReadServerRecordRsp(const TiXmlElement* cmd);                        // 6637
std::shared_ptr<SessionMsg> ReadSysMsgRsp(const TiXmlElement* cmd);                              // 6618

bool WriteSetUserLanguageReq(TiXmlElement* cmd, uint32_t userId, const std::u16string& language); // 6540
std::shared_ptr<SessionMsg> ReadSetUserLanguageRsp(const TiXmlElement* cmd);                     // 6640
std::shared_ptr<SessionMsg> ReadTranslateInfoRsp(const TiXmlElement* cmd);                       // 6641

// 6639. Nested function elements are flattened into the one map, each with its enclosing tag as
// parent. The reader stops descending below kMaxProductFunctionDepth levels (logged).
std::shared_ptr<SessionMsg> ReadProductFunctionsRsp(const TiXmlElement* cmd);
// One function element and, below it, its nested functions. `depth` counts from 1 at the top.
void ReadProductFunctionNode(const TiXmlElement* element, const TiXmlElement* parent, ProductFunctionMap& map,
                             int depth = 1);

bool WriteSetLayoutAbilityRenegotiateReq(TiXmlElement* cmd, const RoomLayoutAbility& ability);   // 6560
std::shared_ptr<SessionMsg> ReadLayoutAbilityRenegotiateRsp(const TiXmlElement* cmd);            // 6660

bool WriteQueryClientUserSupportAbilityReq(TiXmlElement* cmd, uint32_t userId);                  // 6544
std::shared_ptr<SessionMsg> ReadQueryClientUserSupportAbilityRsp(const TiXmlElement* cmd);       // 6644
bool WriteQuerySupportAbilityUserListReq(TiXmlElement* cmd, const std::u16string& feature);      // 6545
// 6645: the feature name and the users that support it (the `UserList` value; empty when absent).
std::shared_ptr<SessionMsg> ReadQuerySupportAbilityUserListRsp(const TiXmlElement* cmd);

std::shared_ptr<SessionMsg> ReadVideoOSDParamRsp(const TiXmlElement* cmd);                       // 6622

// 6534 room property queries.
bool WriteQueryRoomInviteCodeReq(TiXmlElement* cmd);
bool WriteQueryMeetingWebCtrlUrlReq(TiXmlElement* cmd, const WebCtrlUrlParam& param);
// 6634: a map from RoomPropertyItem to the item's message; an item that yields nothing is absent.
std::shared_ptr<SessionMsg> ReadQueryRoomPropertyRsp(const TiXmlElement* cmd);

bool WriteSetWaterMarkReq(TiXmlElement* cmd, int32_t state, uint32_t timer);                      // 6519
std::shared_ptr<SessionMsg> ReadRoomDataRsp(const TiXmlElement* cmd);                            // 6619
// The 6750 item of 6619: (state, timer) from the `msg` element, or empty when either is missing.
std::shared_ptr<SessionMsg> ReadWaterMarkStateItem(const TiXmlElement* msg);

} // namespace meetingcore
