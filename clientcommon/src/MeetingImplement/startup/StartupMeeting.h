// The start-up object of a meeting: takes a meeting from no server connection to a room whose
// data are loaded. It logs the user into the front server and lets it allocate a room, logs into
// the room on the meeting server, hands the room's data to the data container, runs the start-up
// steps other parts registered and reports each phase to its listeners. SwitchMeeting is the
// variant of a group sub-meeting, whose user and room are already known.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/NotifyList.h"
#include "CommonUtil/WLock.h"
#include "config/LoginRecords.h"
#include "config/RoomRecords.h"
#include "protocol/UserRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TiXmlElement;

namespace meetingcore {

class MeetingDataContainer;
class IMeetingConfig;
struct LocalDoMainInfo;
struct SessionData;

// Login states; written only through UpdateLoginState.
enum LoginState : int32_t {
    LS_NONE = 0,
    LS_CONNECT_FRONT = 1,
    LS_CONNECT_FRONT_FAILED = 2,
    LS_FRONT_CONNECTED = 3,
    LS_USER_LOGINING = 4,
    LS_USER_LOGIN_FAILED = 5,
    LS_USER_LOGINED = 6,
    LS_ROOM_ALLOCING = 7,
    LS_ROOM_ALLOC_FAILED = 8,
    LS_ROOM_ALLOCED = 9,
    LS_MEETING_LOGINING = 10,
    LS_MEETING_LOGIN_FAILED = 11,
    LS_MEETING_LOGINED = 12,
    LS_STARTUP_STEPS = 13,
    LS_STARTUP_FAILED = 14,
    LS_STARTUP_COMPLETED = 15,
};

// Results of the operations that start work.
enum LoginParamError : int32_t {
    LPE_NONE = 0,
    LPE_SERVER_PARAM = 1,
    LPE_CONNECT_FAILED = 2,
    LPE_NO_ACCOUNT = 3,
    LPE_NO_PASSWORD = 4,
    LPE_NO_ROOM_ID = 5,
    LPE_USER_NOT_LOGINED = 6,
    LPE_ROOM_NOT_ALLOCED = 7,
    LPE_ALREADY_CONNECTED = 8,
    LPE_NO_ACCOUNT_TYPE = 9,
    LPE_MEETING_CONNECT_FAILED = 10,
    LPE_MEETING_LOGIN_FAILED = 11,
    LPE_NOT_SUPPORTED = 12,
};

enum StartupStepState : int32_t {
    STARTUP_STEP_RUNNING = 0,
    STARTUP_STEP_SUCCEEDED = 1,
    STARTUP_STEP_FAILED = 2,
    STARTUP_STEP_CANCELLED = 3,
};

// Posted to the start-up object itself when a step may have finished; evaluated on the pump.
constexpr uint32_t MEETING_MSG_STARTUP_NOTIFY = 1002;
// The server kind of the front server's parameters in the meeting configuration.
constexpr int32_t kFrontServerKind = 1;

// Listener of the start-up; override what is needed.
class IStartupMeetingNotify : public INotify {
public:
    // The user login finished (Result of 30001); not called when auto login carries on.
    virtual void OnConnectServer(int32_t /*result*/) {}
    // The front-room login finished (Result of 30005, the reply's room); not called on success
    // when auto login carries on. -1 for a reply that answers another room.
    virtual void OnWillStartup(int32_t /*result*/, RoomInfo* /*room*/) {}
    // 1 front session created, 2 user logged in (auto login goes on), 3 room login being sent,
    // 4 held in the waiting room, 5 the room accepted the login.
    virtual void OnStartupState(int32_t /*state*/) {}
    // The room login failed: the server's Result, or -1 for a terminal the room does not admit.
    virtual void OnStartupFail(int32_t /*result*/) {}
    // Every start-up step finished; the number of failed steps.
    virtual void OnStartupComplete(int32_t /*failedSteps*/) {}
    // server 0 front, 1 meeting; reason 1 creation failed, 2 closed.
    virtual void OnServerError(int32_t /*server*/, int32_t /*reason*/) {}
    // One reply 30003.
    virtual void OnQueryRoomList(int32_t /*result*/, std::list<RoomInfo>& /*rooms*/, bool /*isTopNode*/) {}
};

class IStartupStep;

class IStartupStepNotify {
public:
    virtual ~IStartupStepNotify() = default;
    // The step's state changed; callable from any thread.
    virtual void OnStepResult(IStartupStep* step) = 0;
};

// A step that runs once the room's data are loaded (the join step, ...).
class IStartupStep {
public:
    virtual ~IStartupStep() = default;
    virtual int32_t GetState() = 0;
    // Starts the step; returns its state.
    virtual int32_t Excute(IStartupStepNotify* notify) = 0;
    // Returns the new state.
    virtual int32_t Cancel() = 0;
};

class IStartupMeetingAction : public IAction {
public:
    virtual void AddStartupMeetingNotify(IStartupMeetingNotify* notify) = 0;
    virtual void RemoveStartupMeetingNotify(IStartupMeetingNotify* notify) = 0;
    // Nonzero on success; only while no start-up runs.
    virtual int32_t AddStartupStep(IStartupStep* step) = 0;
    virtual int32_t RemoveStartupStep(IStartupStep* step) = 0;
    virtual bool SetStartupServerInfo(const std::u16string& serverText) = 0;
    virtual bool SetStartupServerInfo(const std::u16string& address, int32_t port) = 0;
    virtual int32_t ConnectServer(const LoginParam& param, bool autoLogin) = 0;
    virtual int32_t ConnectServer(const std::u16string& account, const std::u16string& password) = 0;
    virtual int32_t QueryRoomList() = 0;
    virtual int32_t WillStartup(uint32_t roomId, const std::u16string& roomPassword, bool autoLogin,
                                const std::string& roomNodeId) = 0;
    virtual int32_t Startup(const std::u16string& roomPassword) = 0;
    virtual void Cancel() = 0;
    // Ends the start-up; the meeting session stays open for the room.
    virtual void Done() = 0;
};

class StartupMeeting : public IStartupMeetingAction, public IStartupStepNotify, public commonutil::IMsgHandler {
public:
    // Registers with the meeting's pump for MEETING_MSG_STARTUP_NOTIFY.
    StartupMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient);
    // Unregisters from the pump, so no posted notice reaches a destroyed object.
    ~StartupMeeting() override;
    StartupMeeting(const StartupMeeting&) = delete;
    StartupMeeting& operator=(const StartupMeeting&) = delete;

