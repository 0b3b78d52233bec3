/*
 * Fills and serves the client's configuration: built-in values first, then a parsed XML document
 * laid over them, then whatever callers set. Two copies of the main record carry this. Parsing
 * writes to the defaults record, and ApplyDefaultConfig copies that over the live one, which the
 * getters and setters work on. One lock guards the members, and several methods take it again
 * while a caller of theirs already holds it, so it has to be re-entrant for the same thread. Set
 * the data path before the first request for the recording defaults, because the folder is fixed
 * at that moment.
 */
#include "config/AppConfig.h"

#include <cstring>
#include <tinyxml.h>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "config/ConfigStoreUtil.h"

using WBASELIB::WAutoLock;

namespace meetingcore {

using namespace configstore;

namespace {

// Conversion buffers of the configuration document, in UTF-16 units with the terminator.
constexpr size_t kTextKeyBuffer = 260;
// Leaves room for 255 units of a server name and the terminator.
constexpr size_t kServerNameBuffer = 256;
// Counted in bytes, unlike the two sizes above, because it pads the UTF-8 text before parsing.
constexpr size_t kParsePadding = 4;

// Has static storage, so a lookup that finds nothing can return it and the pointer stays valid
// after the lock is released.
const char16_t kEmptyText[] = u"";

// The layout codes the client offers before a room says otherwise.
const char* const kBuiltInLayoutCodes[] = {
    "WVA", "WFA", "WFS", "W1", "WVT", "WDVUD", "W3", "WV1", "WV2", "WV3", "WV4",
    "WV6", "WC8", "WV9", "WC10", "WV12", "WS13", "WC14", "WV16", "W501", "W502"};

// Wide text key of the document: missing, empty or too long for its buffer leaves the field.
void ReadTextKey(const TiXmlElement* root, const char* key, std::u16string& field)
{
    char16_t buffer[kTextKeyBuffer];
    if (XmlGetTextChildW(root, key, buffer, kTextKeyBuffer))
        field = buffer;
}

// The number is read into a local first, so a missing or unreadable key leaves the field with the
// value it had. No range is checked here: whatever number the document gives is stored.
void ReadIntKey(const TiXmlElement* root, const char* key, int32_t& field)
{
    int32_t value = 0;
    if (XmlGetTextChildInt(root, key, &value))
        field = value;
}

// Room switches take the low 8 bits of the number.
void ReadByteKey(const TiXmlElement* root, const char* key, uint8_t& field)
{
    // The cast wraps instead of clamping: 1 stays 1, 257 also becomes 1, and 256 becomes 0, which
    // turns the switch off.
    int32_t value = 0;
    if (XmlGetTextChildInt(root, key, &value))
        field = static_cast<uint8_t>(value);
}

// Name/Value pairs of `Param` children; the first occurrence of a name wins and an entry already
// in the table is never replaced.
void ReadParamTable(const TiXmlElement* root, const char* tableName, std::map<std::u16string, std::u16string>& table)
{
    // A document without the table leaves the map as it is; nothing is cleared.
    const TiXmlElement* list = root->FirstChildElement(tableName);
    if (!list)
        return;
    for (const TiXmlElement* param = list->FirstChildElement("Param"); param;
         param = param->NextSiblingElement("Param")) {
        std::u16string name;
        std::u16string value;
        XmlGetAttrWString(param, "Name", name);
        XmlGetAttrWString(param, "Value", value);
        // A pair with an empty name or an empty value is dropped, so a document cannot use an
        // empty value to blank a parameter.
        if (!name.empty() && !value.empty())
            table.emplace(std::move(name), std::move(value));
    }
}

// The record is built on the first call and shared from then on. Initialisation of a
// function-local static is thread-safe in C++, so no lock is needed, and the address stays the
// same for the rest of the run.
const AudioParam& BuiltInAudioParam()
{
    static const AudioParam param = [] {
        AudioParam p;
        p.AutoAdjust = 1;
        p.CapVolumeAutoAdjust = 1;
        p.CapDevId = 0;
        p.PlayDevId = 0;
        p.CapInput = 4099;
        p.CapVolume = 80;
        p.PlayVolume = 80;
        p.EncoderID = 6;
        p.AEC = 1;
        p.ANS = 1;
        p.FEC = 1;
        p.AGC = 1;
        p.VAD = 1;
        p.MusicMode = 0;
        p.HeadsetEnhance = 1;
        p.AudioEngine = 1;
        p.HowlingCheck = 1;
        return p;
    }();
    return param;
}

} // namespace

AppConfig::AppConfig()
{
    // Makes the main record usable before any document is loaded. The audio, video, camera and
    // other records keep their own initial values.
    LoadBuiltInDefaults();
}

AppConfig::~AppConfig()
{
    m_featureParams.clear();
}

// Folders and language.

void AppConfig::SetDataPath(const char16_t* path)
{
    // Null is ignored and keeps the old path, while an empty string is stored and so clears it.
    // The other three path setters follow the same rule.
    if (!path)
        return;
    WAutoLock guard(&m_lock);
    m_dataPath = path;
}

const char16_t* AppConfig::GetDataPath()
{
    WAutoLock guard(&m_lock);
    // The pointer leads into the stored string, not to a copy, so it holds only until the path is
    // set again. A caller that keeps the path longer should copy it. The same goes for the other
    // path getters.
    return m_dataPath.c_str();
}

void AppConfig::SetTempPath(const char16_t* path)
{
    if (!path)
        return;
    WAutoLock guard(&m_lock);
    m_tempPath = path;
}

const char16_t* AppConfig::GetTempPath()
{
    WAutoLock guard(&m_lock);
    return m_tempPath.c_str();
}

void AppConfig::SetExtraPath(const char16_t* path)
{
    if (!path)
        return;
    WAutoLock guard(&m_lock);
    m_extraPath = path;
}

const char16_t* AppConfig::GetExtraPath()
{
    WAutoLock guard(&m_lock);
    return m_extraPath.c_str();
}

void AppConfig::SetDocPath(const char16_t* path)
{
    if (!path)
        return;
    WAutoLock guard(&m_lock);
    m_docPath = path;
}

const char16_t* AppConfig::GetDocPath()
{
    WAutoLock guard(&m_lock);
    return m_docPath.c_str();
}

void AppConfig::SetLanguage(int32_t language)
{
    WAutoLock guard(&m_lock);
    m_language = language;
}

int32_t AppConfig::GetLanguage()
{
    WAutoLock guard(&m_lock);
    return m_language;
}

// Client configuration document.

bool AppConfig::LoadClientConfig(const char* xml)
{
    // Held over both steps, so that no other thread sees the new configuration next to the old
    // video parameters. ParseClientConfig, GetDefaultVideoParam and SetVideoParam each lock again
    // inside it.
    WAutoLock guard(&m_lock);
    // A document that fails to parse returns here, before any video channel is touched.
    if (!ParseClientConfig(xml))
        return false;
    // Resets the channels from 0 to kVideoChannelCount - 1 to the built-in picture, so video
    // settings made before the load are replaced. It has to follow the parse, because the picture
    // depends on the product id just read. Each channel differs only in its capture device:
    // channel 2 gets CapDevId 2.
    for (int channel = 0; channel < kVideoChannelCount; ++channel) {
        const VideoParam param = GetDefaultVideoParam(static_cast<uint8_t>(channel));
        SetVideoParam(static_cast<uint8_t>(channel), &param);
    }
    return true;
}

bool AppConfig::ParseClientConfig(const char* xml)
{
    // Both this check and the one for a missing `root` return before any member is written, so a
    // failed load leaves the store as it was.
    if (!xml || !*xml)
        return false;
    // TinyXML can step over the terminator when the text ends inside a UTF-8 sequence; a few
    // extra NULs keep it inside the buffer.
    std::string text(xml);
    // The appended NULs become part of the string's own length, so they lie in memory the string
    // owns, beyond the end of the text that the parser sees.
    text.append(kParsePadding, '\0');
    TiXmlDocument document;
    // Works on whatever tree the parse produced; only a missing `root` is a failure.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = document.FirstChildElement("root");
    if (!root)
        return false;

    WAutoLock guard(&m_lock);
    // Keys are read into the defaults record, not the live one. A key the document lacks keeps the
    // value already there: the built-in one on the first load, the previous document's on a later
    // load.
    AppConfigParam& config = m_defaultConfig;
    RoomConfig& room = config.RoomConfig;
    ReadTextKey(root, "GroupName", config.GroupName);
    ReadTextKey(root, "ProductName", config.ProductName);
    ReadTextKey(root, "Version", config.Version);
    ReadTextKey(root, "SupportServerVer", config.SupportServerVer);
    ReadIntKey(root, "ProductSeries", config.ProductSeries);
    ReadTextKey(root, "ProductID", config.ProductID);
    ReadIntKey(root, "ClientType", config.ClientType);
    int32_t terminalType = 0;
    // One key feeds two fields, so the number is read once into a local and both are set together
    // or not at all.
    if (XmlGetTextChildInt(root, "TerminalType", &terminalType)) {
        config.TerminalType = terminalType;
        config.CurTerminalType = terminalType;
    }
    ReadIntKey(root, "ClientMode", config.ClientMode);
    ReadIntKey(root, "DownloadBitrate", config.DownloadBitrate);
    ReadIntKey(root, "EntranceSrvAppID", config.EntranceSrvAppID);
    ReadIntKey(root, "FrontSrvAppID", config.FrontSrvAppID);
    ReadIntKey(root, "RoomAppID", config.RoomAppID);
    ReadIntKey(root, "SupportScreenDevice", config.SupportScreenDevice);
    ReadIntKey(root, "CameraVerticalMode", config.CameraVerticalMode);
    ReadIntKey(root, "OverlayNameOnLocalVideo", config.OverlayNameOnLocalVideo);
    ReadIntKey(root, "OverlayNameOnRemoteVideo", config.OverlayNameOnRemoteVideo);
    ReadIntKey(root, "ShowUserListTree", config.ShowUserListTree);
    ReadIntKey(root, "InitWndMode", config.InitWndMode);
    ReadIntKey(root, "InitWndVideoRelayID", config.InitWndVideoRelayID);
    ReadIntKey(root, "MaxVideoSplitCount", config.MaxVideoSplitCount);
    ReadIntKey(root, "LogLevel", config.LogLevel);
    // The document's names for the limits differ from the field names: MaxVideoWidth goes to
    // VideoWidth here, and EnableVNC goes to EnableApp further down.
    ReadIntKey(root, "MaxVideoWidth", room.VideoWidth);
    ReadIntKey(root, "MaxVideoHeight", room.VideoHeight);
    ReadIntKey(root, "MaxFrameRate", room.VideoFrameRate);
    ReadIntKey(root, "MaxVideoBitrate", room.VideoBitrate);
    ReadIntKey(root, "MaxMediaBitrate", room.MediaBitrate);
    ReadByteKey(root, "SupportDualMode", room.EnableDualDisp);
    ReadByteKey(root, "SupportMultiVideoChannel", room.EnableMultiVideo);
    ReadByteKey(root, "EnableAudio", room.EnableAudio);
    ReadByteKey(root, "EnableVideo", room.EnableVideo);
    ReadByteKey(root, "EnableWB", room.EnableWB);
    ReadByteKey(root, "EnableWEB", room.EnableWeb);
    ReadByteKey(root, "EnableVNC", room.EnableApp);
    ReadByteKey(root, "EnableMedia", room.EnableMedia);
    ReadByteKey(root, "EnableChat", room.EnableChat);
    ReadByteKey(root, "EnableFile", room.EnableFile);
    ReadByteKey(root, "EnableVote", room.EnableVote);
    ReadIntKey(root, "ClientEdition", config.ClientEdition);
    ReadTextKey(root, "AdConfig", config.AdConfig);

    // Unlike the single keys, the list is replaced as a whole. A document without
    // DefaultServerList therefore leaves it empty and does not keep the servers of an earlier
    // load.
    config.DefaultServerList.clear();
    if (const TiXmlElement* list = root->FirstChildElement("DefaultServerList")) {
        for (const TiXmlElement* server = list->FirstChildElement("Server"); server;
             server = server->NextSiblingElement("Server")) {
            // An element with nothing inside has no child node and adds no entry, whereas a name
            // that fails to convert does add one.
            const TiXmlNode* text = server->FirstChild();
            if (!text)
                continue;
            // A name that does not fit the buffer still takes its place, empty.
            char16_t name[kServerNameBuffer] = {};
            commonutil::AnsiToWide(text->Value(), name, static_cast<int>(kServerNameBuffer));
            config.DefaultServerList.emplace_back(name);
        }
    }

    // Neither table is emptied first, so entries add up over several loads and the earliest value
    // stays. If one document sets a name to A and a later one sets it to B, lookups still give A.
    ReadParamTable(root, "AppCustomParam", m_customParams);
    ReadParamTable(root, "DebugModeParam", m_debugParams);
    // A fallback only: emplace does nothing when the name is already present. It has to come after
    // the table is read, otherwise this value would take the place and the document's own would be
    // dropped.
    m_customParams.emplace(u"UserDataDirName", u"vyn");

    // Publishes the finished defaults as the live record. Coming last and under the lock, it never
    // exposes a half-read document.
    ApplyDefaultConfig();
    return true;
}

void AppConfig::LoadBuiltInDefaults()
{
    WAutoLock guard(&m_lock);
    // The live record is filled first and copied to the defaults at the end, so both start out
    // identical.
    AppConfigParam& c = m_appConfig;
    c.GroupName = u"Vyn";
    c.ProductName = u"QzDesktop";
    c.ProductID = u"QzK700";
    c.Version = u"0.0.0.0";
    c.SupportServerVer.clear();
    c.ProductSeries = 1;
    c.ClientType = 1;
    c.TerminalType = 1;
    c.CurTerminalType = 1;
    c.DownloadBitrate = 256000;
    c.ClientMode = 1;
    c.EntranceSrvAppID = 8;
    c.FrontSrvAppID = 20;
    c.RoomAppID = 11;
    c.CameraVerticalMode = 0;
    c.SupportScreenDevice = 0;
    c.ShowUserListTree = 0;
    c.OverlayNameOnLocalVideo = 1;
    c.OverlayNameOnRemoteVideo = 0;
    c.InitWndMode = 1;
    c.InitWndVideoRelayID = 0;
    c.MaxVideoSplitCount = 64;
    c.LogLevel = 2;
    c.ClientEdition = 1;
    c.AdConfig.clear();
    c.DefaultServerList.clear();

    RoomConfig& r = c.RoomConfig;
    r.EnableWB = 1;
    r.EnableWeb = 0;
    r.EnableApp = 1;
    r.EnableMedia = 1;
    r.EnableChat = 1;
    r.EnableFile = 1;
    r.EnableVote = 1;
    r.EnableAudio = 1;
    r.EnableVideo = 1;
    r.EnableMultiVideo = 1;
    r.EnableDualDisp = 1;
    r.EnableAVMix = 0;
    r.WndMode = 0;
    r.AudioBrdCount = 300;
    r.VideoBrdCount = 300;
    r.VideoRcvCountChair = 300;
    r.VideoRcvCountAttender = 300;
    r.VideoWidth = 1280;
    r.VideoHeight = 720;
    // This room limit is in kbit/s, the unit MakeVideoCaptureParam takes for its limits, whereas
    // the Bitrate of the built-in VideoParam below is written as 280000 or 1536000.
    r.VideoBitrate = 512;
    r.VideoFrameRate = 30;
    r.MediaBitrate = 256;
    c.AutoOpen = true;
    // Cleared first, so the set ends up with exactly the built-in codes.
    r.LayoutCodes.clear();
    for (const char* code : kBuiltInLayoutCodes)
        r.LayoutCodes.insert(code);

    // This copy is what a document is later laid over, so any key the document leaves out falls
    // back to the values above.
    m_defaultConfig = m_appConfig;
    // UserDataDirName is not put in here. Until a document has been parsed, looking it up gives
    // the empty text.
    m_customParams.clear();
}

void AppConfig::ApplyDefaultConfig()
{
    // Replaces the whole live record, so changes made to it alone, for instance through
    // SetAppConfigParam, are lost. What must survive has to be in the defaults record as well.
    WAutoLock guard(&m_lock);
    m_appConfig = m_defaultConfig;
}

void AppConfig::SetAppDeviceID(const char16_t* id)
{
    if (!id) {
        QZLOG("AppConfig::SetAppDeviceID: null identifier ignored.\n");
        return;
    }
    // The lock covers the log line too, because that line reads the stored identifier.
    WAutoLock guard(&m_lock);
    QZLOGW(u"AppDeviceID:%s,%s.\n", m_appConfig.AppDeviceID.c_str(), id);
    // Only a non-empty identifier closes the slot. An empty `id` gets past this check, stores
    // empty text and leaves the next call free to set a real one.
    if (!m_appConfig.AppDeviceID.empty())
        return;
    m_appConfig.AppDeviceID = id;
    // Written to the defaults as well, because ApplyDefaultConfig copies them over the live record
    // and would otherwise wipe the identifier at the next load.
    m_defaultConfig.AppDeviceID = id;
}

// Text tables.

const char16_t* AppConfig::LookUp(const TextTable& table, const char16_t* key)
{
    // A null key, an unknown key and a stored empty value all come back as empty text, so a caller
    // cannot tell them apart and never receives null.
    if (!key)
        return kEmptyText;
    WAutoLock guard(&m_lock);
    auto it = table.find(key);
    // The pointer leads into the map's own entry. Adding other keys does not move a std::map
    // entry, but storing a new value under this key can invalidate the pointer.
    return it == table.end() ? kEmptyText : it->second.c_str();
}

const char16_t* AppConfig::GetFeatureParam(const char16_t* key)
{
    return LookUp(m_featureParams, key);
}

void AppConfig::SetFeatureParam(const char16_t* key, const char16_t* value)
{
    if (!key || !value) {
        QZLOG("AppConfig::SetFeatureParam: null key or value ignored.\n");
        return;
    }
    // Later values replace earlier ones here, unlike in the document's tables, where the first one
    // stays. An empty value is stored as such and does not remove the key. Parsing a document
    // never touches this table.
    WAutoLock guard(&m_lock);
    m_featureParams[key] = value;
}

const char16_t* AppConfig::GetAppCustomParam(const char16_t* name)
{
    return LookUp(m_customParams, name);
}

const char16_t* AppConfig::GetDebugModeParam(const char16_t* name)
{
    return LookUp(m_debugParams, name);
}

// Records.

bool AppConfig::GetAppConfigParamCopy(AppConfigParam** out) { return CopyOut(m_lock, m_appConfig, out); }
// The record accessors from here on follow one pattern: the helpers that reach a stored record get
// m_lock along with the member, while FreeRecord gets only the caller's pointer and needs no lock.
AppConfigParam* AppConfig::GetAppConfigParam() { return Address(m_lock, m_appConfig); }
// Only the live record is the target. The defaults keep their values, so the next
// ApplyDefaultConfig undoes what was set here.
void AppConfig::SetAppConfigParam(const AppConfigParam* value) { Assign("AppConfig", m_lock, m_appConfig, value, "AppConfigParam"); }
void AppConfig::FreeAppConfigParam(AppConfigParam* p, bool array) { FreeRecord(p, array); }

bool AppConfig::GetEnableDeviceParamCopy(EnableDeviceParam** out) { return CopyOut(m_lock, m_enableDevice, out); }
EnableDeviceParam* AppConfig::GetEnableDeviceParam() { return Address(m_lock, m_enableDevice); }
void AppConfig::SetEnableDeviceParam(const EnableDeviceParam* value) { Assign("AppConfig", m_lock, m_enableDevice, value, "EnableDeviceParam"); }
void AppConfig::FreeEnableDeviceParam(EnableDeviceParam* p, bool array) { FreeRecord(p, array); }

bool AppConfig::GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) { return CopyOut(m_lock, m_defaultDevice, out); }
DefaultDeviceInfo* AppConfig::GetDefaultDeviceInfo() { return Address(m_lock, m_defaultDevice); }
void AppConfig::SetDefaultDeviceInfo(const DefaultDeviceInfo* value) { Assign("AppConfig", m_lock, m_defaultDevice, value, "DefaultDeviceInfo"); }
void AppConfig::FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) { FreeRecord(p, array); }

