/*
 * Runs the network cameras, lists plug-ins as capture devices and reports what happens to one
 * notify record. AddRtspDevice starts a thread per camera in Receive, which opens the stream, puts
 * the camera on the registry's list and feeds its pictures. Outcomes go through Queue to
 * RunReports, whose thread makes the notify calls. m_lock guards the device maps and settles
 * whether a listing or a removal came first; it is not held over a join, because Receive takes it
 * too. A notify callback runs with neither m_lock nor the queue's lock held, so it can add or
 * remove devices.
 */
#include "DeviceManager.h"

#include "AVDeviceRegistry.h"
#include "CommonUtil/TextConvert.h"
#include "RtspStream.h"
#include "RtspText.h"

#include <algorithm>
#include <vector>

namespace avenv {

namespace {

std::atomic<int> g_probeTimeoutMs{5000};
// Plug-in cameras get ids from here on, network cameras from 100: apart from the local ones.
constexpr int32_t kFirstPluginCameraId = 200;
// A lost camera is tried again after this pause, doubled after each failure up to the longest.
constexpr int kFirstRetryPauseMs = 250;
constexpr int kLongestRetryPauseMs = 8000;

// A failed conversion gives an empty string, not the part converted so far.
std::u16string Wide(const std::string& text)
{
    std::u16string out;
    if (!commonutil::Utf8ToUtf16(text.data(), text.size(), out)) out.clear();
    return out;
}

} // namespace

void DeviceManager::SetProbeTimeoutMs(int ms)
{
    // Zero or a negative value brings back 5000 ms. Receive reads the value once at its start, so
    // a change does not reach cameras already running, not even their retries.
    g_probeTimeoutMs = ms > 0 ? ms : 5000;
}

DeviceManager::DeviceManager()
{
    m_reportThread = std::thread([this] { RunReports(); });
}

// The order matters: the camera threads end first because they use the list and queue reports, the
// report thread last. Reports still waiting then are dropped. This must not run in a notify
// callback, since the report thread cannot join itself.
DeviceManager::~DeviceManager()
{
    std::map<int32_t, std::shared_ptr<RtspDevice>> devices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        devices.swap(m_rtsp);
    }
    // Every camera is told to stop before the first join, so their endings overlap instead of
    // adding up.
    for (auto& entry : devices) entry.second->Stop();
    for (auto& entry : devices)
        if (entry.second->probe.joinable()) entry.second->probe.join();
    IAVDeviceRegistry* registry = GetAVDeviceRegistry();
    if (registry) {
        for (auto& entry : devices)
            if (entry.second->listed) registry->RemoveCamera(entry.first);
        for (auto& entry : m_pluginCameras) registry->RemoveCamera(entry.second);
        for (auto& entry : m_pluginMicrophones) registry->RemoveMicrophone(entry.second.c_str());
    }
    {
        std::lock_guard<std::mutex> guard(m_reportLock);
        m_stopReports = true;
    }
    m_reportWake.notify_all();
    if (m_reportThread.joinable()) m_reportThread.join();
}

HRESULT DeviceManager::SetNotify(const WBASE_NOTIFY* notify)
{
    // Another thread waits here for a report under way. A callback can change the record itself
    // because the lock is recursive.
    std::lock_guard<std::recursive_mutex> guard(m_notifyLock);
    m_hasNotify = notify != nullptr;
    m_notify = notify ? *notify : WBASE_NOTIFY{};
    return S_OK;
}

