/*
 * Wraps one reference to the audio device component and keeps the names of its capture and
 * playback devices. Init obtains the component unless one is already held, reads its mute states
 * and fills the name lists; StartAudioDevice then matches a saved AudioParam against those lists,
 * starts both sides and applies the settings. RefreshDeviceNames later replaces the lists and
 * reports the differences, and ShareWith gives another object the same component and names.
 * m_namesLock guards the two lists and nothing else. Without a component, the forwarding calls do
 * nothing or return a failure value.
 */
#include "av/LocalAudioDevice.h"

#include "av/AVConfigRead.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "config/IAppConfig.h"
#include "FrameWork.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace meetingcore {

namespace {

// Both inputs must be sorted, or std::set_difference gives no meaningful result. Duplicates are
// counted: {A, A} without {A} leaves one A, so a second device of the same name still shows up as
// a change.
std::vector<std::u16string> SortedDifference(const std::vector<std::u16string>& from,
                                             const std::vector<std::u16string>& without)
{
    std::vector<std::u16string> result;
    std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(result));
    return result;
}

// When several devices have the same name, the lowest position wins.
int32_t Find(const std::vector<std::u16string>& names, const std::u16string& name)
{
    auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int32_t>(found - names.begin());
}

// On failure `*name` keeps its old content; StartAudioDevice relies on this to preserve a saved
// name when there is no device. The negative check must precede the cast, which would turn -1 into
// a huge index.
bool NameAt(const std::vector<std::u16string>& names, int32_t index, std::u16string* name)
{
    if (!name || index < 0 || static_cast<size_t>(index) >= names.size()) return false;
    *name = names[static_cast<size_t>(index)];
    return true;
}

} // namespace

LocalAudioDevice::LocalAudioDevice(IAppConfig* config) : m_config(config) {}

// Gives up this object's reference without calling Terminate, since an object served by ShareWith
// may still hold the component.
LocalAudioDevice::~LocalAudioDevice()
{
    if (m_device) m_device->Release();
    m_device = nullptr;
}

// A configuration that cannot be read counts as enabled; only one that was read and has
// EnableAudio 0 turns audio off.
bool LocalAudioDevice::AudioEnabled() const
{
    RoomConfig room;
    return !ReadClientRoomConfig(m_config, &room) || room.EnableAudio != 0;
}

bool LocalAudioDevice::UsesDefault(bool playback) const
{
    return UsesDefaultAudioDevice(m_config, playback);
}

// With audio disabled or no factory this returns early and a component already held stays. Past
// that point the old reference is dropped before the new object is requested, so a failed creation
// leaves none.
HRESULT LocalAudioDevice::CreateAudioComponent(IComponentFactory* factory)
{
    if (!AudioEnabled() || !factory) return E_FAIL;
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    void* object = nullptr;
    HRESULT hr = factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object);
    // A success code with a null object is turned into E_FAIL, so S_OK guarantees that m_device is
    // set.
    if (hr < 0 || !object) return hr < 0 ? hr : E_FAIL;
    m_device = static_cast<IAudioDevice*>(object);
    return S_OK;
}

// A component that is already present, for instance from ShareWith, is reused, and the factory is
// then not touched.
HRESULT LocalAudioDevice::Init(IComponentFactory* factory)
{
    if (!m_device) {
        HRESULT hr = CreateAudioComponent(factory);
        if (hr != S_OK) {
            QZLOG("Create Audio Component Failed.");
            return hr;
        }
    }
    // A getter that fails leaves the stored mute state as it was.
    int32_t flag = 0;
    if (m_device->GetCapMute(&flag) >= 0) m_capMute = flag;
    flag = 0;
    if (m_device->GetPlayMute(&flag) >= 0) m_playMute = flag;
    LoadAudioDevice();
    return S_OK;
}

// Asks the component directly and takes no lock, so callers can enumerate before they lock the
// lists.
std::vector<std::u16string> LocalAudioDevice::Enumerate(bool playback)
{
    std::vector<std::u16string> names;
    if (!m_device) return names;
    char16_t buffer[256] = {};
    int32_t count = playback ? m_device->GetPlayDeviceCount() : m_device->GetCapDeviceCount();
    for (int32_t i = 0; i < count; ++i) {
        HRESULT hr = playback ? m_device->GetPlayDeviceName(i, buffer, 256) : m_device->GetCapDeviceName(i, buffer, 256);
        if (hr != 0) continue;
        // The terminator is forced because the string below is built up to the first zero.
        buffer[kMaxNameUnits] = 0;
        names.emplace_back(buffer);
    }
    return names;
}

