#include "av/AVMonitorData.h"

namespace meetingcore {

AVMonitorData::AVMonitorData(avcore::IMonitorDataSource* source) : m_source(source) {}

AVMonitorData::~AVMonitorData()
{
    // No report may reach a deleted sink.
    if (m_source) m_source->StopMonitor(this);
}

void AVMonitorData::Start()
{
    if (m_source) m_source->StartMonitor(this, 0);
}

void AVMonitorData::Stop()
{
    if (m_source) m_source->StopMonitor(this);
}

int32_t AVMonitorData::OnMonitorData(const char*, uintptr_t, uintptr_t)
{
    return 1;
}

} // namespace meetingcore