// Gives the shared built-in record, not m_audio. Loading a document does not copy it there, so a
// caller who wants these values in force has to pass them to SetAudioParam.
const AudioParam* AppConfig::GetDefaultAudioParam() { return &BuiltInAudioParam(); }
bool AppConfig::GetAudioParamCopy(AudioParam** out) { return CopyOut(m_lock, m_audio, out); }
AudioParam* AppConfig::GetAudioParam() { return Address(m_lock, m_audio); }
void AppConfig::SetAudioParam(const AudioParam* value) { Assign("AppConfig", m_lock, m_audio, value, "AudioParam"); }
void AppConfig::FreeAudioParam(AudioParam* p, bool array) { FreeRecord(p, array); }

VideoParam AppConfig::GetDefaultVideoParam(uint8_t channel)
{
    WAutoLock guard(&m_lock);
    // Built once and then kept. A document loaded later with another product id does not change
    // the picture, because the flag is never reset.
    if (!m_defaultVideoReady) {
        // The picture follows the product in force at the first request.
        const bool fullHd = m_defaultConfig.ProductID.find(u"QzT300") != std::u16string::npos;
        VideoParam& p = m_defaultVideo;
        // Starts from a fresh record, so the fields not named below have their initial values.
        p = VideoParam();
        p.EncoderID = 3;
        p.EncoderMode = 2;
        p.FrameRate = 15;
        p.VBRQuality = 70;
        // The product test decides three fields together: an id containing QzT300 gives 1920 by
        // 1080 at 1536000, any other id, such as the built-in QzK700, gives 640 by 480 at 280000.
        p.Bitrate = fullHd ? 1536000 : 280000;
        p.KeyFrameInterval = 30;
        p.Width = fullHd ? 1920 : 640;
        p.Heigth = fullHd ? 1080 : 480;
        p.VideoInput = 0;
        p.VideoStandand = 1;
        p.ShowSysTime = 0;
        p.ShowUserName = 1;
        p.DefCamera = 0;
        p.WndAuto = 1;
        p.VideoModal = 0;
        p.BeautyLevel = 0;
        m_defaultVideoReady = true;
    }
    // The channel is written into a copy, so the kept picture stays neutral and the next channel
    // starts from the same values.
    VideoParam result = m_defaultVideo;
    result.CapDevId = channel;
    return result;
}

