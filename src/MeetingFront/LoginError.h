// From the last login error to the SDK code the host receives and to the one log line that
// describes it; and the readings of the meeting manager's answers that fill the error record.
#pragma once

#include "MeetingFront/FrontRecords.h"
#include "MeetingManagers.h"

#include <cstdint>
#include <string>

namespace loginerror {

// OAuth error numbers of ParseOAuthError, and GetVerifyUserError's refinements of -3.
enum OAuthError : int32_t {
    OAUTH_INVALID_REQUEST = -1,
    OAUTH_INVALID_CLIENT = -2,
    OAUTH_INVALID_GRANT = -3,
    OAUTH_UNAUTHORIZED_CLIENT = -4,
    OAUTH_UNSUPPORTED_GRANT_TYPE = -5,
    OAUTH_INVALID_SCOPE = -6,
    OAUTH_ACCOUNT_UNEXIST = -7,
    OAUTH_WRONG_PASSWORD = -8,
    OAUTH_ACCOUNT_LOCKED = -9,
    OAUTH_INVALID_SMS_CODE = -10,
    OAUTH_INVALID_USER_STATUS = -11,
    OAUTH_INVALID_GRANT_TERMINAL = -12,
    OAUTH_UNKNOWN = -99,
};

// The SDK code (XV_SDK::SdkErrorCode) of a login error. Never fails: unknown stages and kinds
// give the tables' fall-back codes.
int GetSdkErrorCode(const LoginErrorInfo& error);
// The SDK code of a meeting server's result code.
int ServerResultToSdkCode(int serverCode);

// Texts of at most 511 UTF-16 units.
std::u16string BuildLoginErrorText(const LoginErrorInfo& error);
std::u16string BuildLoginStageText(const LoginErrorInfo& error);
std::u16string BuildStageErrorText(const LoginErrorInfo& error);
std::u16string BuildStageDetailText(const LoginErrorInfo& error);
std::u16string BuildOAuthErrorText(int32_t code, int32_t detail);
std::u16string BuildPaasErrorText(int32_t code);

// The OAuth error number of an answer ("error", else "resCode"); -99 without one.
int32_t ParseOAuthError(const meetingmanager::Response* response);

// The last four fields of an error record (stage and kind left 0) from a request's response:
// the OAuth reading of an account check, or the given code.
LoginErrorInfo GetVerifyUserError(meetingmanager::IMeetingManager* manager, uint32_t handle);
LoginErrorInfo GetRequestError(meetingmanager::IMeetingManager* manager, uint32_t handle, int32_t code);

} // namespace loginerror
