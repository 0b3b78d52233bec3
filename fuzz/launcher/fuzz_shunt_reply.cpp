// The recording shunt's reply: success only for a JSON object whose "successFul" (its last one,
// when the key repeats) is the boolean true; not JSON exactly when the depth-limited parse of
// outside JSON refuses it or finds no object or array at the top.
#include "CommonUtil/JsonUtil.h"
#include "LauncherCallbacks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ShuntReply reply = parseShuntReply(body);

    rapidjson::Document document;
    const bool json = commonutil::ParseOutsideJson(document, reinterpret_cast<const char*>(data), size) &&
                      (document.IsObject() || document.IsArray());
    if ((reply == ShuntReply::NotJson) == json) std::abort();
    bool success = false;
    if (json && document.IsObject())
        for (const auto& member : document.GetObject())
            if (member.name.GetStringLength() == 10 && std::memcmp(member.name.GetString(), "successFul", 10) == 0)
                success = member.value.IsTrue();
    if ((reply == ShuntReply::Success) != success) std::abort();
    return 0;
}
