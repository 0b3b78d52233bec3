"""The meeting server's room: room login (6501 -> 6601) and a real user list shared by every
client connected to it.

A meeting server whose script holds the key "room" keeps one room:
    {"room": {"name": "Demo room",          # RoomInfo Name
              "room_id": 1234,              # when given, a 6501 for another room gets Result 2
              "password": "secret",         # when given, a wrong RoomPassword gets Result 3
              "result": 0,                  # when given, every login gets this Result
              "features": "AbilityRenegotiation",
              "waiting_room": true,         # a newcomer gets 6617 and waits until admitted
              "early_list": true,           # the user list right after 6601 (see 6517 below)
              "config": {"VideoWidth": 1920},   # extra RoomConfig keys of the 6601 (room limits)
              "info": {"EnableMultiLanguage": 1},   # extra RoomInfo keys of the 6601
              "users": {"<id>": {key: value}},    # extra list keys per user id (Tel, Role, ...)
              "publish": "host"}}       # members' broadcast requests wait for the host (default "free")

Commands it answers (a script rule for the same id takes precedence):
    6501 room login   -> 6601 to the sender; on Result 0 the user joins the room.
    6517 start        -> 6602 with the whole list to the sender, and the first time 6602 with the
                         newcomer to every member that has started; a client owns the session in
                         its room only from 6517 on. With "early_list" both go out right after
                         6601 instead, to every member, and 6517 sends no list.
    6509 user state   -> 6609 to everybody (SrcUserID = the sender; only the host changes others,
                         another member's attempt is recorded as event "refused").
    6508 AV info      -> 6608 to everybody.
    6506 kick         -> from the host only: 6606 to everybody, the user leaves.
    6503 offline list -> 6603 with the users who left.
    6505 logout       -> the user leaves.
A user leaves on 6505, on a kick or when the connection closes; everybody left gets 6605.

Broadcast requests: a user asks to broadcast its own audio or a video channel with State 1
(applying). The room's "publish" policy decides: "free" grants it at once, so the 6609 carries
State 2 (broadcast); "host" keeps it at 1 (a member's own State 2 too), announced so that the host
sees the request, until the host sets 2 (granted) or 0 (refused) with a 6509 for that user, or
asks the user with 6542 and the user agrees (rights.py). The host's own requests need nobody's
approval. Closing (0) is always the user's to do, and what the host sets for another user stands.

The first user of the room gets the role "chairman" (a manager role), every later one "attendee".
When the front server of the same run has allocated rooms, a 6501 must carry the Token, UserID,
RoomID and RoomSrvNodeID that the front server gave that user (UserID = its RoomUserID); any other
is refused with Result 4 and recorded as event "refused".

Waiting room: the control request {"op": "admit", "server": "meeting"} (optionally "conn") lets
the waiting newcomers in: their held 6501 is handled again as a fresh login.
"""

import sys
import time

from . import envelope
from . import media
from . import vnc
from . import server
from .envelope import Element

# Keys of the user-list form, in the order they are written, with their starting values.
_LIST_KEYS = (
    ("UserID", 0), ("UserLevel", 1), ("DisplayName", ""), ("DataState", 0), ("VNCState", 0),
    ("RecordState", 0), ("SpeakerState", 0), ("Name", ""), ("VNCAudioID", 0), ("Role", ""),
    ("ManagerState", 0), ("DataSharerState", 0), ("GroupState", 0), ("CallRight", 0),
    ("UserNodeID", ""), ("DeptID", ""), ("UserIP", ""), ("Tel", ""), ("Mobile", ""), ("EMail", ""),
    ("Sex", 0), ("SeatList", 1000), ("SuperManager", 0), ("BuyServer", 0), ("UserType", 0),
    ("LanCode", 0), ("Language", ""),
)
_TAIL_KEYS = (("MediaShareState", 0), ("AudioShareID", 0), ("VideoShareID", 0), ("AudioOutMute", 0),
              ("TerminalType", 1))
# Plain keys of 6509 that 6609 carries back as they came.
_STATE_KEYS = ("DataState", "RecordState", "SpeakerState", "DataSharerState", "VNCState", "VNCAudioID",
               "MediaShareState", "AudioShareID", "VideoShareID", "AudioOutMute", "ManagerState",
               "GroupState")
_INFO_KEYS = ("Sex", "DisplayName", "Tel", "Mobile", "EMail", "SeatList")

