/*
 * Reads the web service's settings from a QSettings store, starting from the struct's defaults.
 */
#include "WebServiceSettings.h"

#include <QDebug>
#include <QSettings>

WebServiceSettings WebServiceSettings::read(const QSettings& settings)
{
    WebServiceSettings result;
    if (settings.contains(kTimeoutKey)) {
        bool ok = false;
        // Text such as "abc" clears ok, while "0" and "-5" convert but fail the sign test; all
        // three leave 30000 in place.
        int timeout = settings.value(kTimeoutKey).toInt(&ok);
        if (ok && timeout > 0)
            result.timeoutMs = timeout;
        else
            qWarning().noquote() << "WebService: ignoring time-out" << settings.value(kTimeoutKey).toString()
                                 << "of" << settings.fileName() << "- keeping" << kDefaultTimeoutMs << "ms";
    }
    result.soapNamespace = settings.value(kSoapNamespaceKey, result.soapNamespace).toString();
    result.caBundleFile = settings.value(kCaBundleKey).toString();
    return result;
}
