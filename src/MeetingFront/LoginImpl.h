// The front side's entry for the host's login operations: checks the arguments, refuses a second
// call of a running operation, writes the login parameters and asks the login manager to start
// the matching sequence; reports the outcome to the host's login event handler. It is also the
// PaaS-online notify of an account login, and it reconnects a lost meeting: only while a
// reconnection is wanted (a meeting was created and no Logout came since), on the cancellable
// timer, with a bounded number of attempts at growing intervals. A logout leaves the meeting the
// login made, or is making, as exitMeeting leaves it; no meeting is made after it until the host's
// next login.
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
    // Setting (client configuration "AppCustomParam") of the number of attempts per loss.
    static constexpr const char16_t* kReconnectAttemptsSetting = u"ReconnectAttempts";
    static constexpr int kDefaultReconnectAttempts = 8;
    // The longest UTF-8 text handed on (the callers' 512-byte buffers).
    static constexpr size_t kMaxTextBytes = 511;

    bool SetClientInfo(const char16_t* clientId, const char16_t* secret);
    bool SetServerAddr(const char16_t* address, uint16_t port);
    bool LoginWithAccount(const char16_t* account, const char16_t* password, bool ignored, uint8_t accountFlag,
                          std::shared_ptr<meetingcore::LoginParam> param);
    bool LoginWithCode(uint32_t roomId, const char16_t* roomPassword, const char16_t* nick, int ignored,
                       int startFlag, std::shared_ptr<meetingcore::LoginParam> param);
    // False (nothing done) when called from a host event that the creation of a meeting raised
    // on its own thread: the creation holds the lock a logout waits for. A creation under way
    // is asked first to end its waits (media login, room initialisation), so the logout waits
    // for no server; no SDK lock is held while the login's events reach the host, and those the
    // logout overtakes are dropped.
    bool Logout();
    bool EnterRoom(bool isMine, uint32_t roomId, const char16_t* roomPassword, int reconnect);
    void ReconnectMeeting() override;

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
    // A logout asked the meeting's creation under way to give up its waits.
    bool IsCreationStopped() const override { return m_stopCreating.load(); }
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

    void OnObjectDestroy() override { UnInit(); }

private:
    friend class commonutil::SingleObject<LoginImpl>;
    // The room finds the login side through its interface.
    LoginImpl() { IRoomLoginSide::SetLocator([]() -> IRoomLoginSide* { return SingleObject<LoginImpl>::Existing(); }); }

    // Marks a login or an enterRoom running; false while one of the same or the other kind runs.
    enum class LoginKind { Account, Room, Enter };
    bool ClaimLogin(LoginKind kind);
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
    void CreateAndTell(std::unique_lock<std::recursive_mutex>& results, uint64_t logouts, bool roomLogin);
    // The entry's outcome: waits for the creation to end, then for the start's decision.
    void BeginOutcome();
    void EndCreationOutcome(uint64_t logouts);
    void TellOutcome(int code);
    // The SDK events raised while the meeting was created, told once no lock is held.
    void TellReconnectSuccess();
    // The creation lock for one meeting's creation, with the thread that holds it known until it
    // is let go: the creation raises host events on that thread (onReconnectSuccess, a failed
    // start's onEnterRoom), and a Logout called from one of them is refused rather than waiting
    // for the lock its own thread holds.
    class Creation {
    public:
        explicit Creation(LoginImpl& owner);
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
    // Leaves the meeting made so far as exitMeeting does, or closes the session handed on for it.
    void LeaveMeeting();
    void ReportEnterRoom(int code);
    // After a failed reconnection attempt: stop for good on a refusal retrying cannot change.
    void OnReconnectFailed(bool enterRoom);
    // The one failure event of a lost meeting; no attempt follows.
    void GiveUpReconnecting(bool roomLogin);
    void StopReconnecting();
    void ScheduleRetry(uint64_t delayMs);
    uint64_t ReconnectGap(int attempts) const;
    int MaxReconnectAttempts() const;
    commonutil::CancellableTimer* Timer();

    // Locks, in the order they may be taken: one is never taken while a lock further down the
    // list is held, and the leaves take no other lock of this object.
    //   m_resultLock     a login's result, from its check through the meeting's creation; let go
    //                    before the host is told (recursive: the creation reports through it).
    //   m_createLock     one meeting's creation (Creation); a logout closes it and so waits.
    //   m_reconnectLock  the decision of one reconnection call; the timer is reached under it.
    //   leaves           m_busyLock (claims of the busy flags), m_outcomeLock (the entry's one
    //                    onEnterRoom), m_deferredLock (work kept while creating), m_updateLock
    //                    (the server update and the logins waiting for it), m_timerLock (the
    //                    timer, its clock and the pending retry).
    // m_decisions is a gate, not a lock: UnInit waits for a start decision under way. No lock is
    // held while the host's handlers run.
    std::atomic<bool> m_serverUpdating{false};
    // Under m_updateLock: logins waiting for the running server update (m_serverUpdating and
    // m_serverRefused are set and cleared under it too).
    std::mutex m_updateLock;
    bool m_accountWaiting = false;
    bool m_roomWaiting = false;
    std::atomic<bool> m_accountLogin{false};
    std::atomic<bool> m_roomLogin{false};
    std::atomic<bool> m_enterRoom{false};
    // An account login succeeded and no logout or other account login came since.
    std::atomic<bool> m_accountLoggedIn{false};
    std::mutex m_busyLock; // the claims of the busy flags above
    // Held while a login's result is checked and its meeting created, never while the host is
    // told. A logout waits for it, so the result either came first (and its events are told
    // only while no logout came since) or finds no login waiting and is dropped: it can not
    // pass for the result of the next login.
    std::recursive_mutex m_resultLock;
    std::atomic<bool> m_serverRefused{false};
    LoginErrorInfo m_refusal; // under m_updateLock: the record a refused login reports

    // Held while a login's result creates the meeting; a logout closes it (no creation until the
    // next login) and so waits for a creation under way before it leaves the meeting.
    std::mutex m_createLock;
    bool m_creationClosed = false;
    std::atomic<std::thread::id> m_creatingThread{}; // the holder of m_createLock, while it creates
    // Set by a logout before it waits for the creation; cleared by the host's next login.
    std::atomic<bool> m_stopCreating{false};
    // Counts the logouts: a result checked under one count is told only while it holds.
    std::atomic<uint64_t> m_logouts{0};
    // The entry's onEnterRoom, told once: held while the meeting is created (the start may be
    // decided before the creation's own event is told), then told when the start is decided.
    enum class Outcome { None, Creating, Waiting };
    std::mutex m_outcomeLock;
    Outcome m_outcome = Outcome::None;
    bool m_outcomeHeld = false;
    int m_heldOutcome = 0;
    // The start's decisions come from the meeting's threads: UnInit waits for one under way.
    commonutil::CallGate m_decisions;
    // An entry's start failed and its room was left; its meeting objects are taken down by the
    // host's next login (or the logout).
    std::atomic<bool> m_failedEntry{false};
    std::mutex m_deferredLock;
    std::vector<std::function<void()>> m_deferred; // under m_deferredLock

    std::atomic<bool> m_reconnectWanted{false};
    std::atomic<uint64_t> m_lastReconnect{0};
    std::atomic<int> m_attempts{0};
    std::atomic<bool> m_everReconnected{false};
    std::mutex m_reconnectLock; // the decision of one reconnection call
    std::mutex m_timerLock;     // the timer, its clock and the pending retry
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::unique_ptr<commonutil::CancellableTimer> m_timer;
    uint32_t m_retry = 0;
};
