/*
 * Sends POST requests and makes the caller wait for the outcome by running a local event loop
 * until the reply finishes or a timer fires. post() and postPlain() both go through send(), which
 * applies the shared time-out and TLS settings; only post() records its result in m_errorCode.
 * PostDataWebApi wraps post() for JSON, lets one call through at a time and turns failures and
 * exceptions into a PostResult. Because the local loop keeps handling events, other code on the
 * same thread can run, and call in here again, before a request returns.
 */
#include "WebServiceHelp.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <mutex>

WebServiceHelp* WebServiceHelp::instance()
{
    // Never destroyed: requests may still be handed to deleteLater while the program ends.
    static WebServiceHelp* helper = new WebServiceHelp();
    return helper;
}

WebServiceHelp::WebServiceHelp() : m_manager(new QNetworkAccessManager())
{
    setSettings(WebServiceSettings());
}

WebServiceHelp::~WebServiceHelp()
{
    m_manager->deleteLater();
}

void WebServiceHelp::setSettings(const WebServiceSettings& settings)
{
    m_settings = settings;
    // A kept-alive connection was verified under the old trust.
    m_manager->clearConnectionCache();
    // The peer is checked against the system's CAs plus the configured ones; old protocols are refused.
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!settings.caBundleFile.isEmpty()) {
        // setCaCertificates replaces the whole list, so the system's certificates are joined to
        // the extra ones. With nothing readable in the bundle, the default list stays in force.
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(settings.caBundleFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty())
            qWarning().noquote() << "WebService: no certificate in the CA bundle" << settings.caBundleFile;
        else
            m_tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
}

// On failure `reply` keeps what the caller had in it, so errorCode() must be checked before it is
// used.
void WebServiceHelp::post(const QString& url, const QByteArray& body, QByteArray& reply, const QString& contentType)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("SOAP Toolkit 3.0"));
    // The two parts are joined as they are, so the configured namespace has to bring its own
    // trailing slash.
    request.setRawHeader("SOAPAction", (m_settings.soapNamespace + QStringLiteral("UniteInterface")).toUtf8());
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    m_errorCode = kNoError;
    const Answer answer = send(request, body);
    // Stored after the wait, since a nested post() run by the local loop may have changed the
    // member meanwhile.
    m_errorCode = answer.errorCode;
    if (answer.errorCode == kNoError) reply = answer.body;
}

WebServiceHelp::Answer WebServiceHelp::postPlain(const QString& url, const QByteArray& body)
{
    QNetworkRequest request{QUrl(url)};
    return send(request, body);
}

WebServiceHelp::Answer WebServiceHelp::send(QNetworkRequest& request, const QByteArray& body)
{
    const QString url = request.url().toString();
    if (request.url().scheme() == QLatin1String("https")) request.setSslConfiguration(m_tls);
    Answer result;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(m_settings.timeoutMs);
    QNetworkReply* answer = m_manager->post(request, body);
    QEventLoop loop;
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued, so that a reply finishing before exec() still ends the loop; a direct quit() would
    // have no effect on a loop that is not yet running.
    connect(answer, &QNetworkReply::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    timer.start();
    loop.exec();

    // The single-shot timer becomes inactive only by firing, as nothing has stopped it yet; that
    // tells a time-out from a finished reply.
    if (!timer.isActive()) {
        // Given up: whatever it still brings reaches nobody. The connection goes now, not only
        // once the deferred deletion runs.
        disconnect(answer, nullptr, &loop, nullptr);
        answer->abort();
        result.errorCode = kTimedOut;
        result.errorText = QStringLiteral("no answer within %1 ms").arg(m_settings.timeoutMs);
        qWarning().noquote() << "WebService: no answer within" << m_settings.timeoutMs << "ms from" << url;
    } else {
        timer.stop();
        // Read before the error check, so a reply such as a 404 reports its status along with its
        // error code. Without the attribute toInt() gives 0.
        result.httpStatus = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer->error() != QNetworkReply::NoError) {
            result.errorCode = answer->error();
            result.errorText = answer->errorString();
            qWarning().noquote() << "WebService: request to" << url << "failed:" << result.errorCode << result.errorText;
        } else {
            result.body = answer->readAll();
        }
    }
    answer->deleteLater();
    return result;
}

namespace {

std::mutex g_postLock;
// Set while this thread waits inside PostDataWebApi: its local event loop may start another call.
thread_local bool t_posting = false;

QString FailureText(const QString& url)
{
    return QStringLiteral("PostDataWebApi出错，") + url;
}

}  // namespace

PostResult PostDataWebApi(const QString& url, const QString& json)
{
    PostResult result;
    // Tested before the lock is taken: the outer call on this thread still holds the mutex, and
    // its loop could not go on until this call returned.
    if (t_posting) {
        // Waiting on the lock here would wait for ourselves; the caller tries again later.
        qWarning().noquote() << "PostDataWebApi: skipped, a call is still waiting on this thread:" << url;
        result.text = FailureText(url);
        return result;
    }
    std::lock_guard<std::mutex> guard(g_postLock);
    // Declared after the lock guard, so the flag is cleared before the mutex is released, also
    // when an exception leaves the block below.
    struct Posting {
        Posting() { t_posting = true; }
        ~Posting() { t_posting = false; }
    } posting;
    try {
        WebServiceHelp* helper = WebServiceHelp::instance();
        QByteArray reply;
        helper->post(url, json.toUtf8(), reply, QStringLiteral("application/json"));
        if (helper->errorCode() != WebServiceHelp::kNoError) {
            result.text = FailureText(url);
        } else {
            result.ok = true;
            result.text = QString::fromUtf8(reply);
        }
    } catch (const std::exception& e) {
        result.ok = false;
        result.text = FailureText(url) + QStringLiteral("：") + QString::fromUtf8(e.what());
    } catch (...) {
        result.ok = false;
        result.text = FailureText(url);
    }
    return result;
}
