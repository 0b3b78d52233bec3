// The client configuration record: which product the client is, which server applications it
// talks to, which meeting features it offers and its video limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/RoomRecords.h"

namespace meetingcore {

struct AppConfigParam {
    std::u16string GroupName;
    std::u16string ProductName;
    std::u16string ProductID;
    std::u16string Version;
    std::u16string SupportServerVer;
    int32_t ProductSeries = 0;
    int32_t ClientType = 0;
    int32_t TerminalType = 0;    // as configured
    int32_t CurTerminalType = 0; // the terminal type in force; the document's key fills both
    int32_t DownloadBitrate = 0;
    int32_t ClientMode = 0;
    std::u16string SupportFeatures; // no document key; sent by the room login when set
    int32_t EntranceSrvAppID = 0;
    int32_t FrontSrvAppID = 0;
    int32_t RoomAppID = 0;
    int32_t CameraVerticalMode = 0;
    int32_t SupportScreenDevice = 0;
    int32_t ShowUserListTree = 0;
    int32_t OverlayNameOnLocalVideo = 0;
    int32_t OverlayNameOnRemoteVideo = 0;
    int32_t InitWndMode = 0;
    int32_t InitWndVideoRelayID = 0;
    int32_t MaxVideoSplitCount = 0;
    int32_t LogLevel = 0;
    int32_t ClientEdition = 0;
    std::u16string AppDeviceID;
    std::u16string AdConfig;
    std::vector<std::u16string> DefaultServerList;
    meetingcore::RoomConfig RoomConfig;
    bool AutoOpen = true;
    int32_t VirtualVideoDevice = 0; // no document key; non-zero: the meeting publishes virtual video devices
};

// The client configuration document compiled into the library (UTF-8 XML, root element `root`).
const char* DefaultClientConfigDocument();

} // namespace meetingcore
