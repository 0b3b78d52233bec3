#include "session/ServerMsgProcessor.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/XmlUtil.h"
#include "MsgPump.h"
#include "session/SessionEventProcess.h"
#include "XvpConnection.h"

#include <memory>
#include <vector>

namespace meetingcore {

SessionData* SessionData::Create(uint16_t session)
{
    SessionData* data = new SessionData;
    data->session = session;
    return data;
}

void SessionData::Release()
{
    message.reset();
    delete this;  // an event crosses the pump as a message word: its receiver frees it here
}

ServerMsgProcessor::ServerMsgProcessor(ISessionEventProcess* process) : m_process(process) {}

ServerMsgProcessor::~ServerMsgProcessor()
{
    Release();
}

bool ServerMsgProcessor::Init(MsgPumpClient* owner, avcore::IXvpConnection* connection,
                              threadpump::IMsgPumpFactory* factory)
{
    if (!connection || !factory || !owner || !owner->GetMsgPump()) return false;
    m_connection.store(connection);
    m_factory = factory;
    m_codec.Init(connection);

    threadpump::IMsgPump* pump = nullptr;
    if (m_factory->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &pump) && pump) {
        m_ownPump = pump;
        m_ownClient.Attach(pump, nullptr);
    }

    m_ownerClient = owner;
    threadpump::IMsgPump* ownerPump = owner->GetMsgPump();
    ownerPump->AddMsgHandler(this);
    ownerPump->AddMsgHandlerForId(MEETING_MSG_SESSION_NOTIFY, this);
    // The own pump delivers only to handlers added to it; the key the owner's pump gave stays,
    // so callbacks and posters address the processor there with the same key.
    if (m_ownPump) m_ownPump->AddMsgHandler(this);
    return true;
}

void ServerMsgProcessor::UnInit()
{
    if (m_ownerClient && m_ownerClient->GetMsgPump()) m_ownerClient->GetMsgPump()->RemoveMsgHandler(this);
    // Only this processor's own callback records: other sessions and clients keep theirs.
    // Detach clears them, then stops the pump, detaches it and forgets it.
    m_ownClient.Detach();
    if (m_ownPump) {
        m_ownPump->RemoveMsgHandler(this);
        if (m_factory) m_factory->DestroyMsgPump(&m_ownPump);
        m_ownPump = nullptr;
    }
    // Nothing delivers any more: the events the owner's pump still held are ours to free.
    ReleasePending();
    m_ownerClient = nullptr;
}

uint16_t ServerMsgProcessor::Create1(const char16_t* link, uint16_t appId, SessionHandler handler)
{
    // A link whose UTF-8 form does not fit 1024 bytes with room to spare is passed on empty.
    char narrow[1024];
    narrow[0] = '\0';
    if (commonutil::WideToUtf8(link, narrow, sizeof(narrow)) == 0) narrow[0] = '\0';
    return OpenSession(narrow, appId, std::move(handler), "Create1");
}

uint16_t ServerMsgProcessor::Create2(const char* link, uint16_t appId, SessionHandler handler)
{
    return OpenSession(link ? link : "", appId, std::move(handler), "Create2");
}

uint16_t ServerMsgProcessor::OpenSession(const char* link, uint16_t appId, SessionHandler handler,
                                         const char* caller)
{
    uint16_t session = 0;
    {
        // A close from another thread waits for the opening and closes what it opened; its
        // handler set here is never emptied before the session it serves is stored.
        std::lock_guard<std::mutex> opening(m_openLock);
        CloseLocked();
        SetHandler(std::move(handler));

        WBASE_NOTIFY notify{};
        notify.mode = WBASE_NOTIFY_MODE_CALLBACK;
        notify.callback = &MsgPumpClient::OnPumpCallback;
        notify.msgId = MEETING_MSG_SESSION_RECV;
        notify.userData = m_ownClient.AddCallbackRecord(GetTargetKey());
        if (m_ownPump) m_ownPump->AddMsgHandlerForId(MEETING_MSG_SESSION_RECV, this);

        commonutil::TestPoint("ServerMsgProcessor::OpenSession: opening");
        if (avcore::IXvpConnection* connection = m_connection.load())
            session = connection->CreateSession(link, 0, appId, &notify);
        m_session.store(session);
    }
    QZLOG("ServerMsgProcessor::%s link:%s, type:%d ,appid:%d, session:%d.\n", caller, link, 0,
          static_cast<int>(appId), static_cast<int>(session));
    return session;
}

void ServerMsgProcessor::Closed()
{
    QZLOG_ENTRY("meetingcore::ServerMsgProcessor::Closed");
    std::unique_lock<std::mutex> opening(m_openLock, std::try_to_lock);
    if (!opening.owns_lock()) {
        commonutil::TestPoint("ServerMsgProcessor::Closed: waits for an opening");
        opening.lock();
    }
    CloseLocked();
}

void ServerMsgProcessor::CloseSession(uint16_t session)
{
    std::lock_guard<std::mutex> opening(m_openLock);
    if (session == 0 || m_session.load() != session) {
        QZLOG("ServerMsgProcessor::CloseSession: session %u is not the open one, left alone.\n",
              static_cast<unsigned>(session));
        return;
    }
    CloseLocked();
}

