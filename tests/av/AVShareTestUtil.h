// The meeting's AV share component with the application's audio devices given by the test: the
// local AV device of this build holds none for it to copy. And a meeting's own component logged
// into its media processor, with the application's devices enabled first.
#pragma once

#include "TestWait.h"
#include "XvpConnection.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "av/AVShareComponent.h"
#include "config/LoginRecords.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <atomic>

namespace avtest {

class TestAVShare : public meetingcore::AVShareComponent {
public:
    explicit TestAVShare(meetingcore::LocalAudioDevice* audio) : m_audio(audio) {}

protected:
    meetingcore::LocalAudioDevice* AppLocalAudio() override { return m_audio; }

private:
    meetingcore::LocalAudioDevice* m_audio;
};

struct MediaLogin : meetingcore::IAVShareComponentNotify {
    void OnMultiAVMPLogined(int32_t value) override { result = value; }
    void OnMultiAVMPSessionClosed() override {}
    std::atomic<int32_t> result{-1};
};

// The application's audio devices, which each meeting's AV component copies when it is made: call
// before the meetings. The devices' feature rules set the configuration anew.
inline bool EnableAppDevices(meetingcore::QzApplication* app)
{
    meetingcore::IAppComponent* component = app->GetAppComponent();
    meetingcore::EnableDeviceParam record;
    record.DeviceName = u"Test PC";
    return component->InitDeviceFeature() == 1 && component->EnableDevice(&record) == 1;
}

// The meeting's own AV component logged into its media processor, the room's audio switched on;
// true once the login succeeded and the component holds an audio device. The component's
// Release ends the session; `login` must outlive it.
inline bool LoginMeetingMedia(meetingcore::QzApplication* app, meetingcore::MeetingApplication* meeting,
                              MediaLogin* login)
{
    meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
    meetingcore::RoomConfig* current = container->GetMeetingConfig()->GetRoomConfig();
    meetingcore::RoomConfig room = current ? *current : meetingcore::RoomConfig();
    room.EnableAudio = 1;
    container->GetMeetingConfig()->SetRoomConfig(&room);
    meetingcore::AVShareComponent* av = container->GetAVShareComponent();
    if (!av || !av->LoginMultiAVMP(app->GetAppComponent()->GetConnection(), login)) return false;
    if (!vyntest::WaitUntil([&] { return login->result.load() != -1; })) return false;
    return login->result.load() == 0 && av->GetAudioDevice() != nullptr;
}

} // namespace avtest
