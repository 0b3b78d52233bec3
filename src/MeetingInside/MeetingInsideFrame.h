// Root of the meeting-inside layer, which turns meeting-core notifications into host events. The
// start-up code drives it: Init, InitMeetingRoom and StartMeetingRoom once a room was logged
// into, UnInit when the meeting is left. The frame and its object set live for the process and
// serve one meeting after another.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WLock.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/MeetingToken.h"

#include <atomic>
#include <memory>

namespace meetingcore {
class IQzApplication;
class IMeetingApplication;
} // namespace meetingcore
class MeetingRoomImpl;
class MeetingUserImpl;
class MeetingDocumentImpl;

class MeetingInsideFrame : public commonutil::SingleObject<MeetingInsideFrame> {
public:
    ~MeetingInsideFrame() override;

    // False for a null meeting application.
    bool Init(meetingcore::IQzApplication* app, meetingcore::IMeetingApplication* meeting);
    // 0; -1 when the meeting was left (UnInit) since Init.
    int InitMeetingRoom(int unused = 0);
    // 0 when the meeting start is under way, -1 without a room, when the room's pre-start fails or
    // when the meeting was left since InitMeetingRoom.
    int StartMeetingRoom(int unused = 0);
    // Waits for a start step under way; the steps after it refuse until the next Init.
    void UnInit();
    // For a leave: the room's start under way (a media login waiting for its server) is given
    // up rather than waited for, and its outcome is not told; takes no lock a start step holds.
    void CancelStart();
    // For the release, once the meeting is marked left: a reconnection under way has ended its
    // steps when this returns (one that went on before the mark may have started a login, which
    // the release then stops; one after it does nothing).
    void EndReconnection();

    bool IsInitialised() const { return m_initialised.load(); }
    bool IsRoomInitialised() const { return m_roomInitialised.load(); }

    // The object set; its entries live as long as the frame.
    MeetingInsideObjects& GetObjects() { return m_objects; }
    // Shared references to the room's objects, null when they do not exist.
    std::shared_ptr<MeetingRoomImpl> GetRoomImpl();
    std::shared_ptr<MeetingUserImpl> GetUserImpl();
    std::shared_ptr<MeetingDocumentImpl> GetDocumentImpl();

    // The clock of the file-server login's retries, for documents made from now on (null: the
    // system clock). It must outlive them.
    void SetClock(commonutil::IMonotonicClock* clock) { m_clock = clock; }

private:
    friend class commonutil::SingleObject<MeetingInsideFrame>;
    MeetingInsideFrame();

    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_roomInitialised{false};
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
    // The meeting served since Init, handed to every object bound for it.
    std::atomic<meetinginside::MeetingToken> m_token{meetinginside::MeetingToken()};
    std::atomic<meetingcore::IQzApplication*> m_app{nullptr};
    std::atomic<commonutil::IMonotonicClock*> m_clock{nullptr};
    // UnInits letting go of the objects, outside m_lock; Init waits for none and refuses.
    std::atomic<int> m_tearingDown{0};
    MeetingInsideObjects m_objects;
    WBASELIB::WLock m_lock; // the start steps and UnInit, one at a time
};
