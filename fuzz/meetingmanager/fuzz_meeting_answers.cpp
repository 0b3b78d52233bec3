// Feeds arbitrary text to every reader of the meeting web server's answers.
#include "MeetingAnswers.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace meetingmanager;

// Copies the input into a string by length, so zero bytes inside it survive, and gives that one
// body to each reader in turn with a result object of its own. No result is checked: a target
// fails here only by crashing or hanging.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> texts;
    ReadAnswerTexts(body, texts);
    TokenAnswer token;
    ReadTokenAnswer(body, token);
    UserFunction function;
    ReadUserFunction(body, function);
    UserInfo user;
    ReadUserInfo(body, user);
    RoomSimpleInfo room;
    ReadRoomSimpleInfo(body, room);
    PaasAuthInfo paas;
    ReadPaasAuthInfo(body, paas);
    AllServerAddressInfo addresses;
    ReadAllServerAddress(body, addresses);
    NetFeatureInfo net;
    ReadNetFeature(body, net);
    LocalFeatureInfo local;
    ReadLocalFeature(body, local);
    return 0;
}
