// The front side's shared records: the front flags, the last login error with its stages, and the
// server information of the entrance the client uses.
#pragma once

#include <cstdint>
#include <string>

// Index into the front flag list.
enum FrontFlag : int {
    ANONYMOUS_LOGIN = 6,
    PASSWORD_GRANT = 7,
    XVP_SS2_ENABLE = 10,
    XVP_LOGIN_ENABLE = 11,
    ACCOUNT_LOGIN = 12,
    DEVICE_FEATURE_INITED = 13,
    LEFT_MEETING = 17,
    MEETING_CREATED = 18,
    PUBLIC_CLOUD = 19,
};

// The stage of the login a failure belongs to.
enum LoginStage : int32_t {
    LOGIN_STAGE_NONE = 0,
    LOGIN_STAGE_QUERY_CONFIG_CENTER = 1,
    LOGIN_STAGE_QUERY_ALL_SERVER = 2,
    LOGIN_STAGE_VERIFY_USER = 3,
    LOGIN_STAGE_VERIFY_ROOM = 4,
    LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP = 5,
    LOGIN_STAGE_QUERY_FEATURE = 6,
    LOGIN_STAGE_INIT_COMPONENT = 7,
    LOGIN_STAGE_LOGIN_PAAS = 8,
    LOGIN_STAGE_INIT_MEETING_FRONT = 9,
    LOGIN_STAGE_INIT_STARTUP = 10,
    LOGIN_STAGE_REFRESH_TOKEN = 11,
    LOGIN_STAGE_TOKEN_REFRESH = 12,    // written by the token refresh step
    LOGIN_STAGE_STARTUP_FAILED = 13,   // kind = the start-up's result code
};

// The kind of a LOGIN_STAGE_QUERY_ALL_SERVER failure whose every address was plain http (kinds 1
// and 2 are a failed answer and a document without a usable front): the address document decides
// where credentials go, so it is fetched over https only.
constexpr int32_t kAddressDocumentNotHttps = 9;

// The last login error; each login and each EnterRoom zeroes it, the failing step writes it.
struct LoginErrorInfo {
    int32_t stage = LOGIN_STAGE_NONE;
    int32_t kind = 0;             // the error kind within the stage
    uint8_t timed_out = 0;        // the outside request timed out
    int32_t transport_error = 0;  // libcurl error or connect result
    int32_t code = 0;             // HTTP status, server result code or OAuth error number
    int32_t detail = 0;           // lock wait minutes or remaining password attempts
};

// One address text of the server information with the byte in front of it.
struct ServerAddress {
    uint8_t set = 1;
    std::u16string text;
};

// What the client knows of its servers; shared between the container and its readers.
struct ServerInfo {
    uint8_t unused = 0;
    uint8_t refresh_wanted = 0;     // run a server update in the background after a login
    uint8_t background_update = 0;  // the running update was started in the background
    std::u16string server_type;     // "public" for the public cloud
    std::u16string server_version;
    ServerAddress entrance;         // "tcp:" + address + ":" + port + ";"
    ServerAddress address_list;     // ';'-separated entrance addresses to ask
    ServerAddress xvp_access;
    ServerAddress unused_address;
    ServerAddress front;            // the front-server address text
};
