#include "MeetingInside/MeetingInsideFrame.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingDocumentImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsidePermissionUtil.h"
#include "MeetingInside/MeetingInsideProductFunctionsUtil.h"
#include "MeetingInside/MeetingInsideVerifyUtil.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/MeetingUserImpl.h"
#include "MeetingInside/RoomEventHold.h"

namespace {

// `object`, told the meeting it serves.
template <typename Object>
std::shared_ptr<Object> Served(std::shared_ptr<Object> object, meetinginside::MeetingToken meeting)
{
    object->ServeMeeting(meeting);
    return object;
}

} // namespace

MeetingInsideFrame::MeetingInsideFrame()
{
    m_objects.mvp = std::make_shared<MeetingInsideMVP>(&m_objects);
    m_objects.dataContainer = std::make_shared<MeetingInsideDataContainer>(&m_objects);
    m_objects.verifyUtil = std::make_shared<MeetingInsideVerifyUtil>(&m_objects);
    m_objects.permissionUtil = std::make_shared<MeetingInsidePermissionUtil>(&m_objects, m_objects.dataContainer.get());
    m_objects.productFunctionsUtil =
        std::make_shared<MeetingInsideProductFunctionsUtil>(&m_objects, m_objects.dataContainer.get());
}

MeetingInsideFrame::~MeetingInsideFrame()
{
    // The implementations go first: they reach their siblings through the set.
    m_objects.mvp.reset();
    m_objects = MeetingInsideObjects{};
}

bool MeetingInsideFrame::Init(meetingcore::IQzApplication* app, meetingcore::IMeetingApplication* meeting)
{
    QZLOG_ENTRY("MeetingInsideFrame::Init");
    if (!meeting) return false;
    WBASELIB::WAutoLock guard(&m_lock);
    // The objects a teardown under way is letting go of are not bound to a new meeting.
    if (m_tearingDown.load() > 0) {
        QZLOG("MeetingInsideFrame::Init refused: the last meeting is still being left.\n");
        return false;
    }
    m_app = app;
    m_meeting = meeting;
    // A new meeting's token; a reconnection's Init keeps the one of the meeting it logs into
    // again, which no leave has ended.
    if (!m_token.load().IsCurrent()) m_token = meetinginside::MeetingToken::Begin();
    std::shared_ptr<MeetingRoomImpl> room = m_objects.mvp->EnsureRoom();
    room->ServeMeeting(m_token.load());
    room->Init(meeting);
    m_initialised = true;
    return true;
}

int MeetingInsideFrame::InitMeetingRoom(int)
{
    QZLOG("MeetingInsideFrame::InitMeetingRoom: %d.\n", 1);
    WBASELIB::WAutoLock guard(&m_lock);
    // Left (UnInit) since Init: nothing is bound to a meeting that may be going away.
    if (!m_initialised.load()) {
        QZLOG("MeetingInsideFrame::InitMeetingRoom refused: the meeting was left.\n");
        return -1;
    }
    meetingcore::IMeetingApplication* meeting = m_meeting.load();
    MeetingInsideMVP* mvp = m_objects.mvp.get();
    if (auto room = mvp->GetRoom()) {
        if (!m_roomInitialised.load()) room->InitMeetingRoom();
    }
    m_roomInitialised = true;
    const meetinginside::MeetingToken token = m_token.load();
    Served(mvp->EnsureUser(), token)->Bind(meeting);
    Served(mvp->EnsureChat(), token)->Attach(meeting);
    Served(mvp->EnsureAvShare(), token)->Init(meeting);
    Served(mvp->EnsureAppShare(), token)->Init(meeting);
    Served(mvp->EnsureManager(), token)->Init(meeting);
    // Every listener is in: the room takes the session now, so nothing it brings is lost.
    if (auto room = mvp->GetRoom()) room->TakeSession();
    return 0;
}

int MeetingInsideFrame::StartMeetingRoom(int)
{
    QZLOG("MeetingInsideFrame::StartMeetingRoom: %d.\n", 1);
    WBASELIB::WAutoLock guard(&m_lock);
    if (!m_roomInitialised.load()) {
        QZLOG("MeetingInsideFrame::StartMeetingRoom refused: the meeting was left.\n");
        return -1;
    }
    meetingcore::IMeetingApplication* meeting = m_meeting.load();
    MeetingInsideMVP* mvp = m_objects.mvp.get();
    Served(mvp->EnsureDocument(m_clock.load()), m_token.load())->Init(meeting);
    m_objects.dataContainer->InitMeetingData();
    std::shared_ptr<MeetingRoomImpl> room = mvp->GetRoom();
    if (!room || !room->PreStart()) return -1;
    QZLOG("MeetingInsideFrame::StartMeetingRoom DoMeeting.\n");
    room->DoMeeting();
    return 0;
}

void MeetingInsideFrame::UnInit()
{
    QZLOG_ENTRY("MeetingInsideFrame::UnInit");
    {
        // After a start step under way, and before the next, which then finds the meeting left.
        WBASELIB::WAutoLock guard(&m_lock);
        m_initialised = false;
        m_roomInitialised = false;
        ++m_tearingDown;
    }
    // The removals wait for listener calls in progress, so no lock of the frame is held: a
    // listener may reach the frame (exitMeeting from a room event leaves through here too).
    m_objects.mvp->DestroyMeetingRoom();
    m_objects.verifyUtil->Unbind();
    m_objects.dataContainer->Reset();
    // The host hears nothing more of a room it left, also what an entry had not told yet.
    meetinginside::RoomEventHold::Instance().Drop();
    --m_tearingDown;
}

void MeetingInsideFrame::CancelStart()
{
    // The room marks the meeting as being left before it cancels anything; without a room it
    // is marked here.
    if (std::shared_ptr<MeetingRoomImpl> room = GetRoomImpl())
        room->CancelStart();
    else
        m_objects.dataContainer->SetExiting();
}

void MeetingInsideFrame::EndReconnection()
{
    if (std::shared_ptr<MeetingRoomImpl> room = GetRoomImpl()) room->EndReconnection();
}

std::shared_ptr<MeetingRoomImpl> MeetingInsideFrame::GetRoomImpl()
{
    return m_objects.mvp->GetRoom();
}

std::shared_ptr<MeetingUserImpl> MeetingInsideFrame::GetUserImpl()
{
    return m_objects.mvp->GetUser();
}

std::shared_ptr<MeetingDocumentImpl> MeetingInsideFrame::GetDocumentImpl()
{
    return m_objects.mvp->GetDocument();
}
