// Records of the login and meeting start-up side that the configuration stores keep.
#pragma once

#include <cstdint>
#include <string>

namespace meetingcore {

enum LoginAccountType : int32_t {
    LAT_NONE = 0,    // room-code or anonymous login
    LAT_ACCOUNT = 1, // account login
};

// The login parameters of one meeting. A new record has every number 0 and every text empty.
struct LoginParam {
    int32_t account_type = LAT_NONE;  // sent as UserLoginType; UserType 1 for any non-zero kind
    int32_t user_id = 0;              // from the user-information answer
    std::u16string user_name;         // account, or nick name of a room-code login (UserName)
    std::string user_text;            // from the user-information answer
    std::u16string password;          // UserPassword of 30000
    std::u16string token;             // Token of 30000
    std::string grant_type;           // "password" for account logins
    int32_t join_type = 0;            // 1 when the room entered is not the user's own (JoinType of 6501)
    int32_t room_word = 0;            // filled from the room's simple information
    uint32_t room_id = 0;
    std::u16string room_password;     // RoomPassword of 6501
    int32_t company_id = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    uint8_t account_login_flag = 0;   // given by the account login
    int32_t room_app_id = 0;
    std::string room_node_id;
    std::u16string extra_text1;
    std::u16string extra_text2;
    std::u16string extra_text3;
};

// The enable-device record: fourteen texts describing this computer and its devices.
struct EnableDeviceParam {
    std::u16string DeviceName;
    std::u16string Text2; // not read inside the system
    std::u16string OSVersion;
    std::u16string Brand;
    std::u16string CPUModel;
    std::u16string GPUModel;
    std::u16string Manufacturer;
    std::u16string MemoryModel;
    std::u16string OS;
    std::u16string SoundCardModel;
    std::u16string VideoCardModel;
    std::u16string CameraNames;     // joined by ";"
    std::u16string MicrophoneNames; // joined by ";"
    std::u16string SpeakerNames;    // joined by ";"
};

} // namespace meetingcore
