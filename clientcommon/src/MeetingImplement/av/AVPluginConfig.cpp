/*
 * Keeps three things in step: the XML plug-in list on disk, the plug-in objects made by the
 * plug-in manager, and the devices registered with the device manager. Initialise has to come
 * first, since it stores both managers and the paths; it then passes each parsed record through
 * Add, which creates the object, registers its devices and appends the record. Get, Update, Remove
 * and Pass address records by position, so removing one moves those behind it down by one. Changes
 * to the list reach the disk only through Save. Nothing here takes a lock, so callers must
 * serialise their calls.
 */
#include "av/AVPluginConfig.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace meetingcore {

namespace {

// The search stops at the first zero or at the end of the array, so a field filled to its last
// place gives N characters and nothing beyond it is read.
template <size_t N>
std::u16string TextOf(const char16_t (&field)[N])
{
    return std::u16string(field, std::find(field, field + N, u'\0'));
}

// Copies `text` into the field; false (field left alone) when it does not fit with its terminator.
template <size_t N>
bool SetField(char16_t (&field)[N], const std::u16string& text)
{
    // The terminator needs a place too: with N = 4, "abc" fits and "abcd" is refused.
    if (text.size() >= N) return false;
    // Zeroing the whole field supplies the terminator and wipes the tail of a longer earlier text.
    std::fill(field, field + N, u'\0');
    std::copy(text.begin(), text.end(), field);
    return true;
}

// A plug-in name as part of a file name: no folder separators, no way up.
std::u16string FileNamePart(std::u16string name)
{
    std::replace(name.begin(), name.end(), u'/', u'_');
    std::replace(name.begin(), name.end(), u'\\', u'_');
    // Each pass turns two dots into two underscores, so the loop ends: "a...b" becomes "a__.b",
    // where a single dot may stay.
    for (size_t at = name.find(u".."); at != std::u16string::npos; at = name.find(u"..", at)) name.replace(at, 2, u"__");
    return name;
}

} // namespace

// Appends to `out` without clearing it. A Root without Plugin elements is a valid empty list, and
// a Plugin with missing children still gives a record.
bool ReadPluginRecords(const char* xml, std::vector<AVPluginRecord>& out)
{
    if (!xml) return false;
    TiXmlDocument document;
    // The encoding is given outright because the declaration Save writes names none.
    document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    TiXmlElement* root = document.FirstChildElement("Root");
    if (!root) return false;
    for (TiXmlElement* plugin = root->FirstChildElement("Plugin"); plugin; plugin = plugin->NextSiblingElement("Plugin")) {
        AVPluginRecord record{};
        XmlGetTextChildGuid(plugin, "guid", &record.guid);
        // After a failed read the field counts as empty, whatever the helper left in it; the same
        // holds for the two text fields below.
        if (!XmlGetTextChildW(plugin, "PluginName", record.PluginName, std::size(record.PluginName)))
            record.PluginName[0] = 0;
        XmlGetTextChildInt(plugin, "EnableAudio", &record.EnableAudio);
        XmlGetTextChildInt(plugin, "EnableVideo", &record.EnableVideo);
        if (!XmlGetTextChildW(plugin, "VideoDevName", record.VideoDevName, std::size(record.VideoDevName)))
            record.VideoDevName[0] = 0;
        if (!XmlGetTextChildW(plugin, "ConfigFile", record.ConfigFile, std::size(record.ConfigFile)))
            record.ConfigFile[0] = 0;
        record.plugin = nullptr;
        out.push_back(record);
    }
    return true;
}

// The release calls into both managers, so they must outlive this object.
AVPluginConfig::~AVPluginConfig()
{
    ReleaseAll();
}

