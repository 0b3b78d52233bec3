#include "av/LocalVideoDeviceRecord.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

LocalVideoDeviceRecord::~LocalVideoDeviceRecord()
{
    std::map<int32_t, std::shared_ptr<LocalRecordVideo>> records;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        records.swap(m_records);
    }
    for (auto& [index, record] : records) record->StopRecordVideo();
}

void LocalVideoDeviceRecord::SetFactory(IComponentFactory* factory)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_factory = factory;
}

bool LocalVideoDeviceRecord::StartRecord(const std::u16string& path, int32_t deviceIndex, int32_t audioIndex,
                                         int32_t minutes, IVideoDevice* device, LocalRecordVideo::FailureCallback failure)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto it = m_records.find(deviceIndex);
    std::shared_ptr<LocalRecordVideo> ended;
    if (it != m_records.end()) {
        // Asked outside the lock: the recording's lock is held while its failure callback may ask here.
        std::shared_ptr<LocalRecordVideo> listed = it->second;
        guard.unlock();
        const bool recording = listed->IsRecording();
        guard.lock();
        if (recording) {
            // Restarting it would end its file, and a second start with the same path would
            // write over it from its first segment on.
            QZLOG("LocalVideoDeviceRecord: device %d is recording, a second start is refused\n", deviceIndex);
            return false;
        }
        it = m_records.find(deviceIndex);
        if (it != m_records.end() && it->second == listed) {
            ended = listed;
            m_records.erase(it);
        }
    }
    m_failed.erase(deviceIndex);
    if (ended) {
        guard.unlock();
        ended->StopRecordVideo();
        guard.lock();
    }
    auto record = std::make_shared<LocalRecordVideo>(deviceIndex, audioIndex, device, m_factory, m_clock);
    // Listed before it starts and started outside the lock: the start takes the camera's lock,
    // under which the camera's thread calls a failure callback that may stop it here.
    m_records.emplace(deviceIndex, record);
    guard.unlock();
    if (record->StartRecordVideo(path, minutes, std::move(failure))) return true;
    guard.lock();
    auto listed = m_records.find(deviceIndex);
    if (listed != m_records.end() && listed->second == record) m_records.erase(listed);
    return false;
}

bool LocalVideoDeviceRecord::StopRecord(int32_t deviceIndex)
{
    std::shared_ptr<LocalRecordVideo> record;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_records.find(deviceIndex);
        if (it == m_records.end()) {
            // The owner's own stop after the failure callback stopped it: still a failure.
            return m_failed.erase(deviceIndex) == 0;
        }
        record = it->second;
        m_records.erase(it);
    }
    // Outside the map's lock: a failure callback running on the capture thread may ask the map.
    const bool stopped = record->StopRecordVideo();
    if (!stopped && record->HasFailed()) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_records.count(deviceIndex)) m_failed.insert(deviceIndex);
    }
    return stopped;
}

bool LocalVideoDeviceRecord::IsRecording(int32_t deviceIndex)
{
    std::shared_ptr<LocalRecordVideo> record;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_records.find(deviceIndex);
        if (it == m_records.end()) return false;
        record = it->second;
    }
    // Outside the map's lock, as in StartRecord.
    return record->IsRecording();
}

} // namespace meetingcore
