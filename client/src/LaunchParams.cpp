/*
 * Reads the launcher's JSON into the record and makes the copy of it that may be logged. The small
 * helpers fix how each kind of value is read, so parse itself is a flat list of keys. Both failure
 * exits of parse come before the first assignment, so a rejected text leaves the record as it was.
 */
#include "LaunchParams.h"

#include "OutsideJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QtDebug>

#include <cmath>
#include <limits>

namespace {

// The keys maskedForLog blanks. A new field holding a secret must be added here as well, or its
// value reaches the log in clear.
const char* const kSecretKeys[] = {"UserPwd", "MeetPwd", "Secret", "AdminPwd"};

// Only a JSON string is taken; a number or bool under the key gives the fallback.
QString Text(const QJsonObject& object, const char* key, const QString& fallback = QString())
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// A number key read as an integer; fractions are cut, values an int cannot hold keep the default.
bool Integer(const QJsonObject& object, const char* key, long long* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return false;
    // Cut before the range check, so 2147483647.5 still fits as 2147483647. On false, *out keeps
    // its old value, hence the callers choose their own default.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    *out = static_cast<long long>(number);
    return true;
}

// Names and URLs: split on commas only when a comma follows the first character.
QStringList ListOf(const QString& text)
{
    // The search starts at index 1: "a,b" gives two entries, while ",a" stays one entry with its
    // comma. Empty parts are kept, so "a,,b" gives three and later entries keep their positions.
    if (text.indexOf(QLatin1Char(','), 1) > 0) return text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    return text.isEmpty() ? QStringList() : QStringList{text};
}

void Critical(const QString& text)
{
    QMessageBox::critical(nullptr, QString(), text, QMessageBox::Ok);
}

} // namespace

// Every key read here is assigned, present or not, so a second successful parse resets absent ones
// instead of keeping earlier values. openCamera and openMicrophone are not touched.
bool LaunchParams::parse(const QString& json)
{
    if (json.isEmpty()) {
        Critical(QStringLiteral("参数为空"));
        return false;
    }
    QString error;
    const QJsonDocument document = parseOutsideJsonDocument(json.toUtf8(), &error);
    // A text that is valid JSON but no object (a number, a list) is as broken as a null document.
    if (document.isNull() || !document.isObject()) {
        qWarning().noquote() << "LaunchParams: not a JSON object:" << (error.isEmpty() ? QStringLiteral("a list") : error);
        Critical(QStringLiteral("参数解析失败"));
        return false;
    }
    const QJsonObject object = document.object();
    ServerAddr = Text(object, "ServerAddr");
    // Port and LoginType are expected as JSON strings: "8080" gives 8080, while a bare number or a
    // text that is no integer gives 0.
    Port = Text(object, "Port").toInt();
    LoginType = Text(object, "LoginType").toInt();
    NickName = Text(object, "NickName");
    Username = Text(object, "Username");
    qDebug().noquote() << "NickName UserName: " << NickName << Username;
    UserPwd = Text(object, "UserPwd");
    MeetPwd = Text(object, "MeetPwd");
    ClientID = Text(object, "ClientID");
    Secret = Text(object, "Secret");
    long long number = 0;
    // Here the key must be a JSON number: 123.9 becomes "123", and a string "123" gives "0".
    MeetID = Integer(object, "MeetID", &number) ? QString::number(number) : QStringLiteral("0");
    ProjectName = Text(object, "ProjectName");
    // An absent key gives 0 after a parse, which sets it apart from the -1 of a record never
    // parsed.
    ExpertModuleType = Integer(object, "ExpertModuleType", &number) ? static_cast<int>(number) : 0;
    CloseMeetCallBack = Text(object, "CloseMeetCallBack");
    RtspName = Text(object, "RtspName");
    RtspUrl = Text(object, "RtspUrl");
    RtspNameList = ListOf(RtspName);
    RtspUrlList = ListOf(RtspUrl);
    AdminPwd = Text(object, "AdminPwd");
    const QJsonValue show = object.value(QLatin1String("bShowInterface"));
    // Only the number 1 switches it on. A JSON true is no number and reads as false, and so does a
    // missing key, unlike the default before a parse.
    bShowInterface = show.isDouble() && show.toDouble() == 1;
    const QJsonValue change = object.value(QLatin1String("bChangeNickName"));
    bChangeNickName = change.isDouble() && change.toDouble() == 1;
    ShuntRecordUrl = Text(object, "ShuntRecordUrl");
    return true;
}

QString LaunchParams::maskedForLog(const QString& json)
{
    const QJsonDocument document = parseOutsideJsonDocument(json.toUtf8());
    if (!document.isObject()) return QStringLiteral("(%1 characters, no JSON object)").arg(json.size());
    QJsonObject object = document.object();
    for (const char* key : kSecretKeys) {
        // Only keys present at the top level are replaced, so the log still shows which of them
        // were sent.
        if (object.contains(QLatin1String(key))) object.insert(QLatin1String(key), QStringLiteral("******"));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
