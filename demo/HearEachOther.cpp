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

#include <atomic>
#include <cstdio>
#include <memory>

using namespace meetingcore;

namespace {

class LoginResult : public IAVShareComponentNotify {
public:
    void OnMultiAVMPLogined(int32_t result) override { value = result; }
    void OnMultiAVMPSessionClosed() override {}
    std::atomic<int32_t> value{-1};
};

// One client's media side. The local AV device of this build holds no audio devices, so the
// client's own are made here, as the application will make them.
struct Side {
    const char* who;
    MeetingApplication* meeting;
    std::unique_ptr<LocalAudioDevice> audio;
    std::unique_ptr<avtest::TestAVShare> av;
    LoginResult login;

    bool Start()
    {
        IAppComponent* component = QzApplication::Instance()->GetAppComponent();
        // The local AV device, as the front side's ready task makes it.
        if (!component->GetLocalAVDevice()) component->InitDeviceFeature();
        audio = std::make_unique<LocalAudioDevice>(QzApplication::Instance()->GetAppConfig());
        if (audio->Init(component->GetComponentFactory()) != S_OK) return false;
        av = std::make_unique<avtest::TestAVShare>(audio.get());
        MeetingDataContainer* container = meeting->GetDataContainer();
        if (av->Init(meeting->GetMsgPumpClient(), container) != S_OK) return false;
        // The demo room's settings carry no audio switch; the room has audio.
        RoomConfig* current = container->GetMeetingConfig()->GetRoomConfig();
        RoomConfig room = current ? *current : RoomConfig();
        room.EnableAudio = 1;
        container->GetMeetingConfig()->SetRoomConfig(&room);
        std::printf("[%s] logging into the media processor\n", who);
        if (!av->LoginMultiAVMP(component->GetConnection(), &login)) return false;
        if (!vyntest::WaitUntil([&] { return login.value.load() != -1; })) return false;
        std::printf("[%s] media processor login result %d; microphone sent as media source 0\n", who,
                    login.value.load());
        return login.value.load() == 0;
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
    void Stop()
    {
        if (av) av->Release();
        av.reset();
        if (audio && audio->GetDevice()) audio->GetDevice()->Terminate();
        audio.reset();
    }
};

uint32_t LocalId(MeetingApplication* meeting)
{
    return meeting->GetDataContainer()->GetUserManager()->GetLocalUserID();
}

} // namespace

int HearEachOther(MeetingApplication* first, MeetingApplication* second)
{
    Side one{"client 1", first, nullptr, nullptr, {}};
    Side two{"client 2", second, nullptr, nullptr, {}};
    bool ok = one.Start() && two.Start() && one.Hear(LocalId(second)) && two.Hear(LocalId(first));
    one.Stop();
    two.Stop();
    if (!ok) std::printf("[demo] media session failed\n");
    return ok ? 0 : 1;
}
