#include "MeetingInside/MeetingInsideMVP.h"

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingDocumentImpl.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/MeetingUserImpl.h"

MeetingInsideMVP::~MeetingInsideMVP()
{
    // The SDK's release: a handler still running in a kept object returns first.
    if (!m_retired.empty()) commonutil::WaitForHostCodeElsewhere();
}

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
    // The SDK's release waits for the host's code in flight, and then for what it kept.
    const bool release = !commonutil::HostCodeNotWaitedFor().load();
    if (release) commonutil::WaitForHostCodeElsewhere();
    std::vector<std::shared_ptr<void>> gone;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!commonutil::HostCodeElsewhere()) gone.swap(m_retired);
    }
    auto user = Drop(m_user);
    if (user) user->Unbind();
    auto chat = Drop(m_chat);
    if (chat) chat->UnInit();
    auto av = Drop(m_avShare);
    if (av) av->UnInit();
    auto app = Drop(m_appShare);
    if (app) app->UnInit();
    auto manager = Drop(m_manager);
    if (manager) manager->UnInit();
    auto document = Drop(m_document);
    if (document) document->UnInit();
    auto room = Drop(m_room);
    if (room) room->UnInit();
    // A handler on another thread may still be inside one of them (its removal did not wait).
    if (release || !commonutil::HostCodeElsewhere()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (std::shared_ptr<void> object : {std::shared_ptr<void>(user), std::shared_ptr<void>(chat), std::shared_ptr<void>(av),
                                         std::shared_ptr<void>(app), std::shared_ptr<void>(manager),
                                         std::shared_ptr<void>(document), std::shared_ptr<void>(room)})
        if (object) m_retired.push_back(std::move(object));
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
