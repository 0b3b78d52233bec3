// Arbitrary command texts through the room-state, chat and subtitle readers. Product functions
// and translation information that decode go into the engines, whose checks must end on every
// parent chain; a decoded chat must be sendable again.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingChatProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "data/ProductFunctionsEngine.h"
#include "data/TranslateEngine.h"

using namespace meetingcore;

// Hands one parsed command to each reader in turn, whatever it was meant for, so the readers also
// meet elements they do not expect. Four results are dispatched to handlers that check them or
// pass them on; the others are dropped. The engines are made anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    ReadCloseMeetingRsp(&cmd);
    DispatchSessionMsg<uint32_t, uint32_t, RoomInfo>(ReadSetRoomInfoStateRsp(&cmd), [](uint32_t&, uint32_t& mask, RoomInfo&) {
        // The allowed bits add up to 0x1C5F: a mask of 0x41 passes, while 0x20 or 0x80 aborts.
        if (mask & ~uint32_t{0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x400 | 0x800 | 0x1000}) std::abort();
    });
    ReadSetRoomMultiSharerRsp(&cmd);
    ReadServerRecordRsp(&cmd);
    ReadSysMsgRsp(&cmd);
    ReadSetUserLanguageRsp(&cmd);
    ReadLayoutAbilityRenegotiateRsp(&cmd);
    ReadQueryClientUserSupportAbilityRsp(&cmd);
    ReadQuerySupportAbilityUserListRsp(&cmd);
    ReadVideoOSDParamRsp(&cmd);
    ReadQueryRoomPropertyRsp(&cmd);
    ReadRoomDataRsp(&cmd);

    // Gives an address that is not null but has no container behind it, so the product calls below
    // must not read through it.
    static int container;
    ProductFunctionsEngine products;
    products.Init(reinterpret_cast<MeetingDataContainer*>(&container));
    DispatchSessionMsg<ProductFunctionMap, bool>(ReadProductFunctionsRsp(&cmd), [&](ProductFunctionMap& map, bool& end) {
        products.WriteProductFunctionsData(map, end);
        for (auto& entry : map) products.IsFunctionEnabled(entry.first);
        for (uint32_t i = 0; i <= 39; ++i) products.GetFunctionRenderMode(i);
    });
    TranslateEngine translation;
    DispatchSessionMsg<TranslateInfoMap, bool>(ReadTranslateInfoRsp(&cmd), [&](TranslateInfoMap& map, bool& end) {
        translation.WriteTranslateInfo(map, end);
        // At most two languages per entry: three entries allow six, and an empty map must leave
        // the list empty.
        if (translation.GetLanguageList()->size() > 2 * map.size()) std::abort();
    });

    DispatchSessionMsg<ChatMsgInfo>(ReadChatMsgRsp(&cmd), [](ChatMsgInfo& info) {
        // A zero at index 31 means that reading the name as a string ends there at the latest.
        if (info.Font.FaceName[31] != u'\0') std::abort();
        TiXmlElement again("cmd");
        WriteSendChatMsgReq(&again, info);
    });
    ReadCheckChatMsgRsp(&cmd);
    ReadSubtitleRsp(&cmd);
    return 0;
}
