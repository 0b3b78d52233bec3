// The recording shunt's reply: success only for a JSON object whose "successFul" is true.
#include "LauncherCallbacks.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ShuntReply reply = parseShuntReply(body);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if ((reply == ShuntReply::NotJson) != document.isNull()) std::abort();
    if (reply == ShuntReply::Success && !(document.isObject() && document.object().value("successFul") == true))
        std::abort();
    return 0;
}