// The keyed records pass their map and the channel number to the helpers in place of a single
// member.
bool AppConfig::GetVideoParamCopy(uint8_t channel, VideoParam** out) { return CopyKeyed(m_lock, m_video, channel, out); }
VideoParam* AppConfig::GetVideoParam(uint8_t channel) { return AddressKeyed(m_lock, m_video, channel); }
void AppConfig::SetVideoParam(uint8_t channel, const VideoParam* value) { AssignKeyed("AppConfig", m_lock, m_video, channel, value, "VideoParam"); }

void AppConfig::RemoveVideoParam(uint8_t channel)
{
    WAutoLock guard(&m_lock);
    // Erasing a channel that has no entry does nothing.
    m_video.erase(channel);
}

void AppConfig::ClearVideoParam()
{
    // Empties only the stored channels. The built-in picture is kept apart in m_defaultVideo, so
    // GetDefaultVideoParam still answers, and the next LoadClientConfig fills the channels again.
    WAutoLock guard(&m_lock);
    m_video.clear();
}

void AppConfig::FreeVideoParam(VideoParam* p, bool array) { FreeRecord(p, array); }

const PTZCameraParam* AppConfig::GetDefaultPTZCameraParam()
{
    // One constant record serves every camera: DevIndex is 0 whichever camera the caller has in
    // mind. Loading a document does not enter it into m_camera.
    static const PTZCameraParam param = [] {
        PTZCameraParam p;
        p.DevIndex = 0;
        p.Type = 0;
        p.Port = 0;
        p.BaudRate = 9600;
        p.AddrCode = 1;
        return p;
    }();
    return &param;
}

