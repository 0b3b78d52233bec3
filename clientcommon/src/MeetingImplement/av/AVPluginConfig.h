// The configured audio and video plug-ins: created through the AV plug-in manager, registered
// with the AV device manager as capture devices, and kept in AVPluginConfig.xml beside the
// program (in its AVPlugins folder).
#pragma once

#include "AVDeviceManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace meetingcore {

using AVPluginRecord = avcore::AVPluginRecord;

class IAVPluginConfig {
public:
    virtual ~IAVPluginConfig() = default;
    virtual int Get(int32_t index, AVPluginRecord* out) = 0;           // 1
    virtual int Update(int32_t index, const AVPluginRecord& record) = 0;  // 2
    virtual int Add(const AVPluginRecord& record) = 0;                  // 3
    virtual int Remove(int32_t index) = 0;                              // 4
    virtual int32_t Count() = 0;                                        // 5
    virtual void Save() = 0;                                            // 6
    virtual void Pass(int32_t index, int32_t value) = 0;                // 7
};

// Reads the records of an AVPluginConfig.xml text into `out` (zeroed records, no plug-in
// objects); false when the text has no Root element.
bool ReadPluginRecords(const char* xml, std::vector<AVPluginRecord>& out);

class AVPluginConfig : public IAVPluginConfig {
public:
    AVPluginConfig() = default;
    // Releases every plug-in.
    ~AVPluginConfig() override;
    AVPluginConfig(const AVPluginConfig&) = delete;
    AVPluginConfig& operator=(const AVPluginConfig&) = delete;

    // Keeps both managers (not owned), loads the file of `folder` (default: the program's
    // AVPlugins folder) and adds its records. False when either manager is null or the file has
    // no Root.
    bool Initialise(avcore::IAVPluginManager* pluginManager, avcore::IAVDeviceManager* deviceManager,
                    const std::u16string& folder = std::u16string());
    // Releases every plug-in and empties the list.
    void ReleaseAll();

    int Get(int32_t index, AVPluginRecord* out) override;
    int Update(int32_t index, const AVPluginRecord& record) override;
    int Add(const AVPluginRecord& record) override;
    int Remove(int32_t index) override;
    int32_t Count() override { return static_cast<int32_t>(m_records.size()); }
    void Save() override;
    void Pass(int32_t index, int32_t value) override;

    bool IsLoaded() const { return m_loaded; }
    const std::u16string& GetFilePath() const { return m_path; }

    // The longest path written or deleted, in bytes.
    static constexpr size_t kMaxPathBytes = 259;

private:
    void ReleasePlugin(AVPluginRecord& record);
    // Whether `path` names a file inside the AVPlugins folder.
    bool InsideFolder(const std::string& path) const;

    avcore::IAVPluginManager* m_pluginManager = nullptr;
    avcore::IAVDeviceManager* m_deviceManager = nullptr;
    bool m_loaded = false;
    std::u16string m_folder;
    std::u16string m_path;
    std::vector<AVPluginRecord> m_records;
};

} // namespace meetingcore
