/*
 * Runs one entrance query at a time and turns its outcome into an EntranceServerData answer. Start
 * fills the configuration, builds a fresh server object on the pump and connects. The object
 * reports through OnQueryServer or OnEntranceServerError, and both hand their data to Answer,
 * which uses up the stored callback. Cancel empties that callback, so a report that comes
 * afterwards goes nowhere. m_lock guards the configuration, the server object and the callback
 * between the calling thread and the pump.
 */
#include "EntranceQuery.h"

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "MsgPump.h"
#include "XvpConnection.h"
#include "config/AppConfig.h"
#include "session/EntranceServer.h"

#include <mutex>

namespace loginmanagercore {

namespace {

// Session errors of the entrance server object, as the login manager reports them.
constexpr int32_t kSessionNotCreated = 4098;
constexpr int32_t kSessionClosed = 4099;
constexpr int32_t kStateFailed = 2;

std::u16string FixedText(const char16_t* text, size_t capacity)
{
    // The bound is tested before the character is read, so a field without a terminator is cut at
    // its capacity: "ab" in a 64-character array gives length 2, a full array gives 64.
    size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    return std::u16string(text, length);
}

class EntranceQuery final : public IEntranceQuery, public meetingcore::IEntranceServerNotify {
public:
    EntranceQuery(avcore::IXvpConnection* connection, threadpump::IMsgPumpFactory* pumps)
        : m_connection(connection), m_pumps(pumps)
    {
        // If no pump can be created, m_pump stays null and Start returns false.
        if (m_pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_pump)) m_client.Attach(m_pump, nullptr);
    }
    ~EntranceQuery() override
    {
        // The callback is dropped first, then the server object goes while the client and
        // connection it was given still exist. The pump is destroyed through its factory, so the
        // factory is released after it.
        Cancel();
        m_server.reset();
        m_client.Detach();
        if (m_pump) m_pumps->DestroyMsgPump(&m_pump);
        m_pumps->Release();
        m_connection->Release();
    }

    bool Start(const loginmanager::LoginEntranceInfo& entrance, const loginmanager::ClientVersionInfo& client,
               std::function<void(const loginmanager::EntranceServerData&)> answer) override
    {
        if (!m_pump) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        m_config = meetingcore::AppConfigParam{};
        m_config.TerminalType = client.terminal_type;
        m_config.CurTerminalType = client.terminal_type;
        m_config.Version = FixedText(client.version, 64);
        m_config.AppDeviceID = FixedText(client.device_id, 64);
        m_config.EntranceSrvAppID = entrance.app_id;
        // The previous server object is cancelled and unhooked before it is replaced below, so
        // that it no longer reports into the new query.
        if (m_server) {
            m_server->Cancel();
            m_server->RemoveNotify(this);
        }
        m_store.SetAppConfigParam(&m_config);
        m_server = std::make_unique<meetingcore::EntranceServer>(&m_client, m_connection, m_pumps, &m_store);
        m_server->AddNotify(this);
        if (!m_server->SetEntranceServerInfo(FixedText(entrance.entrance, 512))) {
            QZLOG("LoginManager: no usable entrance address.\n");
            return false;
        }
        // Stored before Connect, because a report may come on the pump once the connection starts;
        // it then waits in Answer until Start lets go of m_lock. A failed Connect clears it again,
        // and the caller learns of that from the return value.
        m_answer = std::move(answer);
        int32_t result = m_server->Connect();
        if (result != meetingcore::LPE_NONE) {
            QZLOG("LoginManager: the entrance query did not start (%d).\n", int(result));
            m_answer = nullptr;
            return false;
        }
        return true;
    }

    void Cancel() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = nullptr;
        if (m_server) m_server->Cancel();
    }

    // IEntranceServerNotify, on this component's pump.
    void OnQueryServer(const std::u16string&, const std::u16string& platformType, const std::u16string& version,
                       const std::u16string& configCenterAddr, const meetingcore::HostResolve&) override
    {
        loginmanager::EntranceServerData data;
        data.state = 0;
        data.server_type = platformType;
        data.server_version = version;
        data.address_list = configCenterAddr;
        Answer(data);
    }
    void OnEntranceServerError(int32_t code) override
    {
        loginmanager::EntranceServerData data;
        data.state = kStateFailed;
        // Code -1 becomes 4098 and other codes 4099: code 5, for example, is told as state 2 with
        // error 4099.
        data.error = code == -1 ? kSessionNotCreated : kSessionClosed;
        Answer(data);
    }

private:
    void Answer(const loginmanager::EntranceServerData& data)
    {
        // The callback is moved out under the lock and called without it, so it may call Cancel,
        // which takes the same mutex. A second report finds it empty and ends here.
        std::function<void(const loginmanager::EntranceServerData&)> answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            answer = std::move(m_answer);
            m_answer = nullptr;
        }
        if (answer) answer(data);
    }

    std::mutex m_lock;
    avcore::IXvpConnection* m_connection;
    threadpump::IMsgPumpFactory* m_pumps;
    threadpump::IMsgPump* m_pump = nullptr;
    MsgPumpClient m_client;
    meetingcore::AppConfigParam m_config;
    meetingcore::AppConfig m_store; // the entrance server reads its copy of m_config from here
    std::unique_ptr<meetingcore::EntranceServer> m_server;
    std::function<void(const loginmanager::EntranceServerData&)> m_answer;
};

} // namespace

// The connection and pump factory references gained here pass to the query, whose destructor
// releases them. A failure on the way releases what was gained so far.
std::unique_ptr<IEntranceQuery> CreateEntranceQuery(IUnknown* framework)
{
    if (!framework) return nullptr;
    void* object = nullptr;
    if (framework->QueryInterface(avcore::IID_IXvpConnection, &object) < 0 || !object) return nullptr;
    auto* connection = static_cast<avcore::IXvpConnection*>(object);
    object = nullptr;
    if (framework->QueryInterface(IID_IComponentFactory, &object) < 0 || !object) {
        connection->Release();
        return nullptr;
    }
    auto* factory = static_cast<IComponentFactory*>(object);
    object = nullptr;
    HRESULT hr = factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory, nullptr,
                                          &object);
    factory->Release();
    if (hr < 0 || !object) {
        connection->Release();
        return nullptr;
    }
    return std::make_unique<EntranceQuery>(connection, static_cast<threadpump::IMsgPumpFactory*>(object));
}

} // namespace loginmanagercore
