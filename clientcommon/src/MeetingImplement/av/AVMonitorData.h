// The collector of the media engine's running statistics, put on the AV environment component's
// monitor-data source.
//
// Not finished: this is the part that the application side needs (construction with the source,
// start and stop of the reporting, the sink). Classifying and keeping the reported records, their
// getters and the listener list belong to the audio and video side and are added here with it;
// until then every report is taken (result 1) and dropped.
#pragma once

#include "AVEnv.h"

#include <cstdint>

namespace meetingcore {

class IAVMonitorData {
public:
    virtual ~IAVMonitorData() = default;
    // 2: asks the source to report to this collector.
    virtual void Start() = 0;
    // 3: asks the source to stop reporting to this collector.
    virtual void Stop() = 0;
};

class AVMonitorData : public IMonitorDataSink, public IAVMonitorData {
public:
    // `source` may be null: start and stop then do nothing. Not owned.
    explicit AVMonitorData(avcore::IMonitorDataSource* source);
    ~AVMonitorData() override;
    AVMonitorData(const AVMonitorData&) = delete;
    AVMonitorData& operator=(const AVMonitorData&) = delete;

    void Start() override;
    void Stop() override;
    int32_t OnMonitorData(const char* text, uintptr_t reserved1, uintptr_t reserved2) override;

private:
    avcore::IMonitorDataSource* m_source;
};

} // namespace meetingcore
