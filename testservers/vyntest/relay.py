"""The meeting server's relay (command 6700): forwards each relay to the receivers it names.

A relay names one receiver (`DstUserID`) or a receiver list (`DstUserList` with `UserID`
children). The server forwards the command to every open session of each named user; a
`DstUserID` of 0 (what vote stop and close, the water-mark query and the follow-layout switch
send) goes to every other member of the room. Before forwarding, `SrcUserID` is set to the user
id of the session that sent the relay, whatever the client wrote, so a receiver can trust it.

When the meeting server keeps a room (script key "room", meeting.py), its user list says which
session is which user. Without the room, a session becomes a member with the user id of its room
login (6501, key `UserID`). A `resolve(conn) -> user id or None` function handed to the forwarder
overrides both. A relay from a session that is not a member goes nowhere.

Every relay is recorded (unless the script leaves its traffic out of the record): event "relay" with the sender's session (`conn`), `src` (the id the
server set), `wrote` (the id the client wrote, or None), `inner` (the inner id text), `to` (the
user ids it reached) and `missing` (named receivers without a session); event "relay_refused"
with the reason when nothing was forwarded.
"""

from . import envelope
from . import framing

RELAY_CMD = 6700
ROOM_LOGIN_CMD = 6501


def _u32(value):
    return value & 0xFFFFFFFF


def _signed(value):
    value = _u32(value)
    return value - 0x100000000 if value & 0x80000000 else value


class RelayForwarder:
    def __init__(self, server, resolve=None):
        self.server = server
        self.resolve = resolve
        self.members = {}  # session (connection id) -> user id, from the room login

    # -- membership --------------------------------------------------------------------------
    def user_of(self, conn):
        if self.resolve is not None:
            uid = self.resolve(conn)
            return None if uid is None else _u32(uid)
        # With the room turned on (meeting.py), its user list says who is in and with which id.
        users = getattr(self.server.family, "users", None)
        if isinstance(users, dict):
            for uid, user in users.items():
                if getattr(user, "conn", None) is conn:
                    return _u32(uid)
            return None
        return self.members.get(conn.id)

    def sessions_of(self, user_id):
        out = []
        for conn in self.server.connections.values():
            if not conn.closed and self.user_of(conn) == user_id:
                out.append(conn)
        return out

    def room_members(self):
        """(user id, session) of every open member session."""
        out = []
        for conn in self.server.connections.values():
            uid = None if conn.closed else self.user_of(conn)
            if uid is not None:
                out.append((uid, conn))
        return out

    # -- server hooks ------------------------------------------------------------------------
    async def on_command(self, conn, element):
        if element.cmd_id == ROOM_LOGIN_CMD:
            uid = element.int_val("UserID")
            if uid is not None:
                self.members[conn.id] = _u32(uid)
        elif element.cmd_id == RELAY_CMD:
            await self.forward(conn, element)

    def on_close(self, conn):
        self.members.pop(conn.id, None)

    # -- forwarding --------------------------------------------------------------------------
    async def _record(self, conn, **rec):
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, **rec)

    async def _refuse(self, conn, reason):
        await self._record(conn, event="relay_refused", error=reason)

    async def forward(self, conn, element):
        sender = self.user_of(conn)
        if sender is None:
            await self._refuse(conn, "the sending session is not a member of the room")
            return
        msg = element.child("msg")
        if msg is None:
            await self._refuse(conn, "relay without msg")
            return

        src = element.child("SrcUserID")
        wrote = None if src is None else src.get_attr("val")
        if src is None:
            src = envelope.Element("SrcUserID")
            element.children.insert(0, src)
        src.set_attr("val", _signed(sender))

        dst_list = element.child("DstUserList")
        if dst_list is not None:
            named = [_u32(envelope.atoi(u.get_attr("val")))
                     for u in dst_list.children_named("UserID") if u.get_attr("val") is not None]
            broadcast = False
        else:
            dst = element.int_val("DstUserID")
            named = [] if dst is None else [_u32(dst)]
            broadcast = named == [0]

        targets = []  # (user id, session)
        missing = []
        if broadcast:
            targets = [(uid, c) for uid, c in self.room_members() if c is not conn]
        else:
            seen = set()
            for uid in named:
                if uid in seen:
                    continue
                seen.add(uid)
                sessions = self.sessions_of(uid)
                if not sessions:
                    missing.append(uid)
                targets.extend((uid, c) for c in sessions)

        packet = framing.pack(framing.encode_body(element.to_bytes()))
        for _, target in targets:
            await target.write(packet, "relay")
        await self._record(conn, event="relay", src=sender, wrote=wrote, inner=msg.get_attr("id"),
                           to=sorted({uid for uid, _ in targets}), missing=missing)


def attach(server, resolve=None):
    """Adds a forwarder to a (meeting) server and returns it."""
    forwarder = RelayForwarder(server, resolve)
    server.handlers.append(forwarder)
    server.relay = forwarder
    return forwarder
