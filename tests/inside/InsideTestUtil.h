// Shared by the meeting-inside tests: a meeting application that hands out a given component and
// data container, and a video-event handler that records what it is told.
#pragma once

#include "SdkTestHandlers.h"
#include "app/MeetingApplication.h"

#include <mutex>
#include <utility>
#include <vector>

namespace insidetest {

// Only the component and the data container; every other object is absent.
class FakeMeeting : public meetingcore::IMeetingApplication {
public:
    // Both pointers are borrowed, so the caller keeps the component and container alive as long as
    // the fake. Either may be null: the audio and video share test passes no component, just a
    // container.
    FakeMeeting(meetingcore::IAppComponent* component, meetingcore::MeetingDataContainer* container)
        : m_component(component), m_container(container)
    {
    }
    meetingcore::IAppComponent* GetAppComponent() override { return m_component; }
    meetingcore::IAppConfig* GetAppConfig() override { return nullptr; }
    bool InitComponents() override { return false; }
    void UnInitComponents() override {}
    MsgPumpClient* GetMsgPumpClient() override { return nullptr; }
    meetingmanager::IMeetingManager* GetMeetingManager() override { return nullptr; }
    onlinemanager::IOnlineManager* GetOnlineManager() override { return nullptr; }
    loginmanager::ILoginManager* GetLoginManager() override { return nullptr; }
    meetingcore::MeetingDataContainer* GetDataContainer() override { return m_container; }
    meetingcore::IStartupMeetingAction* GetStartupMeeting() override { return nullptr; }
    // The type is ignored, so code asking for a room action has to cope with getting none.
    meetingcore::IAction* GetAction(uint32_t) override { return nullptr; }
    meetingcore::IMeetingApplication* GetMainMeeting() override { return this; }

private:
    meetingcore::IAppComponent* m_component;
    meetingcore::MeetingDataContainer* m_container;
};

// Both lists sit behind one lock, so callbacks may arrive on another thread while a test reads
// them.
class RecordingVideoHandler : public sdktest::VideoHandler {
public:
    void onAddRtspDevice(uint8_t code, int deviceId) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The code is widened from uint8_t to int, so a failed comparison prints a number and not
        // a character.
        m_rtsp.emplace_back(code, deviceId);
    }
    void onLocalDeviceRecordFailed(int deviceId) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_recordFailed.push_back(deviceId);
    }
    // Empties the list as it reads: a second call returns just what was added since the first.
    std::vector<std::pair<int, int>> TakeRtsp()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_rtsp, {});
    }
    // Returns a copy and keeps the list, so failures add up over the handler's life, unlike with
    // TakeRtsp.
    std::vector<int> RecordFailed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_recordFailed;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, int>> m_rtsp;
    std::vector<int> m_recordFailed;
};

} // namespace insidetest
