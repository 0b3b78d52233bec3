// A host's file on C++14 that includes only the SDK's public headers; the test compiles it with
// -std=c++14 -Wall -Wextra -Wpedantic -Werror, so the headers stay usable by such hosts.
#include "SdkErrorCode.h"
#include "SdkEventHandler.h"
#include "SdkInterface.h"
#include "SdkTypes.h"
#include "XvSdkAllocator.h"

namespace {

class Events : public XV_SDK::ILoginEventHandler {
public:
    void onLoginAccount(int result) override { last = result; }
    void onOffline(int code) override { last = code; }
    void onLoginRoom(int result) override { last = result; }
    void onEnterRoom(int result) override { last = result; }
    void onLoginPaas(int result) override { last = result; }
    void onInitCompleted() override { last = XV_SDK::ERR_SUCCESS; }
    void onExitRoom() override { last = XV_SDK::ERR_SUCCESS; }
    int last = -1;
};

} // namespace

int UsesThePublicTypes()
{
    XV_SDK::SdkString text;
    text.assign(u"name");
    XV_SDK::SdkString copy = text;
    copy.append(u"?");
    copy.removeFileNameChars();
    XV_SDK::SdkArray<XV_SDK::UserInfo> users{0, 0, nullptr};
    if (XV_SDK::UserInfo* user = users.appendZeroed()) user->userId = 1;
    const int count = users.count;
    users.release();
    Events events;
    events.onLoginRoom(count + copy.length());
    return events.last;
}