int32_t DeviceManager::AddRtspDevice(const char* name, const char* url, int32_t)
{
    RtspUrl parsed;
    if (!name || !url || !ParseRtspUrl(url, &parsed)) return -1;
    auto device = std::make_shared<RtspDevice>();
    device->name = name;
    // This form goes into the reports, the camera list and the log prefix; the full text is handed
    // to the thread for opening the stream.
    device->url = RtspUrlWithoutUserInfo(parsed);
    std::lock_guard<std::mutex> guard(m_lock);
    int32_t id = m_nextId;
    while (m_rtsp.count(id)) id = id >= kFirstPluginCameraId - 1 ? 100 : id + 1;
    // The search goes on from the last id given, so a removed id comes back only after the numbers
    // wrap from 199 to 100: add 100, remove it, and the next camera gets 101.
    m_nextId = id >= kFirstPluginCameraId - 1 ? 100 : id + 1;
    if (m_rtsp.size() >= static_cast<size_t>(kFirstPluginCameraId - 100)) return -1;
    m_rtsp[id] = device;
    // The thread holds its own copy of the text and a share in the device, so both outlast the
    // caller's pointer and the map entry. It starts under m_lock, so a removal that finds the
    // device also finds probe set.
    device->probe = std::thread([this, id, device, text = std::string(url)] { Receive(id, device, text); });
    return id;
}

void DeviceManager::RtspDevice::Stop()
{
    {
        std::lock_guard<std::mutex> guard(waitLock);
        // Without waitLock the flag could turn true between Pause's check and its sleep; the wake
        // would be missed and the stop would sit out the pause, up to 8 seconds.
        stop = true;
    }
    wake.notify_all();
}

bool DeviceManager::RtspDevice::Pause(int ms)
{
    std::unique_lock<std::mutex> guard(waitLock);
    return wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop.load(); });
}

void DeviceManager::QueueState(int32_t id, const RtspDevice& device, int32_t streamState)
{
    Report report{avcore::AVDEV_NOTIFY_RTSP_STATE, avcore::RtspStatus{}, device.url};
    report.status.deviceId = id;
    report.status.urlState = streamState == avcore::RTSP_STREAM_LOST ? avcore::RTSP_URL_NOT_FOUND
                                                                      : avcore::RTSP_URL_CONNECTED;
    // The choice above gives "connected" for every state but a lost one; while connecting nothing
    // is known of the address yet, so it is 0.
    if (streamState == avcore::RTSP_STREAM_CONNECTING) report.status.urlState = 0;
    report.status.streamState = streamState;
    Queue(std::move(report));
}

