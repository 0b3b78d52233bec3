/*
 * Turns the web service's answers into expert records in two steps. parseExpertReply first judges
 * the transport result and the JSON envelope and hands out the raw array; fromJson then reads one
 * object of that array. Neither step reports a mistyped field inside an expert.
 */
#include "ExpertInfo.h"

#include "OutsideJson.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonValue>

ExpertInfo ExpertInfo::fromJson(const QJsonObject& object)
{
    // toString and toBool answer empty and false for every other type.
    auto text = [&](const char* key) { return object.value(QLatin1String(key)).toString(); };
    auto flag = [&](const char* key) { return object.value(QLatin1String(key)).toBool(); };
    ExpertInfo expert;
    expert.ProjectId = text("ProjectId");
    expert.IdCard = text("IdCard");
    expert.Vyn_UserId = text("Vyn_UserId");
    expert.ExpertNames = text("ExpertNames");
    expert.IsDelegate = flag("IsDelegate");
    expert.IsGroupMaster = flag("IsGroupMaster");
    expert.RoleName = text("RoleName");
    expert.RoomId = text("RoomId");
    expert.NickName = text("NickName");
    return expert;
}

// Three checks in order: the post itself, the JSON shape, then the service's own verdict. The
// array is assigned only after all of them pass.
bool parseExpertReply(const PostResult& result, QJsonArray& experts, const QString& context)
{
    if (!result.ok) {
        qWarning().noquote() << context + QStringLiteral("调用服务失败！");
        return false;
    }
    const QJsonDocument document = parseOutsideJsonDocument(result.text.toUtf8());
    // A top-level array or scalar is as unusable as a parse error.
    if (!document.isObject()) {
        qWarning().noquote() << context + QStringLiteral("服务器返回结果解析失败！");
        return false;
    }
    const QJsonObject envelope = document.object();
    // Only a JSON true counts; the text "true" or the number 1 reads as false and takes the
    // failure path. A success without a list gives an empty array.
    if (envelope.value(QLatin1String("Result")).toBool()) {
        experts = envelope.value(QLatin1String("ExpertList")).toArray();
        return true;
    }
    const QString message = envelope.value(QLatin1String("Message")).toString();
    if (message.isEmpty())
        qWarning().noquote() << context + QStringLiteral("WebService: the reply is not a success and gives no Message");
    else
        qWarning().noquote() << context + message;
    return false;
}
