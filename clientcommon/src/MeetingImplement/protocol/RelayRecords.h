// Records carried by relay messages between clients: remote devices and media parameters, the
// transfer of a user to another room, roll calls and votes (relayed and web votes).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "config/ConfigRecords.h"

namespace meetingcore {

// One PTZ camera of a user.
struct RemotePTZCameraParam {
    uint32_t MediaID = 0;
    std::u16string Name;
    int32_t DevIndex = 0;
    int32_t Type = 0;
    int32_t Port = 0;
    int32_t BaudRate = 0;
    int32_t AddrCode = 0;
};

// A user's audio devices and settings. Default: a default AudioParam and two empty lists.
struct RemoteAudioParam {
    AudioParam Audio;
    std::list<std::u16string> PlayDevice;
    std::list<std::u16string> CapDevice;
};

// One capture device of a user.
struct RemoteVideoParamItem {
    VideoParam Video;
    std::u16string CapDevice;
    std::list<std::u16string> VideoInputList;
};

// A user's video capabilities.
struct RemoteVideoParam {
    int32_t MaxVideoWidth = 0;
    int32_t MaxVideoHeight = 0;
    int32_t MaxQulity = 0;
    int32_t MaxBitRate = 0;
    int32_t MaxFrameRate = 0;
    int32_t IndexCur = 0;
    int32_t EnableQos = 0;
    int32_t EnableSVC = 0;
    std::list<RemoteVideoParamItem> Devices;
};

// A video configuration imposed on a remote user.
struct RemoteConfigVideoParam {
    int32_t EnableQos = 1;
    VideoParam Video;
};

// Moving a user to another room; UserID is also the relay's receiver.
struct TransferUserParam {
    uint32_t SrcUserID = 0;
    uint32_t UserID = 0;
    uint32_t RoomID = 0;
    uint32_t DstInviteCode = 0;
    uint8_t Type = 0;
};

// The kind of a manual roll call; its values belong to the roll-call feature.
enum ManualRollCallType : int32_t {};

// One choice of a vote item.
struct VoteOption {
    int32_t Reserved = 0; // kept by the vote feature for itself; no command carries it
    int32_t Count = 0;    // carried by the result broadcast only
    std::u16string Text;
};

// One question of a vote.
struct VoteItem {
    int32_t Type = 0;
    std::u16string Cont;
    std::vector<VoteOption> Options;
    std::map<uint32_t, std::list<uint32_t>> Selections; // the vote feature's own bookkeeping
};

struct VoteInfo {
    uint32_t ID = 0;
    int32_t UserCount = 0; // the three counts travel in the result broadcast only
    int32_t Voted = 0;
    int32_t Giveup = 0;
    uint32_t Creator = 0;
    std::u16string Name;
    std::u16string Desc;
    int32_t Dura = 0;
    int32_t Remem = 0;
    std::vector<VoteItem> Items;
};

// One voter's choice for one item.
struct VoteItemResult {
    uint32_t Item = 0;
    std::list<uint32_t> Sel;
};

// A web vote (commands 6561 / 6661).
struct H5VoteInfo {
    uint32_t ID = 0;
    uint32_t Creator = 0;
    std::u16string Name;
    int32_t State = 0;
    int32_t StartupTime = 0;
    int32_t Dura = 0;
    std::list<uint32_t> UserList; // written by 6561, not read from 6661
};

} // namespace meetingcore