// The slow part, enumeration, runs before the lock, and both lists are then swapped in one hold.
// The old names end up in the locals, which are destroyed after the guard has been released.
void LocalAudioDevice::LoadAudioDevice()
{
    std::vector<std::u16string> cap = Enumerate(false);
    std::vector<std::u16string> play = Enumerate(true);
    std::lock_guard<std::mutex> guard(m_namesLock);
    m_capNames.swap(cap);
    m_playNames.swap(play);
}

// Terminate goes to the component itself, which other holders may share, and must come before
// Release while the pointer is still valid. The name lists are kept.
void LocalAudioDevice::ReleaseAudioComponent()
{
    if (!m_device) return;
    m_device->Terminate();
    m_device->Release();
    m_device = nullptr;
}

// The side is stopped first, so a failed start leaves it stopped. The configured default flag
// overrides the caller: index 2 becomes AUDIO_DEVICE_DEFAULT, and the log shows the value really
// used.
HRESULT LocalAudioDevice::Start(bool playback, int32_t index)
{
    if (!m_device) return E_FAIL;
    playback ? m_device->StopPlay() : m_device->StopCapture();
    int32_t used = UsesDefault(playback) ? AUDIO_DEVICE_DEFAULT : index;
    HRESULT hr = playback ? m_device->StartPlay(used) : m_device->StartCapture(used);
    const char* result = hr < 0 ? "Failed" : "Successed";
    if (playback)
        QZLOG("LocalAudioDevice::StartPlay Start Audio Play Device %d %s.", used, result);
    else
        QZLOG("LocalAudioDevice::StartCapture Start Audio Capture Device %d %s.", used, result);
    return hr;
}

HRESULT LocalAudioDevice::StartCapture(int32_t index) { return Start(false, index); }
HRESULT LocalAudioDevice::StartPlay(int32_t index) { return Start(true, index); }

// The state is stored before the component is called, so it keeps the requested value even when
// that call fails. Only the low eight bits of the flag count.
HRESULT LocalAudioDevice::SetCapMute(int32_t flag)
{
    if (!m_device) return E_FAIL;
    m_capMute = static_cast<uint8_t>(flag);
    QZLOG("LocalAudioDevice::SetCapMute:%d.", m_capMute);
    return m_device->SetCapMute(m_capMute);
}

HRESULT LocalAudioDevice::SetPlayMute(int32_t flag)
{
    if (!m_device) return E_FAIL;
    m_playMute = static_cast<uint8_t>(flag);
    QZLOG("LocalAudioDevice::SetPlayMute:%d.", m_playMute);
    return m_device->SetPlayMute(m_playMute);
}

// Shares m_playMute with SetPlayMute, so the field holds whichever of the two was requested last.
HRESULT LocalAudioDevice::SetPlaySoftMute(int32_t flag)
{
    if (!m_device) return E_FAIL;
    m_playMute = static_cast<uint8_t>(flag);
    QZLOG("LocalAudioDevice::SetPlaySoftMute:%d.", m_playMute);
    return m_device->SetPlaySoftMute(m_playMute);
}

HRESULT LocalAudioDevice::SetCapVolume(int32_t volume)
{
    if (!m_device) return E_FAIL;
    QZLOG("LocalAudioDevice::SetCapVolume:%d.", volume);
    return m_device->SetCapVolume(volume);
}

HRESULT LocalAudioDevice::SetPlayVolume(int32_t volume)
{
    if (!m_device) return E_FAIL;
    QZLOG("LocalAudioDevice::SetPlayVolume:%d.", volume);
    return m_device->SetPlayVolume(volume);
}

HRESULT LocalAudioDevice::SetMicEnhance(int32_t value)
{
    if (!m_device) return E_FAIL;
    QZLOG("LocalAudioDevice::SetMicEnhance:%d.", value);
    return m_device->SetProperty(AUDIO_PROP_MIC_ENHANCE, &value, sizeof(value));
}

// A failed read returns 0, the same as a value of 0, so callers cannot tell the two apart.
int32_t LocalAudioDevice::GetMicEnhance()
{
    if (!m_device) return 0;
    int32_t value = 0;
    if (m_device->GetProperty(AUDIO_PROP_MIC_ENHANCE, &value, sizeof(value)) < 0) value = 0;
    QZLOG("LocalAudioDevice::GetMicEnhance:%d.", value);
    return value;
}

void LocalAudioDevice::SetDumpFilePath(const char* path)
{
    if (!m_device || !path) return;
    QZLOG("LocalAudioDevice::SetDumpFilePath:%s.", path);
    // The length excludes the terminator: "abc" is passed with 3.
    m_device->SetProperty(AUDIO_PROP_DUMP_PATH, path, static_cast<uint32_t>(std::strlen(path)));
}

