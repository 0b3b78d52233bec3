"""Rights, permissions, group rooms, terminal calls, file offers and the AV mix on the meeting
server's room (script key "room", as in meeting.py; this module widens that room).

After a successful room login the new member also receives the room's role list (6631): every
role with its permission tree and, when "role_end" is not false, a `RoleEnd` element.

Room script keys read here (all optional):
    "roles": [{"code": <role code>, "tree": [[name, val, [children...]], ...]}, ...]
    "role_end": false                       6631 without RoleEnd (the client keeps nothing)
    "chair_password": <text>                6511 with this ChairPwd succeeds (Result 0)
    "depts": [[id, name, parent id], ...]   the answer to 6528
    "unreachable": [number, ...]            terminal numbers whose call fails (state 803, cause 17)

A host's request for another user's audio or video (6542) is remembered; when that user agrees
(6543 with Result 0), the asked channels are broadcast (meeting.py's grant, 6609 from the host).

Operation rights (6530): operation 1 takes a right, 0 gives it back (its holder only); a sharer that
gives a screen right (types 4 to 6) back has stopped sharing: everybody gets 6609 with its
VNCState 0. A screen right another user holds is refused with Result 8486 (one sharer at a time),
any other taken right with Result 1. A right also goes back when its holder leaves the room (6505,
a kick, a closed connection) and every right when the host closes the room (6507).

Who may do what: changing role or user permissions, muting everybody, creating, filling and
closing group rooms, sending users back to the main room and inviting terminals need the sender's
role to be "chairman" (or the sender to hold the chair rights won with 6511). Requests of sessions
that are not room members, and requests the sender may not make, are answered with nothing and
recorded as event "refused" with the command id and the reason.
"""

from . import envelope
from . import meeting
from . import server
from .envelope import Element

DEFAULT_ROLES = [
    {"code": "chairman", "tree": [
        ["Audio", 1, [["BroadcastOwnAudio", 1, []], ["BroadcastOthersAudio", 1, []]]],
        ["Video", 1, [["BroadcastOwnVideo", 1, []], ["BroadcastOthersVideo", 1, []]]],
        ["Chat", 1, [["OperatePublicChat", 1, []], ["OperatePrivateChat", 1, []]]],
        ["GroupMeeting", 1, [["CreateGroupMeeting", 1, []], ["PullUserIntoGroupMeeting", 1, []]]],
        ["PhoneInvitation", 1, []],
        ["KickUser", 1, []],
        ["OperateMeetingUserPermissions", 1, []],
    ]},
    {"code": "attendee", "tree": [
        ["Audio", 1, [["BroadcastOwnAudio", 1, []], ["BroadcastOthersAudio", 0, []]]],
        ["Video", 1, [["BroadcastOwnVideo", 1, []]]],
        ["Chat", 1, [["OperatePrivateChat", 0, [["OperatePublicChat", 1, []]]]]],
    ]},
    {"code": "admin", "tree": [["KickUser", 1, []], ["Chat", 1, []]]},
    {"code": "presenter", "tree": [["Whiteboard", 1, [["CreateWhiteboard", 1, []]]]]},
]

SCREEN_RIGHTS = (4, 5, 6)  # right types of screen sharing
RESULT_RIGHT_TAKEN = 1
RESULT_ONE_SHARER = 8486    # a screen right held by another user
GROUP_ROOM_BASE = 5000
TERMINAL_USER_BASE = 900000
CALL_RINGING = 801
CALL_FAILED = 803


def _u32(value):
    return value & 0xFFFFFFFF


def _tree_element(name, nodes):
    e = Element(name)
    for node in nodes:
        child_name, val, children = node[0], node[1], node[2] if len(node) > 2 else []
        child = _tree_element(child_name, children)
        child.set_attr("val", val)
        e.children.append(child)
    return e


def _permission_children(req, skip):
    """(name, value) of every child of `req` that is a permission element."""
    return [(c.name, envelope.atoi(c.get_attr("val", "0"))) for c in req.children
            if c.name not in skip and c.get_attr("val") is not None]


def _set_in_tree(nodes, name, value):
    """Sets the `val` of every node called `name`; a missing one is added at the top."""
    found = False
    for node in nodes:
        if node[0] == name:
            node[1] = value
            found = True
        if len(node) > 2 and _set_in_tree(node[2], name, value):
            found = True
    return found


