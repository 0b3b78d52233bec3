// The remote-control handshake of screen sharing, as the app-share object runs it: who shares,
// who holds control, a pending request and its requester. It raises the host's screen-share
// events itself and reaches the room and the host's view and share settings through a port.
//
// Control answers are relayed by other users, so each is checked against the state: the viewer
// takes answers only from the current sharer, the sharer takes requests addressed to it and a
// release or withdrawal only from the holder or the requester; anything else is logged and
// dropped.
#pragma once

#include "MeetingInside/MeetingToken.h"

#include <cstdint>
#include <set>

class VncControlHandshake {
public:
    // Control types of a relayed answer.
    static constexpr uint8_t kRelease = 0;
    static constexpr uint8_t kRequest = 1;
    static constexpr uint8_t kGrant = 2;
    // Remote-control modes of the local share.
    static constexpr int kHostControlNone = 0;
    static constexpr int kHostControlAllowed = 2;

    class Port {
    public:
        virtual uint32_t LocalUserId() = 0;
        virtual bool IsRoomUser(uint32_t userId) = 0;
        virtual void SendQueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t type) = 0;
        virtual void SendAllowVncControl(uint32_t userId, uint8_t allow) = 0;
        // Switches the remote-control fields of the last view on or off and applies them.
        virtual void ApplyViewControl(bool on) = 0;
        // Sets the local share's remote-control mode and applies it to the host.
        virtual void ApplyHostControlMode(int mode) = 0;
        // The meeting the events raised belong to.
        virtual meetinginside::MeetingToken ServedMeeting() = 0;

    protected:
        ~Port() = default;
    };

    explicit VncControlHandshake(Port* port) : m_port(port) {}

    // The room's reports. A share's end is told once, and only of a share told started: a
    // report of an end told already (by a drop, or a stop sent before one and handled after it)
    // is logged and dropped.
    void OnUserVncStarted(uint32_t userId, uint8_t state, uint8_t audioId);
    // True when the end was told.
    bool OnUserVncStopped(uint32_t userId);
    // Takes `userId`'s share as ended for the caller to tell: true when its start was told and
    // its end not yet; no later report of its end is told.
    bool TakeShareEnd(uint32_t userId);
    void OnVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t type);

    // The facade's operations; results as the screen-share manager returns them.
    bool QueryVncControl(bool request);
    bool AllowVncControl(bool allow);
    bool RecoverVncControl();

    // Forgets everything (unbinding, reconnection), the shares told started too: their ends are
    // the caller's to tell.
    void Clear();

    uint32_t Sharer() const { return m_sharer; }
    uint32_t Holder() const { return m_holder; }
    uint32_t Requester() const { return m_requester; }
    bool Pending() const { return m_pending; }

private:
    void OnAnswerAsSharer(uint32_t srcUserId, uint32_t dstUserId, uint8_t type, uint32_t localId);
    void OnAnswerAsViewer(uint32_t srcUserId, uint8_t type);

    Port* m_port;
    uint32_t m_sharer = 0;
    uint32_t m_holder = 0;
    bool m_pending = false;
    uint32_t m_requester = 0;
    std::set<uint32_t> m_told; // users whose share was told started, and not ended since
};