HRESULT LocalAudioDevice::SetAudioOption(uint8_t option)
{
    if (!m_device) return E_FAIL;
    // Widened first because the property is passed by address and size, here four bytes instead of
    // one.
    int32_t value = option;
    QZLOG("LocalAudioDevice::GetMicEnhance:%d.", value);
    return m_device->SetProperty(AUDIO_PROP_OPTION, &value, sizeof(value));
}

// True means only that a component was there; the results of the single settings are not checked.
// An EncoderID above 7, such as 9, becomes 6 in the caller's record too.
bool LocalAudioDevice::ApplyDeviceParam(AudioParam& param)
{
    if (!m_device) return false;
    if (param.EncoderID > 7) param.EncoderID = 6;
    m_device->SetAudioEngine(param.AudioEngine);
    m_device->SetCapInput(param.CapInput);
    m_device->SetCapVolume(param.CapVolume);
    m_device->SetPlayVolume(param.PlayVolume);
    // Copying each value into an int32_t lets one loop pass them all with the same size.
    const std::pair<uint32_t, int32_t> properties[] = {
        {AUDIO_PROP_AEC, param.AEC},
        {AUDIO_PROP_ANS, param.ANS},
        {AUDIO_PROP_VAD, param.VAD},
        {AUDIO_PROP_AGC, param.AGC},
        {AUDIO_PROP_ENCODER_ID, param.EncoderID},
        {AUDIO_PROP_AUTO_CAP_VOLUME, param.CapVolumeAutoAdjust},
        {AUDIO_PROP_HOWL_DETECT, param.HowlingCheck},
        {AUDIO_PROP_MUSIC_MODE, param.MusicMode},
        {AUDIO_PROP_HEADSET_ENHANCE, param.HeadsetEnhance},
    };
    for (const auto& property : properties) m_device->SetProperty(property.first, &property.second, sizeof(int32_t));
    // A value outside -11 to 11 is not sent, so 12 leaves the component's current setting alone.
    if (param.SoundTouch >= -11 && param.SoundTouch <= 11)
        m_device->SetProperty(AUDIO_PROP_SOUND_TOUCH, &param.SoundTouch, sizeof(int32_t));
    return true;
}

// The saved name outranks the saved index, since positions move when devices come and go. With the
// list {A, B, C}, index 0 and name C, the entry at 0 is A, so the search gives 2. A name no longer
// listed gives -1 from Find and falls back to 0, and an empty list gives -1. An index of 5 with an
// empty name passes the comparison, as nothing was read for it, and the final range check turns it
// into 0.
int32_t LocalAudioDevice::ResolveDeviceIndex(const AudioParam& param, bool playback) const
{
    const std::vector<std::u16string> names = playback ? GetPlayNames() : GetCapNames();
    const std::u16string& wanted = playback ? param.PlayDeviceName : param.CapDeviceName;
    int32_t index = playback ? param.PlayDevId : param.CapDevId;
    std::u16string listed;
    NameAt(names, index, &listed);
    if (listed != wanted) index = Find(names, wanted);
    if (names.empty()) return -1;
    return index >= 0 && static_cast<size_t>(index) < names.size() ? index : 0;
}

// The caller's record is rewritten with the devices chosen, so it can differ from what was passed
// in. A start that fails is only logged, and the settings are applied regardless.
void LocalAudioDevice::StartAudioDevice(AudioParam& param)
{
    if (m_config) {
        std::string dataPath;
        const char16_t* path = m_config->GetDataPath();
        // A cut path would name another folder: an over-long one is not handed on at all.
        if (path && commonutil::Utf16ToUtf8(path, commonutil::WideLength(path), dataPath)) {
            if (dataPath.size() <= kMaxDumpPathBytes)
                SetDumpFilePath(dataPath.c_str());
            else
                QZLOG("LocalAudioDevice::StartAudioDevice data path longer than %u bytes, no dump path.\n",
                      static_cast<unsigned>(kMaxDumpPathBytes));
        }
    }
    param.CapDevId = ResolveDeviceIndex(param, false);
    // With index -1 this changes nothing, so the saved name survives until that device is back.
    GetCapNameAt(param.CapDevId, &param.CapDeviceName);
    param.PlayDevId = ResolveDeviceIndex(param, true);
    GetPlayNameAt(param.PlayDevId, &param.PlayDeviceName);
    // An empty list skips the start, so -1 from ResolveDeviceIndex is not passed on.
    if (!GetCapNames().empty() && StartCapture(param.CapDevId) != 0)
        QZLOGW(u"StartAudioDevice: cap_dev_index\uFF1A%d failure", param.CapDevId);
    if (!GetPlayNames().empty() && StartPlay(param.PlayDevId) != 0)
        QZLOGW(u"StartAudioDevice: play_dev_index\uFF1A%d failure", param.PlayDevId);
    ApplyDeviceParam(param);
    // Any non-zero enhancement is switched off, whatever the record asked for.
    if (GetMicEnhance() != 0) {
        HRESULT hr = SetMicEnhance(0);
        QZLOG("SetMicEnhance(FALSE): %d", hr);
    }
}

