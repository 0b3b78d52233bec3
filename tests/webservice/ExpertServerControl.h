// The test-control paths of the local HTTP server (testservers/http/meetingserver.py): scripting
// the expert endpoint's answers and reading what it received. Each request waits in a loop of its own.
#pragma once

#include "ServiceControl.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

class ExpertServerControl {
public:
    // `port`: the plain HTTP server's.
    explicit ExpertServerControl(int port) : m_port(port) {}

    QJsonDocument Control(const char* path, const QJsonObject& body = {})
    {
        return webtest::ControlRequest(m_manager, m_port, path, body);
    }
    // The expert endpoint's next answers.
    void Script(const QJsonObject& answer) { Control("/_control/script", QJsonObject{{"/experts", answer}}); }
    QJsonArray Requests() { return Control("/_control/requests").array(); }

private:
    int m_port;
    QNetworkAccessManager m_manager;
};
