#include "MeetingInside/MeetingInsideMVP.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingDocumentImpl.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/MeetingUserImpl.h"

MeetingInsideMVP::~MeetingInsideMVP() = default;

std::shared_ptr<MeetingUserImpl> MeetingInsideMVP::EnsureUser() { return Ensure(m_user); }
std::shared_ptr<MeetingChatImpl> MeetingInsideMVP::EnsureChat() { return Ensure(m_chat); }
std::shared_ptr<MeetingAvShareImpl> MeetingInsideMVP::EnsureAvShare() { return Ensure(m_avShare); }
std::shared_ptr<MeetingAppShareImpl> MeetingInsideMVP::EnsureAppShare() { return Ensure(m_appShare); }
std::shared_ptr<MeetingManagerImpl> MeetingInsideMVP::EnsureManager() { return Ensure(m_manager); }
std::shared_ptr<MeetingRoomImpl> MeetingInsideMVP::EnsureRoom() { return Ensure(m_room); }

std::shared_ptr<MeetingDocumentImpl> MeetingInsideMVP::EnsureDocument(commonutil::IMonotonicClock* clock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_document) m_document = std::make_shared<MeetingDocumentImpl>(m_holder, clock);
    return m_document;
}

void MeetingInsideMVP::DestroyMeetingRoom()
{
    QZLOG_ENTRY("MeetingInsideMVP::DestroyMeetingRoom");
    // Each is let go outside the lock: a destructor may wait for a thread of its own.
    if (auto user = Drop(m_user)) user->Unbind();
    if (auto chat = Drop(m_chat)) chat->UnInit();
    if (auto av = Drop(m_avShare)) av->UnInit();
    if (auto app = Drop(m_appShare)) app->UnInit();
    if (auto manager = Drop(m_manager)) manager->UnInit();
    if (auto document = Drop(m_document)) document->UnInit();
    if (auto room = Drop(m_room)) room->UnInit();
}

void MeetingInsideMVP::UnbindMeetingRoom()
{
    if (auto chat = GetChat()) chat->Detach();
    if (auto av = GetAvShare()) av->Detach();
    if (auto app = GetAppShare()) app->Detach();
    if (auto manager = GetManager()) manager->Detach();
    if (auto document = GetDocument()) document->Detach();
    if (auto user = GetUser()) user->ReportUsersLeft();
}
