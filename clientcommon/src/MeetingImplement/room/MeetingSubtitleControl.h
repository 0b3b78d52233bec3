// The room's feature object for subtitles shown to the room or to chosen users.
#pragma once

#include "protocol/RoomStateRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>

namespace meetingcore {

class IMeetingSubtitleNotify : public INotify {
public:
    virtual void OnStartSubtitle(const MeetingSubtitle& /*subtitle*/) {}
    virtual void OnStopSubtitle() {}
};

class IMeetingSubtitleAction : public IRoomAction {
public:
    // An empty user list shows the subtitle to everybody.
    virtual void StartSubtitle(const std::list<uint32_t>& users, const MeetingSubtitle& subtitle) = 0;
    virtual void StopSubtitle() = 0;
};

class MeetingRoom::MeetingSubtitleControl : public RoomFeature<IMeetingSubtitleAction, IMeetingSubtitleNotify> {
public:
    using RoomFeature::RoomFeature;

    void StartSubtitle(const std::list<uint32_t>& users, const MeetingSubtitle& subtitle) override;
    void StopSubtitle() override;

    // ---- inbound (meeting pump) ----
    void OnSubtitleData(const std::shared_ptr<SessionMsg>& message); // 6615
    void OnStopSubtitleData();                                       // 6650, no payload
};

} // namespace meetingcore