    void AddStartupMeetingNotify(IStartupMeetingNotify* notify) override;
    void RemoveStartupMeetingNotify(IStartupMeetingNotify* notify) override;
    int32_t AddStartupStep(IStartupStep* step) override;
    int32_t RemoveStartupStep(IStartupStep* step) override;
    bool SetStartupServerInfo(const std::u16string& serverText) override;
    bool SetStartupServerInfo(const std::u16string& address, int32_t port) override;
    int32_t ConnectServer(const LoginParam& param, bool autoLogin) override;
    int32_t ConnectServer(const std::u16string& account, const std::u16string& password) override;
    int32_t QueryRoomList() override;
    int32_t WillStartup(uint32_t roomId, const std::u16string& roomPassword, bool autoLogin,
                        const std::string& roomNodeId) override;
    int32_t Startup(const std::u16string& roomPassword) override;
    void Cancel() override;
    void Done() override;

    void OnStepResult(IStartupStep* step) override;
    bool HandleProcess(commonutil::Message* message) override;

    // The writer of 6501, handed (bound to this object) to the meeting session's SendCmd:
    // copies of the login parameters, the room information and the layout abilities, and the
    // code page of the application language. False means nothing is sent.
    bool DoLoginMeetingRoom(TiXmlElement* cmd);

    int32_t GetLoginState() const { return m_login_state.load(); }

    // What is kept of the room messages between the room login's reply and the room's taking
    // over the session, counted as each message's decoded text (a compressed packet inflated)
    // plus kKeptMessageCost for its record: room enough for the start of a large room (every
    // user's entry and states, a burst of chat). Beyond it a message is dropped with a log line.
    static constexpr size_t kMaxKeptBytes = 16u << 20;
    static constexpr size_t kKeptMessageCost = 256;
    // Hands the room messages of the meeting session that came after the room login's reply
    // (chat and the like, which only the room handles), in the order they came, to `handle`,
    // and keeps none from now on. Run on the meeting's pump, as the session's events are.
    void HandOverKeptMessages(const std::function<void(SessionData*)>& handle);

protected:
    // False when dropped: the work of an attempt that a cancel overtook.
    bool UpdateLoginState(int32_t state);

    std::atomic<int32_t> m_auto_login{0};

private:
    int32_t CheckServerParam();
    static int32_t CheckLoginParam(const LoginParam& param);
    // `attempt`: the number of cancels when the connection was asked for.
    int32_t DoConnect(uint64_t attempt);
    bool CreateLoginFrontSession(uint64_t attempt);
    bool CancelledSince(uint64_t attempt) const;
    // The attempt the work on this thread belongs to: the one of its scope, else the start-up's.
    uint64_t CurrentAttempt() const;
    // Marks the work of one attempt on this thread: its state changes are dropped once a cancel
    // came after it began.
    class AttemptScope {
    public:
        AttemptScope(const StartupMeeting* owner, uint64_t attempt);
        ~AttemptScope();
        AttemptScope(const AttemptScope&) = delete;
        AttemptScope& operator=(const AttemptScope&) = delete;

