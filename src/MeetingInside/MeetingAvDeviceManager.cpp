/*
 * Connects the SDK's calls for network cameras, stream recording and audio levels to the local AV
 * device, and turns the device's RTSP reports into host events. Init looks up the component and
 * device and UnInit clears them; both are atomics, so a method loads a pointer once and tests that
 * copy before using it. An added camera's normalised address goes into a map by device id, and
 * removal, a failed connection or a rejected login takes it out, which frees the address for
 * another add. The map's mutex is let go before a host event is raised.
 */
#include "MeetingInside/MeetingAvDeviceManager.h"

#include "AVDeviceManager.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "av/AppAVDevice.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

#include <cctype>

namespace {

// The code is narrowed to one byte for the handler, so a value above 255 would arrive changed. The
// device id is -1 when the add was refused before a camera existed.
void RaiseAddRtspDevice(int code, int deviceId)
{
    XV_SDK::SdkNotify::Instance()->RaiseVideoEvent(&XV_SDK::IVideoEventHandler::onAddRtspDevice,
                                                   static_cast<uint8_t>(code), deviceId);
}

} // namespace

std::string MeetingAvDeviceManager::Utf8Limited(const char16_t* text, size_t maxBytes)
{
    std::string utf8 = text ? commonutil::ToUtf8(std::u16string(text)) : std::string();
    // Besides saving work, this return guarantees that byte maxBytes exists when the loop below
    // reads it.
    if (utf8.size() <= maxBytes) return utf8;
    // Back to the first byte of the character that crosses the limit.
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    // With a limit of 4, "abcé" is 5 bytes: byte 4 is the second half of é, so the cut moves back
    // to 3 and "abc" is left.
    utf8.resize(cut);
    return utf8;
}

// Two spellings of one camera address must give the same key, because AddRtspDevice compares keys
// as plain text. The host part user:pw@Cam, for example, becomes cam:554, so the same stream under
// another login counts as the same camera.
std::string MeetingAvDeviceManager::RtspAddressKey(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    // The last @ ends the login part, so a password that itself contains an @ is still removed
    // whole.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // The port after the last colon outside an IPv6 bracket.
    const size_t colon = authority.rfind(':');
    // In [::1] the last colon is followed by the closing bracket, so it belongs to the address and
    // the port is appended; in [::1]:8554 no bracket follows it and the given port stays.
    if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) authority += ":554";
    std::string head = url.substr(0, start) + authority;
    // The path is left out of the lowering, since its case may tell two streams of one camera
    // apart.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string path = url.substr(end);
    // An address that ends at the host and one that ends in a bare slash get the same key.
    if (path.empty()) path = "/";
    return head + path;
}

// A component of another class, or one without a device, still gives true; the device pointer is
// then null and the methods that need it return their failure values.
bool MeetingAvDeviceManager::Init(meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    {
        // Addresses kept from an earlier binding would make AddRtspDevice refuse cameras that the
        // newly bound device does not have.
        std::lock_guard<std::mutex> guard(m_addressLock);
        m_addresses.clear();
    }
    auto* component = dynamic_cast<meetingcore::AppComponent*>(meeting->GetAppComponent());
    m_component = component;
    m_device = component ? static_cast<meetingcore::ILocalAVDevice*>(component->GetLocalAVDevice()) : nullptr;
    if (component) {
        // The callback captures this object, so UnInit has to replace it before the object goes
        // away.
        component->SetRtspDeviceCallback(
            [this](unsigned int message, uintptr_t status) { OnRtspCallBack(message, status); });
    }
    m_meeting = meeting;
    return true;
}

// The exchange hands the component out once, so a repeated call does not touch the callback again.
void MeetingAvDeviceManager::UnInit()
{
    // Once the empty callback is in place no RTSP report runs into this object any more.
    if (meetingcore::AppComponent* component = m_component.exchange(nullptr))
        component->SetRtspDeviceCallback({});
    m_device = nullptr;
    m_meeting = nullptr;
    std::lock_guard<std::mutex> guard(m_addressLock);
    m_addresses.clear();
}

