// The process-wide client configuration store, as the rest of the SDK sees it.
#pragma once

#include <cstdint>

#include "config/AppConfigParam.h"
#include "config/ConfigRecords.h"
#include "config/LoginRecords.h"
#include "config/SdkRecords.h"

namespace meetingcore {

// Record accessors come in one family. For a record X:
//   GetXCopy(X** out)   a new heap copy in *out (free it with FreeX); false when out is null.
//   GetX()              the address of the stored record; the lock does not cover later use.
//   SetX(const X*)      assigns the whole record (value must not be null).
//   FreeX(X*, array)    deletes a copy (array: one allocated with new[]); null is ignored.
// Keyed tables (8-bit key) add the key, return false / null for an absent key, and have
// RemoveX(key) and ClearX().
class IAppConfig {
public:
    virtual ~IAppConfig() = default;

    // Folders of the SDK; setters ignore null.
    virtual void SetDataPath(const char16_t* path) = 0;
    virtual const char16_t* GetDataPath() = 0;
    virtual void SetTempPath(const char16_t* path) = 0;
    virtual const char16_t* GetTempPath() = 0;
    virtual void SetExtraPath(const char16_t* path) = 0;
    virtual const char16_t* GetExtraPath() = 0;
    virtual void SetDocPath(const char16_t* path) = 0;
    virtual const char16_t* GetDocPath() = 0;

    virtual void SetLanguage(int32_t language) = 0;
    virtual int32_t GetLanguage() = 0;

    // Reads a client configuration document into the defaults and makes them live, then fills
    // the 64 video channels with their defaults. False for a null or empty text or no `root`.
    virtual bool LoadClientConfig(const char* xml) = 0;
    // The live client configuration becomes a copy of the defaults.
    virtual void ApplyDefaultConfig() = 0;

    // Feature parameters (JSON values by key); lookups give "" for a null or absent key.
    virtual const char16_t* GetFeatureParam(const char16_t* key) = 0;
    virtual void SetFeatureParam(const char16_t* key, const char16_t* value) = 0;

    virtual bool GetAppConfigParamCopy(AppConfigParam** out) = 0;
    virtual AppConfigParam* GetAppConfigParam() = 0;
    virtual void SetAppConfigParam(const AppConfigParam* value) = 0;
    virtual void FreeAppConfigParam(AppConfigParam* p, bool array) = 0;

    virtual const char16_t* GetAppCustomParam(const char16_t* name) = 0;
    virtual const char16_t* GetDebugModeParam(const char16_t* name) = 0;

    virtual bool GetEnableDeviceParamCopy(EnableDeviceParam** out) = 0;
    virtual EnableDeviceParam* GetEnableDeviceParam() = 0;
    virtual void SetEnableDeviceParam(const EnableDeviceParam* value) = 0;
    virtual void FreeEnableDeviceParam(EnableDeviceParam* p, bool array) = 0;

    virtual bool GetDefaultDeviceInfoCopy(DefaultDeviceInfo** out) = 0;
    virtual DefaultDeviceInfo* GetDefaultDeviceInfo() = 0;
    virtual void SetDefaultDeviceInfo(const DefaultDeviceInfo* value) = 0;
    virtual void FreeDefaultDeviceInfo(DefaultDeviceInfo* p, bool array) = 0;

    virtual const AudioParam* GetDefaultAudioParam() = 0;
    virtual bool GetAudioParamCopy(AudioParam** out) = 0;
    virtual AudioParam* GetAudioParam() = 0;
    virtual void SetAudioParam(const AudioParam* value) = 0;
    virtual void FreeAudioParam(AudioParam* p, bool array) = 0;

    // The built-in video parameters of a channel, returned by value (CapDevId = channel).
    virtual VideoParam GetDefaultVideoParam(uint8_t channel) = 0;
    virtual bool GetVideoParamCopy(uint8_t channel, VideoParam** out) = 0;
    virtual VideoParam* GetVideoParam(uint8_t channel) = 0;
    virtual void SetVideoParam(uint8_t channel, const VideoParam* value) = 0;
    virtual void RemoveVideoParam(uint8_t channel) = 0;
    virtual void ClearVideoParam() = 0;
    virtual void FreeVideoParam(VideoParam* p, bool array) = 0;

    virtual const PTZCameraParam* GetDefaultPTZCameraParam() = 0;
    virtual bool GetPTZCameraParamCopy(uint8_t camera, PTZCameraParam** out) = 0;
    virtual PTZCameraParam* GetPTZCameraParam(uint8_t camera) = 0;
    virtual void SetPTZCameraParam(uint8_t camera, const PTZCameraParam* value) = 0;
    virtual void RemovePTZCameraParam(uint8_t camera) = 0;
    virtual void ClearPTZCameraParam() = 0;
    virtual void FreePTZCameraParam(PTZCameraParam* p, bool array) = 0;

    virtual bool GetLocalFeatureInfoCopy(FeatureInfo** out) = 0;
    virtual FeatureInfo* GetLocalFeatureInfo() = 0;
    virtual void SetLocalFeatureInfo(const FeatureInfo* value) = 0;
    virtual void FreeLocalFeatureInfo(FeatureInfo* p, bool array) = 0;

    virtual bool GetNetFeatureInfoCopy(FeatureInfo** out) = 0;
    virtual FeatureInfo* GetNetFeatureInfo() = 0;
    virtual void SetNetFeatureInfo(const FeatureInfo* value) = 0;
    virtual void FreeNetFeatureInfo(FeatureInfo* p, bool array) = 0;

    virtual const MediaShareParam* GetDefaultMediaShareParam() = 0;
    // The built-in overlay settings, returned by value.
    virtual VideoOSDParam GetDefaultVideoOSDParam() = 0;
    // The stored overlay settings (all zeros until set).
    virtual bool GetVideoOSDParamCopy(VideoOSDParam** out) = 0;
    virtual void SetVideoOSDParam(const VideoOSDParam* value) = 0;
    virtual void FreeVideoOSDParam(VideoOSDParam* p, bool array) = 0;
    // Its folder is the data path at the first call followed by "/Video Record".
    virtual const LocalRecordConfig* GetDefaultLocalRecordConfig() = 0;

    virtual bool GetAppServerEntryCopy(AppServerEntry** out) = 0;
    virtual AppServerEntry* GetAppServerEntry() = 0;
    virtual void SetAppServerEntry(const AppServerEntry* value) = 0;
    virtual void FreeAppServerEntry(AppServerEntry* p, bool array) = 0;
};

} // namespace meetingcore