// The four results are cleared first, so disabled audio yields no changes and leaves the stored
// lists alone. Going from {A, B} to {B, C} reports C as added and A as removed. Without a
// component the enumeration is empty, and every stored name is reported as removed.
void LocalAudioDevice::RefreshDeviceNames(std::vector<std::u16string>& addedCap, std::vector<std::u16string>& removedCap,
                                          std::vector<std::u16string>& addedPlay,
                                          std::vector<std::u16string>& removedPlay)
{
    addedCap.clear();
    removedCap.clear();
    addedPlay.clear();
    removedPlay.clear();
    if (!AudioEnabled()) return;
    struct Side {
        bool playback;
        std::vector<std::u16string>& stored; // written under m_namesLock only
        std::vector<std::u16string>& added;
        std::vector<std::u16string>& removed;
        const char16_t* addText;
        const char16_t* removeText;
    };
    Side sides[] = {
        {false, m_capNames, addedCap, removedCap, u"Add Audio Cap Devices:%s.", u"Remove Audio Cap Devices:%s."},
        {true, m_playNames, addedPlay, removedPlay, u"Add Audio Play Devices:%s.", u"Remove Audio Play Devices:%s."},
    };
    for (Side& side : sides) {
        std::vector<std::u16string> fresh = Enumerate(side.playback);
        std::vector<std::u16string> old;
        {
            std::lock_guard<std::mutex> guard(m_namesLock);
            old.swap(side.stored);
            // Stored as a copy before the sorting below: the list must keep the component's order
            // because positions in it serve as device indexes.
            side.stored = fresh;
        }
        std::stable_sort(old.begin(), old.end());
        std::stable_sort(fresh.begin(), fresh.end());
        side.added = SortedDifference(fresh, old);
        side.removed = SortedDifference(old, fresh);
        for (const std::u16string& name : side.added) QZLOGW(side.addText, name.c_str());
        for (const std::u16string& name : side.removed) QZLOGW(side.removeText, name.c_str());
    }
}

// QueryInterface adds a reference, so each object releases its own. `changed` reports that the two
// pointers differed, even if this object has no component or the query fails and the other one
// ends up with none.
void LocalAudioDevice::ShareWith(LocalAudioDevice& other, bool& changed)
{
    changed = false;
    if (other.m_device != m_device) {
        if (other.m_device) other.m_device->Release();
        other.m_device = nullptr;
        void* object = nullptr;
        if (m_device && m_device->QueryInterface(IID_IAudioDevice, &object) >= 0)
            other.m_device = static_cast<IAudioDevice*>(object);
        changed = true;
    }
    if (&other == this) return;
    // The names are copied under this object's lock, which is released before the other's is
    // taken. The two locks are never held together, so two objects sharing with each other cannot
    // deadlock.
    std::vector<std::u16string> cap = GetCapNames();
    std::vector<std::u16string> play = GetPlayNames();
    std::lock_guard<std::mutex> guard(other.m_namesLock);
    other.m_capNames.swap(cap);
    other.m_playNames.swap(play);
}

// Returns a copy, so the caller can walk the names without the lock while a refresh replaces the
// list.
std::vector<std::u16string> LocalAudioDevice::GetCapNames() const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return m_capNames;
}

std::vector<std::u16string> LocalAudioDevice::GetPlayNames() const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return m_playNames;
}

bool LocalAudioDevice::GetCapNameAt(int32_t index, std::u16string* name) const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return NameAt(m_capNames, index, name);
}

bool LocalAudioDevice::GetPlayNameAt(int32_t index, std::u16string* name) const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return NameAt(m_playNames, index, name);
}

// The position fits the list as it is during the call; a later refresh can move the device, so
// look it up again rather than keep it.
int32_t LocalAudioDevice::FindCapName(const std::u16string& name) const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return Find(m_capNames, name);
}

int32_t LocalAudioDevice::FindPlayName(const std::u16string& name) const
{
    std::lock_guard<std::mutex> guard(m_namesLock);
    return Find(m_playNames, name);
}

} // namespace meetingcore