// The first opening decides: if it fails, one result is reported and the thread ends without a
// retry, though the entry stays in m_rtsp until removed. Once listed, a camera is retried after
// each loss until it is stopped.
void DeviceManager::Receive(int32_t id, std::shared_ptr<RtspDevice> device, std::string url)
{
    const int timeoutMs = g_probeTimeoutMs.load();
    const std::string shown = "camera " + std::to_string(id) + " (" + device->url + "): ";
    QueueState(id, *device, avcore::RTSP_STREAM_CONNECTING);
    auto stream = std::make_unique<RtspStream>(device->stop, timeoutMs);
    std::string why;
    RtspOpen opened = stream->Open(url, &why);
    if (opened == RtspOpen::kStopped || device->stop.load()) return;
    Report report{avcore::AVDEV_NOTIFY_RTSP_RESULT, avcore::RtspStatus{}, device->url};
    report.status.deviceId = id;
    report.status.urlState = avcore::RTSP_URL_NOT_FOUND;
    if (opened == RtspOpen::kAuthRequired) {
        report.kind = avcore::AVDEV_NOTIFY_RTSP_AUTH;
        report.status.urlState = avcore::RTSP_URL_UNAUTHORIZED;
    } else if (opened == RtspOpen::kPlaying) {
        // The stop flag is read and the camera listed under one hold of m_lock. RemoveRtspDevice
        // sets the flag under the same lock, so either the listing came first and the removal
        // takes it off, or the camera is not listed at all.
        std::lock_guard<std::mutex> guard(m_lock);
        IAVDeviceRegistry* registry = GetAVDeviceRegistry();
        // Listed only while still wanted: a removal may have come meanwhile.
        if (device->stop.load()) return;
        if (registry &&
            registry->AddCamera(id, Wide(device->name).c_str(), Wide(device->url).c_str(), kNetworkCameraType)) {
            device->listed = true;
            report.status.urlState = avcore::RTSP_URL_CONNECTED;
            report.status.streamState = avcore::RTSP_STREAM_PLAYING;
            report.status.width = stream->Width();
            report.status.height = stream->Height();
        } else {
            why = "the camera list is full";
        }
    }
    if (report.status.urlState != avcore::RTSP_URL_CONNECTED) RtspLog(shown + why);
    Queue(std::move(report));
    if (!device->listed) return;

    IAVDeviceRegistry* registry = GetAVDeviceRegistry();
    int pauseMs = kFirstRetryPauseMs;
    for (;;) {
        // Feeding comes before Next, so the picture the stream holds after opening is passed on
        // too.
        do {
            if (registry)
                registry->FeedCamera(id, stream->Picture().data(), stream->Picture().size(), stream->Width(),
                                     stream->Height());
        } while (stream->Next(&why));
        // Next also fails on a stop, which must not be reported as a loss.
        if (device->stop.load()) return;
        RtspLog(shown + "lost: " + why);
        QueueState(id, *device, avcore::RTSP_STREAM_LOST);
        stream.reset();
        for (;;) {
            // While the camera stays away the pauses are 250, 500, 1000, 2000, 4000 and 8000 ms,
            // then 8000 each time. A stop ends the pause at once.
            if (device->Pause(pauseMs)) return;
            pauseMs = std::min(pauseMs * 2, kLongestRetryPauseMs);
            stream = std::make_unique<RtspStream>(device->stop, timeoutMs);
            opened = stream->Open(url, &why);
            if (opened == RtspOpen::kStopped || device->stop.load()) return;
            // A refusal for authorization counts here as one more failed try and makes no
            // AVDEV_NOTIFY_RTSP_AUTH report, unlike at the first opening.
            if (opened == RtspOpen::kPlaying) break;
            RtspLog(shown + "not back: " + why);
        }
        RtspLog(shown + "back");
        pauseMs = kFirstRetryPauseMs;
        QueueState(id, *device, avcore::RTSP_STREAM_RECONNECTED);
    }
}

HRESULT DeviceManager::RemoveRtspDevice(int32_t id)
{
    std::shared_ptr<RtspDevice> device;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_rtsp.find(id);
        if (found == m_rtsp.end()) return E_INVALIDARG;
        device = found->second;
        m_rtsp.erase(found);
        device->Stop();
    }
    // Joined outside m_lock, which Receive may need to finish. After the join no more pictures are
    // fed to the id taken off the list below.
    if (device->probe.joinable() && device->probe.get_id() != std::this_thread::get_id()) device->probe.join();
    // Still joinable only when the camera's own thread is the caller. It is detached because
    // destroying a joinable std::thread ends the program.
    if (device->probe.joinable()) device->probe.detach();
    bool listed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        listed = device->listed;
    }
    if (!listed) return S_OK;
    IAVDeviceRegistry* registry = GetAVDeviceRegistry();
    if (registry) registry->RemoveCamera(id);
    // As the machine tells of a camera that went: the listener reads its cameras again.
    Report report{avcore::AVDEV_NOTIFY_RTSP_RESULT, avcore::RtspStatus{}, device->url};
    report.status.deviceId = id;
    report.status.urlState = avcore::RTSP_URL_RESCAN;
    Queue(std::move(report));
    return S_OK;
}