class RightsRoom(meeting.MeetingRoom):
    HANDLED = meeting.MeetingRoom.HANDLED + (
        6511, 6514, 6516, 6520, 6521, 6523, 6524, 6525, 6526, 6528, 6530, 6532, 6535, 6542, 6543,
        6741, 6743, 6746)

    def __init__(self, server_, config):
        super().__init__(server_, config)
        self.roles = [{"code": r["code"], "tree": [list(n) for n in r.get("tree", [])]}
                      for r in self.config.get("roles", DEFAULT_ROLES)]
        self.chairs = set()        # user ids holding chair rights
        self.rights = {}           # (right type, right index) -> user id
        self.group_rooms = {}      # room id -> {"Theme", "Creator", ...}
        self._next_group = GROUP_ROOM_BASE
        self.calls = {}            # callee number -> {"user", "state", "type"}
        self.callers = []          # (caller user id, room id, call type) of 6746
        self.mix = None            # the last 6521, as received
        self.host_asks = {}        # (asked user id, host id) -> (audio id or None, [video ids]) of a 6542

    # -- helpers -----------------------------------------------------------------------------
    def _is_chair(self, user):
        return self._is_host(user) or user.id in self.chairs

    async def _member(self, conn, cmd_id, chair=False):
        user = self._user_of(conn)
        if user is None:
            await self._refuse(conn, cmd_id, "not a member of the room")
            return None
        if chair and not self._is_chair(user):
            await self._refuse(conn, cmd_id, "the sender may not do this")
            return None
        return user

    def role_list(self):
        out = envelope.cmd(6631)
        for role in self.roles:
            r = Element("Role").add("RoleCode", role["code"])
            r.children.append(_tree_element("Permissions", role["tree"]))
            out.children.append(r)
        if self.config.get("role_end", True):
            out.children.append(Element("RoleEnd"))
        return out

    async def _to_users(self, user_ids, element):
        for uid in user_ids:
            user = self.users.get(_u32(uid))
            if user is not None and not user.conn.closed:
                await self._send(user.conn, element)

    # -- room login: the role list follows the login reply and the user list ------------------
    async def _on_6501(self, conn, req):
        await super()._on_6501(conn, req)
        if self._user_of(conn) is not None:
            await self._send(conn, self.role_list())

    # -- a right follows its holder ------------------------------------------------------------
    async def _leave(self, user):
        if self.users.get(user.id) is user:
            self.rights = {key: holder for key, holder in self.rights.items() if holder != user.id}
        await super()._leave(user)

    async def room_closed(self):
        self.rights.clear()

    # -- rights and permissions ----------------------------------------------------------------
    async def _on_6511(self, conn, req):
        user = await self._member(conn, 6511)
        if user is None:
            return
        right = envelope.atoi(req.val("ChairRight", "0"))
        wanted = self.config.get("chair_password")
        ok = wanted is not None and req.val("ChairPwd", "") == wanted
        if ok and right == 3:
            self.chairs.add(user.id)
            user.fields["ManagerState"] = 2
        await self._send(conn, envelope.cmd(6611, fields=[("ChairRight", right), ("Result", 0 if ok else 1)]))

    async def _on_6514(self, conn, req):
        user = await self._member(conn, 6514, chair=True)
        if user is not None:
            await self._broadcast(envelope.cmd(6614, fields=[("SrcUserID", user.id)]))

    async def _on_6528(self, conn, req):
        if await self._member(conn, 6528) is None:
            return
        out = envelope.cmd(6628)
        for dept_id, name, parent in self.config.get("depts", [["1", "Root", "0"]]):
            out.children.append(Element("Dept").add("DeptID", dept_id).add("DeptName", name)
                                .add("ParentDeptID", parent))
        out.children.append(Element("DeptEnd"))
        await self._send(conn, out)

    async def _on_6530(self, conn, req):
        """Operation 1 takes the right, 0 gives it back (what a client sends when its share
        stops); any other operation only asks who holds it."""
        user = await self._member(conn, 6530)
        if user is None:
            return
        op = envelope.atoi(req.val("Operation", "0"))
        key = (envelope.atoi(req.val("RightType", "0")), envelope.atoi(req.val("RightIndex", "0")))
        holder = self.rights.get(key, 0)
        result = 0
        if op == 1:
            if holder in (0, user.id):
                self.rights[key] = holder = user.id
            else:
                result = RESULT_ONE_SHARER if key[0] in SCREEN_RIGHTS else RESULT_RIGHT_TAKEN
        elif op == 0:
            if holder == user.id:
                del self.rights[key]
                holder = 0
            else:
                result = 1
        await self._send(conn, envelope.cmd(6630, fields=[
            ("Result", result), ("Operation", op), ("RightType", key[0]), ("OccupiedUserID", holder),
            ("RightIndex", key[1])]))
        if op == 0 and result == 0 and key[0] in SCREEN_RIGHTS and user.fields.get("VNCState"):
            # A client that stops its share gives the right back and announces only its sound
            # channel: the share's end is the server's to tell.
            user.fields["VNCState"] = 0
            user.fields["VNCAudioID"] = 0
            await self._broadcast(envelope.cmd(6609, fields=[("UserID", user.id), ("SrcUserID", user.id),
                                                             ("VNCState", 0), ("VNCAudioID", 0)]))

    async def _on_6532(self, conn, req):
        if await self._member(conn, 6532, chair=True) is None:
            return
        codes = [c.get_attr("val", "") for c in req.children_named("RoleCode")]
        perms = _permission_children(req, ("RoleCode",))
        for code in codes:
            role = next((r for r in self.roles if r["code"] == code), None)
            if role is None:
                continue
            for name, value in perms:
                if not _set_in_tree(role["tree"], name, value):
                    role["tree"].append([name, value, []])
                out = envelope.cmd(6632).add("RoleCode", code)
                out.add(name, value)
                await self._broadcast(out)

    async def _on_6535(self, conn, req):
        if await self._member(conn, 6535, chair=True) is None:
            return
        target = self.users.get(_u32(envelope.atoi(req.val("UserID", "0"))))
        if target is None:
            await self._refuse(conn, 6535, "no such user")
            return
        for name, value in _permission_children(req, ("UserID",)):
            target.permissions = [p for p in target.permissions if p[0] != name]
            if value != 2:
                target.permissions.append((name, value))
            out = envelope.cmd(6635).add("UserID", target.id)
            out.add(name, value)
            await self._broadcast(out)

    async def _forward_av_right(self, conn, req, cmd_id, answer):
        user = await self._member(conn, cmd_id)
        if user is None:
            return
        out = envelope.cmd(cmd_id + 100)
        if answer:
            # The answer comes from the user whose audio or video was asked for.
            dst, src = user.id, _u32(envelope.atoi(req.val("SrcUserID", "0")))
            receiver = src
        else:
            dst, src = _u32(envelope.atoi(req.val("DstUserID", "0"))), user.id
            receiver = dst
        out.add("DstUserID", dst).add("SrcUserID", src)
        for c in req.children:
            if c.name in ("Audio", "Video"):
                out.children.append(c)
        out.add("Type", req.val("Type", "0"))
        out.add("Result", req.val("Result", "0"))
        await self._to_users([receiver], out)
        if not answer:
            if self._is_host(user):
                audio = req.child("Audio")
                self.host_asks[(dst, user.id)] = (
                    envelope.atoi(audio.val("ID", "0")) if audio is not None else None,
                    [envelope.atoi(v.val("ID", "0")) for v in req.children_named("Video")])
            return
        # The user agreed to what the host asked: that is the host's approval of the broadcast.
        asked = self.host_asks.pop((user.id, src), None)
        host = self.users.get(src)
        if asked is not None and envelope.atoi(req.val("Result", "0")) == 0 and host is not None \
                and self._is_host(host):
            await self.grant(user, host, *asked)

    async def _on_6542(self, conn, req):
        await self._forward_av_right(conn, req, 6542, False)

    async def _on_6543(self, conn, req):
        await self._forward_av_right(conn, req, 6543, True)

    # -- group rooms ---------------------------------------------------------------------------
    async def _on_6523(self, conn, req):
        user = await self._member(conn, 6523, chair=True)
        if user is None:
            return
        for info in req.children_named("RoomInfo"):
            room_id = self._next_group
            self._next_group += 1
            self.group_rooms[room_id] = {
                "Theme": info.val("Theme", ""), "Creator": user.id, "Duration": 0,
                "MaxUserCount": envelope.atoi(info.val("MaxUserCount", "-1")),
                "EnableJoin": envelope.atoi(info.val("EnableJoin", "1")),
                "EnableLeave": envelope.atoi(info.val("EnableLeave", "1")),
                "users": [(envelope.atoi(u.val("ID", "0")), envelope.atoi(u.val("Right", "0")))
                          for u in info.children_named("User")]}
        out = envelope.cmd(6623)
        for room_id, room in sorted(self.group_rooms.items()):
            e = Element("RoomInfo").add("RoomID", room_id).add("Theme", room["Theme"])
            e.add("Creator", room["Creator"]).add("Duration", room["Duration"])
            e.add("EnableJoin", room["EnableJoin"]).add("EnableLeave", room["EnableLeave"])
            e.add("MaxUserCount", room["MaxUserCount"])
            out.children.append(e)
        await self._broadcast(out)

    async def _on_6524(self, conn, req):
        user = await self._member(conn, 6524, chair=True)
        if user is None:
            return
        room_id = _u32(envelope.atoi(req.val("RoomID", "0")))
        room = self.group_rooms.get(room_id)
        if room is None:
            await self._refuse(conn, 6524, "no such group room")
            return
        for u in req.children_named("User"):
            uid = _u32(envelope.atoi(u.val("ID", "0")))
            out = envelope.cmd(6624, fields=[
                ("RoomID", room_id), ("RoomSrvNodeID", "group-%d" % room_id), ("Token", "gtok-%d-%d" % (room_id, uid)),
                ("SrvAddr", "%s:%d" % (self.server_host(), self.server.port)), ("SrcUserID", user.id),
                ("Right", envelope.atoi(u.val("Right", "0"))), ("Theme", room["Theme"]),
                ("Creator", room["Creator"])])
            await self._to_users([uid], out)

    async def _on_6525(self, conn, req):
        if await self._member(conn, 6525, chair=True) is None:
            return
        closed = []
        for r in req.children_named("RoomID"):
            room_id = _u32(envelope.atoi(r.get_attr("val", "0")))
            if self.group_rooms.pop(room_id, None) is not None:
                closed.append(room_id)
        if closed:
            await self._broadcast(envelope.cmd(6625, fields=[("RoomID", rid) for rid in closed]))

    async def _on_6526(self, conn, req):
        user = await self._member(conn, 6526, chair=True)
        if user is None:
            return
        ids = [envelope.atoi(u.get_attr("val", "0")) for u in req.children_named("UserID")]
        await self._to_users(ids, envelope.cmd(6626, fields=[("SrcUserID", user.id)]))

    # -- terminal calls ------------------------------------------------------------------------
    async def _on_6741(self, conn, req):
        if await self._member(conn, 6741, chair=True) is None:
            return
        call_type = envelope.atoi(req.val("CallType", "1"))
        out = envelope.cmd(6742).add("OprResult", 0)
        placed = []
        for info in req.children_named("ReqCallInfo"):
            number = info.val("CalleeNum", "")
            if not number:
                continue
            call = self.calls.get(number)
            if call is None:
                call = {"user": TERMINAL_USER_BASE + len(self.calls) + 1, "type": call_type}
                self.calls[number] = call
            failed = number in self.config.get("unreachable", [])
            call["state"] = CALL_FAILED if failed else CALL_RINGING
            out.children.append(Element("ReqCallInfo").add("CalleeUserID", call["user"]).add("CalleeNum", number))
            placed.append(number)
        out.add("CallType", call_type)
        await self._send(conn, out)
        for number in placed:
            state = envelope.cmd(6745).add("CallState", self.calls[number]["state"])
            if self.calls[number]["state"] == CALL_FAILED:
                state.add("ReleaseCause", 17)
            state.add("CalleeNum", number).add("CallType", call_type)
            await self._send(conn, state)

    async def _on_6743(self, conn, req):
        if await self._member(conn, 6743) is None:
            return
        call_type = envelope.atoi(req.val("CallType", "1"))
        listed = req.child("ReqCallList")
        for n in (listed.children_named("CalleeNum") if listed is not None else []):
            number = n.get_attr("val", "")
            known = number in self.calls
            await self._send(conn, envelope.cmd(6744, fields=[
                ("OprResult", 0 if known else 1), ("CalleeNum", number), ("CallType", call_type)]))

    async def _on_6746(self, conn, req):
        if await self._member(conn, 6746) is None:
            return
        self.callers.append((envelope.atoi(req.val("CallerUserID", "0")), envelope.atoi(req.val("RoomID", "0")),
                             envelope.atoi(req.val("CallType", "1"))))

    # -- file offers and the AV mix ------------------------------------------------------------
    async def _on_6516(self, conn, req):
        user = await self._member(conn, 6516)
        if user is None:
            return
        info = req.child("FileInfo")
        dst = req.child("DstUser")
        if info is None or dst is None:
            await self._refuse(conn, 6516, "no FileInfo or DstUser")
            return
        out = envelope.cmd(6616).add("SrcUserID", user.id)
        out.children.append(info)
        ids = [envelope.atoi(u.get_attr("val", "0")) for u in dst.children_named("UserID")]
        await self._to_users([i for i in ids if _u32(i) != user.id], out)

    async def _on_6520(self, conn, req):
        if await self._member(conn, 6520) is None:
            return
        # Answered although the client drops this reply: it shows the drop end to end.
        out = envelope.cmd(6620)
        if self.mix is not None:
            out.children.extend(c for c in self.mix.children)
        await self._send(conn, out)

    async def _on_6521(self, conn, req):
        if await self._member(conn, 6521, chair=True) is not None:
            self.mix = req


server.register_family("room", RightsRoom)
