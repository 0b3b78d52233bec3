/*
 * Calls the web addresses given by the launcher, with each URL checked before anything is sent.
 * SendToWebUrl posts once and just logs the answer; CallShuntRecodeUrl repeats the post until
 * parseShuntReply finds a success or the tries run out. Both go through PostLogged, which blocks
 * until it has an answer or an error.
 */
#include "LauncherCallbacks.h"

#include "OutsideJson.h"
#include "WebServiceHelp.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

namespace {

// One POST with the Part's log lines; the answer's body, or nothing on a network error.
bool PostLogged(const QString& url, const char* okLine, QByteArray* body)
{
    const WebServiceHelp::Answer answer = WebServiceHelp::instance()->postPlain(url, QByteArray());
    // Success depends on errorCode alone; the HTTP status is only logged. On an error *body stays
    // unchanged.
    if (answer.errorCode != WebServiceHelp::kNoError) {
        qDebug().noquote() << "request protobufHttp handle errors here";
        qDebug().noquote() << QString::asprintf("request protobufHttp found error ....code: %d %d\n", answer.httpStatus,
                                                answer.errorCode);
        qDebug().noquote() << answer.errorText;
        return false;
    }
    qDebug().noquote() << okLine << url;
    *body = answer.body;
    return true;
}

// Waits in a nested event loop, so timers and queued calls keep running and can re-enter the
// program's code; user input is held back until it ends. A zero or negative pause returns at once.
void Pause(std::chrono::milliseconds pause)
{
    if (pause.count() <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

ShuntReply parseShuntReply(const QByteArray& body)
{
    const QJsonDocument document = parseOutsideJsonDocument(body);
    if (document.isNull()) return ShuntReply::NotJson;
    // A JSON array gives an empty object here, so it ends as NotSuccess, not NotJson.
    const QJsonValue success = document.object().value(QLatin1String("successFul"));
    // Needs a real JSON true; the text "true" or the number 1 is no success.
    return success.isBool() && success.toBool() ? ShuntReply::Success : ShuntReply::NotSuccess;
}

bool isCallbackUrl(const QString& url, const char* what)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !parsed.host().isEmpty())
        return true;
    // The URL comes from the launcher's parameters: nothing but a web address is called.
    qWarning().noquote() << what << "skipped, not an http or https URL:" << url;
    return false;
}

void SendToWebUrl(const QString& url)
{
    if (url.isEmpty()) {
        qCritical().noquote() << "url为空";
        return;
    }
    if (!isCallbackUrl(url, "SendToWebUrl")) return;
    QByteArray body;
    if (PostLogged(url, "SendToWebUrl request protobufHttp NoError", &body))
        qDebug().noquote() << QString::fromUtf8(body);
}

// Runs on the caller's thread and can hold it for every post plus the pauses between them. An
// empty or refused URL fails without a try.
bool CallShuntRecodeUrl(const QString& url, std::chrono::milliseconds pause)
{
    if (url.isEmpty()) {
        qCritical().noquote() << "strShuntRecordUrl为空";
        return false;
    }
    if (!isCallbackUrl(url, "CallShuntRecodeUrl")) return false;
    for (int attempt = 0; attempt < kShuntTries; ++attempt) {
        // No pause before the first try and none after the last: three tries wait twice.
        if (attempt > 0) Pause(pause);
        QByteArray body;
        // A network error, an unreadable reply and a valid reply without success each use up one
        // try alike; only the log lines differ.
        if (!PostLogged(url, "CallShuntRecodeUrl request protobufHttp NoError", &body)) continue;
        qDebug().noquote() << "返回结果：" << QString::fromUtf8(body);
        const ShuntReply reply = parseShuntReply(body);
        if (reply == ShuntReply::NotJson) {
            qDebug().noquote() << "CallShuntRecodeUrl 返回结果解析失败";
            continue;
        }
        if (reply == ShuntReply::Success) return true;
    }
    qDebug().noquote() << "CallShuntRecodeUrl()三次尝试调用失败返回";
    return false;
}