int MeetingAvDeviceManager::AddRtspDevice(const char16_t* name, const char16_t* url, int streamType)
{
    meetingcore::ILocalAVDevice* device = m_device.load();
    if (!device) return -1;
    const std::string narrowName = Utf8Limited(name, kMaxRtspNameBytes);
    const std::string narrowUrl = url ? commonutil::ToUtf8(std::u16string(url)) : std::string();
    if (narrowUrl.size() > kMaxRtspUrlBytes) {
        // Would not fit the device's address buffer; a cut address names another camera.
        QZLOG("MeetingAvDeviceManager::AddRtspDevice: url of %zu bytes refused.\n", narrowUrl.size());
        RaiseAddRtspDevice(XV_SDK::ERR_RTSP_WEBCAM_NOT_FOUND, -1);
        return -1;
    }
    const std::string address = RtspAddressKey(narrowUrl);
    // Held over the add: two adds of one address at once make one camera.
    std::unique_lock<std::mutex> guard(m_addressLock);
    for (const auto& entry : m_addresses) {
        if (entry.second != address) continue;
        guard.unlock();
        QZLOG("MeetingAvDeviceManager::AddRtspDevice: %s is camera %d's already, refused.\n",
              meetingcore::MaskUrlUserInfo(narrowUrl).c_str(), entry.first);
        RaiseAddRtspDevice(XV_SDK::ERR_RTSP_WEBCAM_IN_USE, -1);
        return -1;
    }
    const int id = device->AddRtspDevice(narrowName.c_str(), narrowUrl.c_str(), streamType);
    // Entered while the lock is still held: a failure report on another thread waits in
    // ForgetAddress until the entry exists and then removes it. A negative id is not entered, so a
    // refused address can be tried again.
    if (id >= 0) m_addresses[id] = address;
    guard.unlock();
    // The address may carry a password.
    QZLOG("MeetingAvDeviceManager::AddRtspDevice: name=%s, rtspAddr=%s, devId=%d.\n", narrowName.c_str(),
          meetingcore::MaskUrlUserInfo(narrowUrl).c_str(), id);
    return id;
}

void MeetingAvDeviceManager::ForgetAddress(int deviceId)
{
    std::lock_guard<std::mutex> guard(m_addressLock);
    m_addresses.erase(deviceId);
}

// The result is 0 whether or not the device knew the id. The address is given up after the device
// was told, so the same camera cannot be added again while the old one is still being removed.
int MeetingAvDeviceManager::RemoveRtspDevice(int deviceId)
{
    QZLOG("MeetingAvDeviceManager::RemoveRtspDevice: devId=%d.\n", deviceId);
    if (meetingcore::ILocalAVDevice* device = m_device.load()) device->RemoveRtspDevice(deviceId);
    ForgetAddress(deviceId);
    return 0;
}

int MeetingAvDeviceManager::StartLocalDeviceRecord(const char* path, int deviceId, int withAudio, int segmentMinutes)
{
    QZLOG("MeetingAvDeviceManager::StartLocalDeviceRecord: path=%s, devId=%d.\n", path ? path : "", deviceId);
    meetingcore::ILocalAVDevice* device = m_device.load();
    if (!device) return XV_SDK::ERR_FAIL;
    const std::u16string widePath = commonutil::ToUtf16(path ? path : "");
    // Runs on the recording's thread, possibly after this singleton was released. The failed
    // recording is stopped before the host hears of it: a recording the host starts again from
    // its handler must not be the one stopped.
    auto failed = [](int32_t id) {
        // The lambda captures nothing and looks the manager up when the failure happens; if it is
        // gone, the host event is still raised.
        if (MeetingAvDeviceManager* manager = Existing()) manager->StopLocalDeviceRecord(id);
        XV_SDK::SdkNotify::Instance()->RaiseVideoEvent(&XV_SDK::IVideoEventHandler::onLocalDeviceRecordFailed, id);
    };
    const bool started = device->StartLocalDeviceRecord(widePath.c_str(), deviceId, withAudio != 0,
                                                        static_cast<uintptr_t>(segmentMinutes), failed);
    return started ? XV_SDK::ERR_SUCCESS : XV_SDK::ERR_FAIL;
}

