/*
 * Answers questions about the client configuration by fetching a copy, taking out the value needed
 * and handing the copy back before returning.
 */
#include "av/AVConfigRead.h"

#include "config/IAppConfig.h"

namespace meetingcore {

bool ReadClientRoomConfig(IAppConfig* config, RoomConfig* out)
{
    AppConfigParam* param = nullptr;
    if (!config || !out || !config->GetAppConfigParamCopy(&param) || !param) return false;
    *out = param->RoomConfig;
    config->FreeAppConfigParam(param, false);
    return true;
}

bool UsesDefaultAudioDevice(IAppConfig* config, bool playback)
{
    if (!config) return false;
    DefaultDeviceInfo* info = nullptr;
    if (!config->GetDefaultDeviceInfoCopy(&info) || !info) return false;
    // Read before the copy is freed; any non-zero flag counts as yes.
    bool use = (playback ? info->PlayUseDefault : info->CapUseDefault) != 0;
    config->FreeDefaultDeviceInfo(info, false);
    return use;
}

} // namespace meetingcore
