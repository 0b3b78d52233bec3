// The AV device manager and the AV plug-in manager of the media engine: network (RTSP) cameras,
// device-change reports, and plug-ins that appear to the client as extra capture devices.
#pragma once

#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <cstddef>
#include <cstdint>

namespace avcore {

// The AV device manager is created with the AV environment's class id; it answers this interface.
// {B250B92C-992E-4A1E-9125-3863B452330B}
constexpr GUID IID_IAVDeviceManager = {0xB250B92C, 0x992E, 0x4A1E, {0x91, 0x25, 0x38, 0x63, 0xB4, 0x52, 0x33, 0x0B}};
// {F124CF5D-1116-48DA-AD33-C6BBB7E1F7D7}
constexpr GUID CLSID_AVPluginManager = {0xF124CF5D, 0x1116, 0x48DA, {0xAD, 0x33, 0xC6, 0xBB, 0xB7, 0xE1, 0xF7, 0xD7}};
// {C3D8AD42-D6AA-4875-96A8-C171C52C71D5}
constexpr GUID IID_IAVPluginManager = {0xC3D8AD42, 0xD6AA, 0x4875, {0x96, 0xA8, 0xC1, 0x71, 0xC5, 0x2C, 0x71, 0xD5}};

// First value of a report through the manager's notify record.
constexpr uintptr_t AVDEV_NOTIFY_DEVICE_CHANGE = 4101;  // the machine's devices changed
constexpr uintptr_t AVDEV_NOTIFY_RTSP_RESULT = 4102;    // a camera's connection result (second value: RtspStatus*)
constexpr uintptr_t AVDEV_NOTIFY_RTSP_STATE = 4103;     // a camera's stream state changed
constexpr uintptr_t AVDEV_NOTIFY_RTSP_AUTH = 4104;      // the camera asks for credentials

// URL states of an RtspStatus.
constexpr int32_t RTSP_URL_NOT_FOUND = 2;
constexpr int32_t RTSP_URL_UNAUTHORIZED = 4;
constexpr int32_t RTSP_URL_CONNECTED = 7;
constexpr int32_t RTSP_URL_RESCAN = 9;  // the listed cameras changed: read them again

// Stream states of an RtspStatus. A 4102 report that a camera is connected carries PLAYING; each
// change after it comes as a 4103 report: CONNECTING (URL state 0) before the first connection,
// LOST (URL state 2) when the stream stops, RECONNECTED (URL state 7) when it plays again.
constexpr int32_t RTSP_STREAM_PLAYING = 1;
constexpr int32_t RTSP_STREAM_CONNECTING = 2;
constexpr int32_t RTSP_STREAM_LOST = 3;
constexpr int32_t RTSP_STREAM_RECONNECTED = 4;

// Handed with each RTSP report; valid only during the call.
struct RtspStatus {
    int32_t urlState = 0;
    int32_t streamState = 0;
    int32_t deviceId = -1;
    const char* url = nullptr;
    // The stream's picture size as the reader found it, with RTSP_URL_CONNECTED (else 0).
    int32_t width = 0;
    int32_t height = 0;
};

// Capability bits of a plug-in.
constexpr int32_t AVPLUGIN_CAP_AUDIO = 1;
constexpr int32_t AVPLUGIN_CAP_VIDEO = 2;

// One configured plug-in: fixed arrays, natural layout, copied whole.
struct AVPluginRecord {
    GUID guid;
    char16_t PluginName[64];
    int32_t EnableAudio;
    int32_t EnableVideo;
    char16_t VideoDevName[64];  // the device name, also written as AudioDevName
    char16_t ConfigFile[260];
    class IAVPlugin* plugin;    // null while not created
};
static_assert(offsetof(AVPluginRecord, PluginName) == 16, "PluginName at 16");
static_assert(offsetof(AVPluginRecord, EnableAudio) == 144, "EnableAudio at 144");
static_assert(offsetof(AVPluginRecord, VideoDevName) == 152, "device name at 152");
static_assert(offsetof(AVPluginRecord, ConfigFile) == 280, "ConfigFile at 280");
static_assert(offsetof(AVPluginRecord, plugin) == 800, "plug-in object at 800");

// The 160-byte description of an available plug-in.
struct AVPluginInfo {
    uint32_t size;
    GUID guid;           // byte 4
    uint8_t reserved[12];
    char16_t name[64];   // byte 32
};
static_assert(sizeof(AVPluginInfo) == 160, "AVPluginInfo is 160 bytes");
static_assert(offsetof(AVPluginInfo, guid) == 4, "identifier at 4");
static_assert(offsetof(AVPluginInfo, name) == 32, "name at 32");

// A created plug-in; owned by the plug-in manager (DestroyPlugin).
class IAVPlugin {
public:
    // 1
    virtual HRESULT GetGuid(GUID* guid) = 0;
    // 2: AVPLUGIN_CAP_* bits.
    virtual int32_t GetCapabilities() = 0;
    // 3: the configuration file it was created with (UTF-16, at most `size` units with terminator).
    virtual HRESULT GetConfigFile(char16_t* path, int32_t size) = 0;
    // 4: a value from the owner.
    virtual HRESULT SetValue(int32_t value) = 0;

protected:
    virtual ~IAVPlugin() = default;
};

class IAVPluginManager : public IUnknown {
public:
    // 4: the first own operation; called with 0 once created.
    virtual HRESULT Initialize(int32_t flags) = 0;
    // 5: creates the plug-in of record->guid with its configuration file; E_INVALIDARG for an
    // unknown identifier.
    virtual HRESULT CreatePlugin(const AVPluginRecord* record, const char16_t* configFile, IAVPlugin** plugin) = 0;
    // 6
    virtual HRESULT DestroyPlugin(IAVPlugin* plugin) = 0;
    // 7, 8: the plug-ins that can be created.
    virtual int32_t GetPluginCount() = 0;
    virtual HRESULT GetPluginInfo(int32_t index, AVPluginInfo* info) = 0;
};

class IAVDeviceManager : public IUnknown {
public:
    // 4: device changes and RTSP results go to `notify` (copied; null stops them), on the
    // component's own thread.
    virtual HRESULT SetNotify(const WBASE_NOTIFY* notify) = 0;
    // 5: a network camera; returns its id at once (-1 when refused) and reports the outcome later.
    virtual int32_t AddRtspDevice(const char* name, const char* url, int32_t streamType) = 0;
    // 6
    virtual HRESULT RemoveRtspDevice(int32_t id) = 0;
    // 7-10: a plug-in as a capture device under `name`.
    virtual HRESULT AddAudioDevice(IAVPlugin* plugin, const char16_t* name) = 0;
    virtual HRESULT AddVideoDevice(IAVPlugin* plugin, const char16_t* name) = 0;
    virtual HRESULT RemoveAudioDevice(IAVPlugin* plugin) = 0;
    virtual HRESULT RemoveVideoDevice(IAVPlugin* plugin) = 0;
};

} // namespace avcore
