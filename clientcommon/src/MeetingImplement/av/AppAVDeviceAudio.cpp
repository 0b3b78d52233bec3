// The local AV device's audio operations.
#include "av/AppAVDevice.h"

#include "av/AVShareComponent.h"
#include "CommonUtil/QzCLogUtil.h"
#include "config/IAppConfig.h"

#include <algorithm>

namespace meetingcore {

namespace {

// Copies at most `count` units of `name` into `out` and fills the rest with zero units; a name
// of `count` units or more keeps the last unit for the terminator.
void CopyName(const std::u16string& name, char16_t* out, int32_t count)
{
    // A count of zero or less has to stop here, because count - 1 would turn into a huge size_t
    // below and the copy would run past the buffer.
    if (!out || count <= 0) return;
    std::fill(out, out + count, u'\0');
    // With a count of 8, a name of 10 units is cut to 7 and a name of 3 is copied whole. In both
    // cases a zero from the fill above follows the last copied unit.
    size_t units = std::min(name.size(), static_cast<size_t>(count - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(units), out);
}

} // namespace

// Gives the stored settings by value, or a default-constructed AudioParam when there is no config
// or it hands out no copy. Methods that change one setting start from this result, edit it and
// write the whole set back with StoreAudioParam.
AudioParam AppAVDevice::StoredAudioParam() const
{
    AudioParam param;
    AudioParam* stored = nullptr;
    if (m_config && m_config->GetAudioParamCopy(&stored) && stored) {
        param = *stored;
        // The config allocated this copy, so it goes back through the config's own free call, and
        // only after its contents have been taken.
        m_config->FreeAudioParam(stored, false);
    }
    return param;
}

// Replaces the whole set, not single fields. A caller that passes a freshly built AudioParam would
// reset every setting it did not fill, so read with StoredAudioParam first.
void AppAVDevice::StoreAudioParam(const AudioParam& param)
{
    if (m_config) m_config->SetAudioParam(&param);
}

// Reads the stored default-device record, lets the callback change it and writes it back, so
// fields the callback leaves alone survive. With nothing stored the callback gets a
// default-constructed record; without a config it does not run at all.
void AppAVDevice::EditDefaultDeviceInfo(const std::function<void(DefaultDeviceInfo&)>& edit)
{
    if (!m_config) return;
    DefaultDeviceInfo info;
    DefaultDeviceInfo* stored = nullptr;
    if (m_config->GetDefaultDeviceInfoCopy(&stored) && stored) {
        info = *stored;
        m_config->FreeDefaultDeviceInfo(stored, false);
    }
    edit(info);
    m_config->SetDefaultDeviceInfo(&info);
}

int32_t AppAVDevice::GetCapDeviceCount()
{
    return m_audio ? static_cast<int32_t>(m_audio->GetCapNames().size()) : 0;
}

int32_t AppAVDevice::GetPlayDeviceCount()
{
    return m_audio ? static_cast<int32_t>(m_audio->GetPlayNames().size()) : 0;
}

// Without the audio part the name stays empty and CopyName blanks the buffer, so the caller finds
// terminated text there and not old contents.
void AppAVDevice::GetCapDeviceInfo(int32_t index, char16_t* out, int32_t count)
{
    std::u16string name;
    if (m_audio) m_audio->GetCapNameAt(index, &name);
    CopyName(name, out, count);
}

void AppAVDevice::GetPlayDeviceInfo(int32_t index, char16_t* out, int32_t count)
{
    std::u16string name;
    if (m_audio) m_audio->GetPlayNameAt(index, &name);
    CopyName(name, out, count);
}

bool AppAVDevice::IsCapDeviceEnabled()
{
    // Starts as muted, so a query that succeeds without writing the value still counts as
    // disabled. A missing device or a negative result also gives false.
    int32_t mute = 1;
    IAudioDevice* device = GetAudioDevice();
    return device && device->GetCapMute(&mute) >= 0 && mute == 0;
}

bool AppAVDevice::IsPlayDeviceEnabled()
{
    int32_t mute = 1;
    IAudioDevice* device = GetAudioDevice();
    return device && device->GetPlayMute(&mute) >= 0 && mute == 0;
}

void AppAVDevice::SetEnableCapDevice(bool enable)
{
    if (m_audio) m_audio->SetCapMute(enable ? 0 : 1);
}

// The volume for enabling comes from the config, not from the device, which was set to 0 on
// disabling. With 60 stored, disabling sends 0 and enabling sends 60 again.
void AppAVDevice::SetEnablePlayDevice(bool enable)
{
    if (!m_audio) return;
    m_audio->SetPlayMute(enable ? 0 : 1);
    // Disabling silences the speaker; the stored volume stays for when it comes back.
    m_audio->SetPlayVolume(enable ? StoredAudioParam().PlayVolume : 0);
}

// Reading the volume also brings the config and the meetings up to date when the level was changed
// outside this class. With 50 stored and 70 reported by the device, 70 is stored and passed to the
// meetings.
bool AppAVDevice::GetCapVolume(int32_t* volume, uintptr_t word1, uintptr_t word2)
{
    IAudioDevice* device = GetAudioDevice();
    if (!device || !volume) return false;
    device->GetCapVolume(volume, word1, word2);
    AudioParam param = StoredAudioParam();
    // Writing and notifying only on a difference keeps a caller that polls the volume from
    // rewriting the config each time.
    if (*volume != param.CapVolume) {
        param.CapVolume = *volume;
        StoreAudioParam(param);
        // The callback holds its own copy of the number and so does not depend on the caller's
        // pointer.
        int32_t value = *volume;
        ForEachMeeting([value](AVShareComponent* share) { share->UpdateCapVolume(value); });
    }
    return true;
}

// Works like GetCapVolume, except that a changed value is only stored and not passed to the
// meetings.
bool AppAVDevice::GetPlayVolume(int32_t* volume, uintptr_t word1, uintptr_t word2)
{
    IAudioDevice* device = GetAudioDevice();
    if (!device || !volume) return false;
    device->GetPlayVolume(volume, word1, word2);
    AudioParam param = StoredAudioParam();
    if (*volume != param.PlayVolume) {
        param.PlayVolume = *volume;
        StoreAudioParam(param);
    }
    return true;
}

// The value is stored before the device is set and the meetings are told. A later GetCapVolume
// that reads the same value back then finds no difference and does not notify a second time.
void AppAVDevice::SetCapVolume(int32_t volume)
{
    if (!m_audio) return;
    AudioParam param = StoredAudioParam();
    param.CapVolume = volume;
    StoreAudioParam(param);
    m_audio->SetCapVolume(volume);
    ForEachMeeting([volume](AVShareComponent* share) { share->UpdateCapVolume(volume); });
}

void AppAVDevice::SetPlayVolume(int32_t volume)
{
    if (!m_audio) return;
    AudioParam param = StoredAudioParam();
    param.PlayVolume = volume;
    StoreAudioParam(param);
    m_audio->SetPlayVolume(volume);
    ForEachMeeting([volume](AVShareComponent* share) { share->UpdatePlayVolume(volume); });
}

void AppAVDevice::SetPlaySoftMute(int32_t flag)
{
    if (m_audio) m_audio->SetPlaySoftMute(flag);
}

// True says that there was a device to ask; it does not report the outcome of the level query. The
// same holds for GetPlayLevel and GetStreamLevel.
bool AppAVDevice::GetCapLevel(int32_t* level, uintptr_t word1, uintptr_t word2)
{
    IAudioDevice* device = GetAudioDevice();
    if (!device) return false;
    device->GetCapLevel(level, word1, word2);
    return true;
}

bool AppAVDevice::GetPlayLevel(int32_t* level, uintptr_t word1, uintptr_t word2)
{
    IAudioDevice* device = GetAudioDevice();
    if (!device) return false;
    device->GetPlayLevel(level, word1, word2);
    return true;
}

bool AppAVDevice::GetStreamLevel(int32_t source, int32_t* level, uintptr_t word1, uintptr_t word2)
{
    IAudioDevice* device = GetAudioDevice();
    if (!device) return false;
    device->GetStreamLevel(source, level, word1, word2);
    return true;
}

// The index is worked out from the stored settings on each call and not remembered here. The flag
// picks the side: false for capture, true for playback. Without the audio part the answer is 0.
int32_t AppAVDevice::GetCurrentCapDevice()
{
    return m_audio ? m_audio->ResolveDeviceIndex(StoredAudioParam(), false) : 0;
}

int32_t AppAVDevice::GetCurrentPlayDevice()
{
    return m_audio ? m_audio->ResolveDeviceIndex(StoredAudioParam(), true) : 0;
}

void AppAVDevice::SelectCapDevice(int32_t index, bool explicitly)
{
    SelectDevice(index, explicitly, false);
}

void AppAVDevice::SelectPlayDevice(int32_t index, bool explicitly)
{
    SelectDevice(index, explicitly, true);
}

// Both sides share this path so that they keep one order: store the index and name, update the
// default-device record, start the device, then tell the meetings. By the time a meeting is told,
// the config already holds the new device.
void AppAVDevice::SelectDevice(int32_t index, bool explicitly, bool playback)
{
    if (!m_audio) return;
    std::u16string name;
    // A failed lookup leaves an empty name, but the index is still stored and passed on to the
    // start call.
    if (playback ? !m_audio->GetPlayNameAt(index, &name) : !m_audio->GetCapNameAt(index, &name)) name.clear();
    AudioParam param = StoredAudioParam();
    (playback ? param.PlayDevId : param.CapDevId) = index;
    (playback ? param.PlayDeviceName : param.CapDeviceName) = name;
    StoreAudioParam(param);
    EditDefaultDeviceInfo([&](DefaultDeviceInfo& info) {
        (playback ? info.PlayDeviceName : info.CapDeviceName) = name;
        // Only an explicit choice ends the use of the default device. Any other selection changes
        // the name and leaves that flag as it was.
        if (explicitly) (playback ? info.PlayUseDefault : info.CapUseDefault) = 0;
    });
    if (playback)
        m_audio->StartPlay(index);
    else
        m_audio->StartCapture(index);
    ForEachMeeting([=](AVShareComponent* share) {
        if (playback)
            share->UpdatePlayDevice(index, explicitly);
        else
            share->UpdateCapDevice(index, explicitly);
    });
}

// Handles each side by its index. With three devices listed, -1 keeps the stored device, 1 takes
// the name at position 1 and starts it if it differs from the stored one, and 3 is only logged as
// missing. Start failures do not stop the rest: the settings are still applied, stored and sent to
// the meetings, and the result is true.
bool AppAVDevice::ApplyAudioParam(const AudioParam& param)
{
    if (!m_audio) return false;
    const AudioParam stored = StoredAudioParam();
    QZLOGW(u"%hs currentParam \\ cap_dev_index = %d, cap_dev_name: %s,            play_dev_index = %d, play_dev_name: %s.\n",
           "meetingcore::AppAVDevice::ApplyAudioParam", stored.CapDevId, stored.CapDeviceName.c_str(),
           stored.PlayDevId, stored.PlayDeviceName.c_str());
    // The caller's set is const, while index, name and volume may be replaced below. What is
    // stored and announced is this adjusted copy.
    AudioParam copy = param;
    // One side (playback or capture): resolves the copy's index and name, starts the device when
    // it changed; whether it was started, and with which result.
    struct Side {
        // These members refer to the copy, the stored set and the name lists, so an assignment to
        // index or name changes the copy itself. Everything referred to must outlive the array of
        // sides.
        int32_t& index;
        std::u16string& name;
        int32_t storedIndex;
        const std::u16string& storedName;
        const std::vector<std::u16string>& names;
        bool playback;
        const char16_t* sameText;
        const char* failedText;
        const char16_t* missingText;
        HRESULT result = E_FAIL;
        bool started = false;
    };
    // Local copies keep the range check, the lookup and the references in Side on one unchanging
    // list while devices are being started.
    const std::vector<std::u16string> playNames = m_audio->GetPlayNames();
    const std::vector<std::u16string> capNames = m_audio->GetCapNames();
    // Playback comes first and capture second. The loop starts the devices in that order, and the
    // sides are picked by position after it.
    Side sides[] = {
        {copy.PlayDevId, copy.PlayDeviceName, stored.PlayDevId, stored.PlayDeviceName, playNames, true,
         u"Start Audio Play Device - Select Same Play Device. %d : %s .\n", "Start Audio Play Device %d Failed.\n",
         u"Start Audio Play Device - Not Find. %d : %s .\n"},
        {copy.CapDevId, copy.CapDeviceName, stored.CapDevId, stored.CapDeviceName, capNames, false,
         u"Start Audio Capture Device Select Same Capture Device. %d : %s .\n",
         "Start Audio Capture Device %d Failed.\n", u"Start Audio Capture Device - Not Find. %d : %s .\n"},
    };
    for (Side& side : sides) {
        // A negative index means no choice was made for this side, so the stored index and name
        // replace whatever name came with it.
        if (side.index < 0) {
            side.index = side.storedIndex;
            side.name = side.storedName;
        } else if (static_cast<size_t>(side.index) < side.names.size()) {
            side.name = side.names[static_cast<size_t>(side.index)];
            // Both must match for the device to be left running. If the stored index is 1 but
            // another name now sits at position 1, the list has changed and the device is started
            // again.
            if (side.name == side.storedName && side.index == side.storedIndex) {
                QZLOGW(side.sameText, side.index, side.name.c_str());
            } else {
                side.result = side.playback ? m_audio->StartPlay(side.index) : m_audio->StartCapture(side.index);
                side.started = true;
                if (side.result < 0) QZLOG(side.failedText, side.index);
            }
        } else {
            QZLOGW(side.missingText, side.index, side.name.c_str());
        }
    }
    const Side& play = sides[0];
    const Side& cap = sides[1];
    // The log has room for one result: capture's if it was started, otherwise playback's. E_FAIL
    // here can also mean that neither side needed a start.
    HRESULT shown = cap.started ? cap.result : (play.started ? play.result : E_FAIL);
    QZLOGW(u"Start Audio Device :%d,Cap:%d [%s],Play:%d [%s].\n", shown, copy.CapDevId, copy.CapDeviceName.c_str(),
           copy.PlayDevId, copy.PlayDeviceName.c_str());

    m_audio->ApplyDeviceParam(copy);
    // A side that is muted, absent or cannot be queried keeps its stored volume. With 50 stored
    // and 0 in the new set, a muted microphone still has 50 saved for when it is enabled again.
    if (!IsCapDeviceEnabled()) copy.CapVolume = stored.CapVolume;
    if (!IsPlayDeviceEnabled()) copy.PlayVolume = stored.PlayVolume;
    StoreAudioParam(copy);
    QZLOGW(u"ApplyAudioParam:capIndex=%d, capName=%s, playIndex=%d, playName=%s,            capVolume=%d, playVolume=%d, \n \t\t    is_auto_adjust=%d, is_cap_volume_auto_adjust=%d, encoder_id=%d,\n             aec=%d, ans=%d, fec=%d, agc=%d, vad=%d, audio_engine=%d,\n             howl_detect=%d, headset_enhance=%d, music_mode=%d, sound_touch=%d \n",
           copy.CapDevId, copy.CapDeviceName.c_str(), copy.PlayDevId, copy.PlayDeviceName.c_str(), copy.CapVolume,
           copy.PlayVolume, copy.AutoAdjust, copy.CapVolumeAutoAdjust, copy.EncoderID, copy.AEC, copy.ANS, copy.FEC,
           copy.AGC, copy.VAD, copy.AudioEngine, copy.HowlingCheck, copy.HeadsetEnhance, copy.MusicMode,
           copy.SoundTouch);
    // The meetings get the copy with the resolved devices and volumes, the same set that was just
    // stored.
    ForEachMeeting([&copy](AVShareComponent* share) { share->OnApplyAudioParam(copy); });
    return true;
}

} // namespace meetingcore
