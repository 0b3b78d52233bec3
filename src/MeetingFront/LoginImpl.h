// The front side's entry for the host's login operations: checks the arguments, refuses a second
// call of a running operation, writes the login parameters and asks the login manager to start
// the matching sequence; reports the outcome to the host's login event handler. It is also the
// PaaS-online notify of an account login, and it reconnects a lost meeting: only while a
// reconnection is wanted (a meeting was created and no Logout came since), on the cancellable
// timer, with a bounded number of attempts at growing intervals. A logout leaves the meeting the
// login made, or is making, as exitMeeting leaves it; no meeting is made after it until the host's
// next login. An exitMeeting during the entry ends it the same way, the account's login kept.
// One login or entry runs at a time: an entry runs until its onEnterRoom was told, and the start
// it waits for is decided within the room's pre-start wait.
#pragma once

#include "CommonUtil/CallGate.h"
#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "MeetingFront/FrontRecords.h"
#include "MeetingInside/IRoomLoginSide.h"
#include "MeetingManagers.h"
#include "config/LoginRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoginImpl : public commonutil::SingleObject<LoginImpl>,
                  public onlinemanager::IPaasOnlineNotify,
                  public IRoomLoginSide {
public:
    // The shortest interval between two reconnection attempts; it doubles with every further
    // attempt up to kMaxReconnectGapMs. A call that comes too early is retried on the timer,
    // at the soonest kRetryDelayMs later.
    static constexpr uint64_t kReconnectGapMs = 5000;
    static constexpr uint64_t kMaxReconnectGapMs = 60000;
    static constexpr uint64_t kRetryDelayMs = 500;
    // The bound of an entry's wait for its start's decision (the room's pre-start wait), under
    // this name for the tests that shorten it.
    static constexpr const char* kStartBoundName = "LoginImpl: the start's bound";
    // Setting (client configuration "AppCustomParam") of the number of attempts per loss.
    static constexpr const char16_t* kReconnectAttemptsSetting = u"ReconnectAttempts";
    static constexpr int kDefaultReconnectAttempts = 8;
    // The longest UTF-8 text handed on (the callers' 512-byte buffers).
    static constexpr size_t kMaxTextBytes = 511;

    bool SetClientInfo(const char16_t* clientId, const char16_t* secret);
    bool SetServerAddr(const char16_t* address, uint16_t port);
    bool LoginWithAccount(const char16_t* account, const char16_t* password, bool ignored, uint8_t accountFlag,
                          std::shared_ptr<meetingcore::LoginParam> param);
    // A reconnection's login (startFlag or reconnect not 0) is for `meeting`, and starts only
    // while that is the meeting served.
    bool LoginWithCode(uint32_t roomId, const char16_t* roomPassword, const char16_t* nick, int ignored,
                       int startFlag, std::shared_ptr<meetingcore::LoginParam> param,
                       meetinginside::MeetingToken meeting = {});
    // False (nothing done) when called from a host event that the creation of a meeting raised
    // on its own thread: the creation holds the lock a logout waits for. A creation under way
    // is asked first to end its waits (media login, room initialisation), so the logout waits
    // for no server; no SDK lock is held while the login's events reach the host, and those the
    // logout overtakes are dropped.
    bool Logout();
    // exitMeeting while an entry runs, before its start is awaited (the login's request, the
    // meeting's creation): ends the entry as a logout does, the account's login kept. No room is
    // entered and the leave is its one outcome (onExitRoom); true when it did so, false (nothing
    // done) when no such entry runs or the call comes from the creation's own thread.
    bool LeaveEntry();
    bool EnterRoom(bool isMine, uint32_t roomId, const char16_t* roomPassword, int reconnect,
                   meetinginside::MeetingToken meeting = {});
    // An attempt, and each retry on the timer, is for `meeting` and made only while it is the
    // one served.
    void ReconnectMeeting(meetinginside::MeetingToken meeting) override;

    // The server update ended; after a failed one of the host's, logins fail with its record
    // until the next SetServerAddr.
    void OnServerUpdated(bool ok);
    void OnAccountLoginResult(bool ok);
    void OnRoomLoginResult(bool ok);
    void OnEnterRoomResult(bool ok);
    void OnPaasLoginFailed();
    // The meeting's start was decided: 0 when every start condition succeeded (the room's start
    // is sent), else the failure's SDK code (the room was left). Told as the entry's one
    // onEnterRoom, after the login's own event; nothing once a logout came.
    void OnStartDecided(int code) override;
    // The host left the meeting before its start was decided: the entry ends, nothing more told.
    void OnStartAbandoned() override;
    // A logout asked the meeting's creation under way to give up its waits.
    bool IsCreationStopped() const override;
    // The logouts and leaves of an entry so far: work begun for a login checks none came since.
    uint64_t EndsSoFar() { return Ends(); }
    // Called on the thread that is creating the meeting (under the creation's locks): keeps
    // `work` to run once the creation has let go of them and told the login's event, and returns
    // true; false (nothing kept) on any other thread. Work kept when a logout comes is dropped.
    bool DeferWhileCreating(std::function<void()> work) override;
    // The entrance answered with a server version below the configured minimum: logins against
    // it fail with that error until the next SetServerAddr.
    void OnServerVersionRefused();

    void OnOffline(int reason) override;
    void RemovePaasNotify();
    int GetSdkErrorCode();

    // Ends reconnection and its timer (front frame UnInit).
    void UnInit();
    // For tests: the clock the reconnection reads and schedules on (null: the system clock).
    void SetClock(commonutil::IMonotonicClock* clock);

    bool IsServerUpdating() const { return m_serverUpdating.load(); }
    bool IsReconnectWanted() const { return m_reconnectWanted.load(); }

    // Withdrawn after UnInit, which lets the start's decisions in progress end first.
    void OnObjectDestroy() override
    {
        UnInit();
        IRoomLoginSide::Withdraw(this);
    }

    // No reconnection attempt from now on: a retry waiting for its time is cancelled (one that
    // runs is waited for, unless this is that retry).
    void StopReconnecting();

private:
    friend class commonutil::SingleObject<LoginImpl>;
    // The room finds the login side through its interface.
    LoginImpl() { IRoomLoginSide::Place(this); }

    // Where the host's one login or entry stands. A login of either kind and an enterRoom start
    // only from Idle; an entry goes on through the meeting's creation and its start until its
    // onEnterRoom is told, a logout ends it, or the host leaves the meeting. Every change goes
    // through MoveLocked.
    enum class Stage {
        Idle,            // nothing runs
        AccountLogin,    // an account login waits for its result
        RoomLogin,       // a room-code login waits for its result
        EnterRoom,       // an account's entry waits for the start-up's result
        Creating,        // the result came: the meeting is made on the result's thread
        CreatingDecided, // ...and its start was decided meanwhile (`decision`), told after the
                         // creation's own event
        CreatingLeft,    // ...and the host left the meeting meanwhile: the entry ends with it
        Starting,        // made and its event told: the start's decision is awaited, within a bound
        LoggingOut,      // a logout runs: nothing starts, nothing of the old entry is told
        Leaving,         // exitMeeting ends an entry: likewise, the account's login kept
    };
    static const char* StageName(Stage stage);
    // Under m_entryLock: moves the entry from one of `from` to `to`, logged; false (nothing
    // changed) when it stands at none of them.
    bool MoveLocked(std::initializer_list<Stage> from, Stage to);
    // Under m_entryLock: a logout or a leave begins (`to`), from whatever stage: results checked
    // before it are no longer told, and no meeting is created until the host's next login.
    void BeginEndLocked(Stage to);
    // What a logout and a leave both do once begun: the creation and the start-up given up, the
    // meeting made so far left. False when no meeting was there to leave (nothing told).
    bool StopEntry(bool logout);
    // The last logout or leave under way lets the next login start.
    void FinishEnd();
    bool OnCreatingThread();
    // A room started and not being left: a host's login would wait behind it for good.
    static bool MeetingStarted();
    // Moves Idle to `stage` (a login, or an entry); a reconnection also takes over an entry
    // waiting for its start, whose session it replaces, while `meeting` is current. False when
    // another one runs, or (a host's room login or entry) while a meeting has started.
    bool ClaimLogin(Stage stage, bool reconnect, meetinginside::MeetingToken meeting = {});
    // Back to Idle when the entry still stands at `stage` (its request could not go out).
    void ReleaseClaim(Stage stage);
    // A result for `stage`: moves it to `next` and gives the count of ends it was checked under;
    // false when no such login waits (a logout or a leave came, or the result is not this login's).
    bool TakeResult(Stage stage, Stage next, uint64_t& ends);
    uint64_t Ends();
    // Shared by both logins: terminal type, flags, parameters, fresh error and PaaS records.
    bool PrepareLogin(bool account, meetingcore::LoginParam& param);
    // What a login does now: fail on a refused server, wait for the running server update
    // (marked as waiting), or start.
    enum class LoginGate { Start, Wait, Refused };
    LoginGate GateLogin(bool account);
    // Reported instead of starting a login against a refused server.
    bool ReportRefusedServer(bool account);
    void ReportLogin(bool account, int code);
    // Creates the meeting: 0, or the SDK code of a meeting that could not be created.
    int CreateMeetingResult();
    // The creation's part after the room login: creates the meeting under the creation lock and
    // then, with no lock held, tells the host `loginEvent` (when given) and the entry's outcome.
    // `results` is the caller's hold of m_resultLock, let go before the host is called.
    void CreateAndTell(std::unique_lock<std::recursive_mutex>& results, uint64_t ends, bool roomLogin);
    // The meeting was made and its event told: the entry tells a start already decided, or
    // waits for the decision within the start's bound.
    void EndCreation(uint64_t ends);
    // A creation that made no meeting: the entry ends, its failure told by the caller.
    void EndFailedCreation(uint64_t ends);
    void TellOutcome(int code);
    // The start not decided within the room's pre-start wait fails as a failed start does.
    void ArmStartBound(uint64_t start);
    void OnStartBoundPassed(uint64_t start);
    // The SDK events raised while the meeting was created, told once no lock is held.
    void TellReconnectSuccess();
    // The creation lock for one meeting's creation, with the thread that holds it known until it
    // is let go: the creation raises host events on that thread (onReconnectSuccess, a failed
    // start's onEnterRoom), and a Logout called from one of them is refused rather than waiting
    // for the lock its own thread holds.
    class Creation {
    public:
        // Open only while no logout or leave came since the result was checked under `ends`.
        Creation(LoginImpl& owner, uint64_t ends);
        ~Creation();
        Creation(const Creation&) = delete;
        Creation& operator=(const Creation&) = delete;
        // False (lock not held) once a logout closed the creation.
        bool Open() const { return m_guard.owns_lock(); }

    private:
        LoginImpl& m_owner;
        std::unique_lock<std::mutex> m_guard;
    };
    // A login of the host's may create a meeting again; the remains of an entry whose start
    // failed (left, not taken down) go first.
    void ReopenCreation();
    // No meeting is created until the next login; waits for a creation under way.
    void CloseCreation();
    // Leaves the meeting made so far as exitMeeting does (true: onExitRoom told), or closes the
    // session handed on for it (false).
    bool LeaveMeeting();
    void ReportEnterRoom(int code);
    // Takes down a failed entry's meeting, whose room was left when it failed, telling nobody.
    void TakeDownFailedMeeting();
    // After a failed reconnection attempt: stop for good on a refusal retrying cannot change.
    void OnReconnectFailed(bool enterRoom);
    // The one failure event of a lost meeting; no attempt follows.
    void GiveUpReconnecting(bool roomLogin);
    void ScheduleRetry(uint64_t delayMs, meetinginside::MeetingToken meeting);
    uint64_t ReconnectGap(int attempts) const;
    int MaxReconnectAttempts() const;
    commonutil::CancellableTimer* Timer();
    commonutil::CancellableTimer* BoundTimer();
    commonutil::CancellableTimer* TimerIn(std::unique_ptr<commonutil::CancellableTimer>& slot);

    // Locks, in the order they may be taken: one is never taken while a lock further down the
    // list is held, and the leaves take no other lock of this object.
    //   m_resultLock     a login's result, from its check through the meeting's creation; let go
    //                    before the host is told (recursive: the creation reports through it).
    //   m_createLock     one meeting's creation (Creation); a logout waits for it.
    //   m_reconnectLock  the decision of one reconnection call; the timer is reached under it.
    //   leaves           m_entryLock (the entry's stage and what goes with it), m_updateLock
    //                    (the server update and the logins waiting for it), m_timerLock (the
    //                    timers, their clock and the pending retry).
    // m_decisions is a gate, not a lock: UnInit waits for a start decision under way. No lock is
    // held while the host's handlers run.
    std::atomic<bool> m_serverUpdating{false};
    // Under m_updateLock: logins waiting for the running server update (m_serverUpdating and
    // m_serverRefused are set and cleared under it too).
    std::mutex m_updateLock;
    bool m_accountWaiting = false;
    bool m_roomWaiting = false;
    // Held while a login's result is checked and its meeting created, never while the host is
    // told. A logout waits for it, so the result either came first (and its events are told
    // only while no logout came since) or finds no login waiting and is dropped: it can not
    // pass for the result of the next login.
    std::recursive_mutex m_resultLock;
    std::atomic<bool> m_serverRefused{false};
    LoginErrorInfo m_refusal; // under m_updateLock: the record a refused login reports

    // Held while a login's result creates the meeting; a logout waits for a creation under way
    // before it leaves the meeting, and none starts after it until the host's next login.
    std::mutex m_createLock;
    // The entry's life, under m_entryLock.
    struct Entry {
        Stage stage = Stage::Idle;
        // An account login succeeded and no logout or other account login came since.
        bool accountLoggedIn = false;
        // A logout or a leave stopped the creation (its waits end, no meeting is made) until the
        // host's next login.
        bool stopped = false;
        // A start failed and its room was left; its meeting objects are taken down by the host's
        // next login (or the logout).
        bool failed = false;
        // The start's decision of CreatingDecided.
        int decision = 0;
        // Counts the logouts and leaves begun: a result checked under one count is told only
        // while it holds.
        uint64_t ends = 0;
        // The logouts and leaves under way: the last one to finish moves the entry to Idle.
        int ending = 0;
        // Counts the entries that waited for their start: a bound passes only for its own.
        uint64_t starts = 0;
        // The holder of m_createLock while it creates, and the work it kept meanwhile (run once
        // the creation let go of its locks and told its event).
        std::thread::id creatingThread;
        std::vector<std::function<void()>> deferred;
    };
    mutable std::mutex m_entryLock;
    Entry m_entry;
    // The start's decisions come from the meeting's threads: UnInit waits for one under way.
    commonutil::CallGate m_decisions;

    std::atomic<bool> m_reconnectWanted{false};
    // The meeting made last, which a reconnection logs into again.
    std::atomic<meetinginside::MeetingToken> m_reconnectMeeting{meetinginside::MeetingToken()};
    std::atomic<uint64_t> m_lastReconnect{0};
    std::atomic<int> m_attempts{0};
    std::atomic<bool> m_everReconnected{false};
    std::mutex m_reconnectLock; // the decision of one reconnection call
    std::mutex m_timerLock;     // the timer, its clock and the pending retry
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::unique_ptr<commonutil::CancellableTimer> m_timer;
    std::unique_ptr<commonutil::CancellableTimer> m_boundTimer; // the start's bound
    uint32_t m_retry = 0;
};
