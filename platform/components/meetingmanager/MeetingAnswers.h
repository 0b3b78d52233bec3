// Readers of the meeting web server's JSON answers. Each checks the types of what it reads: a
// malformed answer, or one missing a required member, fails and leaves the record as a failure.
#pragma once

#include "MeetingManagers.h"

#include <map>
#include <string>

namespace meetingmanager {

struct TokenAnswer {
    std::string access_token;
    std::string refresh_token;
    int64_t expires_in = 0;
};

// The scalar members of a JSON object answer (strings as they stand, numbers and booleans as
// their JSON text); false when the text is not a JSON object.
bool ReadAnswerTexts(const std::string& body, std::map<std::string, std::string>& texts);

bool ReadTokenAnswer(const std::string& body, TokenAnswer& out);
bool ReadUserFunction(const std::string& body, UserFunction& out);
bool ReadUserInfo(const std::string& body, UserInfo& out);
bool ReadRoomSimpleInfo(const std::string& body, RoomSimpleInfo& out);
// The server's code of a refused room query ({"code": n}, e.g. 20401 for a room that does not
// exist); false, `code` untouched, without one. 1 is success's result and is never taken.
bool ReadRoomRefusal(const std::string& body, int32_t& code);
bool ReadPaasAuthInfo(const std::string& body, PaasAuthInfo& out);
// Any JSON object; the text is kept as it came.
bool ReadAllServerAddress(const std::string& body, AllServerAddressInfo& out);
bool ReadNetFeature(const std::string& body, NetFeatureInfo& out);
bool ReadLocalFeature(const std::string& body, LocalFeatureInfo& out);

} // namespace meetingmanager
