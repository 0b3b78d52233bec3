// One session to one server (entrance, front or meeting server) on the connection component:
// opens and closes it, sends framed commands, decodes what arrives on a pump of its own and hands
// every event, in order, to its owner's handler on the owner's pump.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "session/SessionDataCodec.h"
#include "session/SessionMsg.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace avcore {
class IXvpConnection;
struct SessionPacket;
} // namespace avcore

namespace threadpump {
class IMsgPump;
class IMsgPumpFactory;
} // namespace threadpump

namespace meetingcore {

class ISessionEventProcess;

// Session event types; also the type of a received packet.
enum SessionEventType : int32_t {
    SESSION_EVENT_CREATED = 4097,
    SESSION_EVENT_CREATE_FAIL = 4098,
    SESSION_EVENT_CLOSED = 4099,
    SESSION_EVENT_DATA = 4100,
};

// Pump messages of a session.
constexpr uint32_t MEETING_MSG_SESSION_RECV = 10000;     // packets waiting; data 1 = session id
constexpr uint32_t MEETING_MSG_SESSION_NOTIFY = 1003;    // one event; parameter = type, data 1 = SessionData*
constexpr uint32_t MEETING_MSG_SESSION_PACKET = 201888;  // one packet; data 2 = SessionPacket* (new'd, ours)

// One session event. Created by the processor, freed with Release.
struct SessionData {
    uint32_t session = 0;                 // 16-bit session id
    uint32_t cmdId = 0;                   // command id of a data event, else 0
    std::shared_ptr<SessionMsg> message;  // decoded message, empty for events without data
    uint32_t bytes = 0;                   // bytes of its text as decoded (inflated), else of the body

    static SessionData* Create(uint16_t session);
    void Release();

private:
    SessionData() = default;
    ~SessionData() = default;
};

// (event type, event). The handler copies what it needs; the event is freed after it returns.
using SessionHandler = std::function<void(int, SessionData*)>;

class ServerMsgProcessor : public commonutil::IMsgHandler {
public:
    // Takes ownership of the event process.
    explicit ServerMsgProcessor(ISessionEventProcess* process);
    ~ServerMsgProcessor() override;
    ServerMsgProcessor(const ServerMsgProcessor&) = delete;
    ServerMsgProcessor& operator=(const ServerMsgProcessor&) = delete;

    // Binds the processor to the connection, the pump factory (both the application's) and the
    // owner's pump client. False when one of them is missing.
    bool Init(MsgPumpClient* owner, avcore::IXvpConnection* connection, threadpump::IMsgPumpFactory* factory);
    // Ends all pump traffic of the processor; does not close the session.
    void UnInit();

    // Opens a session on the link ("tcp:host:port;..."); the new session id, 0 on failure.
    uint16_t Create1(const char16_t* link, uint16_t appId, SessionHandler handler);
    uint16_t Create2(const char* link, uint16_t appId, SessionHandler handler);
    // Ends the session from this side, whatever was opened before it returns; the handler is
    // emptied first. Waits for an opening under way on another thread, then closes that session.
    void Closed();
    // Closed, only while `session` is the one open: an opener that closes its own late leaves a
    // later session alone.
    void CloseSession(uint16_t session);
    void SetHandler(SessionHandler handler);

    // Unframes and parses a received body into `element` (a "cmd" element); `textLength`, when
    // given, receives the length of its text once inflated.
    bool ProcessSessionData(const uint8_t* data, uint32_t length, TiXmlElement* element,
                            size_t* textLength = nullptr);
    // Frames and sends a command; false when it has no id or was not sent.
    bool SendData(TiXmlElement* element);

    // Builds a "cmd" element, lets `writer` fill it with copies of the values and sends it.
    // False, without calling the writer, while no session is open or no connection is bound.
    template <typename Writer, typename... Values>
    bool SendCmd(Writer&& writer, Values... values);

    bool HandleProcess(commonutil::Message* message) override;
    void Release();

    uint16_t GetSessionId() const { return static_cast<uint16_t>(m_session.load()); }
    avcore::IXvpConnection* GetConnection() const { return m_connection.load(); }

    // The own pump, on which the processor, under its one target key, receives 10000 (and 201888
    // once registered there), and the client whose pool posts to it take elements from.
    threadpump::IMsgPump* GetOwnPump() const { return m_ownPump; }
    MsgPumpClient* GetOwnPumpClient() { return &m_ownClient; }

    // Whether an answer of the open session waits for its turn on the owner's pump: the session's
    // own opening, failure or close, or a message whose command is one of `commands`. What an
    // earlier session left waiting answers nothing asked of this one.
    bool HasPendingAnswer(const std::vector<uint32_t>& commands)
    {
        const uint32_t session = m_session.load();
        if (session == 0) return false;
        std::lock_guard<std::mutex> guard(m_pendingLock);
        for (const SessionData* data : m_pending) {
            if (data->session != session) continue;
            if (data->cmdId == 0 || std::find(commands.begin(), commands.end(), data->cmdId) != commands.end())
                return true;
        }
        return false;
    }

private:
    uint16_t OpenSession(const char* link, uint16_t appId, SessionHandler handler, const char* caller);
    // Closed's work, under m_openLock.
    void CloseLocked();
    void ProcessPacket(const avcore::SessionPacket* packet);
    void PostEvent(uint32_t type, SessionData* data);
    bool TakePending(SessionData* data);
    void ReleasePending();
    void DeliverEvent(int type, SessionData* data);

    std::atomic<avcore::IXvpConnection*> m_connection{nullptr};
    threadpump::IMsgPumpFactory* m_factory = nullptr;
    threadpump::IMsgPump* m_ownPump = nullptr;
    MsgPumpClient m_ownClient;
    MsgPumpClient* m_ownerClient = nullptr;
    std::atomic<uint32_t> m_session{0};
    std::unique_ptr<ISessionEventProcess> m_process;
    SessionDataCodec m_codec;

    std::mutex m_handlerLock;  // guards the handler object itself, never held while it runs
    // Held while a session is opened or closed: packets of the new session wait for its id to be
    // stored, so a handler comparing against GetSessionId sees its own session's first event, and
    // a close never falls between an opening's handler and its session.
    std::mutex m_openLock;
    SessionHandler m_handler;

    // Events posted to the owner's pump and not yet delivered: a pump drops what it still holds
    // for a removed handler, so UnInit frees these.
    std::mutex m_pendingLock;
    std::unordered_set<SessionData*> m_pending;
};

template <typename Writer, typename... Values>
bool ServerMsgProcessor::SendCmd(Writer&& writer, Values... values)
{
    if (m_session.load() == 0 || !m_connection.load()) return false;
    TiXmlElement cmd("cmd");
    // The writer sees SendCmd's own copies, so one that rearranges its input leaves the
    // caller's data alone.
    if (!std::invoke(std::forward<Writer>(writer), &cmd, values...)) return false;
    return SendData(&cmd);
}

} // namespace meetingcore
