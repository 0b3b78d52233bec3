// What the media processor's session reports is handed to the AV share component as this relay,
// which lives for the whole process: the component keeps the pointer after a meeting ends, and
// the relay passes each report on only while the room implementation it names is alive.
#pragma once

#include "av/IAVShareComponent.h"

#include <memory>
#include <mutex>

class AvmpNotifyRelay : public meetingcore::IAVShareComponentNotify {
public:
    static AvmpNotifyRelay* Instance();

    void SetTarget(std::weak_ptr<meetingcore::IAVShareComponentNotify> target);
    void OnMultiAVMPLogined(int32_t result) override;
    void OnMultiAVMPSessionClosed() override;

private:
    AvmpNotifyRelay() = default;
    std::shared_ptr<meetingcore::IAVShareComponentNotify> Target();

    std::mutex m_lock;
    std::weak_ptr<meetingcore::IAVShareComponentNotify> m_target;
};
