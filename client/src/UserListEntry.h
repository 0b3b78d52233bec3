// One user as the chat panel's user list shows him; a user who joined twice has two.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

struct UserListEntry {
    int32_t userId = 0;
    QString name;  // the display name as the SDK gave it, whole
    QDateTime joinTime;
};
