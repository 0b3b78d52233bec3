// The room's feature object for recording: every operation forwards to the meeting's audio-video
// component and passes its result through. It has no notifications of its own.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <string>

namespace meetingcore {

class IMeetingRecorderNotify : public INotify {};

class IMeetingRecorderAction : public IRoomAction {
public:
    virtual int StartRecord() = 0;
    virtual void StopRecord() = 0;
    virtual void PauseRestoreRecord() = 0;
    virtual int GetRecordState() = 0;
    virtual std::u16string GetRecordFile() = 0;
    virtual int GetRecordTime() = 0;
    virtual void SetRecordOption(int option) = 0;
};

class AVShareComponent;

class MeetingRoom::MeetingRecorder : public RoomFeature<IMeetingRecorderAction, IMeetingRecorderNotify> {
public:
    using RoomFeature::RoomFeature;

    int StartRecord() override;
    void StopRecord() override;
    void PauseRestoreRecord() override;
    int GetRecordState() override;
    std::u16string GetRecordFile() override;
    int GetRecordTime() override;
    // Also called by the room's user-state handler when a share ends.
    void SetRecordOption(int option) override;

private:
    AVShareComponent* Component() const;
};

} // namespace meetingcore
