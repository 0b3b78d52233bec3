/*
 * Holds the engine component, its monitor-data source and the collector that listens on that
 * source. Init stores the framework and makes all three through CreateAVEnvComponent; the other
 * calls forward to whatever exists and do nothing when creation failed.
 */
#include "av/AVEnvComponent.h"

#include "av/AVMonitorData.h"
#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

AVEnvComponent::~AVEnvComponent()
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::~AVEnvComponent");
    // The collector goes first, because its destructor still calls StopMonitor on m_source.
    m_monitorData.reset();
    if (m_source) {
        m_source->Release();
        m_source = nullptr;
    }
    if (m_component) {
        m_component->Release();
        m_component = nullptr;
    }
}

int AVEnvComponent::Init(IComponentFactory* framework)
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::Init");
    m_framework = framework;
    // The result is dropped here: a failure shows only as a null m_component and a null collector.
    CreateAVEnvComponent();
    return 0;
}

HRESULT AVEnvComponent::CreateAVEnvComponent()
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::CreateAVEnvComponent");
    if (!m_framework) {
        QZLOG("Create AVEnv Component Failed.\n");
        return E_FAIL;
    }
    // Created once: a second call keeps what the first made.
    if (m_component) return S_OK;
    void* component = nullptr;
    HRESULT hr = m_framework->CreateComponent(avcore::CLSID_AVEnvComponent, avcore::IID_IAVEnvComponent, nullptr,
                                              &component);
    // A success code with a null pointer is treated as a failure too.
    if (hr < 0 || !component) {
        QZLOG("Create AVEnv Component Failed.\n");
        return hr < 0 ? hr : E_FAIL;
    }
    m_component = static_cast<avcore::IAVEnvComponent*>(component);
    void* source = nullptr;
    // Without this interface m_source stays null. The collector is still made, but it then has
    // nothing to start and its records keep their initial values.
    if (m_component->QueryInterface(avcore::IID_IMonitorDataSource, &source) >= 0)
        m_source = static_cast<avcore::IMonitorDataSource*>(source);
    m_monitorData = std::make_unique<AVMonitorData>(m_source);
    return hr;
}

void AVEnvComponent::StartMonitorData()
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::StartMonitorData");
    if (m_monitorData) m_monitorData->Start();
}

void AVEnvComponent::StopMonitorData()
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::StopMonitorData");
    if (m_monitorData) m_monitorData->Stop();
}

void AVEnvComponent::SetForbidRender(int flag)
{
    QZLOG_ENTRY("meetingcore::AVEnvComponent::SetForbidRender");
    if (m_component) m_component->SetForbidRender(flag);
}

} // namespace meetingcore
