// Keeps the PaaS presence connection coming back after a drop. The online manager reconnects by
// itself but asks our strategy chain when: at once on the first check after a loss, then every
// three seconds after each attempt. After a successful reconnection the user's state text is
// published again (cleared when the user has left the meeting). Started by the login facade after
// a login, stopped at logout and by the front frame before the meeting application goes.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "MeetingManagers.h"

#include <memory>
#include <mutex>

class ConditionReconnectionStrategy;
class OnceReconnectStrategy;
class TimingReconnectionStrategy;

class PaasReconnectImpl : public commonutil::SingleObject<PaasReconnectImpl>, public onlinemanager::IPaasOnlineNotify {
public:
    // Reports of this kind of disconnection are not ours to act on.
    static constexpr int kIgnoredDisconnectType = 2;
    // The state text buffer, in UTF-16 units with the terminator.
    static constexpr int kStateTextCapacity = 512;

    // True when started (also when it was already); false when no PaaS-online object can be had.
    bool Start();
    // Undoes Start; nothing of the strategies is asked or run after it returns.
    void Stop();
    bool IsStarted();
    bool IsLeftMeeting();
    // For tests: the clock of the interval (null: the system clock); used from the next Start.
    void SetClock(commonutil::IMonotonicClock* clock);

    void OnReadyReconnect(int disconnectType) override;
    void OnReconnectStart(int disconnectType) override;
    void OnReconnectSucess(int disconnectType) override;
    void OnReconnectFailed(int disconnectType, int reason) override;

    // What the once and the timing strategy tell: the first check after a loss, and the seconds
    // still to wait (logged in steps that grow with the interval).
    void OnFirstReconnect(bool inMeeting, unsigned first, unsigned second);
    void OnReconnectCountdown(bool flag, unsigned remaining, unsigned interval);

    void OnObjectDestroy() override { Stop(); }
    ~PaasReconnectImpl() override;

private:
    friend class commonutil::SingleObject<PaasReconnectImpl>;
    PaasReconnectImpl();

    onlinemanager::IPaasOnline* Paas();
    void RestoreUserState(onlinemanager::IPaasOnline* paas);

    // Start and Stop one at a time; outside calls are made under this lock only.
    std::mutex m_controlLock;
    // The pointers, read by the online manager's threads; never held across an outside call.
    std::mutex m_stateLock;
    onlinemanager::IPaasOnline* m_paas = nullptr;
    std::unique_ptr<ConditionReconnectionStrategy> m_condition;
    std::unique_ptr<OnceReconnectStrategy> m_once;
    std::unique_ptr<TimingReconnectionStrategy> m_timing;
    bool m_started = false;
    commonutil::IMonotonicClock* m_clock = nullptr;
};
