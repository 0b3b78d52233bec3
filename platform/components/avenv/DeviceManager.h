// The AV device manager's work inside the AV environment stand-in: network cameras received on
// threads of their own (connected, lost and retried with a growing pause, fed to the cameras' list), plug-ins listed as capture devices, and the reports to the notify record,
// made one after the other on the manager's report thread.
#pragma once

#include "AVDeviceManager.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace avenv {

class DeviceManager {
public:
    DeviceManager();
    // Stops the probes, takes its cameras off the list and ends the report thread.
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    HRESULT SetNotify(const WBASE_NOTIFY* notify);
    int32_t AddRtspDevice(const char* name, const char* url, int32_t streamType);
    HRESULT RemoveRtspDevice(int32_t id);
    HRESULT AddPluginDevice(avcore::IAVPlugin* plugin, const char16_t* name, bool video);
    HRESULT RemovePluginDevice(avcore::IAVPlugin* plugin, bool video);

    // A device-change report (4101), as the system's device notices make one.
    void RaiseDeviceChange();
    // Waits until every report queued so far has been made.
    bool WaitIdle(std::chrono::steady_clock::time_point until);
    int RtspDeviceCount();

    // The time-out of each step of a connection (connect, each answer, the first picture) and of
    // the wait for a picture while playing.
    static void SetProbeTimeoutMs(int ms);

private:
    struct RtspDevice {
        std::string name;
        std::string url;  // without user information
        std::atomic<bool> stop{false};
        bool listed = false;
        std::thread probe;
        std::mutex waitLock;
        std::condition_variable wake;

        void Stop();
        // Waits `ms` unless stopped first; true when stopped.
        bool Pause(int ms);
    };
    struct Report {
        uintptr_t kind;
        avcore::RtspStatus status;
        std::string url;
    };

    void Receive(int32_t id, std::shared_ptr<RtspDevice> device, std::string url);
    // A report of the camera's stream state (AVDEV_NOTIFY_RTSP_STATE).
    void QueueState(int32_t id, const RtspDevice& device, int32_t streamState);
    void Queue(Report report);
    void RunReports();

    std::mutex m_lock;
    std::map<int32_t, std::shared_ptr<RtspDevice>> m_rtsp;
    int32_t m_nextId = 100;
    std::map<avcore::IAVPlugin*, int32_t> m_pluginCameras;
    std::map<avcore::IAVPlugin*, std::u16string> m_pluginMicrophones;

    // Held while a report runs, so that once SetNotify returns the old record is not called.
    std::recursive_mutex m_notifyLock;
    WBASE_NOTIFY m_notify{};
    bool m_hasNotify = false;

    std::mutex m_reportLock;
    std::condition_variable m_reportWake;
    std::condition_variable m_reportIdle;
    std::deque<Report> m_reports;
    bool m_reporting = false;
    bool m_stopReports = false;
    std::thread m_reportThread;
};

} // namespace avenv
