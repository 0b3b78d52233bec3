// One query of an entrance server: open a session to one of the configured entrance addresses,
// send 1000 (terminal type, version, device id), wait for 1100, hand its platform type, version,
// configuration-centre address and host-resolve entries to every listener, close the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/AppConfigParam.h"
#include "config/IAppConfig.h"
#include "CommonUtil/NotifyList.h"
#include "config/ServerParam.h"
#include "session/EntranceRecords.h"
#include "session/SessionMsg.h"

class MsgPumpClient;
class TiXmlElement;

namespace avcore {
class IXvpConnection;
}
namespace threadpump {
class IMsgPumpFactory;
}

namespace meetingcore {

class ServerMsgProcessor;
struct SessionData;

class IEntranceServerNotify : public INotify {
public:
    // The link of the server that answered, then the four parts of the reply.
    virtual void OnQueryServer(const std::u16string& link, const std::u16string& platformType,
                               const std::u16string& version, const std::u16string& configCenterAddr,
                               const HostResolve& hostResolve)
    {
        (void)link, (void)platformType, (void)version, (void)configCenterAddr, (void)hostResolve;
    }
    // -1: the session could not be created; -2: it closed before a reply arrived.
    virtual void OnEntranceServerError(int32_t code) { (void)code; }
};

class IEntranceServerAction : public IAction {
public:
    virtual void AddNotify(INotify* notify) = 0;
    virtual void RemoveNotify(INotify* notify) = 0;
    virtual void ClearNotify() = 0;
    // Setters work only while no query runs; they close any open session.
    virtual bool SetEntranceServerInfo(const std::u16string& addressList) = 0;
    virtual bool SetEntranceServerInfo(const std::u16string& address, int32_t port) = 0;
    // 0 started, 1 no server to ask, 2 the session could not be created, 8 a query runs.
    virtual int32_t Connect() = 0;
    virtual void Cancel() = 0;
};

// Login states.
enum EntranceLoginState : int32_t {
    LS_NONE = 0,
    LS_CONNECT_ENTRANCE = 1,
    LS_REPORT_FAILURE = 2, // while listeners hear of a failure
    LS_QUERY_SENT = 4,
    LS_REPORT_REPLY = 5,   // while listeners hear the reply
};

enum EntranceConnectResult : int32_t {
    LPE_NONE = 0,
    LPE_NO_SERVER = 1,
    LPE_CREATE_SESSION = 2,
    LPE_BUSY = 8,
};

class EntranceServer : public ActionNotifyImpl<IEntranceServerAction, IEntranceServerNotify> {
public:
    // `appPump` is the application component's pump client, where the session events and every
    // listener call run. `config` holds the client configuration (terminal type, version, device
    // id, entrance application id, default servers), which other threads may replace at any time:
    // it is copied under its lock whenever it is read. It must outlive this object.
    EntranceServer(MsgPumpClient* appPump, avcore::IXvpConnection* connection,
                   threadpump::IMsgPumpFactory* factory, IAppConfig* config);
    ~EntranceServer() override;
    EntranceServer(const EntranceServer&) = delete;
    EntranceServer& operator=(const EntranceServer&) = delete;

    bool SetEntranceServerInfo(const std::u16string& addressList) override;
    bool SetEntranceServerInfo(const std::u16string& address, int32_t port) override;
    int32_t Connect() override;
    void Cancel() override;

    int32_t GetLoginState() const { return m_loginState.load(); }
    // A copy of the server parameter in use.
    ServerParam GetServerParam() const { return m_serverParam; }

private:
    static int32_t CheckServerParam(const ServerParam& param);
    int32_t DoConnect();
    bool CreateEntranceServerSession();
    void QueryServer();
    void OnSesionEvent(int type, SessionData* data);
    void OnEntranceServerMessage(std::u16string& platformType, std::u16string& version,
                                 std::u16string& configCenterAddr, HostResolve& hostResolve);
    void ReportError(int32_t code);
    ServerParam MakeServerParam() const;
    // A copy of the client configuration taken under its lock (defaults without one).
    AppConfigParam ConfigCopy() const;

    std::atomic<int32_t> m_loginState{LS_NONE};
    ServerParam m_serverParam;
    MsgPumpClient* m_appPump = nullptr;
    IAppConfig* m_config = nullptr;
    std::unique_ptr<ServerMsgProcessor> m_processor;
};

// Command 1000. False for a null element or configuration.
bool WriteQueryServerReq(TiXmlElement* element, const AppConfigParam* config);
// Reply 1100 as QueryServerMsg; empty only for a null element.
std::shared_ptr<SessionMsg> ReadQueryServerRsp(TiXmlElement* element);

} // namespace meetingcore
