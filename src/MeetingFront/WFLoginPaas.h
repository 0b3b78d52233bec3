// Login step 8: logs in to PaaS and waits until the PaaS-online object reports the user online
// or offline.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

#include <atomic>

class WFLoginPaas : public WFBase, public onlinemanager::IPaasOnlineNotify {
public:
    ~WFLoginPaas() override;

    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool LoginPaas();
    void OnOnline() override;
    void OnOffline(int code) override;

private:
    onlinemanager::IPaasOnline* m_online = nullptr;
    std::atomic<bool> m_waiting{false};
};
