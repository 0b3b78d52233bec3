"""The meeting server's room layout and video pollings, kept for the whole room.

It wraps the room family ("room", meeting.py, and whatever room modules were imported before
it): every command it does not take goes on to the wrapped room, whose user list says who is in
the room and who is host.

Commands it answers:
    6513 set layout   -> from the host only: stored, and 6613 with the same V3 / V2 content
                         (without Rand, `User` = the sender) to every member. A member who joins
                         later gets the stored 6613 right after the room login.
    6533 polling      -> from the host only: the polling (`VideoPolling` with its `val`) is stored
                         under its id, or removed when `Operation` is 3 (this server's convention
                         for "stop"; the client gives the values no meaning of its own), and
                         6633 with its state goes to every member: Operation, Screen, Window,
                         Interval (as received, in milliseconds), CurrentUserID (the first user of
                         the list) and NextUserID (the second, or the first again).
    6534 with only a `VideoPolling` child
                      -> 6634 with every stored polling (val, Name, Screen, Window, Status,
                         Interval, UserList) and `VideoPollingEnd` on the last reply; the room
                         key "polling_page" (default: all in one) splits the list over replies.
Requests of sessions that are not members, and those the sender may not make, get nothing and are
recorded as event "refused" with the command id and the reason. Every stored layout or polling
change is recorded as event "layout" or "polling" with the sender and the result.
The web controller's relays (6752 to 6763) are forwarded by the relay (relay.py) like any other.
"""

from . import envelope
from . import meeting
from . import server
from .envelope import Element

SET_LAYOUT = 6513
ROOM_LAYOUT = 6613
OPERATE_POLLING = 6533
POLLING_STATE = 6633
QUERY_PROPERTY = 6534
PROPERTY_REPLY = 6634
ROOM_LOGIN = 6501
POLLING_STOP = 3

_POLLING_KEYS = ("Name", "Screen", "Window", "Status", "Interval")


def _u32(value):
    return value & 0xFFFFFFFF


class RoomLayout:
    """Layout and pollings in front of the wrapped room."""

    HANDLED = (SET_LAYOUT, OPERATE_POLLING, QUERY_PROPERTY)

    def __init__(self, srv, room, config):
        self.server = srv
        self.room = room
        self.config = dict(config or {})
        self.layout = None    # the stored 6613
        self.pollings = {}    # id (0-255) -> VideoPolling element as it will be listed

    # Whatever this wrapper does not have is the wrapped room's (users, helpers, ...).
    def __getattr__(self, name):
        if name in ("room", "server", "config"):
            raise AttributeError(name)
        return getattr(self._base(), name)

    # -- hooks called by the scripted server ---------------------------------------------------
    async def on_packet(self, conn, element):
        cmd_id = element.cmd_id
        if cmd_id == ROOM_LOGIN:
            before = self._member(conn)
            handled = await self.room.on_packet(conn, element)
            if before is None and self._member(conn) is not None and self.layout is not None:
                await self._send(conn, self.layout)
            return handled
        if cmd_id not in self.HANDLED:
            return await self.room.on_packet(conn, element)
        if cmd_id == QUERY_PROPERTY and [c.name for c in element.children] != ["VideoPolling"]:
            return await self.room.on_packet(conn, element)
        sender = self._member(conn)
        if sender is None:
            await self._record(conn, event="refused", id=cmd_id, error="not in the room")
            return True
        if cmd_id != QUERY_PROPERTY and not self._base()._is_host(sender):
            await self._record(conn, event="refused", id=cmd_id, error="not host")
            return True
        await getattr(self, "_on_%d" % cmd_id)(conn, sender, element)
        return True

    async def on_close(self, conn):
        await self.room.on_close(conn)

    # -- commands ------------------------------------------------------------------------------
    async def _on_6513(self, conn, sender, req):
        if req.child("V3") is None and req.val("Mode") is None:
            await self._record(conn, event="refused", id=SET_LAYOUT, error="no V3 and no Mode")
            return
        out = envelope.cmd(ROOM_LAYOUT).add("User", sender.id)
        out.children.extend(c for c in req.children if c.name not in ("User", "Rand"))
        self.layout = out
        screens = [envelope.atoi(v.val("ScreenID", "0")) for v in req.children_named("V3")]
        await self._record(conn, event="layout", src=sender.id, screens=screens, mode=req.val("Mode"))
        await self._broadcast(out)

    async def _on_6533(self, conn, sender, req):
        polling = req.child("VideoPolling")
        if polling is None or polling.get_attr("val") is None:
            await self._record(conn, event="refused", id=OPERATE_POLLING, error="no VideoPolling with val")
            return
        pid = envelope.atoi(polling.get_attr("val")) & 0xFF
        operation = envelope.atoi(polling.val("Operation", "0"))
        users_elem = polling.child("UserList")
        users = [] if users_elem is None else [
            _u32(envelope.atoi(u.get_attr("val"))) for u in users_elem.children_named("UserID")
            if u.get_attr("val") is not None]
        if operation == POLLING_STOP:
            self.pollings.pop(pid, None)
        else:
            listed = Element("VideoPolling", [("val", str(pid))])
            for key in _POLLING_KEYS:
                if polling.val(key) is not None:
                    listed.add(key, polling.val(key))
            listed.children.append(Element("UserList", children=[
                Element("UserID", [("val", str(_signed(u)))]) for u in users]))
            self.pollings[pid] = listed
        await self._record(conn, event="polling", src=sender.id, polling=pid, operation=operation,
                           users=users, stored=sorted(self.pollings))
        state = Element("VideoPolling", [("val", str(pid))])
        state.add("Operation", operation)
        state.add("Screen", polling.val("Screen", "0")).add("Window", polling.val("Window", "0"))
        state.add("Interval", polling.val("Interval", "0"))
        state.add("CurrentUserID", _signed(users[0]) if users else 0)
        state.add("NextUserID", _signed(users[1] if len(users) > 1 else users[0]) if users else 0)
        await self._broadcast(envelope.cmd(POLLING_STATE, fields=[state]))

    async def _on_6534(self, conn, sender, req):
        listed = [self.pollings[k] for k in sorted(self.pollings)]
        page = int(self.config.get("polling_page") or 0) or max(1, len(listed))
        pages = [listed[i:i + page] for i in range(0, len(listed), page)] or [[]]
        for i, entries in enumerate(pages):
            out = envelope.cmd(PROPERTY_REPLY, fields=entries)
            if i == len(pages) - 1:
                out.children.append(Element("VideoPollingEnd"))
            await self._send(conn, out)

    # -- helpers -------------------------------------------------------------------------------
    def _base(self):
        """The innermost room: the one with the user list."""
        obj = self.room
        while not hasattr(obj, "users") and hasattr(obj, "room"):
            obj = obj.room
        return obj

    def _member(self, conn):
        return self._base()._user_of(conn)

    async def _send(self, conn, element):
        await conn.run_actions([{"send": element}])

    async def _broadcast(self, element):
        for user in list(self._base().users.values()):
            if not user.conn.closed:
                await self._send(user.conn, element)

    async def _record(self, conn, **rec):
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, **rec)


def _signed(value):
    value = _u32(value)
    return value - 0x100000000 if value & 0x80000000 else value


def _wrap(factory):
    def make(srv, config):
        return RoomLayout(srv, factory(srv, config), config)
    return make


# Composes with whatever the "room" family is at import time.
server.register_family("room", _wrap(server.FAMILIES.get("room", meeting.MeetingRoom)))
