#include "av/LocalVideoDeviceRecord.h"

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
    if (it != m_records.end()) {
        // Outside the lock: the restart waits for a running frame, whose failure callback may ask here.
        std::shared_ptr<LocalRecordVideo> record = it->second;
        guard.unlock();
        return record->StartRecordVideo(path, minutes, std::move(failure));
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
        if (it == m_records.end()) return true;
        record = it->second;
        m_records.erase(it);
    }
    // Outside the map's lock: a failure callback running on the capture thread may ask the map.
    record->StopRecordVideo();
    return true;
}

bool LocalVideoDeviceRecord::IsRecording(int32_t deviceIndex)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records.count(deviceIndex) != 0;
}

} // namespace meetingcore
