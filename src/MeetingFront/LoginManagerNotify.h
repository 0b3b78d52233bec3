// The login manager's progress reports: the entrance answer into the server information, the
// sequences' ends into the login facade. May be called on any of the manager's threads.
#pragma once

#include "MeetingManagers.h"

class LoginManagerNotify : public loginmanager::INotify {
public:
    void OnActionResult(int type, loginmanager::ActionData* data) override;
    void OnUpdateServerStart() override;
    void OnUpdateServerCompleted(bool ok) override;
    void OnUpdateServerAllActionCompleted(bool ok) override;
    void OnAccountLoginCompleted(bool ok) override;
    void OnStartupCompleted(bool ok) override;
    void OnAnonymousLoginCompleted(bool ok) override;
    void OnStartLoginPaasCompleted(bool ok) override;
    void SaveNetFeature() override;
    void RestoreNetFeature() override;
    void OnLoginText(const char* text) override;

private:
    void OnEntranceAnswer(const loginmanager::EntranceServerData& answer);
};