void ServerMsgProcessor::CloseLocked()
{
    SetHandler(nullptr);
    const uint32_t session = m_session.exchange(0);
    avcore::IXvpConnection* connection = m_connection.load();
    if (session != 0 && connection) connection->CloseSession(static_cast<uint16_t>(session));
}

void ServerMsgProcessor::SetHandler(SessionHandler handler)
{
    SessionHandler old;
    {
        std::lock_guard<std::mutex> guard(m_handlerLock);
        old.swap(m_handler);
        m_handler = std::move(handler);
    }
    // `old` (and what it captured) goes out of scope here, outside the lock; a copy being run
    // on the owner's pump keeps its own state alive.
}

bool ServerMsgProcessor::ProcessSessionData(const uint8_t* data, uint32_t length, TiXmlElement* element,
                                            size_t* textLength)
{
    if (!element) return false;
    if (!m_codec.DecodeToXml(data, length, element, textLength)) {
        QZLOGW(u"FrontServerProtocol::ProcessSessionData: cann't En Data.\n");
        return false;
    }
    return true;
}

bool ServerMsgProcessor::SendData(TiXmlElement* element)
{
    uint16_t id = 0;
    if (!element || !XmlGetCmdId(element, &id)) return false;
    uint32_t session = m_session.load();
    QZLOGW(u"ServerMsgProcessor::SendData session:%u, Command:%u.\n", static_cast<unsigned>(session),
           static_cast<unsigned>(id));
    return m_codec.Send(element, static_cast<uint16_t>(session)) == 0;
}

bool ServerMsgProcessor::HandleProcess(commonutil::Message* message)
{
    if (!message) return false;
    switch (message->id) {
    case MEETING_MSG_SESSION_RECV: {
        avcore::IXvpConnection* connection = m_connection.load();
        if (m_ownerClient && m_process && connection) {
            // A session being opened signals as soon as it exists: wait until its id is stored.
            { std::lock_guard<std::mutex> opened(m_openLock); }
            uint16_t session = static_cast<uint16_t>(message->data1);
            while (const avcore::SessionPacket* packet = connection->Receive(session)) ProcessPacket(packet);
        }
        m_ownClient.FreeMessage(message);
        break;
    }
    case MEETING_MSG_SESSION_PACKET: {
        // The message word owns the packet.
        std::unique_ptr<avcore::SessionPacket> packet(reinterpret_cast<avcore::SessionPacket*>(message->data2));
        if (packet && m_ownerClient && m_process) ProcessPacket(packet.get());
        m_ownClient.FreeMessage(message);
        break;
    }
    case MEETING_MSG_SESSION_NOTIFY: {
        auto* data = reinterpret_cast<SessionData*>(message->data1);
        int type = static_cast<int>(message->parameter);
        MsgPumpClient* owner = m_ownerClient;
        if (owner) owner->FreeMessage(message);
        if (data && TakePending(data)) DeliverEvent(type, data);
        break;
    }
    default:
        // Not a message of ours; whose pool it came from is unknown, so it is left alone.
        break;
    }
    return true;
}

void ServerMsgProcessor::DeliverEvent(int type, SessionData* data)
{
    // The handler may replace or empty itself from inside (closing the session): it runs from
    // a copy, so the running function object stays alive until it returns.
    SessionHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_handlerLock);
        handler = m_handler;
    }
    if (handler) handler(type, data);
    data->Release();
}

void ServerMsgProcessor::ProcessPacket(const avcore::SessionPacket* packet)
{
    SessionData* data = SessionData::Create(packet->session);
    data->bytes = packet->length;
    if (packet->type == SESSION_EVENT_DATA) {
        TiXmlElement element("cmd");
        // What is kept of it is its decoded message: a compressed packet counts as inflated.
        size_t textLength = 0;
        if (!ProcessSessionData(packet->data, packet->length, &element, &textLength) ||
            !m_process->Process(&element, data)) {
            data->Release();
            return;
        }
        data->bytes = static_cast<uint32_t>(textLength);
    }
    PostEvent(packet->type, data);
}

void ServerMsgProcessor::PostEvent(uint32_t type, SessionData* data)
{
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending.insert(data);
    }
    if (m_ownerClient->Post(GetTargetKey(), MEETING_MSG_SESSION_NOTIFY, type, reinterpret_cast<uintptr_t>(data), 0))
        return;
    // Refused (no pump, no element): the event is lost.
    if (TakePending(data)) data->Release();
}

bool ServerMsgProcessor::TakePending(SessionData* data)
{
    std::lock_guard<std::mutex> guard(m_pendingLock);
    return m_pending.erase(data) > 0;
}

void ServerMsgProcessor::ReleasePending()
{
    std::vector<SessionData*> left;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        left.assign(m_pending.begin(), m_pending.end());
        m_pending.clear();
    }
    for (SessionData* data : left) data->Release();
}

void ServerMsgProcessor::Release()
{
    UnInit();
    m_process.reset();
    SetHandler(nullptr);
}

} // namespace meetingcore