RESULT_WRONG_ROOM = 2
RESULT_WRONG_PASSWORD = 3
RESULT_NOT_ALLOCATED = 4
CHAIRMAN = "chairman"
# Audio and video channel states a request asks for (0 closes).
APPLYING, BROADCAST = 1, 2
PUBLISH_FREE = "free"
PUBLISH_HOST = "host"
# The file server's entry keeps the code it always had: nothing here checks it.
FILES_CHECK_CODE = 7


class RoomUser:
    def __init__(self, conn, user_id):
        self.conn = conn
        self.fields = {k: v for k, v in _LIST_KEYS + _TAIL_KEYS}
        self.fields["UserID"] = user_id
        self.audio = None          # {"ID", "State", "Name"}
        self.video = {}            # id -> {"ID", "Name", "State", "Type"}
        self.def_video = -1
        self.private_talk = None   # (DstUserID, State)
        self.permissions = []      # [(name, value)]
        self.started = False       # sent 6517: gets user lists and newcomers
        self.check_codes = {}      # app id -> the check code the login reply gave (AVServer, VNCServer)

    @property
    def id(self):
        return self.fields["UserID"]

    def list_element(self):
        """The `User` element of the user-list form."""
        u = Element("User")
        for key, _ in _LIST_KEYS:
            u.add(key, self.fields[key])
        if self.audio is not None:
            a = Element("Audio")
            for k in ("ID", "State", "Name"):
                a.add(k, self.audio.get(k, 0 if k != "Name" else ""))
            u.children.append(a)
        u.add("DefVideoDevID", self.def_video)
        for vid in sorted(self.video):
            v = Element("Video")
            ch = self.video[vid]
            v.add("ID", vid).add("Name", ch.get("Name") or "video%d" % vid)
            v.add("State", ch.get("State", 0)).add("Type", ch.get("Type", 0))
            u.children.append(v)
        if self.private_talk is not None:
            p = Element("PrivateTalk")
            p.add("DstUserID", self.private_talk[0]).add("State", self.private_talk[1])
            u.children.append(p)
        for key, _ in _TAIL_KEYS:
            u.add(key, self.fields[key])
        if self.permissions:
            perm = Element("UserPermission")
            for name, value in self.permissions:
                perm.add(name, value)
            u.children.append(perm)
        return u

    def offline_element(self):
        u = Element("User")
        for key in ("UserID", "UserLevel", "Name", "DisplayName", "DataState", "VNCState", "Role",
                    "UserIP", "Tel", "Mobile", "EMail", "Sex", "SeatList"):
            value = self.fields[key]
            if key == "Name" and not value:
                value = self.fields["DisplayName"]
            u.add(key, value)
        return u


