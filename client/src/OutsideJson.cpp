/*
 * Parses bytes with RapidJSON and copies the resulting tree, value by value, into Qt's JSON types.
 * The base library does the parse and supplies the reason for a failure. The recursive conversion
 * starts only after a successful parse, and only for an object or array at the top.
 */
#include "OutsideJson.h"

#include "CommonUtil/JsonUtil.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace {

// Recursion is bounded by the parse's depth limit.
QJsonValue ToQtJsonValue(const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return QJsonValue(QJsonValue::Null);
    case rapidjson::kFalseType:
        return QJsonValue(false);
    case rapidjson::kTrueType:
        return QJsonValue(true);
    case rapidjson::kNumberType:
        // Every number becomes a double, so integers beyond 2^53 are rounded: 9007199254740993
        // arrives as 9007199254740992.
        return QJsonValue(value.GetDouble());
    case rapidjson::kStringType:
        return QJsonValue(QString::fromUtf8(value.GetString(), static_cast<int>(value.GetStringLength())));
    case rapidjson::kArrayType: {
        QJsonArray array;
        for (const rapidjson::Value& item : value.GetArray()) array.append(ToQtJsonValue(item));
        return array;
    }
    case rapidjson::kObjectType: {
        QJsonObject object;
        // insert replaces a value already stored under the key, so {"a":1,"a":2} ends with a = 2.
        for (const auto& member : value.GetObject())
            object.insert(QString::fromUtf8(member.name.GetString(), static_cast<int>(member.name.GetStringLength())),
                          ToQtJsonValue(member.value));
        return object;
    }
    }
    return QJsonValue();
}

} // namespace

QJsonDocument parseOutsideJsonDocument(const QByteArray& bytes, QString* error)
{
    rapidjson::Document document;
    std::string reason;
    // `error` is written on failure only; after a success it still holds whatever the caller had
    // in it.
    if (!commonutil::ParseOutsideJson(document, bytes.constData(), static_cast<size_t>(bytes.size()), &reason)) {
        if (error) *error = QString::fromStdString(reason);
        return QJsonDocument();
    }
    if (document.IsObject()) return QJsonDocument(ToQtJsonValue(document).toObject());
    if (document.IsArray()) return QJsonDocument(ToQtJsonValue(document).toArray());
    if (error) *error = QStringLiteral("not an object or array");
    return QJsonDocument();
}
