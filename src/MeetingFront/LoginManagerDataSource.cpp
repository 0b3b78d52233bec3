/*
 * Fills the login manager's records with values read afresh from the front container on each call;
 * the class keeps no state of its own. Where a source is missing (configuration, meeting data,
 * room), the fields taken from it stay as the caller passed them; only the client version record
 * is zeroed here first. Texts go through the copy helpers below, which convert them and bound them
 * to the record's arrays.
 */
#include "MeetingFront/LoginManagerDataSource.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// UTF-8 into a fixed array: cut before a character that does not fit whole.
template <size_t N>
void CopyNarrow(char (&target)[N], const std::string& text)
{
    size_t length = std::min(text.size(), N - 1);
    // The byte at `length` is the first one left out. While it is a continuation byte (10xxxxxx),
    // the cut lies inside a character and moves back to that character's lead byte. With N = 4 the
    // bytes 61 62 E2 82 AC start at length 3, where 82 is a continuation, and end at 2: "ab".
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(target, text.data(), length);
    target[length] = 0;
}

template <size_t N>
void CopyNarrow(char (&target)[N], const std::u16string& text)
{
    CopyNarrow(target, commonutil::ToUtf8(text));
}

// UTF-16 into a fixed array: a surrogate pair is never split.
template <size_t N>
void CopyWide(char16_t (&target)[N], const std::u16string& text)
{
    size_t length = std::min(text.size(), N - 1);
    // Only a cut can split a pair, so text that fits is left alone. With N = 4, two letters and a
    // pair start at 3 units; the third is a high surrogate, so 2 are kept.
    if (length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
    std::copy(text.begin(), text.begin() + length, target);
    target[length] = 0;
}

// "{A1B2...}" -> "a1b2...": lower case without the braces.
std::string GuidText(const GUID& guid)
{
    std::string text;
    commonutil::GuidToString(guid, text);
    // The size test matters for an empty text: substr(1) would throw.
    if (text.size() >= 2) text = text.substr(1, text.size() - 2);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

void LoginManagerDataSource::GetClientVersionInfo(loginmanager::ClientVersionInfo* info)
{
    meetingcore::AppConfigParam param;
    // Tested before the memset, so without a configuration the caller's record stays untouched.
    if (!info || !Front()->CopyAppConfigParam(param)) return;
    std::memset(info, 0, sizeof(*info));
    info->terminal_type = param.CurTerminalType;
    CopyWide(info->version, param.Version);
    CopyWide(info->device_id, param.AppDeviceID);
}

void LoginManagerDataSource::GetLoginSessionInfo(loginmanager::LoginSessionInfo* info)
{
    if (!info) return;
    MeetingFrontDataContainer* front = Front();
    CopyNarrow(info->client_kind, std::string("sdk_windows"));
    CopyNarrow(info->app_key, front->GetAppKey());
    meetingcore::AppConfigParam param;
    if (front->CopyAppConfigParam(param)) {
        CopyNarrow(info->product_name, param.ProductName);
        CopyNarrow(info->version, param.Version);
        CopyNarrow(info->device_id, param.AppDeviceID);
    }
    meetingcore::MeetingDataContainer* data = front->GetDataContainer();
    meetingcore::IMeetingConfig* config = data ? data->GetMeetingConfig() : nullptr;
    // The client's identity above is written even when no meeting configuration exists; all the
    // fields below need one.
    if (!config) return;
    const meetingcore::LoginParam login = front->GetLoginParam();
    meetingcore::RoomInfo* roomCopy = nullptr;
    // The copy belongs to this call and is deleted on return; `room` is empty when there is none,
    // hence the tests below.
    std::unique_ptr<meetingcore::RoomInfo> room(config->GetRoomInfoCopy(&roomCopy) ? roomCopy : nullptr);
    meetingcore::ServerParam* avCopy = nullptr;
    std::unique_ptr<meetingcore::ServerParam> av(config->GetServerParamCopy(3, &avCopy) ? avCopy : nullptr);

    info->user_id = login.user_id;
    // A login without a user id of its own takes the room's.
    if (info->user_id == 0 && room) info->user_id = static_cast<int32_t>(room->RoomUserID);
    if (room) info->room_id = static_cast<int32_t>(room->RoomID);
    info->company_id = login.company_id;
    if (const uint16_t session = data->GetMeetingSessionId()) info->session_id = session;
    const bool passwordGrant = front->GetFlag(PASSWORD_GRANT);
    const meetingmanager::UserInfo user = front->GetUserInfo();
    // Without the password grant, user_word and user_key are left alone and the login's user name
    // also serves as display name.
    if (passwordGrant) info->user_word = user.user_word;
    CopyNarrow(info->account, login.user_name);
    if (passwordGrant)
        CopyNarrow(info->display_name, user.display_name);
    else
        CopyNarrow(info->display_name, login.user_name);
    if (room) CopyNarrow(info->room_name, room->Name);
    if (av) CopyNarrow(info->av_server_id, GuidText(av->Guid));
    if (passwordGrant) CopyNarrow(info->user_key, user.user_key);
}

void LoginManagerDataSource::GetLoginEntranceInfo(loginmanager::LoginEntranceInfo* info)
{
    if (!info) return;
    MeetingFrontDataContainer* front = Front();
    const ServerInfo server = front->GetServerInfo();
    meetingcore::AppConfigParam param;
    // The record holds 16 bits, so higher ones are dropped: 0x12345 becomes 0x2345.
    if (front->CopyAppConfigParam(param)) info->app_id = static_cast<uint16_t>(param.EntranceSrvAppID & 0xFFFF);
    CopyWide(info->entrance, server.entrance.text);
    info->refresh_wanted = server.refresh_wanted;
    info->background_update = server.background_update;
}

bool LoginManagerDataSource::IsXvpLoginEnabled()
{
    return Front()->GetFlag(XVP_LOGIN_ENABLE);
}

bool LoginManagerDataSource::IsPublicCloud()
{
    return Front()->GetFlag(PUBLIC_CLOUD);
}
