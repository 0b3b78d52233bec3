"""The meeting server's web votes, group rooms and terminal calls.

It wraps the room family ("room", meeting.py, and the room modules imported before it): every
command it does not take goes on to the wrapped room, whose user list says who is in the room and
who is host. Requests of sessions that are not members, and those only a host may make, get
nothing and are recorded as event "refused" with the command id and the reason.

Commands it answers (host only, except the terminal commands):
    6561 web vote     -> 6661 (ID, Creator = the sender, Name, State, StartupTime, Dura) to every
                         listed user in the room. A vote with State 0 carries no list: it goes to
                         the users the vote was announced to before (or to every other member).
                         Recorded as event "h5vote" {src, vote, state, to}.
    6523 group rooms  -> each RoomInfo becomes a group room with the next RoomID (from 1) and the
                         sender as Creator; 6623 listing every open group room (RoomID, Theme,
                         MaxUserCount, Duration 0, Creator, EnableJoin, EnableLeave) to every member.
    6524 enter group  -> 6624 to each listed member (SrcUserID = the sender, Right, RoomID,
                         RoomSrvNodeID, SrvAddr = this server, Token, Creator, Theme); an unknown
                         RoomID is refused.
    6525 close group  -> the known rooms are closed; 6625 with their RoomIDs to every member.
    6526 main room    -> 6626 (SrcUserID = the sender) to each listed member.
    6741 call         -> 6742 to the sender (CallType, OprResult 0, one ReqCallInfo with a new
                         CalleeUserID and the CalleeNum per call), then per call a 6745 with the
                         number's progress: the room key "terminals" {"<number>": {"CallState":
                         s, "ReleaseCause": c}}; a number not listed is unreachable and gets the
                         key "unreachable" (default CallState 3, ReleaseCause 18).
    6743 call list    -> one 6744 per ReqCallList: OprResult 0 for a listed number, -1 otherwise.
Each group-room change and call is recorded as event "group" or "call".
"""

from . import envelope
from . import meeting
from . import server
from .envelope import Element

H5_VOTE = 6561
H5_VOTE_NOTICE = 6661
CREATE_GROUP = 6523
ENTER_GROUP = 6524
CLOSE_GROUP = 6525
ENTER_MAIN = 6526
CALL = 6741
CALL_REPLY = 6742
CALL_LIST = 6743
CALL_LIST_REPLY = 6744
CALL_STATE = 6745
TERMINAL_COMMANDS = (CALL, CALL_LIST)
DEFAULT_UNREACHABLE = {"CallState": 3, "ReleaseCause": 18}


def _u32(value):
    return value & 0xFFFFFFFF


