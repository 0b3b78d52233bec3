// The SDK's device object that is bound to the application rather than to a meeting: network
// (RTSP) cameras, recording of a device's stream, users' audio levels, and the local AV device's
// RTSP reports turned into host events.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace meetingcore {
class IMeetingApplication;
class ILocalAVDevice;
class AppComponent;
} // namespace meetingcore

class MeetingAvDeviceManager : public commonutil::SingleObject<MeetingAvDeviceManager> {
public:
    // Longest RTSP name and URL in UTF-8 bytes, so each fits a 256-byte buffer with its terminator.
    static constexpr size_t kMaxRtspNameBytes = 253;
    static constexpr size_t kMaxRtspUrlBytes = 255;

    // False for a null meeting application; otherwise binds to its component and local AV device
    // and takes over the component's RTSP callback.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Gives the RTSP callback back (empty) and forgets the three objects.
    void UnInit();

    // The device id, or -1 without a local AV device, for a URL longer than kMaxRtspUrlBytes, or
    // for an address a camera added before still uses (onAddRtspDevice(72, -1) then).
    int AddRtspDevice(const char16_t* name, const char16_t* url, int streamType);
    int RemoveRtspDevice(int deviceId);
    // 0, or 71 without a local AV device or when the device refuses.
    int StartLocalDeviceRecord(const char* path, int deviceId, int withAudio, int segmentMinutes);
    int StopLocalDeviceRecord(int deviceId);
    bool GetUserAudioLevel(int userId, int* level);
    // (message id, address of an avcore::RtspStatus, valid only during the call).
    void OnRtspCallBack(unsigned int message, uintptr_t status);

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }
    // Null until Init bound one.
    meetingcore::ILocalAVDevice* GetLocalAVDevice() const { return m_device.load(); }

    // The UTF-8 form of `text` cut before the first character that would take it past `maxBytes`.
    static std::string Utf8Limited(const char16_t* text, size_t maxBytes);
    // What names a camera's stream in `url`: scheme and host in lower case, no user or password,
    // the RTSP port spelt out when none is given.
    static std::string RtspAddressKey(const std::string& url);

private:
    friend class commonutil::SingleObject<MeetingAvDeviceManager>;
    MeetingAvDeviceManager() = default;
    void ForgetAddress(int deviceId);

    // Set by Init and cleared by UnInit on the host's thread; device threads read them.
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
    std::atomic<meetingcore::ILocalAVDevice*> m_device{nullptr};
    std::atomic<meetingcore::AppComponent*> m_component{nullptr};
    // The addresses of the cameras added and neither removed nor failed, by device id: the
    // cameras' list names a camera by its address, so a second one there never gets a channel.
    std::mutex m_addressLock;
    std::map<int, std::string> m_addresses;
};
