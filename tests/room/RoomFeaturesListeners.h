// Listeners of the room's feature objects that write what they hear into one log, as short texts
// ("chat:101:hi:held"), so tests compare exchanges as tables of strings.
#pragma once

#include "CommonUtil/TextConvert.h"
#include "TestWait.h"
#include "app/MeetingApplication.h"
#include "room/LockMeetingRoom.h"
#include "room/MeetingControl.h"
#include "room/MeetingMessage.h"
#include "room/MeetingRolePermission.h"
#include "room/MeetingSubtitleControl.h"
#include "room/MeetingUserControl.h"
#include "room/MeetingWaterMark.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace roomtest {

using namespace meetingcore;

// Entries stay in arrival order until Clear, so two positions from Find can be compared to check
// which callback came first. Each method takes m_lock, which lets listeners write on one thread
// while a test reads on another.
class FeatureLog {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(entry);
    }
    // Positions returned by Find before this call no longer mean anything afterwards.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    // Returns a copy made under the lock, so a caller can search or count without blocking the
    // listeners; entries added later are not in it.
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }
    // Position of the first entry equal to `entry`, -1 when there is none.
    int Find(const std::string& entry)
    {
        // Searches a snapshot. Entries has already released m_lock by then, which matters because
        // std::mutex must not be locked twice by one thread.
        std::vector<std::string> all = Entries();
        auto it = std::find(all.begin(), all.end(), entry);
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    }
    // Polls the whole log, not only what is new: an equal entry from an earlier step satisfies the
    // wait at once. Steps that must see a fresh callback therefore need a text that has not
    // occurred yet. The result is false if the entry did not turn up before the wait ended.
    bool WaitFor(const std::string& entry)
    {
        return vyntest::WaitUntil([&] { return Find(entry) >= 0; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

inline std::string Text(const std::u16string& text)
{
    return commonutil::ToUtf8(text);
}

// One listener per notify interface of a client, all writing into `log`. A chat held for
// checking is kept for the verdict; a knock is answered at once by `answerKnock` when set.
struct FeatureListeners {
    // Each nested listener keeps a reference to the one log, so the log has to be declared before
    // this object and outlive it.
    explicit FeatureListeners(FeatureLog& log) : role(log), control(log), lock(log), subtitle(log), mark(log),
                                                 users(log), chat(log), room(log) {}

    struct Role : IRolePermissionNotify {
        explicit Role(FeatureLog& l) : log(l) {}
        // The unnamed number is left out of the entry, so calls that differ only in it give the
        // same text. Switching OperatePublicChat off for attendee reads
        // "role:attendee:OperatePublicChat:0".
        void OnRolePermissionChanged(const std::u16string& code, const std::u16string& name, uint32_t,
                                     bool enabled) override
        {
            log.Add("role:" + Text(code) + ":" + Text(name) + ":" + (enabled ? "1" : "0"));
        }
        void OnLocalPermissionChanged(const std::u16string& name, uint32_t, int value) override
        {
            log.Add("local:" + Text(name) + ":" + std::to_string(value));
        }
        void OnUserPermissionChanged(uint32_t user, const std::u16string& name, uint32_t, int state) override
        {
            log.Add("user:" + std::to_string(user) + ":" + Text(name) + ":" + std::to_string(state));
        }
        FeatureLog& log;
    } role;
    struct Control : IMeetingControlNotify {
        explicit Control(FeatureLog& l) : log(l) {}
        void OnMeetingSilent(uint32_t src) override { log.Add("silent:" + std::to_string(src)); }
        FeatureLog& log;
    } control;
    struct Lock : ILockMeetingRoomNotify {
        explicit Lock(FeatureLog& l) : log(l) {}
        void OnUserKnock(uint32_t user, const std::u16string& name, const std::u16string&, int online) override
        {
            log.Add("knock:" + std::to_string(user) + ":" + Text(name) + ":" + std::to_string(online));
            // The knock is logged before it is answered, so its entry comes ahead of anything the
            // answer causes. Calling an empty std::function would throw, hence the test; without
            // an answer the knock is only logged.
            if (answerKnock) answerKnock(user);
        }
        FeatureLog& log;
        // Read without a lock inside the callback, so set it before a knock can arrive.
        std::function<void(uint32_t)> answerKnock;
    } lock;
    struct Subtitle : IMeetingSubtitleNotify {
        explicit Subtitle(FeatureLog& l) : log(l) {}
        void OnStartSubtitle(const MeetingSubtitle& s) override
        {
            log.Add("subtitle:" + Text(s.Content) + ":" + std::to_string(s.Duration));
        }
        void OnStopSubtitle() override { log.Add("subtitle-stop"); }
        FeatureLog& log;
    } subtitle;
    struct Mark : IMeetingWaterMarkNotify {
        explicit Mark(FeatureLog& l) : log(l) {}
        void OnQueryWaterMarkAbility(uint32_t src) override { log.Add("mark-query:" + std::to_string(src)); }
        void OnWaterMarkAbilityAck(uint32_t src) override { log.Add("mark-ack:" + std::to_string(src)); }
        void OnSetWaterMark(int state, int timer) override
        {
            log.Add("mark:" + std::to_string(state) + ":" + std::to_string(timer));
        }
        FeatureLog& log;
    } mark;
    struct Users : IMeetingUserControlNotify {
        explicit Users(FeatureLog& l) : log(l) {}
        void OnQueryDeptInfo(const std::list<DeptNodeInfo>& depts, int complete) override
        {
            // Only the number of departments is logged, not their contents.
            log.Add("depts:" + std::to_string(depts.size()) + ":" + std::to_string(complete));
        }
        void OnKickUser(uint32_t kickId) override { log.Add("kick:" + std::to_string(kickId)); }
        void OnRequestChairRights(int result, uint8_t state) override
        {
            // The uint8_t state is promoted to int by std::to_string, so it appears as digits and
            // not as a character: result 0 with state 2 gives "chair:0:2".
            log.Add("chair:" + std::to_string(result) + ":" + std::to_string(state));
        }
        FeatureLog& log;
    } users;
    struct Chat : IMeetingMessageNotify {
        explicit Chat(FeatureLog& l) : log(l) {}
        void OnSystemMsg(const SystemMsg& m) override { log.Add("system:" + std::to_string(m.ID) + ":" + Text(m.Msg)); }
        void OnChatMsg(const ChatMsgInfo& m) override
        {
            // The message is stored before its entry is logged. A test that has waited for the
            // ":held" entry can therefore call Held() at once and get that message; the other
            // order would leave a gap between the two.
            if (m.NeedCheck) {
                std::lock_guard<std::mutex> guard(heldLock);
                held = m;
            }
            log.Add("chat:" + std::to_string(m.SrcUserID) + ":" + Text(m.Text) + (m.NeedCheck ? ":held" : ""));
        }
        void OnCheckChatMsg(uint32_t serial, uint32_t checker, int result) override
        {
            log.Add("verdict:" + std::to_string(serial) + ":" + std::to_string(checker) + ":" + std::to_string(result));
        }
        // Returns a copy of the latest message that needed checking. A later one replaces it, and
        // before the first it is a default ChatMsgInfo.
        ChatMsgInfo Held()
        {
            std::lock_guard<std::mutex> guard(heldLock);
            return held;
        }
        FeatureLog& log;
        // Guards `held` only. It is released before log.Add takes the log's own mutex, so the two
        // locks are not nested.
        std::mutex heldLock;
        ChatMsgInfo held;
    } chat;
    struct Room : IMeetingStateNotify {
        explicit Room(FeatureLog& l) : log(l) {}
        void OnRoomUserStateChanged(uint32_t mask, const RoomUserInfo* user) override
        {
            // The mask is written in decimal, so a change with mask 0x100 for user 101 and manager
            // state 2 reads "state:101:256:2". The user pointer is used unchecked and must not be
            // null.
            log.Add("state:" + std::to_string(user->UserID) + ":" + std::to_string(mask) + ":" +
                    std::to_string(user->ManagerState));
        }
        void OnUserLeave(uint32_t user) override { log.Add("leave:" + std::to_string(user)); }
        void OnRoomInfoChanged(uint32_t src, uint32_t, const RoomInfo* info) override
        {
            // Only the lock and chat-check values are logged; a change to another part of the room
            // info repeats the previous text.
            log.Add("room:" + std::to_string(src) + ":lock=" + std::to_string(info->Lock) +
                    ":check=" + std::to_string(info->EnableChatMsgCheck));
        }
        FeatureLog& log;
    } room;

    // Registers every listener with the room and its feature objects.
    void Attach(MeetingRoom* meetingRoom)
    {
        // The room and its features are given the addresses of this object's members, and nothing
        // here takes them back. Keep the object alive until the meeting is destroyed, and attach
        // it before the step whose callbacks are to be seen.
        meetingRoom->AddNotify(&room);
        Add(meetingRoom, MAT_ROLE_PERMISSION, &role);
        Add(meetingRoom, MAT_CONTROL, &control);
        Add(meetingRoom, MAT_LOCK_ROOM, &lock);
        Add(meetingRoom, MAT_SUBTITLE_CONTROL, &subtitle);
        Add(meetingRoom, MAT_WATER_MARK, &mark);
        Add(meetingRoom, MAT_USER_CONTROL, &users);
        Add(meetingRoom, MAT_MESSAGE, &chat);
    }

private:
    static void Add(MeetingRoom* meetingRoom, uint32_t type, INotify* listener)
    {
        // The cast gives null both for a feature the room does not have and for one that is not an
        // IRoomAction. Such a listener is skipped without an error, and a test notices only
        // because the expected entry does not arrive.
        if (auto* action = dynamic_cast<IRoomAction*>(meetingRoom->GetAction(type))) action->AddNotify(listener);
    }
};

} // namespace roomtest