bool AVPluginConfig::Initialise(avcore::IAVPluginManager* pluginManager, avcore::IAVDeviceManager* deviceManager,
                                const std::u16string& folder)
{
    if (!pluginManager || !deviceManager) return false;
    m_pluginManager = pluginManager;
    m_deviceManager = deviceManager;
    m_folder = folder;
    if (m_folder.empty()) commonutil::JoinPath(m_folder, commonutil::GetModuleDirectory(), u"AVPlugins");
    commonutil::JoinPath(m_path, m_folder, u"AVPluginConfig.xml");
    // Set before the file is read: it tells that managers and paths are in place, not that a list
    // was found. After a failed read, Add and Save can still be used to start a new list.
    m_loaded = true;
    std::ifstream in(commonutil::ToUtf8(m_path), std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    std::vector<AVPluginRecord> records;
    if (!in || !ReadPluginRecords(text.str().c_str(), records)) {
        QZLOGW(u"AVPluginConfig::Initialise no plug-in list in %s.\n", m_path.c_str());
        return false;
    }
    // A plug-in that cannot be created is skipped and the rest still load; the next Save then
    // writes the list without it. Records already held stay, so ReleaseAll belongs before a second
    // load.
    for (const AVPluginRecord& record : records) Add(record);
    return true;
}

void AVPluginConfig::ReleaseAll()
{
    for (AVPluginRecord& record : m_records) ReleasePlugin(record);
    m_records.clear();
}

// The devices go first because the device manager was given this same pointer, which DestroyPlugin
// ends. The stored switches decide what is unregistered, so they have to match what Add and Update
// registered. Clearing the pointer makes a second release do nothing.
void AVPluginConfig::ReleasePlugin(AVPluginRecord& record)
{
    if (!record.plugin) return;
    if (m_deviceManager) {
        if (record.EnableAudio) m_deviceManager->RemoveAudioDevice(record.plugin);
        if (record.EnableVideo) m_deviceManager->RemoveVideoDevice(record.plugin);
    }
    if (m_pluginManager) m_pluginManager->DestroyPlugin(record.plugin);
    record.plugin = nullptr;
}

// The copy carries the plug-in pointer, which stays owned by the list and is dead after Remove or
// ReleaseAll.
int AVPluginConfig::Get(int32_t index, AVPluginRecord* out)
{
    if (!out || index < 0 || static_cast<size_t>(index) >= m_records.size()) return 0;
    *out = m_records[static_cast<size_t>(index)];
    return 1;
}

// Only a flipped switch touches the device manager: going from 0 to 1 adds the device under the
// new name, while 1 to 2 counts as no change. The stored guid, ConfigFile and plug-in object are
// kept, whatever the given record holds.
int AVPluginConfig::Update(int32_t index, const AVPluginRecord& record)
{
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return 0;
    AVPluginRecord& stored = m_records[static_cast<size_t>(index)];
    if (m_deviceManager && stored.plugin) {
        if ((record.EnableAudio != 0) != (stored.EnableAudio != 0)) {
            if (record.EnableAudio)
                m_deviceManager->AddAudioDevice(stored.plugin, record.VideoDevName);
            else
                m_deviceManager->RemoveAudioDevice(stored.plugin);
        }
        if ((record.EnableVideo != 0) != (stored.EnableVideo != 0)) {
            if (record.EnableVideo)
                m_deviceManager->AddVideoDevice(stored.plugin, record.VideoDevName);
            else
                m_deviceManager->RemoveVideoDevice(stored.plugin);
        }
    }
    // Stored only now, since the comparisons above need the old switches.
    std::copy(std::begin(record.PluginName), std::end(record.PluginName), stored.PluginName);
    stored.EnableAudio = record.EnableAudio;
    stored.EnableVideo = record.EnableVideo;
    std::copy(std::begin(record.VideoDevName), std::end(record.VideoDevName), stored.VideoDevName);
    return 1;
}

// Returns 1 once the record is appended; on 0 the list is as before. A plug-in pointer in the
// given record is ignored.
int AVPluginConfig::Add(const AVPluginRecord& given)
{
    if (!m_pluginManager) return 0;
    AVPluginRecord record = given;
    record.plugin = nullptr;
    if (record.ConfigFile[0] == 0) {
        // The name "Cam/1" added at time 1700000000 gives "Cam_1_1700000000.xml".
        std::u16string file = FileNamePart(TextOf(record.PluginName)) + u"_" +
                              commonutil::ToUtf16(std::to_string(static_cast<unsigned long long>(std::time(nullptr)))) +
                              u".xml";
        std::u16string path;
        commonutil::JoinPath(path, m_folder.empty() ? std::u16string(commonutil::GetModuleDirectory()) + u"/AVPlugins"
                                                    : m_folder,
                             file);
        if (!SetField(record.ConfigFile, path)) {
            QZLOG("AVPluginConfig::Add configuration file name too long, plug-in not added.\n");
            return 0;
        }
    }
    HRESULT hr = m_pluginManager->CreatePlugin(&record, record.ConfigFile, &record.plugin);
    // A success code without an object counts as a failure too.
    if (hr < 0 || !record.plugin) {
        QZLOGW(u"AVPluginConfig::Add plug-in %s not created, hr = %x.\n", record.PluginName, static_cast<unsigned>(hr));
        record.plugin = nullptr;
        return 0;
    }
    int32_t caps = record.plugin->GetCapabilities();
    if (m_deviceManager) {
        // A device is registered only when the plug-in offers the capability and the record
        // switches it on.
        if ((caps & avcore::AVPLUGIN_CAP_AUDIO) && record.EnableAudio)
            m_deviceManager->AddAudioDevice(record.plugin, record.VideoDevName);
        if ((caps & avcore::AVPLUGIN_CAP_VIDEO) && record.EnableVideo)
            m_deviceManager->AddVideoDevice(record.plugin, record.VideoDevName);
    }
    m_records.push_back(record);
    return 1;
}

// Compares resolved parents, so links and ".." in the folder part are followed first: with the
// folder /a/AVPlugins, "/a/AVPlugins/../x.xml" has the parent /a and fails. Files in subfolders
// fail as well. The file itself need not exist, but both folders must.
bool AVPluginConfig::InsideFolder(const std::string& path) const
{
    char folder[PATH_MAX];
    if (!realpath(commonutil::ToUtf8(m_folder).c_str(), folder)) return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    char parent[PATH_MAX];
    if (!realpath(path.substr(0, slash).c_str(), parent)) return false;
    std::string name = path.substr(slash + 1);
    return std::string(parent) == folder && !name.empty() && name != "." && name != "..";
}

int AVPluginConfig::Remove(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return 0;
    AVPluginRecord& record = m_records[static_cast<size_t>(index)];
    ReleasePlugin(record);
    // Read before the erase below, because `record` refers into the vector.
    std::string file = commonutil::ToUtf8(TextOf(record.ConfigFile));
    // The name comes from a file anyone may edit: only the plug-ins' own folder is cleaned.
    if (!file.empty()) {
        if (InsideFolder(file))
            unlink(file.c_str());
        else
            QZLOG("AVPluginConfig::Remove configuration file outside the plug-in folder left in place.\n");
    }
    m_records.erase(m_records.begin() + index);
    return 1;
}

void AVPluginConfig::Save()
{
    if (m_path.empty()) return;
    std::string path = commonutil::ToUtf8(m_path);
    if (path.size() > kMaxPathBytes) {
        QZLOG("AVPluginConfig::Save path of %zu bytes is too long, not saved.\n", path.size());
        return;
    }
    TiXmlDocument document;
    // LinkEndChild hands ownership to the parent, so the document frees all nodes made with new
    // here.
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Root");
    document.LinkEndChild(root);
    for (const AVPluginRecord& record : m_records) {
        auto* plugin = new TiXmlElement("Plugin");
        root->LinkEndChild(plugin);
        XmlAddTextChildGuid(plugin, "guid", record.guid);
        // TextOf supplies a terminator even for a full field, and its temporary lives until the
        // call returns.
        XmlAddTextChildW(plugin, "PluginName", TextOf(record.PluginName).c_str());
        XmlAddTextChildInt(plugin, "EnableAudio", record.EnableAudio);
        XmlAddTextChildW(plugin, "AudioDevName", TextOf(record.VideoDevName).c_str());
        XmlAddTextChildInt(plugin, "EnableVideo", record.EnableVideo);
        XmlAddTextChildW(plugin, "VideoDevName", TextOf(record.VideoDevName).c_str());
        XmlAddTextChildW(plugin, "ConfigFile", TextOf(record.ConfigFile).c_str());
    }
    // The folder may not exist before the first save, and SaveFile does not create it.
    commonutil::CreateDirectoryRecursive(m_folder.c_str());
    if (!document.SaveFile(path.c_str())) QZLOG("AVPluginConfig::Save could not write the plug-in list.\n");
}

void AVPluginConfig::Pass(int32_t index, int32_t value)
{
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return;
    avcore::IAVPlugin* plugin = m_records[static_cast<size_t>(index)].plugin;
    if (plugin) plugin->SetValue(value);
}

} // namespace meetingcore
