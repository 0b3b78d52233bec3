// One expert of a room as the business web service lists it, and the check of its reply envelope.
#pragma once

#include "WebServiceHelp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct ExpertInfo {
    QString ProjectId;
    QString IdCard;
    QString Vyn_UserId;
    QString ExpertNames;
    bool IsDelegate = false;
    bool IsGroupMaster = false;
    QString RoleName;
    QString RoomId;
    QString NickName;

    // A missing key, or one of another JSON type, reads as an empty text or false.
    static ExpertInfo fromJson(const QJsonObject& object);
};

// Checks the service's envelope {"Result", "ExpertList" | "Message"}: true with `experts`
// replaced by the list (empty without one); false, logged after `context`, with `experts` kept.
bool parseExpertReply(const PostResult& result, QJsonArray& experts, const QString& context);
