// The application's wrapper of the media engine's AV environment component: creates it, puts the
// monitor-data collector on its monitor-data source, starts and stops the monitoring and forbids
// or allows rendering.
#pragma once

#include "AVEnv.h"
#include "FrameWork.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IAVMonitorData;

class IAVEnvComponent {
public:
    virtual ~IAVEnvComponent() = default;
    virtual IAVMonitorData* GetAVMonitorData() = 0;
    virtual void StartMonitorData() = 0;
    virtual void StopMonitorData() = 0;
    virtual void SetForbidRender(int flag) = 0;
};

class AVEnvComponent : public IAVEnvComponent {
public:
    AVEnvComponent() = default;
    ~AVEnvComponent() override;
    AVEnvComponent(const AVEnvComponent&) = delete;
    AVEnvComponent& operator=(const AVEnvComponent&) = delete;

    // Keeps the framework object (not owned) and creates the component; always 0.
    int Init(IComponentFactory* framework);
    HRESULT CreateAVEnvComponent();

    IAVMonitorData* GetAVMonitorData() override { return m_monitorData.get(); }
    void StartMonitorData() override;
    void StopMonitorData() override;
    void SetForbidRender(int flag) override;

private:
    avcore::IAVEnvComponent* m_component = nullptr;
    avcore::IMonitorDataSource* m_source = nullptr;
    std::unique_ptr<IAVMonitorData> m_monitorData;
    IComponentFactory* m_framework = nullptr;
};

} // namespace meetingcore
