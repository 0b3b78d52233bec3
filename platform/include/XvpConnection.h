// The connection component: sessions to the entrance, front and meeting servers over which framed
// command bodies travel as packets, and the media transport login of the media processor.
#pragma once

#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <cstddef>
#include <cstdint>

namespace avcore {

// Class of the connection component, also the identifier under which the framework object hands
// it out ("CLSID_SessionManager2").
constexpr GUID CLSID_SessionManager2 = {0xA413E359, 0xE79F, 0x4804, {0xB1, 0x66, 0x34, 0xB7, 0x7E, 0xD2, 0x0D, 0x2F}};
constexpr GUID IID_IXvpConnection = CLSID_SessionManager2;

// Packet types; every packet a session hands out carries one.
enum XvpPacketType : uint32_t {
    XVP_PACKET_CREATED = 4097,      // the session is established
    XVP_PACKET_CREATE_FAIL = 4098,  // every address of the link failed
    XVP_PACKET_CLOSED = 4099,       // closed by the peer or the network
    XVP_PACKET_DATA = 4100,         // one received body
};

// A received packet as Receive hands it out (the layout keeps the field order of the 32-bit
// record, with a pointer-sized body pointer).
struct SessionPacket {
    uint32_t type;        // XvpPacketType
    uint16_t session;
    uint16_t reserved1;
    const uint8_t* data;  // the body, null for packets without one
    uint32_t length;      // bytes of the body
    uint8_t reserved2[8];
};

// The caller-supplied address record of GetSessionAddress: 28 bytes, of which only the peer's
// IPv4 address (first octet first) and port are filled.
struct XvpSessionAddress {
    uint8_t reserved1[16];
    uint8_t ipv4[4];
    uint16_t port;
    uint8_t reserved2[6];
};
static_assert(sizeof(XvpSessionAddress) == 28, "the address record is 28 bytes");
static_assert(offsetof(XvpSessionAddress, ipv4) == 16 && offsetof(XvpSessionAddress, port) == 20,
              "address at byte 16, port at byte 20");

// Where the media transport logs in: the room login reply's AV server entry and the room user.
struct XvpMediaServer {
    char address[128];    // "host" or "host:port" (port 1089 when none is given), zero-terminated
    uint32_t roomUserId;  // the user the room login gave
    uint32_t appId;
    uint32_t checkCode;
    GUID guid;
};

// The media session a started media login stands on, for the media processor's own UDP link.
struct XvpMediaSession {
    char host[128];       // the media server's host, zero-terminated
    uint16_t udpPort;     // its media (UDP) port
    uint32_t token;       // names the session in every datagram
    uint32_t roomUserId;  // the user the session speaks for
};

// What the record of WatchMediaTransport is called with (its first value) when a started media
// login's control connection ends or stops answering: the login was made again and started (a new
// session; streams are to be asked for again), or it could not be, and no media session stands.
constexpr uintptr_t kXvpMediaSessionClosed = 2;
constexpr uintptr_t kXvpMediaSessionRenewed = 3;

// Operations are numbered as callers count them, QueryInterface being the first.
class IXvpConnection : public IUnknown {
public:
    // 4: no use is made of it; reports E_NOTIMPL.
    virtual HRESULT Reserved4() = 0;
    // 5: shut-down: closes every session and stops every thread of the component. Sessions
    // cannot be created afterwards.
    virtual void Shutdown() = 0;
    // 6 to 8: no use is made of them; each reports E_NOTIMPL.
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    // 9: second step of the media transport login (called after the tenth): opens the logged-in
    // session for media. E_FAIL when no login stands or the media server refuses.
    virtual HRESULT StartMediaTransport() = 0;
    // 10: first step of the media transport login: logs in to the media server last named by
    // SetMediaServer, ending an earlier media login. E_FAIL when none is named, or the server is
    // unreachable or refuses.
    virtual HRESULT LoginMediaTransport() = 0;

    // 11: opens a session to the first reachable entry of the link ("tcp:host:port;" repeated).
    // Returns the new session id at once (0 when the link holds no usable entry or the
    // component is shut down) and connects in the background; the notify record is copied and
    // called with its message id, 0, the session id and 0 whenever packets become waiting. It
    // is never called before CreateSession has returned, nor after CloseSession has returned.
    virtual uint16_t CreateSession(const char* link, int32_t sessionType, uint16_t appId,
                                   const WBASE_NOTIFY* notify) = 0;
    // 12: sends one body as one packet; 0 on success, negative when the session is unknown,
    // not established, lost, or the write failed.
    virtual HRESULT Send(uint16_t session, const void* data, uint32_t length) = 0;
    // 13: the peer's IPv4 address and port; 1 on success, negative on failure.
    virtual int32_t GetSessionAddress(uint16_t session, XvpSessionAddress* address) = 0;
    // 14: the next waiting packet of the session, null when none is waiting. The packet stays
    // the component's and stays valid until the next Receive on that session.
    virtual const SessionPacket* Receive(uint16_t session) = 0;
    // 15: ends the session; waiting packets are dropped and no further notify is made.
    virtual void CloseSession(uint16_t session) = 0;
    // 16: names the media server of the next media transport login (the record is copied);
    // E_INVALIDARG for a null record or an address that is not zero-terminated.
    virtual HRESULT SetMediaServer(const XvpMediaServer* server) = 0;
    // 17: the media session of the started media login; E_POINTER for a null record, E_FAIL when
    // no started login stands.
    virtual HRESULT GetMediaSession(XvpMediaSession* out) = 0;
    // 18: asks the media server for (on != 0) or to stop (on == 0) the stream (type, id) of
    // `user`, on the logged-in control connection. E_FAIL when no login stands or the server
    // refuses.
    virtual HRESULT SubscribeMedia(uint32_t user, uint8_t type, uint8_t id, int32_t on) = 0;
    // 19: with `cancel` non-zero, a media transport login or start under way fails at once with
    // E_ABORT and later ones do too, a subscription waiting for its answer fails at once, and the
    // control connection's end it causes is no loss (the watch record hears nothing); 0 lets them
    // run again. Never waits for the server.
    virtual HRESULT CancelMediaTransport(int32_t cancel)
    {
        (void)cancel;
        return E_NOTIMPL;
    }
    // 20: the record (copied; null for none) is told on the component's own thread when a started
    // media login's control connection is lost: it logs in and starts again, then calls the
    // record with kXvpMediaSessionRenewed or kXvpMediaSessionClosed, 0, 0.
    virtual HRESULT WatchMediaTransport(const WBASE_NOTIFY* notify)
    {
        (void)notify;
        return E_NOTIMPL;
    }
    // 21: when anything last came from a server: a session's bytes, or a line of the media
    // login's control connection (the answer to its keep-alive, asked after a silence, among
    // them). Milliseconds of std::chrono::steady_clock; 0 when nothing came yet. E_POINTER for
    // null.
    virtual HRESULT GetLastReceiptTime(int64_t* steadyMs)
    {
        (void)steadyMs;
        return E_NOTIMPL;
    }
};

}  // namespace avcore
