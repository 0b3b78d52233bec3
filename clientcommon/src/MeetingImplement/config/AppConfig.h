// The process-wide store of the client's configuration.
#pragma once

#include <map>
#include <string>

#include "CommonUtil/WLock.h"
#include "config/IAppConfig.h"

namespace meetingcore {

// Implements IAppConfig over plain members behind a single lock. The main record exists twice,
// live and defaults, while the other records have one stored copy, and some have built-in defaults
// that are fetched separately. Copying is disabled, so users share one instance by pointer or
// reference.
class AppConfig : public IAppConfig {
public:
    AppConfig();
    ~AppConfig() override;
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    // The four folders are independent of each other. Only the data path feeds another value, the
    // built-in recording folder.
    void SetDataPath(const char16_t* path) override;
    const char16_t* GetDataPath() override;
    void SetTempPath(const char16_t* path) override;
    const char16_t* GetTempPath() override;
    void SetExtraPath(const char16_t* path) override;
    const char16_t* GetExtraPath() override;
    void SetDocPath(const char16_t* path) override;
    const char16_t* GetDocPath() override;

    void SetLanguage(int32_t language) override;
    int32_t GetLanguage() override;

    // False for null or empty text or a missing `root` element, with nothing changed. On success
    // the live record and the built-in range of video channels are overwritten.
    bool LoadClientConfig(const char* xml) override;
    // Discards changes made to the live record alone.
    void ApplyDefaultConfig() override;

    // Never null: an unknown or null key gives empty text.
    const char16_t* GetFeatureParam(const char16_t* key) override;
    void SetFeatureParam(const char16_t* key, const char16_t* value) override;

    bool GetAppConfigParamCopy(AppConfigParam** out) override;
    AppConfigParam* GetAppConfigParam() override;
    void SetAppConfigParam(const AppConfigParam* value) override;
    void FreeAppConfigParam(AppConfigParam* p, bool array) override;

    // Filled from the document and read-only for callers, since there is no setter for this table
    // or the debug one.
    const char16_t* GetAppCustomParam(const char16_t* name) override;
    const char16_t* GetDebugModeParam(const char16_t* name) override;

    bool GetEnableDeviceParamCopy(EnableDeviceParam** out) override;
    EnableDeviceParam* GetEnableDeviceParam() override;
    void SetEnableDeviceParam(const EnableDeviceParam* value) override;
    void FreeEnableDeviceParam(EnableDeviceParam* p, bool array) override;

    bool GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) override;
    DefaultDeviceInfo* GetDefaultDeviceInfo() override;
    void SetDefaultDeviceInfo(const DefaultDeviceInfo* value) override;
    void FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) override;

    const AudioParam* GetDefaultAudioParam() override;
    bool GetAudioParamCopy(AudioParam** out) override;
    AudioParam* GetAudioParam() override;
    void SetAudioParam(const AudioParam* value) override;
    void FreeAudioParam(AudioParam* p, bool array) override;

    // Returned by value, with the channel number as the capture device.
    VideoParam GetDefaultVideoParam(uint8_t channel) override;
    bool GetVideoParamCopy(uint8_t channel, VideoParam** out) override;
    VideoParam* GetVideoParam(uint8_t channel) override;
    void SetVideoParam(uint8_t channel, const VideoParam* value) override;
    void RemoveVideoParam(uint8_t channel) override;
    void ClearVideoParam() override;
    void FreeVideoParam(VideoParam* p, bool array) override;

    const PTZCameraParam* GetDefaultPTZCameraParam() override;
    bool GetPTZCameraParamCopy(uint8_t camera, PTZCameraParam** out) override;
    PTZCameraParam* GetPTZCameraParam(uint8_t camera) override;
    void SetPTZCameraParam(uint8_t camera, const PTZCameraParam* value) override;
    void RemovePTZCameraParam(uint8_t camera) override;
    void ClearPTZCameraParam() override;
    void FreePTZCameraParam(PTZCameraParam* p, bool array) override;

    bool GetLocalFeatureInfoCopy(FeatureInfo** out) override;
    FeatureInfo* GetLocalFeatureInfo() override;
    void SetLocalFeatureInfo(const FeatureInfo* value) override;
    void FreeLocalFeatureInfo(FeatureInfo* p, bool array) override;

    bool GetNetFeatureInfoCopy(FeatureInfo** out) override;
    FeatureInfo* GetNetFeatureInfo() override;
    void SetNetFeatureInfo(const FeatureInfo* value) override;
    void FreeNetFeatureInfo(FeatureInfo* p, bool array) override;

    const MediaShareParam* GetDefaultMediaShareParam() override;
    VideoOSDParam GetDefaultVideoOSDParam() override;
    // The folder is settled by the first call, so call SetDataPath before it.
    const LocalRecordConfig* GetDefaultLocalRecordConfig() override;

    bool GetAppServerEntryCopy(AppServerEntry** out) override;
    AppServerEntry* GetAppServerEntry() override;
    void SetAppServerEntry(const AppServerEntry* value) override;
    void FreeAppServerEntry(AppServerEntry* p, bool array) override;

    // Reached by code that holds the class.
    bool GetVideoOSDParamCopy(VideoOSDParam** out) override;
    // Not an override, so it cannot be called through an IAppConfig pointer, unlike its
    // neighbours.
    VideoOSDParam* GetVideoOSDParam();
    void SetVideoOSDParam(const VideoOSDParam* value) override;
    void FreeVideoOSDParam(VideoOSDParam* p, bool array) override;

    // The first non-empty identifier wins for the life of the store (live and defaults record).
    void SetAppDeviceID(const char16_t* id);

private:
    using TextTable = std::map<std::u16string, std::u16string>;

    // Updates the defaults, the two document tables and the live record, but not the video
    // channels; LoadClientConfig adds that step.
    bool ParseClientConfig(const char* xml);
    void LoadBuiltInDefaults();
    // Takes the lock itself, so callers pass the table without holding it.
    const char16_t* LookUp(const TextTable& table, const char16_t* key);

    // The live record, replaced as a whole by ApplyDefaultConfig.
    AppConfigParam m_appConfig;
    EnableDeviceParam m_enableDevice;
    DefaultDeviceInfo m_defaultDevice;
    AudioParam m_audio;
    // Keyed by channel number. Channels outside the range LoadClientConfig resets keep their
    // entries across a load.
    std::map<uint8_t, VideoParam> m_video;
    std::map<uint8_t, PTZCameraParam> m_camera;
    FeatureInfo m_localFeature;
    FeatureInfo m_netFeature;
    AppServerEntry m_serverEntry;
    VideoOSDParam m_videoOSD;
    // Must allow the same thread to lock it repeatedly, because LoadClientConfig calls methods
    // that lock again.
    WBASELIB::WLock m_lock;
    std::u16string m_dataPath;
    std::u16string m_tempPath;
    std::u16string m_extraPath;
    std::u16string m_docPath;
    int32_t m_language = 2052;
    // The base a document is laid over. A value that must outlast a load belongs here as well as
    // in the live record.
    AppConfigParam m_defaultConfig;
    // Keeps its entries across loads, and an existing name is not replaced.
    TextTable m_customParams;
    TextTable m_featureParams;
    TextTable m_debugParams;

    // Built-in video picture, chosen from the product id at the first request.
    bool m_defaultVideoReady = false;
    // Its CapDevId is not meaningful; each request sets that field in its own copy.
    VideoParam m_defaultVideo;
    // Built-in local recording, whose folder follows the data path at the first request.
    bool m_defaultRecordReady = false;
    LocalRecordConfig m_defaultRecord;
};

} // namespace meetingcore