int MeetingAvDeviceManager::StopLocalDeviceRecord(int deviceId)
{
    QZLOG("MeetingAvDeviceManager::StopLocalDeviceRecord, devId=%d.\n", deviceId);
    meetingcore::ILocalAVDevice* device = m_device.load();
    if (!device) return XV_SDK::ERR_FAIL;
    return device->StopLocalDeviceRecord(deviceId) ? XV_SDK::ERR_SUCCESS : XV_SDK::ERR_FAIL;
}

// True means that the user is known and the audio state is 2, not that a level was read: when the
// device gives none, the caller's value in level stays as it was.
bool MeetingAvDeviceManager::GetUserAudioLevel(int userId, int* level)
{
    meetingcore::ILocalAVDevice* device = m_device.load();
    meetingcore::IMeetingApplication* meeting = m_meeting.load();
    if (!device || !meeting || !level) return false;
    meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    if (!users) return false;
    const uint32_t id = static_cast<uint32_t>(userId);
    const uint32_t localId = users->GetLocalUserID();
    bool known = false;
    uint8_t audioState = 0;
    int32_t playoutSource = 0;
    // Read under the store's lock; a user's record may change on the pump thread meanwhile.
    users->ModifyUser(id, [&](meetingcore::RoomUserInfo& user) {
        // The values are copied out so that the device is asked for levels after the store's lock
        // is released.
        known = true;
        audioState = user.Audio.State;
        playoutSource = user.Audio.PlayoutSource;
    });
    if (!known || audioState != 2) return false;
    // Id 0 also selects the capture level, but the lookup above must have found a user under that
    // id first.
    if (id == 0 || id == localId) {
        int32_t value = *level;
        if (device->IsCapDeviceEnabled() && device->GetCapLevel(&value, 0, 0)) *level = value;
    } else {
        int32_t value = *level;
        if (device->GetStreamLevel(playoutSource, &value, 0, 0)) *level = value;
    }
    return true;
}

// The component may already be null here; the camera list is then not read again, but the host
// still gets its event.
void MeetingAvDeviceManager::OnRtspCallBack(unsigned int message, uintptr_t status)
{
    const auto* record = reinterpret_cast<const avcore::RtspStatus*>(status);
    QZLOG("MeetingAvDeviceManager::OnRtspCallBack: msgID=%x, result=%p\n", message, static_cast<const void*>(record));
    if (!record) return;
    QZLOG("MeetingAvDeviceManager rtsp callback info:  msgID : 0x%x urlState:[%d]  streamState:[%d] nDevId:%d "
          "szUrl:[%s]",
          message, record->urlState, record->streamState, record->deviceId,
          meetingcore::MaskUrlUserInfo(record->url ? record->url : "").c_str());
    meetingcore::AppComponent* component = m_component.load();
    switch (message) {
    case avcore::AVDEV_NOTIFY_RTSP_RESULT:
        if (record->urlState == avcore::RTSP_URL_CONNECTED) {
            // Known before the cameras are read again: the meeting gives its channel that size.
            if (meetingcore::AppAVDevice* local = component ? component->GetLocalAVDevice() : nullptr)
                local->SetNetworkCameraSize(record->deviceId, record->width, record->height);
            if (component) component->CheckDeviceChange(true, true);
            RaiseAddRtspDevice(XV_SDK::ERR_SUCCESS, record->deviceId);
        } else if (record->urlState == avcore::RTSP_URL_RESCAN) {
            // A rescan is not the answer to an add, so the camera list is refreshed without an
            // onAddRtspDevice event.
            if (component) component->CheckDeviceChange(true, true);
        } else {
            // A camera that failed is no camera: its address may be tried again.
            ForgetAddress(record->deviceId);
            RaiseAddRtspDevice(XV_SDK::ERR_RTSP_WEBCAM_NOT_FOUND, record->deviceId);
        }
        break;
    case avcore::AVDEV_NOTIFY_RTSP_AUTH:
        // The key leaves out the login, so without this a second try with the right password would
        // be refused as an address in use.
        ForgetAddress(record->deviceId);
        RaiseAddRtspDevice(XV_SDK::ERR_RTSP_WEBCAM_PWD_INVALID, record->deviceId);
        break;
    default:  // 4103, the stream state, and anything else: nothing
        break;
    }
}
