// Synchronous access to the business web service: one time-limited POST at a time, waited for
// in a local event loop on the GUI thread.
#pragma once

#include "WebServiceSettings.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;

class WebServiceHelp : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoError = 0;
    static constexpr int kTimedOut = 4;

    // The process's one helper, made on first use; that first use must be on the GUI thread.
    static WebServiceHelp* instance();

    // For the requests that follow; the CA bundle is read here, once.
    void setSettings(const WebServiceSettings& settings);
    const WebServiceSettings& settings() const { return m_settings; }

    // POSTs `body` and waits for the answer or the time-out; `reply` gets the body of a good
    // answer. errorCode() then tells how it went.
    void post(const QString& url, const QByteArray& body, QByteArray& reply, const QString& contentType);
    // Of the last post: 0, kTimedOut, or the network reply's error code.
    int errorCode() const { return m_errorCode; }

    // How one request ended.
    struct Answer {
        int errorCode = kNoError;  // 0, kTimedOut, or the network reply's error code
        int httpStatus = 0;        // 0 when no answer came
        QString errorText;
        QByteArray body;           // of a good answer
    };
    // POSTs `body` with no header of its own (a callback URL of the host application), under the
    // same time-out and TLS rules; leaves errorCode() alone.
    Answer postPlain(const QString& url, const QByteArray& body);

private:
    WebServiceHelp();
    ~WebServiceHelp() override;

    Answer send(QNetworkRequest& request, const QByteArray& body);

    QNetworkAccessManager* m_manager;
    WebServiceSettings m_settings;
    QSslConfiguration m_tls;
    int m_errorCode = kNoError;
};

struct PostResult {
    bool ok = false;
    QString text;  // the answer's body, or the failure text
};

// Posts a JSON text to `url` through the helper; one call at a time for the process. A call made
// while another one waits on the same thread is skipped and fails.
PostResult PostDataWebApi(const QString& url, const QString& json);
