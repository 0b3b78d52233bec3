// The recordings of local cameras, one per device index.
#pragma once

#include "av/LocalRecordVideo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class IComponentFactory;
class IVideoDevice;

namespace meetingcore {

class LocalVideoDeviceRecord {
public:
    // `clock` null: the system clock (tests step their own).
    explicit LocalVideoDeviceRecord(commonutil::IMonotonicClock* clock = nullptr) : m_clock(clock) {}
    ~LocalVideoDeviceRecord();
    LocalVideoDeviceRecord(const LocalVideoDeviceRecord&) = delete;
    LocalVideoDeviceRecord& operator=(const LocalVideoDeviceRecord&) = delete;

    void SetFactory(IComponentFactory* factory);
    // A recording of the index already kept is started again with the new path, minutes and
    // callback; a new one is kept only when it started.
    bool StartRecord(const std::u16string& path, int32_t deviceIndex, int32_t audioIndex, int32_t minutes,
                     IVideoDevice* device, LocalRecordVideo::FailureCallback failure);
    bool StopRecord(int32_t deviceIndex);
    bool IsRecording(int32_t deviceIndex);

private:
    IComponentFactory* m_factory = nullptr;
    commonutil::IMonotonicClock* m_clock;
    std::map<int32_t, std::shared_ptr<LocalRecordVideo>> m_records;
    std::mutex m_lock;
};

} // namespace meetingcore
