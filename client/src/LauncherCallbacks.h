// The two HTTP callbacks to the launcher's host application: the close notice (CloseMeetCallBack)
// and the recording-shunt call (ShuntRecordUrl), posted through the web-service helper with its
// time-out and TLS rules. Only http and https URLs are called.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

constexpr int kShuntTries = 3;
constexpr std::chrono::milliseconds kShuntPause{2000};

enum class ShuntReply {
    Success,     // a JSON object whose "successFul" is the boolean true
    NotSuccess,  // JSON, but not that
    NotJson,
};
ShuntReply parseShuntReply(const QByteArray& body);

// Whether `url` may be called: an absolute http or https URL with a host. Logs why not.
bool isCallbackUrl(const QString& url, const char* what);

// POSTs an empty body to `url` and logs how it went; the answer is not interpreted.
void SendToWebUrl(const QString& url);

// Up to kShuntTries POSTs, `pause` apart (a local event loop that leaves user input alone);
// true at the first answer that parseShuntReply() takes for success.
bool CallShuntRecodeUrl(const QString& url, std::chrono::milliseconds pause = kShuntPause);
