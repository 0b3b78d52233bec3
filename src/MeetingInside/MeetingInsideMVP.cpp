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

#include <chrono>
#include <thread>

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
    // The SDK's release waits for the host's code in flight; a leave does not (a handler may
    // wait for it).
    const bool release = !commonutil::HostCodeNotWaitedFor().load();
    if (release) commonutil::WaitForHostCodeElsewhere();
    // Each is let go outside the lock: a destructor may wait for a thread of its own. A listener
    // call still running in one holds it (the lists keep a listener for its call): it goes when
    // that call returns, on the call's thread.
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
    if (!release) return;
    // The release then frees what they reach (the holder, the container, the room): the calls
    // still inside them end first.
    std::vector<std::weak_ptr<void>> held;
    for (std::shared_ptr<void> object : {std::shared_ptr<void>(user), std::shared_ptr<void>(chat), std::shared_ptr<void>(av),
                                         std::shared_ptr<void>(app), std::shared_ptr<void>(manager),
                                         std::shared_ptr<void>(document), std::shared_ptr<void>(room)})
        if (object) held.push_back(object);
    user.reset();
    chat.reset();
    av.reset();
    app.reset();
    manager.reset();
    document.reset();
    room.reset();
    // Only a call in flight holds one by now; an object still held after seconds is a reference
    // kept by mistake, said once so that a release that hangs says why.
    const auto since = std::chrono::steady_clock::now();
    bool said = false;
    for (const std::weak_ptr<void>& object : held) {
        while (!object.expired()) {
            if (!said && std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
                QZLOG("MeetingInsideMVP::DestroyMeetingRoom: an inside object is still held after 5 s, waiting.\n");
                said = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void MeetingInsideMVP::UnbindMeetingRoom()
{
    if (auto chat = GetChat()) chat->Detach();
    if (auto av = GetAvShare()) av->Detach();
    if (auto app = GetAppShare()) app->Detach();
    if (auto manager = GetManager()) manager->Detach();
    if (auto document = GetDocument()) document->Detach();
}
