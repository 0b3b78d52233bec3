// The test-control paths of the local HTTP server (testservers/http/meetingserver.py): scripting
// the expert endpoint's answers and reading what it received. Each request waits in a loop of its own.
#pragma once

#include "TestWait.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

class ExpertServerControl {
public:
    // `port`: the plain HTTP server's.
    explicit ExpertServerControl(int port) : m_port(port) {}

    QJsonDocument Control(const char* path, const QJsonObject& body = {})
    {
        QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path)))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(m_manager.post(request, QJsonDocument(body).toJson()));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(vyntest::kWaitTimeout, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        EXPECT_TRUE(reply->isFinished()) << path;
        return QJsonDocument::fromJson(reply->readAll());
    }
    // The expert endpoint's next answers.
    void Script(const QJsonObject& answer) { Control("/_control/script", QJsonObject{{"/experts", answer}}); }
    QJsonArray Requests() { return Control("/_control/requests").array(); }

private:
    int m_port;
    QNetworkAccessManager m_manager;
};