// A plug-in already listed for the same kind gives S_FALSE and changes nothing. Cameras and
// microphones have separate maps, so one plug-in can be both.
HRESULT DeviceManager::AddPluginDevice(avcore::IAVPlugin* plugin, const char16_t* name, bool video)
{
    if (!plugin || !name || !*name) return E_INVALIDARG;
    IAVDeviceRegistry* registry = GetAVDeviceRegistry();
    if (!registry) return E_FAIL;
    std::lock_guard<std::mutex> guard(m_lock);
    if (video) {
        if (m_pluginCameras.count(plugin)) return S_FALSE;
        // Ids run from 200 to 255, and one the registry refuses is passed over: with 200 and 201
        // held by plug-ins, 202 is tried first.
        for (int32_t id = kFirstPluginCameraId; id < 256; ++id) {
            bool used = false;
            for (auto& entry : m_pluginCameras) used = used || entry.second == id;
            if (used) continue;
            std::u16string path = u"avplugin:" + std::u16string(name);
            if (!registry->AddCamera(id, name, path.c_str(), 0)) continue;
            m_pluginCameras[plugin] = id;
            return S_OK;
        }
        return E_FAIL;
    }
    if (m_pluginMicrophones.count(plugin)) return S_FALSE;
    if (!registry->AddMicrophone(name)) return E_FAIL;
    m_pluginMicrophones[plugin] = name;
    return S_OK;
}

// The entry is erased even when there is no registry. A microphone is taken off by the name it was
// added with, which is why the map keeps it.
HRESULT DeviceManager::RemovePluginDevice(avcore::IAVPlugin* plugin, bool video)
{
    IAVDeviceRegistry* registry = GetAVDeviceRegistry();
    std::lock_guard<std::mutex> guard(m_lock);
    if (video) {
        auto found = m_pluginCameras.find(plugin);
        if (found == m_pluginCameras.end()) return E_INVALIDARG;
        if (registry) registry->RemoveCamera(found->second);
        m_pluginCameras.erase(found);
        return S_OK;
    }
    auto found = m_pluginMicrophones.find(plugin);
    if (found == m_pluginMicrophones.end()) return E_INVALIDARG;
    if (registry) registry->RemoveMicrophone(found->second.c_str());
    m_pluginMicrophones.erase(found);
    return S_OK;
}

void DeviceManager::RaiseDeviceChange()
{
    Queue(Report{avcore::AVDEV_NOTIFY_DEVICE_CHANGE, avcore::RtspStatus{}, std::string()});
}

int DeviceManager::RtspDeviceCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_rtsp.size());
}

void DeviceManager::Queue(Report report)
{
    {
        std::lock_guard<std::mutex> guard(m_reportLock);
        if (m_stopReports) return;
        m_reports.push_back(std::move(report));
    }
    m_reportWake.notify_all();
}

// m_reporting covers the report already off the queue but still in its callback. The result is
// false when the time runs out first, as it must when called from inside a callback.
bool DeviceManager::WaitIdle(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> guard(m_reportLock);
    return m_reportIdle.wait_until(guard, until, [this] { return m_reports.empty() && !m_reporting; });
}

void DeviceManager::RunReports()
{
    std::unique_lock<std::mutex> guard(m_reportLock);
    for (;;) {
        m_reportWake.wait(guard, [this] { return m_stopReports || !m_reports.empty(); });
        if (m_stopReports) break;
        Report report = std::move(m_reports.front());
        m_reports.pop_front();
        m_reporting = true;
        guard.unlock();
        {
            std::lock_guard<std::recursive_mutex> notify(m_notifyLock);
            // Without a record the report is used up, not kept for a later SetNotify.
            if (m_hasNotify) {
                // Set only now, because moving a report through the queue can move its text to
                // another address. It points into this local report, so a callback must copy what
                // it wants to keep.
                report.status.url = report.url.c_str();
                uintptr_t value2 = report.kind == avcore::AVDEV_NOTIFY_DEVICE_CHANGE
                                       ? 0
                                       : reinterpret_cast<uintptr_t>(&report.status);
                WBaseNotifyCall(&m_notify, report.kind, value2, 0);
            }
        }
        guard.lock();
        m_reporting = false;
        m_reportIdle.notify_all();
    }
    m_reporting = false;
    m_reportIdle.notify_all();
}

} // namespace avenv