bool AppConfig::GetPTZCameraParamCopy(uint8_t camera, PTZCameraParam** out) { return CopyKeyed(m_lock, m_camera, camera, out); }
PTZCameraParam* AppConfig::GetPTZCameraParam(uint8_t camera) { return AddressKeyed(m_lock, m_camera, camera); }
void AppConfig::SetPTZCameraParam(uint8_t camera, const PTZCameraParam* value) { AssignKeyed("AppConfig", m_lock, m_camera, camera, value, "PTZCameraParam"); }

void AppConfig::RemovePTZCameraParam(uint8_t camera)
{
    WAutoLock guard(&m_lock);
    m_camera.erase(camera);
}

void AppConfig::ClearPTZCameraParam()
{
    // No defaults are put back afterwards, and LoadClientConfig does not refill this map as it
    // does the video channels.
    WAutoLock guard(&m_lock);
    m_camera.clear();
}

void AppConfig::FreePTZCameraParam(PTZCameraParam* p, bool array) { FreeRecord(p, array); }

bool AppConfig::GetLocalFeatureInfoCopy(FeatureInfo** out) { return CopyOut(m_lock, m_localFeature, out); }
FeatureInfo* AppConfig::GetLocalFeatureInfo() { return Address(m_lock, m_localFeature); }
// The local and the net feature records share the type FeatureInfo, so the last argument names the
// record and not its type. Keep it in step with the member when copying these lines.
void AppConfig::SetLocalFeatureInfo(const FeatureInfo* value) { Assign("AppConfig", m_lock, m_localFeature, value, "LocalFeatureInfo"); }
void AppConfig::FreeLocalFeatureInfo(FeatureInfo* p, bool array) { FreeRecord(p, array); }

