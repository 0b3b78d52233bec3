// Feeds arbitrary bodies to the expert-list reply check and reads every expert it lets through.
#include "ExpertInfo.h"

#include <cstddef>
#include <cstdint>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(&Quiet);
    (void)previous;
    PostResult result{true, QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))};
    QJsonArray experts;
    if (parseExpertReply(result, experts, QStringLiteral("fuzz:"))) {
        for (const QJsonValue& value : experts) {
            ExpertInfo expert = ExpertInfo::fromJson(value.toObject());
            (void)expert;
        }
    }
    return 0;
}
