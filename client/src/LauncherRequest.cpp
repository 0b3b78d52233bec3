/*
 * Takes the launcher's request out of the parameter store and splits it into a code and a payload.
 * pollLauncherParam() returns the request to act on, while clearLauncherParam() throws a waiting
 * one away. Both go through take(), so a request is handed out once.
 */
#include "LauncherRequest.h"

#include "LauncherParamStore.h"

#include <QString>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

// Digits with an optional sign that an int holds.
bool DecimalCode(const std::string& text, int* out)
{
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // At most 11 digits, which a long long holds, so strtoll() cannot overflow. The range test
    // then decides: 2147483647 passes, 2147483648 does not.
    if (i == text.size() || text.size() - i > 11) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return false;
    *out = static_cast<int>(value);
    return true;
}

// The parameters carry passwords and the client secret: the log gets the code and the length.
QString Masked(const std::string& value)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return QStringLiteral("(%1 characters)").arg(value.size());
    // "12:abcdef" is logged as "12:(6 characters)".
    return QString::fromUtf8(value.substr(0, colon).c_str()) +
           QStringLiteral(":(%1 characters)").arg(value.size() - colon - 1);
}

} // namespace

LauncherRequest splitLauncherRequest(const std::string& value)
{
    LauncherRequest request;
    if (value.empty()) return request;
    request.parts = 1;
    for (char c : value)
        if (c == ':') ++request.parts;
    // Exactly one colon is accepted: "5:abc" has 2 parts, while "5:a:b" has 3 and is dropped with
    // its payload left unset.
    if (request.parts != 2) {
        request.kind = LauncherRequest::Kind::Dropped;
        return request;
    }
    const size_t colon = value.find(':');
    const std::string code = value.substr(0, colon);
    request.payload = value.substr(colon + 1);
    // Compared first, because DecimalCode() would accept "-1" too and make it a Quest.
    if (code == "-1") {
        request.kind = LauncherRequest::Kind::Picture;
        request.code = -1;
    } else if (DecimalCode(code, &request.code)) {
        request.kind = LauncherRequest::Kind::Quest;
    } else {
        request.kind = LauncherRequest::Kind::Dropped;
        request.code = 0;
    }
    return request;
}

void clearLauncherParam(LauncherParamStore& store)
{
    const std::optional<std::string> value = store.take();
    if (value && !value->empty()) qDebug().noquote() << "注册表获取参数：" << Masked(*value);
}

LauncherRequest pollLauncherParam(LauncherParamStore& store)
{
    const std::optional<std::string> value = store.take();
    // A store that cannot be read looks the same to the caller as one with no request.
    if (!value || value->empty()) return LauncherRequest();
    qDebug().noquote() << "注册表获取参数：" << Masked(*value);
    LauncherRequest request = splitLauncherRequest(*value);
    // Tested before the kind, since a wrong number of parts is marked Dropped as well.
    if (request.parts != 2) {
        qDebug().noquote() << "接收参数数量异常：" << request.parts;
    } else if (request.kind == LauncherRequest::Kind::Dropped) {
        qWarning().noquote() << "LauncherRequest: dropped, the code is not a decimal number:" << Masked(*value);
    }
    return request;
}
