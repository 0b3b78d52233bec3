// Scoped copies of the meeting's stored records as the AV share component reads them, each given
// back to the store it came from.
#pragma once

#include "app/QzApplication.h"
#include "av/AVConfigRead.h"
#include "config/MeetingConfig.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"

namespace meetingcore {
namespace avshare {

template <typename T, bool (IMeetingConfig::*Get)(T**), void (IMeetingConfig::*Free)(T*, bool)>
struct ConfigCopy {
    IMeetingConfig* config = nullptr;
    T* record = nullptr;
    explicit ConfigCopy(IMeetingConfig* c) : config(c)
    {
        if (config && !(config->*Get)(&record)) record = nullptr;
    }
    ~ConfigCopy()
    {
        if (record) (config->*Free)(record, false);
    }
    ConfigCopy(const ConfigCopy&) = delete;
    ConfigCopy& operator=(const ConfigCopy&) = delete;
};
using RoomConfigCopy = ConfigCopy<RoomConfig, &IMeetingConfig::GetRoomConfigCopy, &IMeetingConfig::FreeRoomConfig>;
using AudioParamCopy = ConfigCopy<AudioParam, &IMeetingConfig::GetAudioParamCopy, &IMeetingConfig::FreeAudioParam>;

// The meeting's VideoParam of one channel index.
struct VideoParamCopy {
    IMeetingConfig* config = nullptr;
    VideoParam* record = nullptr;
    VideoParamCopy(IMeetingConfig* c, uint8_t channel) : config(c)
    {
        if (config && !config->GetVideoParamCopy(channel, &record)) record = nullptr;
    }
    ~VideoParamCopy()
    {
        if (record) config->FreeVideoParam(record, false);
    }
    VideoParamCopy(const VideoParamCopy&) = delete;
    VideoParamCopy& operator=(const VideoParamCopy&) = delete;
};

struct UserCopy {
    MeetingUserManager* users = nullptr;
    RoomUserInfo* record = nullptr;
    UserCopy(MeetingUserManager* u, uint32_t id) : users(u)
    {
        if (users && !users->GetUserCopy(id, &record)) record = nullptr;
    }
    ~UserCopy()
    {
        if (record) users->FreeUserCopy(record);
    }
    UserCopy(const UserCopy&) = delete;
    UserCopy& operator=(const UserCopy&) = delete;
};

// The client configuration's room switches; both on when it holds none.
inline RoomConfig ClientRoomConfig()
{
    RoomConfig room;
    if (!ReadClientRoomConfig(QzApplication::Instance()->GetAppConfig(), &room)) {
        room.EnableAudio = 1;
        room.EnableVideo = 1;
    }
    return room;
}

} // namespace avshare
} // namespace meetingcore
