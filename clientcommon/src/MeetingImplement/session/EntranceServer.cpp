/*
 * Asks an entrance server for the platform type, version and configuration centre address, one
 * attempt at a time. SetEntranceServerInfo stores the target, Connect claims the attempt and opens
 * a session, and OnSesionEvent sends the query once the session exists and later passes the reply
 * or an error to the listeners. The atomic m_loginState is the gate: new settings and a new
 * Connect are accepted only in LS_NONE. The functions at the end write the query and parse the
 * reply as XML.
 */
#include "session/EntranceServer.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingImplementUtil.h"
#include "MsgPump.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

namespace meetingcore {

EntranceServer::EntranceServer(MsgPumpClient* appPump, avcore::IXvpConnection* connection,
                               threadpump::IMsgPumpFactory* factory, IAppConfig* config)
    : m_appPump(appPump), m_config(config)
{
    m_processor = std::make_unique<ServerMsgProcessor>(new EntranceServerEventProcess());
    if (!m_processor->Init(appPump, connection, factory))
        QZLOG("EntranceServer: session processor not initialised, queries cannot be sent.\n");
    if (appPump && appPump->GetMsgPump()) appPump->GetMsgPump()->AddMsgHandler(m_processor.get());
}

EntranceServer::~EntranceServer()
{
    // The processor leaves the pumps first, waiting there for a session event of this object
    // that is still running (it ends by closing the session through the processor); only then
    // does the processor go. No subscription of another handler is touched.
    m_processor->SetHandler(nullptr);
    m_processor->UnInit();
    m_processor.reset();
    // Cleared last, because a session event still running until UnInit returns may be calling
    // these listeners.
    m_notifyList.Clear();
}

// The configuration lends out a copy that must go back through FreeAppConfigParam, so the fields
// are copied into a value the caller owns. With no configuration, or when the copy fails, the
// result is a default-constructed AppConfigParam.
AppConfigParam EntranceServer::ConfigCopy() const
{
    AppConfigParam copy;
    AppConfigParam* taken = nullptr;
    if (m_config && m_config->GetAppConfigParamCopy(&taken) && taken) {
        copy = *taken;
        m_config->FreeAppConfigParam(taken, false);
    }
    return copy;
}

ServerParam EntranceServer::MakeServerParam() const
{
    ServerParam param;
    param.Kind = 0;
    param.AppID = m_config ? ConfigCopy().EntranceSrvAppID : 0;
    return param;
}

namespace {
void AddDefaultServers(const AppConfigParam& config, ServerParam& param)
{
    for (const std::u16string& host : config.DefaultServerList)
        param.Addresses.push_back(ServerAddress{kDefaultServerPort, host});
}
} // namespace

bool EntranceServer::SetEntranceServerInfo(const std::u16string& addressList)
{
    QZLOG_ENTRY("meetingcore::EntranceServer::SetEntranceServerInfo");
    QZLOGW(u"[%s].\n", addressList.c_str());
    // A running attempt reads m_serverParam when it creates the session and again when it reports
    // the reply, so changes are refused until the state is idle.
    if (m_loginState.load() != LS_NONE) {
        QZLOGW(u"m_login_state != LS_NONE.\n");
        return false;
    }
    m_loginState.store(LS_NONE);
    // A session left from the old target must go, or DoConnect would find its id and send the
    // query there instead of connecting to the new address.
    m_processor->Closed();
    ServerParam param = MakeServerParam();
    param.Link = addressList;
    // Only Addresses is filled by the defaults; Link stays empty until CreateEntranceServerSession
    // has BuildAddressList work on it. Without a configuration both stay empty and Connect returns
    // LPE_NO_SERVER.
    if (addressList.empty() && m_config) AddDefaultServers(ConfigCopy(), param);
    m_serverParam = std::move(param);
    return true;
}

bool EntranceServer::SetEntranceServerInfo(const std::u16string& address, int32_t port)
{
    QZLOG_ENTRY("meetingcore::EntranceServer::SetEntranceServerInfo");
    QZLOGW(u"[%s,%d].\n", address.c_str(), static_cast<int>(port));
    if (m_loginState.load() != LS_NONE) {
        QZLOGW(u"m_login_state != LS_NONE.\n");
        return false;
    }
    m_loginState.store(LS_NONE);
    m_processor->Closed();
    ServerParam param = MakeServerParam();
    // Address and port count only as a pair: a host given with port 0 is ignored and the default
    // servers are used instead.
    if (!address.empty() && port != 0)
        param.Addresses.push_back(ServerAddress{port, address});
    else if (m_config)
        AddDefaultServers(ConfigCopy(), param);
    m_serverParam = std::move(param);
    // Session creation takes its target from Link, so the address list is formatted into it now.
    // An empty list leaves Link empty, which CheckServerParam later reports.
    if (!m_serverParam.Addresses.empty()) {
        m_serverParam.Link.clear();
        FormatServerAddressList(m_serverParam.Addresses, m_serverParam.Link);
    }
    return true;
}

// Either form of target is enough, since a missing Link can still be built from Addresses.
int32_t EntranceServer::CheckServerParam(const ServerParam& param)
{
    return (!param.Addresses.empty() || !param.Link.empty()) ? LPE_NONE : LPE_NO_SERVER;
}

int32_t EntranceServer::Connect()
{
    QZLOG_ENTRY("meetingcore::EntranceServer::Connect");
    // Taking the state before anything else keeps a second caller out, and keeps a session
    // event that arrives before this call returns from finding the state still idle.
    int32_t expected = LS_NONE;
    if (!m_loginState.compare_exchange_strong(expected, LS_CONNECT_ENTRANCE)) {
        QZLOGW(u"m_login_state >= LS_CONNECT_ENTRANCE.\n");
        return LPE_BUSY;
    }
    const int32_t check = CheckServerParam(m_serverParam);
    if (check != LPE_NONE) {
        QZLOGW(u"CheckServerParam ret != LPE_NONE:%d.\n", static_cast<int>(check));
        m_loginState.store(LS_NONE);
        return check;
    }
    // Success here means only that the attempt has begun. The state is therefore left alone, and
    // the session events bring it back to LS_NONE; a failure has no such event to rely on and is
    // reset at once.
    const int32_t result = DoConnect();
    if (result != LPE_NONE) m_loginState.store(LS_NONE);
    return result;
}

void EntranceServer::Cancel()
{
    QZLOG_ENTRY("meetingcore::EntranceServer::Cancel");
}

int32_t EntranceServer::DoConnect()
{
    // A nonzero id means a session is already there, so the query goes out directly instead of
    // waiting for a SESSION_EVENT_CREATED.
    if (m_processor->GetSessionId() != 0) {
        QueryServer();
        return LPE_NONE;
    }
    return CreateEntranceServerSession() ? LPE_NONE : LPE_CREATE_SESSION;
}

bool EntranceServer::CreateEntranceServerSession()
{
    // BuildAddressList gets the parameters when no ready Link was stored; the second test catches
    // a build that reports success but leaves Link empty.
    if (m_serverParam.Link.empty() && !EntranceServerInfo::BuildAddressList(m_serverParam)) return false;
    if (m_serverParam.Link.empty()) return false;
    // The callback holds a bare `this`, so this object must outlive session events; the
    // destructor's UnInit before its members go is what ensures that.
    const uint16_t session = m_processor->Create1(
        m_serverParam.Link.c_str(), static_cast<uint16_t>(m_serverParam.AppID),
        [this](int type, SessionData* data) { OnSesionEvent(type, data); });
    if (session == 0) {
        m_processor->Closed();
        return false;
    }
    return true;
}

void EntranceServer::QueryServer()
{
    // Set before sending, so that a reply handled on another thread cannot have its LS_NONE
    // overwritten by a late LS_QUERY_SENT.
    m_loginState.store(LS_QUERY_SENT);
    // Without a configuration the writer refuses and nothing is sent.
    const AppConfigParam config = ConfigCopy();
    m_processor->SendCmd(WriteQueryServerReq, m_config ? &config : nullptr);
}

void EntranceServer::ReportError(int32_t code)
{
    // The session is over either way: a later Connect must open a new one instead of sending
    // on this one.
    m_processor->Closed();
    // While listeners run the state is not idle, so a listener that calls Connect from inside this
    // callback gets LPE_BUSY; it can retry after the callback has returned.
    m_loginState.store(LS_REPORT_FAILURE);
    NotifyAll([code](IEntranceServerNotify* listener) { listener->OnEntranceServerError(code); });
    m_loginState.store(LS_NONE);
}

void EntranceServer::OnSesionEvent(int type, SessionData* data)
{
    if (!data) return;
    // Narrowed to the 16 bits that Create1 returns, so the comparisons below work on the same
    // width. An event whose id differs from the current session's belongs to an earlier one and is
    // ignored, which keeps a late close from ending a new attempt.
    const uint16_t session = static_cast<uint16_t>(data->session);
    switch (type) {
    case SESSION_EVENT_CREATED:
        QZLOGW(u"EntranceServer::OnSesionEvent:OnCreated[%d];\n", static_cast<int>(session));
        if (session != m_processor->GetSessionId()) return;
        QueryServer();
        break;
    case SESSION_EVENT_CREATE_FAIL:
        QZLOGW(u"EntranceServer::OnSesionEvent:OnCreateFail[%d];\n", static_cast<int>(session));
        if (session != m_processor->GetSessionId()) return;
        // Listeners can tell the two failures apart by code: -1 when the session could not be
        // created, -2 when it was closed before the reply.
        ReportError(-1);
        break;
    case SESSION_EVENT_CLOSED:
        QZLOGW(u"EntranceServer::OnSesionEvent:OnClosed[%d];\n", static_cast<int>(session));
        if (session != m_processor->GetSessionId()) return;
        ReportError(-2);
        break;
    case SESSION_EVENT_DATA:
    {
        if (session != m_processor->GetSessionId()) return;
        const bool reply = static_cast<uint16_t>(data->cmdId) == kCmdQueryServerRsp;
        if (reply) {
            // The reply is unpacked and the listeners are called before the session is closed and
            // the state turns idle, so a Connect made from OnQueryServer is refused as busy.
            DispatchReply<kCmdQueryServerRsp>(
                data->message, [this](std::u16string& platformType, std::u16string& version,
                                      std::u16string& configCenterAddr, HostResolve& hostResolve) {
                    OnEntranceServerMessage(platformType, version, configCenterAddr, hostResolve);
                });
        }
        // Closed before the state turns idle, so a Connect made at once opens a new session
        // instead of sending on this one.
        m_processor->Closed();
        if (reply) m_loginState.store(LS_NONE);
        break;
    }
    default:
        break;
    }
}

void EntranceServer::OnEntranceServerMessage(std::u16string& platformType, std::u16string& version,
                                             std::u16string& configCenterAddr, HostResolve& hostResolve)
{
    QZLOGW(u"EntranceServer::OnEntranceServerMessage:OnQueryServer[%s][%s][%s];\n", platformType.c_str(),
           version.c_str(), configCenterAddr.c_str());
    // Platform type and configuration address are both required, and listeners hear nothing if
    // either is empty; an empty version is passed on.
    if (platformType.empty() || configCenterAddr.empty()) return;
    m_loginState.store(LS_REPORT_REPLY);
    const std::u16string link = m_serverParam.Link;
    NotifyAll([&](IEntranceServerNotify* listener) {
        listener->OnQueryServer(link, platformType, version, configCenterAddr, hostResolve);
    });
}

// Both pointers are tested before the element is touched, so a refused command leaves it
// unchanged.
bool WriteQueryServerReq(TiXmlElement* element, const AppConfigParam* config)
{
    if (!element || !config) return false;
    XmlSetCmdId(element, kCmdQueryServerReq);
    XmlSetCmdVer(element, "1.0");
    XmlAddValChildInt(element, "TerminalType", config->CurTerminalType);
    XmlAddValChildW(element, "ClientVersion", config->Version.c_str());
    XmlAddValChildW(element, "DeviceID", config->AppDeviceID.c_str());
    PrintXml(kPrintCommands, element, false);
    return true;
}

namespace {
// "port:a,b,c" -> one entry; false for a value to skip.
bool ParseResolveValue(const char* value, HostResolveEntry& entry)
{
    // For "8080:a,b" the first colon splits off port 8080, and the loop then cuts the rest into
    // "a" and "b". Later colons stay in the addresses. "x:a" is rejected because strtol gives 0,
    // and "8080:" because its list is empty.
    const char* colon = std::strchr(value, ':');
    if (!colon) return false;
    const std::string portText(value, colon);
    entry.Port = static_cast<int32_t>(std::strtol(portText.c_str(), nullptr, 10));
    const std::string list(colon + 1);
    if (entry.Port == 0 || list.empty()) return false;
    size_t start = 0;
    for (;;) {
        // At the last item no comma is found, so the rest of the list is taken and the loop ends.
        // Empty items are kept: "a,,b" gives three addresses, the middle one empty.
        const size_t comma = list.find(',', start);
        entry.Addresses.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !entry.Addresses.empty();
}
} // namespace

std::shared_ptr<SessionMsg> ReadQueryServerRsp(TiXmlElement* element)
{
    if (!element) return nullptr;
    auto message = std::make_shared<QueryServerMsg>();
    // These names refer to the fields inside message->data, so filling them fills the message
    // itself.
    auto& [platformType, version, configCenterAddr, hostResolve] = message->data;
    XmlGetChildValWString(element, "PlatformType", platformType);
    XmlGetChildValWString(element, "Version", version);
    XmlGetChildValWString(element, "ConfigCenterAddr", configCenterAddr);
    std::string narrowAddr;
    XmlGetChildValString(element, "ConfigCenterAddr", narrowAddr);
    const size_t slashes = narrowAddr.find("//");
    // Skips the two slashes as well: "ab//cd" has them at index 2, so the host starts at index 4
    // and is "cd". Without slashes the whole text is the host.
    hostResolve.Host = slashes == std::string::npos ? narrowAddr : narrowAddr.substr(slashes + 2);
    for (TiXmlElement* item = element->FirstChildElement("ConfigCenterResolve"); item;
         item = item->NextSiblingElement("ConfigCenterResolve")) {
        const char* value = item->Attribute("val");
        // An element without the attribute ends the scan and keeps the entries read so far,
        // whereas a malformed value below costs only its own entry.
        if (!value) break;
        HostResolveEntry entry;
        if (ParseResolveValue(value, entry)) hostResolve.Entries.push_back(std::move(entry));
    }
    // Missing children do not fail the read; OnEntranceServerMessage checks for the required
    // fields that came out empty.
    return message;
}

} // namespace meetingcore