class RoomFeatures:
    HANDLED = (H5_VOTE, CREATE_GROUP, ENTER_GROUP, CLOSE_GROUP, ENTER_MAIN, CALL, CALL_LIST)

    def __init__(self, srv, room, config):
        self.server = srv
        self.room = room
        self.config = dict(config or {})
        self.h5_receivers = {}  # vote id -> user ids it was announced to
        self.groups = {}        # room id -> dict of the group room
        self._next_group = 1
        self._next_callee = 50000

    def __getattr__(self, name):
        if name in ("room", "server", "config"):
            raise AttributeError(name)
        return getattr(self._base(), name)

    # -- hooks called by the scripted server ---------------------------------------------------
    async def on_packet(self, conn, element):
        cmd_id = element.cmd_id
        if cmd_id not in self.HANDLED:
            return await self.room.on_packet(conn, element)
        sender = self._base()._user_of(conn)
        if sender is None:
            await self._record(conn, event="refused", id=cmd_id, error="not in the room")
            return True
        if cmd_id not in TERMINAL_COMMANDS and not self._base()._is_host(sender):
            await self._record(conn, event="refused", id=cmd_id, error="not host")
            return True
        await getattr(self, "_on_%d" % cmd_id)(conn, sender, element)
        return True

    async def on_close(self, conn):
        await self.room.on_close(conn)

    # -- web votes -----------------------------------------------------------------------------
    async def _on_6561(self, conn, sender, req):
        vote = envelope.atoi(req.val("ID", "0"))
        state = envelope.atoi(req.val("State", "0"))
        listed = req.child("UserList")
        if listed is not None:
            wanted = [_u32(envelope.atoi(u.get_attr("val", "0"))) for u in listed.children_named("UserID")]
        else:
            wanted = self.h5_receivers.get(vote) or [u for u in self._members() if u != sender.id]
        self.h5_receivers[vote] = wanted
        out = envelope.cmd(H5_VOTE_NOTICE, fields=[("ID", vote), ("Creator", sender.id),
                                                   ("Name", req.val("Name", "")), ("State", state),
                                                   ("StartupTime", req.val("StartupTime", "0")),
                                                   ("Dura", req.val("Dura", "0"))])
        reached = []
        for uid in wanted:
            user = self._base().users.get(uid)
            if user is not None and not user.conn.closed:
                await self._send(user.conn, out)
                reached.append(uid)
        await self._record(conn, event="h5vote", src=sender.id, vote=vote, state=state, to=reached)

    # -- group rooms ---------------------------------------------------------------------------
    async def _on_6523(self, conn, sender, req):
        for info in req.children_named("RoomInfo"):
            rid = self._next_group
            self._next_group += 1
            self.groups[rid] = {
                "Theme": info.val("Theme", ""), "MaxUserCount": info.val("MaxUserCount", "-1"),
                "EnableJoin": info.val("EnableJoin", "1"), "EnableLeave": info.val("EnableLeave", "1"),
                "Creator": sender.id,
                "users": [(envelope.atoi(u.val("ID", "0")), envelope.atoi(u.val("Right", "0")))
                          for u in info.children_named("User")]}
        await self._record(conn, event="group", src=sender.id, op="create", rooms=sorted(self.groups))
        listed = []
        for rid in sorted(self.groups):
            g = self.groups[rid]
            entry = Element("RoomInfo")
            entry.add("RoomID", rid).add("Theme", g["Theme"]).add("MaxUserCount", g["MaxUserCount"])
            entry.add("Duration", 0).add("Creator", g["Creator"])
            entry.add("EnableJoin", g["EnableJoin"]).add("EnableLeave", g["EnableLeave"])
            listed.append(entry)
        await self._broadcast(envelope.cmd(6623, fields=listed))

    async def _on_6524(self, conn, sender, req):
        rid = envelope.atoi(req.val("RoomID", "0"))
        group = self.groups.get(rid)
        if group is None:
            await self._record(conn, event="refused", id=ENTER_GROUP, error="unknown group room %d" % rid)
            return
        moved = []
        for entry in req.children_named("User"):
            uid = _u32(envelope.atoi(entry.val("ID", "0")))
            user = self._base().users.get(uid)
            if user is None or user.conn.closed:
                continue
            out = envelope.cmd(6624, fields=[
                ("SrcUserID", sender.id), ("Right", entry.val("Right", "0")), ("RoomID", rid),
                ("RoomSrvNodeID", "group-%d" % rid), ("SrvAddr", "127.0.0.1:%d" % self.server.port),
                ("Token", "group-%d-%d" % (rid, uid)), ("Creator", group["Creator"]), ("Theme", group["Theme"])])
            await self._send(user.conn, out)
            moved.append(uid)
        await self._record(conn, event="group", src=sender.id, op="enter", room=rid, to=moved)

    async def _on_6525(self, conn, sender, req):
        closed = []
        for entry in req.children_named("RoomID"):
            rid = envelope.atoi(entry.get_attr("val", "0"))
            if self.groups.pop(rid, None) is not None:
                closed.append(rid)
        await self._record(conn, event="group", src=sender.id, op="close", rooms=closed)
        await self._broadcast(envelope.cmd(6625, fields=[("RoomID", rid) for rid in closed]))

    async def _on_6526(self, conn, sender, req):
        back = []
        for entry in req.children_named("UserID"):
            uid = _u32(envelope.atoi(entry.get_attr("val", "0")))
            user = self._base().users.get(uid)
            if user is not None and not user.conn.closed:
                await self._send(user.conn, envelope.cmd(6626, fields=[("SrcUserID", sender.id)]))
                back.append(uid)
        await self._record(conn, event="group", src=sender.id, op="main", to=back)

    # -- terminal calls ------------------------------------------------------------------------
    def _progress(self, number):
        known = (self.config.get("terminals") or {}).get(number)
        if known is not None:
            return known, True
        return dict(DEFAULT_UNREACHABLE, **(self.config.get("unreachable") or {})), False

    async def _on_6741(self, conn, sender, req):
        call_type = req.val("CallType", "1")
        calls = []
        for entry in req.children_named("ReqCallInfo"):
            self._next_callee += 1
            calls.append((self._next_callee, entry.val("CalleeNum", "")))
        reply = envelope.cmd(CALL_REPLY, fields=[("CallType", call_type), ("OprResult", 0)])
        for callee, number in calls:
            reply.children.append(Element("ReqCallInfo").add("CalleeUserID", callee).add("CalleeNum", number))
        await self._send(conn, reply)
        for callee, number in calls:
            progress, reachable = self._progress(number)
            await self._record(conn, event="call", src=sender.id, number=number, callee=callee,
                               reachable=reachable)
            await self._send(conn, envelope.cmd(CALL_STATE, fields=[
                ("CallType", call_type), ("CallState", progress.get("CallState", 0)),
                ("ReleaseCause", progress.get("ReleaseCause", -1)), ("CalleeNum", number)]))

    async def _on_6743(self, conn, sender, req):
        call_type = req.val("CallType", "1")
        for entry in req.children_named("ReqCallList"):
            number = entry.val("CalleeNum", "")
            _, reachable = self._progress(number)
            await self._send(conn, envelope.cmd(CALL_LIST_REPLY, fields=[
                ("CallType", call_type), ("OprResult", 0 if reachable else -1), ("CalleeNum", number)]))

    # -- helpers -------------------------------------------------------------------------------
    def _base(self):
        """The innermost room: the one with the user list."""
        obj = self.room
        while not hasattr(obj, "users") and hasattr(obj, "room"):
            obj = obj.room
        return obj

    def _members(self):
        return [uid for uid, u in self._base().users.items() if not u.conn.closed]

    async def _send(self, conn, element):
        await conn.run_actions([{"send": element}])

    async def _broadcast(self, element):
        for user in list(self._base().users.values()):
            if not user.conn.closed:
                await self._send(user.conn, element)

    async def _record(self, conn, **rec):
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, **rec)


def _wrap(factory):
    def make(srv, config):
        return RoomFeatures(srv, factory(srv, config), config)
    return make


# Composes with whatever the "room" family is at import time.
server.register_family("room", _wrap(server.FAMILIES.get("room", meeting.MeetingRoom)))