bool AppConfig::GetNetFeatureInfoCopy(FeatureInfo** out) { return CopyOut(m_lock, m_netFeature, out); }
FeatureInfo* AppConfig::GetNetFeatureInfo() { return Address(m_lock, m_netFeature); }
void AppConfig::SetNetFeatureInfo(const FeatureInfo* value) { Assign("AppConfig", m_lock, m_netFeature, value, "NetFeatureInfo"); }
void AppConfig::FreeNetFeatureInfo(FeatureInfo* p, bool array) { FreeRecord(p, array); }

const MediaShareParam* AppConfig::GetDefaultMediaShareParam()
{
    // Built once on first use and returned by address, so all callers see the same constant record
    // and no lock is taken.
    static const MediaShareParam param = [] {
        MediaShareParam p;
        p.Word1 = 7;
        p.Word2 = 1;
        p.Word3 = 3;
        p.FrameRate = 20;
        p.Bitrate = 1024000;
        p.Word6 = 1;
        p.Word7 = 1;
        p.Word8 = 1;
        p.Word9 = 1;
        return p;
    }();
    return &param;
}

VideoOSDParam AppConfig::GetDefaultVideoOSDParam()
{
    // Built anew and returned by value, so the caller may change the result freely. The stored
    // m_videoOSD is neither read nor changed.
    VideoOSDParam p;
    p.UserName = {1, 9, 0xffffff};
    p.Second = {2, 12, 0xffffff};
    p.DateTime = {4, 12, 0xff9731};
    return p;
}