    private:
        const StartupMeeting* m_owner;
        uint64_t m_attempt;
    };
    // A session event of `attempt`, dropped once a cancel came after it.
    void OnAttemptEvent(uint64_t attempt, int type, SessionData* data);
    void LoginUser();
    void LoginFrontRoom();
    void LogoutFrontRoom();
    void FreeFrontRoom();
    void ExitFrontServer();
    int32_t LoginMeetingRoom(uint64_t attempt);
    bool CreateLoginMeetingRoomSession(uint64_t attempt);
    // `cancelled`: the attempt a cancel ends.
    void ExitMeetingServer(uint64_t cancelled);

    void OnSesionEvent(int type, SessionData* data);
    void OnFrontServerMessage(SessionData* data);
    void OnMeetingServerMessage(SessionData* data);
    void OnUserLogin(int32_t result, LocalDoMainInfo& domain);
    void OnLoginRoom(int32_t result, RoomInfo& reply);
    void OnLoginMeetingRoom(int32_t result, std::list<DeptNodeInfo>& departments, RoomSrvInfo& servers,
                            RoomInfo& room, RoomConfig& roomConfig, RoomDefaultAVConfig& defaultAV,
                            RoomUserInfo& user, const UserPermissionList& permissions,
                            const RoomLayoutAbility& layoutAbility);

    void StoreServerParam(std::vector<ServerAddress> addresses, const std::u16string& serverText);
    LoginParam ReadLogin();
    RoomInfo ReadRoom();
    void WriteLogin(const LoginParam& login);
    IMeetingConfig* Config();

    template <typename Fn>
    void NotifyAll(Fn&& fn)
    {
        m_notify_list.Notify(fn);
    }

    // Steps join and leave only while no start-up runs.
    bool StepListChangeAllowed(IStartupStep* step, const char* operation);
    // The active steps in registration order (inactive ones are purged first).
    std::vector<IStartupStep*> ActiveSteps();
    void SetStepState(IStartupStep* step, int32_t state);
    void PostStartupNotify();

    std::atomic<int32_t> m_login_state{LS_NONE};
    // Cancels so far: a session opened by an attempt that a cancel overtook is closed by its
    // opener, the cancel having found nothing stored to close.
    std::atomic<uint64_t> m_cancels{0};
    std::mutex m_cancelLock; // orders a state change of an attempt with a cancel of it
    std::atomic<uint64_t> m_frontAttempt{~uint64_t{0}}; // the attempt that opened the front session
    // The attempt of the start-up under way, taken when it connects: the steps the host starts
    // later (the room allocation, the room login) belong to it, not to the cancels since.
    std::atomic<uint64_t> m_attempt{0};
    // The attempt that holds the meeting session, from before its opening until the room takes
    // it over (Done); a cancel of that attempt closes it whatever the state it reads.
    std::atomic<uint64_t> m_meetingAttempt{~uint64_t{0}};
    // The attempt that ran the start-up steps: their notices decide for it alone.
    std::atomic<uint64_t> m_stepsAttempt{~uint64_t{0}};
    MeetingDataContainer* m_meeting_data;
    MsgPumpClient* m_msg_pump;
    NotifyList<IStartupMeetingNotify> m_notify_list;
    NotifyList<IStartupStep> m_step_list;
    // Messages for the room, kept from a room login's reply until the room asks for them.
    std::mutex m_keptLock;
    bool m_keeping = false;
    std::vector<SessionData*> m_kept;
    size_t m_keptBytes = 0;
    void DropKeptMessages();
    WBASELIB::WLock m_step_lock;                      // guards m_step_states
    std::map<IStartupStep*, int32_t> m_step_states;   // by step, for the listed steps
};

class SwitchMeeting : public StartupMeeting {
public:
    // Starts at LS_ROOM_ALLOCED with auto login: Startup is accepted at once.
    SwitchMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient);
    ~SwitchMeeting() override;

    bool SetStartupServerInfo(const std::u16string& serverText) override;
    bool SetStartupServerInfo(const std::u16string& address, int32_t port) override;
    int32_t ConnectServer(const std::u16string& account, const std::u16string& password) override;
    using StartupMeeting::ConnectServer;
    int32_t QueryRoomList() override;
    int32_t Startup(const std::u16string& roomPassword) override;
    // Only back to LS_ROOM_ALLOCED: the parent meeting owns the sessions.
    void Cancel() override;
    void Done() override;
};

} // namespace meetingcore
