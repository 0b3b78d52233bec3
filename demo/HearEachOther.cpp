#include "HearEachOther.h"

#include "AVShareTestUtil.h"
#include "TestWait.h"
#include "XvpConnection.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"

#include <cstdio>

using namespace meetingcore;

namespace {

// The login results outlive the demo's step: the sessions stay until each room logs out.
avtest::LoginResults g_logins[2];

// One client's media side: the meeting's own AV component on the application's audio devices
// (enabled before the meetings were made). The room's logout ends its media session and the
// room's exit releases the media processor.
struct Side {
    const char* who;
    MeetingApplication* meeting;
    avtest::LoginResults* login;
    // Each client's media login needs a connection of its own: a second login on one connection
    // ends the first one's media session.
    avcore::IXvpConnection* connection = nullptr;
    AVShareComponent* av = nullptr;

    bool Start()
    {
        av = meeting->GetDataContainer()->GetAVShareComponent();
        if (!av) return false;
        std::printf("[%s] logging into the media processor\n", who);
        // The demo room's settings carry no audio switch; the room has audio.
        if (!avtest::LoginMeetingMedia(QzApplication::Instance(), meeting, login, connection)) return false;
        std::printf("[%s] media processor login result %d; microphone sent as media source 0\n", who,
                    login->Values().back());
        return true;
    }
    bool Hear(uint32_t other)
    {
        MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
        RoomUserInfo* copy = nullptr;
        if (!users->GetUserCopy(other, &copy) || !copy) return false;
        RoomUserInfo user = *copy;
        users->FreeUserCopy(copy);
        int32_t source = av->RecvAudio(other, &user, 2, 0, true);
        if (source <= 0) return false;
        int32_t level = 0;
        bool heard = vyntest::WaitUntil([&] {
            return av->GetAudioDevice()->GetStreamLevel(source, &level, 0, 0) >= 0 && level > 0;
        });
        std::printf("[%s] receiving the audio of user %u: playout source %d, level %d\n", who, other, source, level);
        if (users->GetUserCopy(other, &copy) && copy) {
            user = *copy;
            users->FreeUserCopy(copy);
        }
        av->RecvAudio(other, &user, 0, 0, true);
        return heard;
    }
};

uint32_t LocalId(MeetingApplication* meeting)
{
    return meeting->GetDataContainer()->GetUserManager()->GetLocalUserID();
}

} // namespace

int HearEachOther(MeetingApplication* first, MeetingApplication* second)
{
    avcore::IXvpConnection* secondConnection =
        vyntest::NewXvpConnection(QzApplication::Instance()->GetAppComponent()->GetComponentFactory());
    Side one{"client 1", first, &g_logins[0]};
    Side two{"client 2", second, &g_logins[1], secondConnection};
    bool ok = secondConnection && one.Start() && two.Start() && one.Hear(LocalId(second)) && two.Hear(LocalId(first));
    if (!ok) std::printf("[demo] media session failed\n");
    // The media processor that logged in on it holds its own reference.
    if (secondConnection) secondConnection->Release();
    return ok ? 0 : 1;
}
