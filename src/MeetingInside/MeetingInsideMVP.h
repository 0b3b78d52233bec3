// Owner of the seven meeting-inside implementations. They are made lazily by the frame and let go
// only by DestroyMeetingRoom; callers take shared references under the lock, so an object stays
// alive while a caller uses it and dies with the last reference.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

#include "CommonUtil/MonotonicClock.h"

#include <memory>
#include <mutex>

class MeetingUserImpl;
class MeetingChatImpl;
class MeetingAvShareImpl;
class MeetingAppShareImpl;
class MeetingManagerImpl;
class MeetingDocumentImpl;
class MeetingRoomImpl;

class MeetingInsideMVP : public MeetingInsideObject {
public:
    explicit MeetingInsideMVP(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    std::shared_ptr<MeetingUserImpl> GetUser() const { return Take(m_user); }
    std::shared_ptr<MeetingChatImpl> GetChat() const { return Take(m_chat); }
    std::shared_ptr<MeetingAvShareImpl> GetAvShare() const { return Take(m_avShare); }
    std::shared_ptr<MeetingAppShareImpl> GetAppShare() const { return Take(m_appShare); }
    std::shared_ptr<MeetingManagerImpl> GetManager() const { return Take(m_manager); }
    std::shared_ptr<MeetingDocumentImpl> GetDocument() const { return Take(m_document); }
    std::shared_ptr<MeetingRoomImpl> GetRoom() const { return Take(m_room); }

    std::shared_ptr<MeetingUserImpl> EnsureUser();
    std::shared_ptr<MeetingChatImpl> EnsureChat();
    std::shared_ptr<MeetingAvShareImpl> EnsureAvShare();
    std::shared_ptr<MeetingAppShareImpl> EnsureAppShare();
    std::shared_ptr<MeetingManagerImpl> EnsureManager();
    std::shared_ptr<MeetingDocumentImpl> EnsureDocument(commonutil::IMonotonicClock* clock);
    std::shared_ptr<MeetingRoomImpl> EnsureRoom();

    // Unbinds and lets go of the seven objects, in a fixed order, without waiting for the calls
    // still running in them (a handler of an event one of them raised may wait for this leave):
    // each goes when the last call holding it returns. The SDK's release waits for those calls.
    void DestroyMeetingRoom();
    // A lost session: detaches them from the room without letting them go (the members are told
    // as left by the room's reconnection).
    void UnbindMeetingRoom();

private:
    template <typename T>
    std::shared_ptr<T> Take(const std::shared_ptr<T>& slot) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return slot;
    }
    template <typename T>
    std::shared_ptr<T> Drop(std::shared_ptr<T>& slot)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::shared_ptr<T> out;
        out.swap(slot);
        return out;
    }
    template <typename T>
    std::shared_ptr<T> Ensure(std::shared_ptr<T>& slot)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!slot) slot = std::make_shared<T>(m_holder);
        return slot;
    }

    mutable std::mutex m_lock;
    std::shared_ptr<MeetingUserImpl> m_user;
    std::shared_ptr<MeetingChatImpl> m_chat;
    std::shared_ptr<MeetingAvShareImpl> m_avShare;
    std::shared_ptr<MeetingAppShareImpl> m_appShare;
    std::shared_ptr<MeetingManagerImpl> m_manager;
    std::shared_ptr<MeetingDocumentImpl> m_document;
    std::shared_ptr<MeetingRoomImpl> m_room;
};
