// Root of the meeting-inside layer, which turns meeting-core notifications into host events.
// Only its life cycle exists so far: it keeps the applications it is given and runs the room's
// pre-start check, but the inside objects of the room are not built yet, so StartMeetingRoom
// reports that no meeting could be started.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace meetingcore {
class IQzApplication;
class IMeetingApplication;
} // namespace meetingcore

class MeetingInsideFrame : public commonutil::SingleObject<MeetingInsideFrame> {
public:
    // False for a null meeting application.
    bool Init(meetingcore::IQzApplication* app, meetingcore::IMeetingApplication* meeting);
    void InitMeetingRoom(int unused = 0);
    // -1 when the room's pre-start check fails (no room, or the room was not initialised).
    int StartMeetingRoom();
    // Until the inside room is built, a host may start the meeting's room in its place: the
    // starter's result is StartMeetingRoom's. Null removes it.
    using RoomStarter = std::function<int(meetingcore::IMeetingApplication*)>;
    void SetRoomStarter(RoomStarter starter);
    void UnInit();

    bool IsInitialised() const { return m_initialised.load(); }
    bool IsRoomInitialised() const { return m_roomInitialised.load(); }

private:
    friend class commonutil::SingleObject<MeetingInsideFrame>;
    MeetingInsideFrame() = default;

    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_roomInitialised{false};
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
    std::atomic<meetingcore::IQzApplication*> m_app{nullptr};
    std::mutex m_roomLock;
    std::mutex m_starterLock;
    RoomStarter m_starter;
};
