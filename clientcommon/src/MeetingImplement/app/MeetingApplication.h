// One meeting of the SDK: its data container, start-up object and room, its own attachable
// message pump with the client through which its parts post to it, and the outside managers the
// login side drives. A sub-meeting (group room) has the main meeting as parent.
#pragma once

#include <cstdint>
#include <memory>

#include "CommonUtil/NotifyList.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "MeetingManagers.h"
#include "MsgPump.h"
#include "startup/StartupMeeting.h"

class MsgPumpClient;

namespace meetingcore {

class IAppComponent;
class IAppConfig;
class MeetingRoom;

// The index of MeetingApplication::GetAction.
enum MeetingActionType : uint32_t {
    MAT_ROOM = 0,
    MAT_ROLE_PERMISSION = 1,
    MAT_CONTROL = 2,
    MAT_USER_CONTROL = 3,
    MAT_LOCK_ROOM = 4,
    MAT_SUBTITLE_CONTROL = 5,
    MAT_WATER_MARK = 6,
    MAT_ROLL_CALL = 7,
    MAT_MANUAL_ROLL_CALL = 8,
    MAT_MESSAGE = 9,
    MAT_FILE = 10,
    MAT_NONE = 11, // always null
    MAT_MEDIA_SHARE = 12,
    MAT_APP_SHARE = 13,
    MAT_VOTE_SHARE = 14,
    MAT_AUDIO_SHARE = 15,
    MAT_VIDEO_SHARE = 16,
    MAT_PTZ_CAMERA_CONTROL = 17,
    MAT_VIRTUAL_VIDEO_DEVICE = 18,
    MAT_AV_MIX_CONFIG = 19,
    MAT_TERMINAL_INVITE = 20,
    MAT_GROUP_MEETING = 21,
    MAT_RECORDER = 22,
    MAT_LIVE = 23,
    MAT_TRANSFER_ROOM = 24,
};

class IMeetingApplication {
public:
    virtual IAppComponent* GetAppComponent() = 0;
    virtual IAppConfig* GetAppConfig() = 0;
    virtual bool InitComponents() = 0;
    virtual void UnInitComponents() = 0;
    virtual MsgPumpClient* GetMsgPumpClient() = 0;
    virtual meetingmanager::IMeetingManager* GetMeetingManager() = 0;
    virtual onlinemanager::IOnlineManager* GetOnlineManager() = 0;
    virtual loginmanager::ILoginManager* GetLoginManager() = 0;
    virtual MeetingDataContainer* GetDataContainer() = 0;
    virtual IStartupMeetingAction* GetStartupMeeting() = 0;
    // A feature object of the room by MeetingActionType; null for 11, above 24, and for an
    // object the room has not created.
    virtual IAction* GetAction(uint32_t type) = 0;
    virtual IMeetingApplication* GetMainMeeting() = 0;
    virtual ~IMeetingApplication() = default;
};

class MeetingApplication : public IMeetingApplication {
public:
    MeetingApplication();
    ~MeetingApplication() override;
    MeetingApplication(const MeetingApplication&) = delete;
    MeetingApplication& operator=(const MeetingApplication&) = delete;

    // Attaches a new pump of its own to `pump` (for a sub-meeting without one: to the parent's
    // pump), binds the data container, registers the processors and creates the start-up object
    // and the room. True when already initialised; after Destroy it builds the meeting again.
    // False for a parent that is not initialised.
    bool Init(threadpump::IMsgPump* pump, MeetingApplication* parent);
    // Ends the meeting; a second call does nothing.
    void Destroy();

    IAppComponent* GetAppComponent() override;
    IAppConfig* GetAppConfig() override;
    bool InitComponents() override;
    void UnInitComponents() override;
    MsgPumpClient* GetMsgPumpClient() override { return m_pumpClient.get(); }
    meetingmanager::IMeetingManager* GetMeetingManager() override;
    onlinemanager::IOnlineManager* GetOnlineManager() override { return m_onlineManager; }
    loginmanager::ILoginManager* GetLoginManager() override;
    MeetingDataContainer* GetDataContainer() override { return m_dataContainer.get(); }
    StartupMeeting* GetStartupMeeting() override { return m_startup.get(); }
    IAction* GetAction(uint32_t type) override;
    IMeetingApplication* GetMainMeeting() override { return m_parent; }

    bool IsInitialized() const { return m_initialized; }
    MeetingRoom* GetMeetingRoom() { return m_room.get(); }
    threadpump::IMsgPump* GetParentMsgPump() const { return m_parentPump; }
    threadpump::IMsgPump* GetOwnMsgPump() const { return m_ownPump; }

private:
    bool m_initialized = false;
    std::unique_ptr<MeetingDataContainer> m_dataContainer;
    MeetingApplication* m_parent = nullptr;
    std::unique_ptr<StartupMeeting> m_startup;
    std::unique_ptr<MeetingRoom> m_room;
    std::unique_ptr<MsgPumpClient> m_pumpClient;
    threadpump::IMsgPump* m_parentPump = nullptr;
    threadpump::IMsgPump* m_ownPump = nullptr;
    meetingmanager::IMeetingManager* m_meetingManager = nullptr;
    onlinemanager::IOnlineManager* m_onlineManager = nullptr;
    loginmanager::ILoginManager* m_loginManager = nullptr;
};

} // namespace meetingcore
