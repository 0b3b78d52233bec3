// What the login manager reads of the client: its identity, the login and room in force and the
// entrance. Texts longer than a record's array are cut at a character boundary and always end
// with a terminator inside the array.
#pragma once

#include "MeetingManagers.h"

class LoginManagerDataSource : public loginmanager::IDataSource {
public:
    void GetClientVersionInfo(loginmanager::ClientVersionInfo* info) override;
    void GetLoginSessionInfo(loginmanager::LoginSessionInfo* info) override;
    void GetLoginEntranceInfo(loginmanager::LoginEntranceInfo* info) override;
    bool IsXvpLoginEnabled() override;
    bool IsPublicCloud() override;
};
