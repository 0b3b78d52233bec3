// How the expert-list web service is reached: the client settings' keys with their defaults.
#pragma once

#include <QString>

class QSettings;

struct WebServiceSettings {
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr const char* kTimeoutKey = "WebService/TimeoutMs";
    static constexpr const char* kSoapNamespaceKey = "WebService/SoapNamespace";
    static constexpr const char* kCaBundleKey = "WebService/CaBundleFile";

    int timeoutMs = kDefaultTimeoutMs;
    // Scheme, host and a slash; "UniteInterface" follows it in the SOAPAction header.
    QString soapNamespace = QStringLiteral("http://tempuri.org/");
    // PEM certificates trusted beside the system's, for a service with its own CA; empty for none.
    QString caBundleFile;

    // A missing key keeps its default; so does a time-out that is not a positive number (logged).
    static WebServiceSettings read(const QSettings& settings);
};