const LocalRecordConfig* AppConfig::GetDefaultLocalRecordConfig()
{
    WAutoLock guard(&m_lock);
    // The data path is read only on the first request. With /home/u set by then, the folder is
    // /home/u/Video Record for good; with no path set, it is /Video Record, and a later
    // SetDataPath does not change it.
    if (!m_defaultRecordReady) {
        static const int32_t kValues[16] = {3, 2, 2, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1843};
        // Copies all 16 values, 64 bytes in total, so Values must stay at least that large and
        // keep a 32-bit element type.
        std::memcpy(m_defaultRecord.Values, kValues, sizeof(kValues));
        m_defaultRecord.Folder = m_dataPath + u"/Video Record";
        m_defaultRecord.Closing = 0;
        m_defaultRecordReady = true;
    }
    // The address of a member, so it is valid only as long as the store itself.
    return &m_defaultRecord;
}

bool AppConfig::GetAppServerEntryCopy(AppServerEntry** out) { return CopyOut(m_lock, m_serverEntry, out); }
AppServerEntry* AppConfig::GetAppServerEntry() { return Address(m_lock, m_serverEntry); }
// This entry is separate from the DefaultServerList of the main record, and parsing a document
// does not fill it.
void AppConfig::SetAppServerEntry(const AppServerEntry* value) { Assign("AppConfig", m_lock, m_serverEntry, value, "AppServerEntry"); }
void AppConfig::FreeAppServerEntry(AppServerEntry* p, bool array) { FreeRecord(p, array); }

bool AppConfig::GetVideoOSDParamCopy(VideoOSDParam** out) { return CopyOut(m_lock, m_videoOSD, out); }
VideoOSDParam* AppConfig::GetVideoOSDParam() { return Address(m_lock, m_videoOSD); }
// Sets the stored record only; GetDefaultVideoOSDParam goes on returning its fixed values.
void AppConfig::SetVideoOSDParam(const VideoOSDParam* value) { Assign("AppConfig", m_lock, m_videoOSD, value, "VideoOSDParam"); }
void AppConfig::FreeVideoOSDParam(VideoOSDParam* p, bool array) { FreeRecord(p, array); }

} // namespace meetingcore
