// Plain records that the client and meeting configuration stores keep.
#pragma once

#include <cstdint>
#include <string>

namespace meetingcore {

struct AudioParam {
    // The sixteen numbers before HowlingCheck travel in relays under their own names.
    int32_t AutoAdjust = 0;
    int32_t CapVolumeAutoAdjust = 0;
    int32_t CapDevId = 0;
    int32_t PlayDevId = 0;
    int32_t CapInput = 0;
    int32_t CapVolume = 0;
    int32_t PlayVolume = 0;
    int32_t EncoderID = 0;
    int32_t AEC = 0;
    int32_t ANS = 0;
    int32_t FEC = 0;
    int32_t AGC = 0;
    int32_t VAD = 0;
    int32_t MusicMode = 0;
    int32_t HeadsetEnhance = 0;
    int32_t AudioEngine = 0;
    int32_t HowlingCheck = 1; // no relay key carries it
    std::u16string CapDeviceName;
    std::u16string PlayDeviceName;
    int32_t SoundTouch = 0; // voice pitch shift, -11..11; outside that range it is not applied
};

// Video parameters of one video channel.
struct VideoParam {
    int32_t EncoderID = 0;
    int32_t EncoderMode = 0;
    int32_t FrameRate = 0;
    int32_t VBRQuality = 0;
    int32_t Bitrate = 0;
    int32_t KeyFrameInterval = 0;
    int32_t CapDevId = 0; // equal to the channel index
    int32_t Width = 0;
    int32_t Heigth = 0;
    int32_t VideoInput = 0;
    int32_t VideoStandand = 0;
    int32_t Spare1 = 0;
    int32_t Denoise = 0;
    int32_t VSlip = 0;
    int32_t HSlip = 0;
    int32_t ShowSysTime = 0;
    int32_t ShowUserName = 0;
    int32_t DefCamera = 0;
    int32_t WndAuto = 0;
    int32_t VideoModal = 0;
    int32_t BeautyLevel = 0;
    int32_t Spare2 = 0; // kept by the meeting store when it reloads its defaults
    int32_t Spare3 = 0;
    int32_t Spare4 = 0; // exposed by the SDK's video manager
};

// One text overlay of the local video.
struct VideoOSDItem {
    int32_t Pos = 0;
    int32_t Size = 0;
    uint32_t Color = 0; // colour in the low 24 bits
};

struct VideoOSDParam {
    VideoOSDItem UserName;
    VideoOSDItem Second;
    VideoOSDItem DateTime;
};

// Serial-control parameters of one PTZ camera.
struct PTZCameraParam {
    int32_t DevIndex = 0;
    int32_t Type = 0;
    int32_t Port = 0;
    int32_t BaudRate = 0;
    int32_t AddrCode = 0;
};

// The devices the user chose.
struct DefaultDeviceInfo {
    std::u16string CapDeviceName;
    std::u16string PlayDeviceName;
    std::u16string VideoDeviceName;
    int32_t CapUseDefault = 1;  // not 0: capture starts on the system's default device
    int32_t PlayUseDefault = 1;
};

// The meeting's folders.
struct MeetingPathInfo {
    std::u16string Paths[8];
};

// A feature record (kept once for local and once for net features).
struct FeatureInfo {
    std::u16string OwnerID;
    std::u16string Features; // JSON rules
    int32_t Version = 0;
    int64_t UpdateTime = 0; // seconds since 1970
};

// Encoding parameters of media sharing, and what the shared file holds.
struct MediaShareParam {
    int32_t Word1 = 0; // the shared sound's encoder (the audio source's property 0x1006)
    int32_t Word2 = 0;
    int32_t Word3 = 0;
    int32_t FrameRate = 0;
    int32_t Bitrate = 0;
    int32_t Word6 = 0; // the audio source's encoding option
    int32_t Word7 = 0; // non-zero: the shared pictures are sent
    int32_t Word8 = 0;
    int32_t Word9 = 0;
    int32_t AudioSource = 0;  // written from the opened media: non-zero with sound
    uintptr_t VideoSource = 0; // the opened media's video source, 0 without pictures
};

} // namespace meetingcore
