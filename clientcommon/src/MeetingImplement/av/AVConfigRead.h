// What the local devices read of the client configuration, each read as a locked copy.
#pragma once

#include "config/RoomRecords.h"

namespace meetingcore {

class IAppConfig;

// The client configuration's room settings (EnableAudio, EnableVideo, EnableMultiVideo, the video
// maxima); false, leaving `out` alone, without a configuration.
bool ReadClientRoomConfig(IAppConfig* config, RoomConfig* out);

// Whether DefaultDeviceInfo starts the system default capture (playback) device; false without a
// configuration.
bool UsesDefaultAudioDevice(IAppConfig* config, bool playback);

} // namespace meetingcore
