/*
 * Asks for one room's experts and converts the reply; the caller's vector grows only after the
 * reply has passed parseExpertReply.
 */
#include "GetAllExperts.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>

bool GetAllExperts(const QString& serviceAddress, int roomId, QVector<ExpertInfo>& experts)
{
    const QString url = QStringLiteral("%1?roomid=%2").arg(serviceAddress).arg(roomId);
    qInfo().noquote() << QStringLiteral("Fuc:GetAllExperts sReqUrl= ") + url;
    QJsonArray list;
    if (!parseExpertReply(PostDataWebApi(url, QString()), list, QString())) return false;
    // An element that is no object converts to an empty one and still adds a blank expert.
    for (const QJsonValue& value : list) experts.append(ExpertInfo::fromJson(value.toObject()));
    return true;
}
