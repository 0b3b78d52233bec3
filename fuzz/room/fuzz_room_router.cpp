// Arbitrary meeting-server command texts through the meeting server's reader and then the router
// of a started room, which hands each decoded message to its handler and the stores. Nothing may
// crash, and the stores must stay readable afterwards.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>

#include "CommonUtil/XmlUtil.h"
#include "StartedRoomHost.h"
#include "config/MeetingConfig.h"
#include "session/SessionEventProcess.h"

using namespace meetingcore;

namespace {
constexpr uint32_t kLocal = 100;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once for the run and taken down at exit, so the leak check sees nothing left.
    static vyntest::StartedRoomHost host(kLocal);
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    MeetingServerEventProcess process;
    SessionData* message = SessionData::Create(1);
    if (process.Process(&cmd, message)) host.room->OnMeetingServerMessage(message);
    message->Release();

    // Whatever the handlers stored reads back whole.
    MeetingUserManager* users = host.container->GetUserManager();
    RoomUserInfo* copy = nullptr;
    if (users->GetUserCopy(kLocal, &copy)) users->FreeUserCopy(copy);
    if (users->GetUserCount() < 0) std::abort();
    MeetingLayoutInfo* layout = nullptr;
    IMeetingConfig* config = host.container->GetMeetingConfig();
    if (config->GetMeetingLayoutInfoCopy(&layout)) config->FreeMeetingLayoutInfo(layout, false);
    return 0;
}