class MeetingRoom:
    """One room on the meeting server; its users are the logged-in connections."""

    HANDLED = (6501, 6503, 6505, 6506, 6508, 6509, 6517)

    def __init__(self, server, config):
        self.server = server
        self.config = dict(config or {})
        self.users = {}        # user id -> RoomUser, in joining order
        self.departed = {}     # user id -> RoomUser
        self._next_id = 1000
        self.started = int(time.time())
        self.waiting = {}      # connection id -> (connection, held 6501)
        self.admitted = set()  # connection ids let in from the waiting room
        if self.config.get("publish", PUBLISH_FREE) not in (PUBLISH_FREE, PUBLISH_HOST):
            sys.stderr.write("meeting: room key \"publish\" is %r, not %r or %r; members publish freely\n"
                             % (self.config["publish"], PUBLISH_FREE, PUBLISH_HOST))
            self.config["publish"] = PUBLISH_FREE

    # -- hooks called by the scripted server ---------------------------------------------------
    async def on_packet(self, conn, element):
        cmd_id = element.cmd_id
        if cmd_id not in self.HANDLED:
            return False
        handler = getattr(self, "_on_%d" % cmd_id)
        await handler(conn, element)
        return True

    async def on_close(self, conn):
        self.waiting.pop(conn.id, None)
        user = self._user_of(conn)
        if user is not None:
            await self._leave(user)

    # -- commands ------------------------------------------------------------------------------
    async def admit(self, conn_id=None):
        """Lets the waiting newcomers (or the one of `conn_id`) in; their ids."""
        let_in = [c for c in list(self.waiting) if conn_id is None or c == conn_id]
        for cid in let_in:
            conn, req = self.waiting.pop(cid)
            self.admitted.add(cid)
            if not conn.closed:
                await self.server.family.on_packet(conn, req)
        return let_in

    def extra_room_fields(self):
        """(key, value) added to the RoomInfo of 6601; the room-state module adds its switches."""
        return []

    async def room_closed(self):
        """The host closed the room (6507, handled by the room-state module); the rights room
        frees what was held in it."""

    async def _on_6501(self, conn, req):
        result = await self._checked_login_result(conn, req)
        if result == 0 and self.config.get("waiting_room") and conn.id not in self.admitted:
            self.waiting[conn.id] = (conn, req)
            await self._send(conn, envelope.cmd(6617))
            return
        user_id = envelope.atoi(req.val("UserID", "0")) & 0xFFFFFFFF
        if result == 0:
            old = self.users.get(user_id) if user_id else None
            if old is not None and old.conn is not conn:
                await self._leave(old)
                await old.conn.close()
            if not user_id:
                user_id = self._new_id()
            user = self._new_user(conn, user_id, req)
        await self._send(conn, self._login_reply(result, user if result == 0 else None, req))
        if result != 0:
            return
        self.users[user_id] = user
        self.departed.pop(user_id, None)
        if self.config.get("early_list"):
            user.started = True
            await self._send_list(user, announce=True)

    async def _on_6517(self, conn, req):
        user = self._user_of(conn)
        if user is None or self.config.get("early_list"):
            return
        first = not user.started
        user.started = True
        await self._send_list(user, announce=first)

    async def _send_list(self, user, announce):
        await self._send(user.conn, envelope.cmd(6602, fields=[u.list_element() for u in self.users.values()]))
        if not announce:
            return
        for other in list(self.users.values()):
            if other is not user and other.started and not other.conn.closed:
                await self._send(other.conn, envelope.cmd(6602, fields=[user.list_element()]))

    async def _on_6509(self, conn, req):
        sender = self._user_of(conn)
        target = self.users.get(envelope.atoi(req.val("UserID", "0")) & 0xFFFFFFFF)
        if sender is None or target is None:
            return
        if not self._may_change(sender, target):
            await self._refuse(conn, 6509, "only the host changes another user's state")
            return
        out = envelope.cmd(6609)
        out.add("UserID", target.id).add("SrcUserID", sender.id)
        for key in _STATE_KEYS:
            if req.val(key) is not None:
                target.fields[key] = envelope.atoi(req.val(key))
                out.add(key, target.fields[key])
        talk = req.child("PrivateTalk")
        if talk is not None:
            dst, state = envelope.atoi(talk.val("DstUserID", "0")), envelope.atoi(talk.val("State", "0"))
            target.private_talk = (dst, state)
            out.children.append(Element("PrivateTalk").add("OptUserID", sender.id).add("DstUserID", dst)
                                .add("State", state))
        audio = req.child("Audio")
        if audio is not None:
            target.audio = dict(target.audio or {"Name": ""})
            target.audio["ID"] = envelope.atoi(audio.val("ID", "0"))
            target.audio["State"] = self._kept_state(sender, target, envelope.atoi(audio.val("State", "0")))
            out.children.append(Element("Audio").add("ID", target.audio["ID"]).add("State", target.audio["State"]))
        for video in req.children_named("Video"):
            vid = envelope.atoi(video.val("ID", "0"))
            state = self._kept_state(sender, target, envelope.atoi(video.val("State", "0")))
            target.video.setdefault(vid, {})["State"] = state
            out.children.append(Element("Video").add("ID", vid).add("State", state))
        info = req.child("Info")
        if info is not None:
            entry = Element("Info")
            for key in _INFO_KEYS:
                value = info.val(key, "")
                target.fields[key] = envelope.atoi(value) if key in ("Sex", "SeatList") else value
                entry.add(key, target.fields[key])
            out.children.append(entry)
        if req.val("LanCode") is not None:
            target.fields["LanCode"] = envelope.atoi(req.val("LanCode"))
        await self._broadcast(out)

    async def _on_6508(self, conn, req):
        sender = self._user_of(conn)
        target = self.users.get(envelope.atoi(req.val("UserID", "0")) & 0xFFFFFFFF)
        if sender is None or target is None or not self._may_change(sender, target):
            return
        out = envelope.cmd(6608).add("UserID", target.id)
        audio = req.child("Audio")
        if audio is not None:
            target.audio = {"ID": envelope.atoi(audio.val("ID", "0")), "State": (target.audio or {}).get("State", 0),
                            "Name": audio.val("Name", "")}
            out.children.append(Element("Audio").add("Operation", audio.val("Operation", "1"))
                                .add("ID", target.audio["ID"]).add("Name", target.audio["Name"]))
        if req.val("DefVideoDevID") is not None:
            target.def_video = envelope.atoi(req.val("DefVideoDevID"))
            out.add("DefVideoDevID", target.def_video)
        for video in req.children_named("Video"):
            vid = envelope.atoi(video.val("ID", "0"))
            ch = target.video.setdefault(vid, {"State": 0})
            ch["Name"] = video.val("Name", "")
            ch["Type"] = envelope.atoi(video.val("Type", "0"))
            out.children.append(Element("Video").add("Operation", video.val("Operation", "1")).add("ID", vid)
                                .add("Name", ch["Name"]).add("Type", ch["Type"]))
        await self._broadcast(out)

    async def _on_6506(self, conn, req):
        sender = self._user_of(conn)
        target = self.users.get(envelope.atoi(req.val("UserID", "0")) & 0xFFFFFFFF)
        if sender is None or target is None or target is sender or not self._is_host(sender):
            return
        # Clients report KickID as the user who was removed.
        await self._broadcast(envelope.cmd(6606, fields=[("KickID", target.id), ("UserID", target.id)]))
        await self._leave(target)

    async def _on_6503(self, conn, req):
        if self._user_of(conn) is None:
            return
        await self._send(conn, envelope.cmd(6603, fields=[u.offline_element() for u in self.departed.values()]))

    async def _on_6505(self, conn, req):
        user = self._user_of(conn)
        if user is not None:
            await self._leave(user)

    async def grant(self, target, host, audio_id, video_ids):
        """The host's approval of `target`'s audio (when `audio_id` is not None) and video channels:
        each goes to broadcast, announced to everybody as the host's change."""
        out = envelope.cmd(6609).add("UserID", target.id).add("SrcUserID", host.id)
        if audio_id is not None:
            target.audio = dict(target.audio or {"Name": ""})
            target.audio["ID"], target.audio["State"] = audio_id, BROADCAST
            out.children.append(Element("Audio").add("ID", audio_id).add("State", BROADCAST))
        for vid in video_ids:
            target.video.setdefault(vid, {})["State"] = BROADCAST
            out.children.append(Element("Video").add("ID", vid).add("State", BROADCAST))
        await self._broadcast(out)

    # -- helpers -------------------------------------------------------------------------------
    def _kept_state(self, sender, target, asked):
        """The audio or video state the room keeps when `sender` asks for `asked` on a channel of
        `target` (the room's publish policy, described at the top)."""
        if asked not in (APPLYING, BROADCAST) or sender is not target:
            return asked
        if self.config.get("publish", PUBLISH_FREE) == PUBLISH_FREE or self._is_host(sender):
            return BROADCAST
        return APPLYING

    async def _refuse(self, conn, cmd_id, reason):
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, event="refused", id=cmd_id,
                                           error=reason)

    def user_list(self):
        """6602 with every user of the room."""
        return envelope.cmd(6602, fields=[u.list_element() for u in self.users.values()])

    async def _checked_login_result(self, conn, req):
        result = self._login_result(req)
        if result != 0:
            return result
        error = self._allocation_error(req)
        if error is None:
            return 0
        await self._refuse(conn, 6501, error)
        return RESULT_NOT_ALLOCATED

    def _allocation_error(self, req):
        """Why a room login does not match what the front server gave that user; None when it does
        (or when the front server of this run allocated nothing)."""
        front = getattr(self.server, "peers", {}).get("front")
        allocations = front.front_state.by_user if front is not None else {}
        if not allocations:
            return None
        user_id = envelope.atoi(req.val("UserID", "0")) & 0xFFFFFFFF
        given = allocations.get(user_id)
        if given is None:
            return "no room was allocated to user %d" % user_id
        room_id = envelope.atoi(req.val("RoomID", "0")) & 0xFFFFFFFF
        if room_id not in (given["RoomID"], given["RealRoomID"]):
            return "RoomID %d, allocated %d" % (room_id, given["RoomID"])
        for key in ("Token", "RoomSrvNodeID"):
            if (req.val(key) or "") != given[key]:
                return "%s does not match the allocation" % key
        return None

    def _login_result(self, req):
        if "result" in self.config:
            return int(self.config["result"])
        room_id = self.config.get("room_id")
        if room_id is not None and envelope.atoi(req.val("RoomID", "0")) & 0xFFFFFFFF != int(room_id):
            return RESULT_WRONG_ROOM
        password = self.config.get("password")
        if password is not None and req.val("RoomPassword", "") != password:
            return RESULT_WRONG_PASSWORD
        return 0

    def _new_id(self):
        while self._next_id in self.users or self._next_id in self.departed:
            self._next_id += 1
        self._next_id += 1
        return self._next_id - 1

    def _new_user(self, conn, user_id, req):
        user = RoomUser(conn, user_id)
        name = req.val("UserName", "") or "user%d" % user_id
        f = user.fields
        f["DisplayName"] = name
        f["Name"] = name
        f["UserType"] = envelope.atoi(req.val("UserType", "0"))
        f["TerminalType"] = envelope.atoi(req.val("TerminalType", "1"))
        f["LanCode"] = envelope.atoi(req.val("LanCode", "0"))
        f["Role"] = CHAIRMAN if not self.users else "attendee"
        # The room's first user is its chairman and manages it (state 2, what the client's manager
        # test asks for).
        f["ManagerState"] = 2 if not self.users else 0
        peer = conn.writer.get_extra_info("peername")
        f["UserIP"] = peer[0] if peer else ""
        for key, value in (self.config.get("users", {}).get(str(user_id)) or {}).items():
            f[key] = value
        user.permissions = [("Chat", 1), ("ShareScreen", 1 if f["Role"] == CHAIRMAN else 0)]
        return user

    def _login_reply(self, result, user, req):
        out = envelope.cmd(6601, ver=self.config.get("version", "4.0.1"))
        out.add("Result", result)
        if user is None:
            return out
        dept = Element("DeptInfo")
        dept.children.append(Element("Dept").add("NodeID", "1").add("NodeName", "Root").add("ParentNodeID", "0"))
        out.children.append(dept)
        room = Element("RoomInfo")
        room.add("Name", self.config.get("name", "Demo room")).add("CompanyID", 1).add("Type", 1)
        room.add("StartTime", self.started).add("CurTime", int(time.time()))
        for key, value in self.extra_room_fields():
            room.add(key, value)
        for key, value in self.config.get("info", {}).items():
            room.add(key, value)
        room_config = Element("RoomConfig").add("VideoBrdCount", 16).add("Layout", "W1,WV4")
        for key, value in self.config.get("config", {}).items():
            room_config.add(key, value)
        room.children.append(room_config)
        out.children.append(room)
        out.children.append(Element("AVSetting").add("UseSetting", 1).add("VideoSize", 4).add("VideoBitrate", 800))
        info = Element("UserInfo")
        for key in ("Role", "UserLevel", "UserNodeID", "DeptID", "UserIP", "Sex", "DisplayName", "Tel", "Mobile",
                    "EMail", "SeatList", "CallRight", "SuperManager", "BuyServer"):
            info.add(key, user.fields[key])
        out.children.append(info)
        perm = Element("UserPermission")
        for name, value in user.permissions:
            perm.add(name, value)
        out.children.append(perm)
        out.add("SupportXVP", 1)
        out.add("SupportFeatures", self.config.get("features", "AbilityRenegotiation"))
        host = self.server_host()
        for tag, app in (("AVServer", media.AV_APP_ID), ("VNCServer", vnc.VNC_APP_ID), ("FilesServer", 5)):
            addr = host
            media_server = getattr(self.server, "media", None)
            if app == media.AV_APP_ID and media_server is not None and media_server.control_port:
                addr = "%s:%d" % (host, media_server.control_port)
            vnc_server = getattr(self.server, "vnc", None)
            if app == vnc.VNC_APP_ID and vnc_server is not None and vnc_server.port:
                addr = "%s:%d" % (host, vnc_server.port)
            # The media and VNC servers take each room user only with a code of its own.
            code = FILES_CHECK_CODE
            if app in (media.AV_APP_ID, vnc.VNC_APP_ID):
                code = user.check_codes.setdefault(app, media.new_check_code())
            srv = Element(tag).add("AppID", app).add("CheckCode", code).add("Addr", addr)
            srv.add("Guid", "{00000000-0000-0000-0000-%012X}" % app)
            out.children.append(srv)
        return out

    def server_host(self):
        return "127.0.0.1"

    def _user_of(self, conn):
        for user in self.users.values():
            if user.conn is conn:
                return user
        return None

    @staticmethod
    def _is_host(user):
        return user.fields.get("Role") == CHAIRMAN

    def _may_change(self, sender, target):
        return sender is target or self._is_host(sender)

    async def _leave(self, user):
        if self.users.get(user.id) is not user:
            return
        del self.users[user.id]
        self.departed[user.id] = user
        await self._broadcast(envelope.cmd(6605, fields=[("UserID", user.id)]))

    async def _send(self, conn, element):
        await conn.run_actions([{"send": element}])

    async def _broadcast(self, element, skip=None):
        for user in list(self.users.values()):
            if user is not skip and not user.conn.closed:
                await self._send(user.conn, element)


server.register_family("room", MeetingRoom)
