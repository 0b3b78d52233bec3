// One meeting's data model and server sessions: the configuration and user stores, the
// call-information manager, the role-permission, product-function and translation engines, the
// front and meeting server processors and the sharing components. It merges the room-login reply
// into the stores and forwards the role, product-function and translation data to the engines.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "data/CallInfoManager.h"
#include "data/ProductFunctionsEngine.h"
#include "data/RolePermissionEngine.h"
#include "data/SharedFileList.h"
#include "config/RoomRecords.h"
#include "data/TranslateEngine.h"
#include "protocol/UserRecords.h"

class MsgPumpClient;
class IComponentFactory;
namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

class AppShareComponent;
class AVShareComponent;
class FileShareComponent;
class MeetingUserManager;
class CCallInfoManager;
class IMeetingConfig;
class MeetingConfig;
class RolePermissionEngine;
class ProductFunctionsEngine;
class TranslateEngine;
class MeetingLocalVideoPolling;
class ServerMsgProcessor;

class IMeetingDataContainer {
public:
    virtual ~IMeetingDataContainer() = default;
    virtual AppShareComponent* GetAppShareComponent() = 0;
    virtual AVShareComponent* GetAVShareComponent() = 0;
    virtual FileShareComponent* GetFileShareComponent() = 0;
    virtual MeetingUserManager* GetUserManager() = 0;
    virtual CCallInfoManager* GetCallInfoManager() = 0;
    virtual IMeetingConfig* GetMeetingConfig() = 0;
    virtual RolePermissionEngine* GetRolePermissionEngine() = 0;
    virtual ProductFunctionsEngine* GetProductFunctionsEngine() = 0;
    virtual TranslateEngine* GetTranslateEngine() = 0;
    // The meeting session's id; 0 when there is no meeting-server processor.
    virtual uint16_t GetMeetingSessionId() = 0;
};

class MeetingDataContainer : public IMeetingDataContainer, public IRolePermissionContainer {
public:
    // Creates the front and meeting server processors; every store and engine is absent.
    MeetingDataContainer();
    ~MeetingDataContainer() override;
    MeetingDataContainer(const MeetingDataContainer&) = delete;
    MeetingDataContainer& operator=(const MeetingDataContainer&) = delete;

    // Binds the processors to the pump client (the front one only for a main meeting) and
    // replaces every store and engine by a new one. True.
    bool Init(MsgPumpClient* pumpClient, MeetingDataContainer* mainContainer);
    // Creates the sharing components once; false when a store, the component factory or the
    // connection is missing. A component whose Init fails stays absent.
    bool InitShareComponents(MsgPumpClient* pumpClient);
    void UnInitShareComponents();

    // The room-login merge. `roomConfig` is changed in place (0 by 0 becomes 640 by 480, turned
    // upright for a vertical camera).
    void SetLoginRoomInfo(const RoomSrvInfo& servers, const RoomInfo& room, RoomConfig& roomConfig,
                          const RoomDefaultAVConfig& defaultAV);
    // Sets up the local user from the room-login reply and stores it with its department list
    // and permissions. `target` is changed.
    void InitLocalUser(RoomUserInfo& target, const RoomUserInfo& source, const std::list<DeptNodeInfo>* departments,
                       const UserPermissionList& permissions);

    void InitRolePermission(std::shared_ptr<RoleList> roles, std::shared_ptr<RolePermissionMap> permissions);
    void UpdateRolePermission(const std::u16string& roleCode, const std::u16string& name, bool enable);
    void InitProductFunctions(const ProductFunctionMap& functions, bool end);
    void InitTranslateInfo(const TranslateInfoMap& infos, bool end);

    AppShareComponent* GetAppShareComponent() override { return m_appShare.get(); }
    AVShareComponent* GetAVShareComponent() override { return m_avShare.get(); }
    FileShareComponent* GetFileShareComponent() override { return m_fileShare.get(); }
    MeetingUserManager* GetUserManager() override { return m_userManager.get(); }
    CCallInfoManager* GetCallInfoManager() override { return m_callInfo.get(); }
    IMeetingConfig* GetMeetingConfig() override;
    RolePermissionEngine* GetRolePermissionEngine() override { return m_rolePermission.get(); }
    ProductFunctionsEngine* GetProductFunctionsEngine() override { return m_productFunctions.get(); }
    TranslateEngine* GetTranslateEngine() override { return m_translate.get(); }
    uint16_t GetMeetingSessionId() override;

    MeetingConfig* GetMeetingConfigImpl() { return m_config.get(); }
    MeetingDataContainer* GetMainContainer() const { return m_mainContainer; }
    bool IsShareInitialized() const { return m_initialized; }
    MeetingLocalVideoPolling* GetLocalVideoPolling() { return m_localVideoPolling.get(); }
    SharedFileList& GetSharedFileList() { return m_sharedFiles; }

    // The parts of the meeting that other parts use directly.
    ServerMsgProcessor* GetFrontServerProcessor() { return m_frontProcessor.get(); }
    ServerMsgProcessor* GetMeetingServerProcessor() { return m_meetingProcessor.get(); }
    IComponentFactory* GetComponentFactory() { return m_factory; }
    avcore::IXvpConnection* GetConnection() { return m_connection; }

private:
    void DeleteStores();

    bool m_initialized = false;
    MeetingDataContainer* m_mainContainer = nullptr;
    std::unique_ptr<MeetingConfig> m_config;
    std::unique_ptr<MeetingUserManager> m_userManager;
    std::unique_ptr<CCallInfoManager> m_callInfo;
    std::unique_ptr<RolePermissionEngine> m_rolePermission;
    std::unique_ptr<ProductFunctionsEngine> m_productFunctions;
    std::unique_ptr<TranslateEngine> m_translate;
    std::unique_ptr<AppShareComponent> m_appShare;
    std::unique_ptr<AVShareComponent> m_avShare;
    std::unique_ptr<FileShareComponent> m_fileShare;
    IComponentFactory* m_factory = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    std::unique_ptr<MeetingLocalVideoPolling> m_localVideoPolling;
    std::unique_ptr<ServerMsgProcessor> m_frontProcessor;
    std::unique_ptr<ServerMsgProcessor> m_meetingProcessor;
    SharedFileList m_sharedFiles;
};

} // namespace meetingcore
