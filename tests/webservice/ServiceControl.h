// Requests to the local HTTP server's control paths (/_control/...), waited for in an event loop
// of their own, apart from the code under test.
#pragma once

#include "TestWait.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace webtest {

inline QJsonDocument ControlRequest(QNetworkAccessManager& manager, int port, const char* path,
                                    const QJsonObject& body = {})
{
    QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(path)))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, QJsonDocument(body).toJson()));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(vyntest::kWaitTimeout, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    EXPECT_TRUE(reply->isFinished()) << path;
    return QJsonDocument::fromJson(reply->readAll());
}

} // namespace webtest
