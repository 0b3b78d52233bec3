// The recordings of local cameras, one per device index.
#pragma once

#include "av/LocalRecordVideo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
    // A device that is recording refuses a second start and goes on with its file; one whose
    // recording ended by a failure is started anew. A new recording is kept only when it started.
    bool StartRecord(const std::u16string& path, int32_t deviceIndex, int32_t audioIndex, int32_t minutes,
                     IVideoDevice* device, LocalRecordVideo::FailureCallback failure);
    // False when the recording's stop failed, and for the stops that follow a failure, until the
    // next start: a recording that failed is never answered as a success.
    bool StopRecord(int32_t deviceIndex);
    // Listed and not ended by a failure.
    bool IsRecording(int32_t deviceIndex);

private:
    IComponentFactory* m_factory = nullptr;
    commonutil::IMonotonicClock* m_clock;
    std::map<int32_t, std::shared_ptr<LocalRecordVideo>> m_records;
    std::set<int32_t> m_failed;  // devices whose recording failed and was stopped since
    std::mutex m_lock;
};

} // namespace meetingcore
