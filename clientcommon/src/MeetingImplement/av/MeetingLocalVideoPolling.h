// The local video polling of a meeting: the polling definitions the server keeps, and the clock
// that shows the users of each running poll one after another. Every 500 ms the thread advances
// the polls whose interval has run out to the next user present in the room; changes and stops
// reach the notify on the meeting pump's thread (message 1008).
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/WLock.h"
#include "protocol/LayoutRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace meetingcore {

class IMeetingDataContainer;

class IMeetingLocalVideoPollingNotify {
public:
    // The entries whose Status is not 1, in ascending ID.
    virtual void OnPollingList(const std::list<VideoPollingParam>& list) = 0;
    // One changed or stopped poll (Operation 1 running, 2 stopped).
    virtual void OnPollingEntry(const VideoPollingState* state) = 0;

protected:
    virtual ~IMeetingLocalVideoPollingNotify() = default;
};

class MeetingLocalVideoPolling : public commonutil::IMsgHandler {
public:
    static constexpr uint32_t kMsgVideoPolling = 1008;
    static constexpr uintptr_t kPostList = 0;
    static constexpr uintptr_t kPostEntries = 1;
    static constexpr uint64_t kTickMs = 500;
    // Operations of OperateVideoPolling; any other value does nothing.
    static constexpr int32_t kOperationAdd = 1;
    static constexpr int32_t kOperationUpdate = 2;
    static constexpr int32_t kOperationStop = 3;
    // Entry Status: polling on / stopped (left out of the list).
    static constexpr uint8_t kEntryPolling = 2;
    static constexpr uint8_t kEntryStopped = 1;
    // State Operation: running / stopped.
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStateStopped = 2;

    // `clock` null: the system clock; it must outlive the object.
    explicit MeetingLocalVideoPolling(commonutil::IMonotonicClock* clock = nullptr);
    // Stops and joins the polling thread when it still runs.
    ~MeetingLocalVideoPolling() override;
    MeetingLocalVideoPolling(const MeetingLocalVideoPolling&) = delete;
    MeetingLocalVideoPolling& operator=(const MeetingLocalVideoPolling&) = delete;

    void SetDataContainer(IMeetingDataContainer* container) { m_container = container; }
    void SetMsgPumpClient(MsgPumpClient* pumpClient) { m_pumpClient = pumpClient; }
    IMeetingDataContainer* GetDataContainer() const { return m_container; }

    // Registers with the pump (and for 1008), keeps the notify, starts the thread. False without
    // a pump client or when the pump refuses.
    bool Init(IMeetingLocalVideoPollingNotify* notify);
    // Unregisters, empties everything and joins the thread.
    void UnInit();
    // OnPollingList follows on the pump thread.
    void RequestPollingList();
    void OperateVideoPolling(int32_t operation, const VideoPollingParam& param);
    // A copy of the polling table, taken under the lock (the room's web-controller answer).
    std::map<uint8_t, VideoPollingParam> GetVideoPollingTableCopy();

    bool HandleProcess(commonutil::Message* message) override;

    // Ticks run since Init; tests step the clock and wait on it.
    uint64_t GetTicksRun() const { return m_ticks.load(); }

private:
    struct ActivePoll {
        int64_t remainingMs = 0;
        VideoPollingState state;
    };

    void Run(uint64_t due);
    void Tick();
    void StopThread();
    void Activate(const VideoPollingParam& entry);
    // Moves `state` to the next qualifying user of `entry`; whether it changed.
    bool AdvanceState(const VideoPollingParam& entry, VideoPollingState& state);
    bool IsPresentUser(uint32_t userId);

    IMeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    IMeetingLocalVideoPollingNotify* m_notify = nullptr;
    commonutil::IMonotonicClock* m_clock;

    WBASELIB::WLock m_lock;
    std::map<uint8_t, VideoPollingParam> m_entries;
    std::map<uint8_t, ActivePoll> m_polls;
    std::list<VideoPollingState> m_reports;
    bool m_registered = false;

    std::thread m_thread;
    std::atomic<uint8_t> m_running{0};
    std::atomic<uint64_t> m_ticks{0};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_clockMoved = false;
};

} // namespace meetingcore
