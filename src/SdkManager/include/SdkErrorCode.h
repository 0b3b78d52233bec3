// Result codes of the SDK's operations and events. Numbers not listed here are not part of the
// interface.
#pragma once

namespace XV_SDK {

enum SdkErrorCode : int {
    ERR_SUCCESS = 0,
    ERR_UNKNOW = 1,
    ERR_UNINIT_SDK = 2,
    ERR_TOKEN_ERROR = 3,
    ERR_TOKEN_INVALID = 4,
    ERR_INVALID_PARAM = 5,
    // A wrong room password, and also a wrong account password in an account login (the
    // sign-in server's grant code 1007): hosts word its message for both.
    ERR_LOGIN_ROOM_PWD = 6,
    ERR_LOGIN_USER_NOTFOUND = 7,
    ERR_LOGIN_CODE_ERROR = 8,
    ERR_LOGIN_CODE_EXPIRES = 9,
    ERR_LOGIN_VERIFY_CODE = 10,
    ERR_LOGIN_NICKNAME = 11,
    ERR_LOGIN_USER_EXISTED = 12,
    ERR_LOGIN_OTHER_DEVICE = 13,
    // The sign-in server refused the account's grant without a more precise reason; a wrong
    // account password comes as ERR_LOGIN_ROOM_PWD (6).
    ERR_LOGIN_ACCOUT_PWD = 14,
    ERR_LOGIN_CODE_ERR = 15,
    ERR_LOGIN_PWD_ERR = 16,
    ERR_LOGIN_ACCOUT_LOCK = 17,
    ERR_LOGIN_ACCOUT_BAN = 18,
    ERR_LOGIN_ACCOUT_UNEXIST = 19,
    ERR_LOGIN_INIT_FAILED = 20,
    ERR_LOGIN_FAILED = 21,
    ERR_LOGIN_PASS_FAILED = 22,
    ERR_LOGIN_XVP_SUCCESS = 23,
    ERR_LOGIN_VERIFY_FAILED = 24,
    ERR_LOGIN_IN_ROOM = 26,
    ERR_LOGIN_OTHERSERVICE_FAILED = 27,
    ERR_ROOM_NOT_FOUND = 28,
    ERR_ROOM_ACCESS_DENIED = 29,
    ERR_ROOM_FULL = 30,
    ERR_ROOM_LOCKED = 31,
    ERR_ROOM_OVERTIME = 32,
    ERR_ROOM_USER_LOCK = 33,
    ERR_ROOM_DENY_KNOCK = 34,
    ERR_ROOM_NOT_START = 35,
    ERR_ROOM_ADMIN_PWD_ERR = 36,
    ERR_ROOM_NO_ALLOW_ADMIN = 37,
    ERR_SVR_OVER_FLOW = 40,
    ERR_SVR_CONNECT_ERR = 41,
    ERR_SVR_VER_UNSUPPORT = 42,
    ERR_SVR_TOKEN_UNSUPPORT = 43,
    ERR_SVR_REQ_TYPE_INVALID = 44,
    ERR_SVR_CONFIG_CENTER = 45,
    ERR_SVR_REQ_ADDR_ERR = 46,
    ERR_SVR_INLINE_ERR = 47,
    ERR_SVR_STOP_RUN = 48,
    ERR_SVR_VISIT_OVER = 49,
    ERR_SVR_QFE_GET_ERR = 50,
    ERR_SVR_QFE_EMPTY = 51,
    ERR_SVR_QFE_TIMEOUR = 52,
    ERR_SVR_UNSURPPORT_PAAS = 53,
    ERR_SVR_INIT_XVP_FAIL = 54,
    ERR_SVR_UNSURPPORT_CASCADE = 55,
    ERR_SVR_RES_OVER_FLOW = 56,
    ERR_NO_PRIVILEGE = 57,
    ERR_ONLYONE_SCREEN_SHARE = 58,
    ERR_SESSION_CREATE_FAIL = 59,
    ERR_SESSION_CLOSE = 60,
    ERR_SESSION_INVALID = 61,
    ERR_RECORD_PATHERROR = 62,
    ERR_RECORD_COMPONENT_ERROR = 63,
    ERR_RECORD_START_ERROR = 64,
    ERR_RECORD_NO_ENOUGH_STORAGE = 65,
    ERR_RECORD_NO_AUDIO_PLAY_ERROR = 66,
    ERR_RECORD_MAX_FILE_SIZE_ERROR = 67,
    ERR_RTSP_WEBCAM_NOT_FOUND = 68,
    ERR_RTSP_WEBCAM_PWD_INVALID = 69,
    // Also broadcastVideo of a second camera of the own machine (a network camera beside the
    // camera already in use) in a room that allows one camera per member; a channel that is no
    // camera at all is ERR_INVALID_PARAM (5).
    ERR_NOT_SUPPORT = 70,
    ERR_FAIL = 71,
    // addRtspDevice of an address (its user and password aside) that a network camera added
    // before and not removed, nor failed, still uses: the second would never become a channel.
    ERR_RTSP_WEBCAM_IN_USE = 72,
};

} // namespace XV_SDK
