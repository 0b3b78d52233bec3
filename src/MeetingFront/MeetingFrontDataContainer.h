// The shared blackboard of the login sequence: the outside managers of the front meeting
// application, the login parameters, the last login error, the server information, the records
// the login steps fetch, the front flags and one workflow engine per login step (ids 2 to 14).
// Records are read and written under one lock (copies in, copies out); flags are atomic bytes.
#pragma once

#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WorkFlowEngine.h"
#include "MeetingFront/FrontRecords.h"
#include "MeetingManagers.h"
#include "config/AppConfigParam.h"
#include "config/ConfigRecords.h"
#include "config/LoginRecords.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace meetingcore {
class IMeetingApplication;
class IAppComponent;
class IAppConfig;
class MeetingDataContainer;
} // namespace meetingcore

class LoginManagerNotify;
class LoginManagerDataSource;

class MeetingFrontDataContainer : public commonutil::SingleObject<MeetingFrontDataContainer> {
public:
    // Flags 0 to kFlagCount - 1; others read false and are not written.
    static constexpr int kFlagCount = 64;
    static constexpr int kFirstStepId = 2;
    static constexpr int kLastStepId = 14;
    // The order in which StopWorkFlows stops the step engines.
    static constexpr std::array<int, 13> kStopOrder = {8, 7, 6, 14, 13, 12, 5, 9, 10, 2, 3, 11, 4};

    // Keeps the meeting application and its parts, gives the login manager its notify and data
    // source and registers the login steps 2 to 14; false for null. Without a login manager
    // nothing is registered.
    bool Init(meetingcore::IMeetingApplication* app);
    void UnInit();

    // Stops every step engine without waiting, then the login manager's running sequence.
    void StopWorkFlows();
    void LogoutPaas();
    // Reads the AppKey of the server type and tells the configuration centre and the meeting
    // manager whether the server is the public cloud.
    void UpdateServerType();
    // Major number first, then minor; versions or minimums of fewer than two numbers fail.
    bool IsServerVersionSupported(const std::u16string& version);
    // A background server update when the server information asks for one.
    void UpdateServerAsync();
    void SetInterfaceHomepage(const std::string& address, const std::string& path);
    // False, leaving the parameters as they were, when there are none, the answer has no "PC"
    // entry, a text is not UTF-8 or longer than 259 characters, or there is no configuration.
    bool FillPaasLoginParam(const meetingmanager::PaasAuthInfo& info);

    bool GetFlag(int index) const;
    void SetFlag(int index, uint8_t value);

    // Created on first use and kept while the container lives; null for ids outside 2 to 14.
    commonutil::WorkFlowEngine* GetWorkFlowEngine(int id);

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_app.load(); }
    meetingcore::IAppComponent* GetAppComponent() const { return m_appComponent.load(); }
    meetingcore::IAppConfig* GetAppConfig() const { return m_appConfig.load(); }
    meetingcore::MeetingDataContainer* GetDataContainer() const { return m_dataContainer.load(); }
    meetingmanager::IMeetingManager* GetMeetingManager() const { return m_meetingManager.load(); }
    loginmanager::ILoginManager* GetLoginManager() const { return m_loginManager.load(); }
    // Taken from the meeting application on first use.
    onlinemanager::IOnlineManager* GetOnlineManager();

    // Copies of the application configuration's records; false without a configuration.
    bool CopyAppConfigParam(meetingcore::AppConfigParam& out) const;
    bool CopyEnableDeviceParam(meetingcore::EnableDeviceParam& out) const;

    std::string GetAppKey() const;

    meetingcore::LoginParam GetLoginParam() const;
    void SetLoginParam(const meetingcore::LoginParam& param);
    void UpdateLoginParam(const std::function<void(meetingcore::LoginParam&)>& change);

    LoginErrorInfo GetLoginError() const;
    void SetLoginError(const LoginErrorInfo& error);

    ServerInfo GetServerInfo() const;
    void SetServerInfo(const ServerInfo& info);
    void UpdateServerInfo(const std::function<void(ServerInfo&)>& change);

    // A copy of the PaaS login parameters, null when no login made them.
    std::shared_ptr<onlinemanager::LoginParam> GetPaasLoginParam() const;
    void SetPaasLoginParam(std::shared_ptr<onlinemanager::LoginParam> param);
    // False when there are no parameters.
    bool UpdatePaasLoginParam(const std::function<void(onlinemanager::LoginParam&)>& change);

    meetingmanager::RoomSimpleInfo GetVerifiedRoom() const;
    void SetVerifiedRoom(const meetingmanager::RoomSimpleInfo& room);
    meetingmanager::UserFunction GetUserFunction() const;
    void SetUserFunction(const meetingmanager::UserFunction& function);
    meetingmanager::UserInfo GetUserInfo() const;
    void SetUserInfo(const meetingmanager::UserInfo& info);

    meetingcore::FeatureInfo GetSavedNetFeature() const;
    void SetSavedNetFeature(const meetingcore::FeatureInfo& feature);

    std::string GetInterfaceHomepage() const;

    void OnObjectDestroy() override;
    ~MeetingFrontDataContainer() override;

private:
    friend class commonutil::SingleObject<MeetingFrontDataContainer>;
    MeetingFrontDataContainer();

    void JoinServerUpdate();

    template <typename T>
    T ReadLocked(const T& field) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return field;
    }
    template <typename T>
    void WriteLocked(T& field, const T& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        field = value;
    }

    std::atomic<meetingcore::IMeetingApplication*> m_app{nullptr};
    std::atomic<meetingmanager::IMeetingManager*> m_meetingManager{nullptr};
    std::atomic<onlinemanager::IOnlineManager*> m_onlineManager{nullptr};
    std::atomic<loginmanager::ILoginManager*> m_loginManager{nullptr};
    std::atomic<meetingcore::IAppConfig*> m_appConfig{nullptr};
    std::atomic<meetingcore::IAppComponent*> m_appComponent{nullptr};
    std::atomic<meetingcore::MeetingDataContainer*> m_dataContainer{nullptr};

    std::array<std::atomic<uint8_t>, kFlagCount> m_flags{};

    mutable std::mutex m_lock; // every record below
    std::string m_appKey;
    meetingmanager::RoomSimpleInfo m_verifiedRoom;
    meetingmanager::UserFunction m_userFunction;
    meetingmanager::UserInfo m_userInfo;
    LoginErrorInfo m_loginError;
    ServerInfo m_serverInfo;
    meetingcore::LoginParam m_loginParam;
    std::shared_ptr<onlinemanager::LoginParam> m_paasLoginParam;
    meetingcore::FeatureInfo m_savedNetFeature;
    std::string m_homepage;
    std::u16string m_minServerVersion;

    // Handed to the login manager at Init, deleted after its UnInit.
    std::unique_ptr<LoginManagerNotify> m_notify;
    std::unique_ptr<LoginManagerDataSource> m_dataSource;

    std::mutex m_engineLock;
    std::map<int, std::unique_ptr<commonutil::WorkFlowEngine>> m_engines;

    std::mutex m_updateLock;
    std::thread m_updateThread;
};

// The front side's one container, as the login steps and listeners reach it.
inline MeetingFrontDataContainer* Front()
{
    return MeetingFrontDataContainer::Instance();
}
