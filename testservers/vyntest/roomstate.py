"""The meeting server's room as a whole: room switches, starting and closing the meeting, chat
with its check, subtitles, system messages, languages, room properties, the watermark, and the
product functions and translation information sent to each newcomer (after its user list, and
only when the script names them).

It wraps the room family ("room", meeting.py) of the same server: every command it does not
take goes on to the wrapped room, whose user list says who is in the room and who is host.
Extra keys of the room script (all optional):
    {"room": {"state": {"Lock": 0, "EnableChatMsgCheck": 0, ...},   # starting room switches
              "product_functions": [[<field>...], ...],  # one 6639 per list, End added to the last;
                                                          # "default": a small built-in set
              "translate": [{"UserID": 5, "SrcCode": "zh", "SrcDesc": "...", ...}, ...],
              "translate_split": 1,                     # languages per 6641 (End on the last)
              "osd": {"UserName": {"Pos": 1, ...}, "DateTime": {...}},   # 6622 after the login
              "invite_code": "8812", "web_ctrl_url": "https://...",
              "sys_msgs": {"6": "text"},                # texts of 6618 by SysMsgID
              "support_features": {"<id>": "Subtitle,Translate"},
              "layout_code": "W1,WV4"}}                 # 6660 answer (default: the requested code)
<field> is the script form of envelope.from_json.

Rules the server keeps (the client never decides them for itself):
    - a command from a session that has not joined the room is ignored (recorded "refused");
    - 6510, 6507, 6515, 6519 and 6529 are obeyed from the host only;
    - a chat's SrcUserID is the sender's own id, whatever the client wrote;
    - while EnableChatMsgCheck is set, a chat from a user who is not host is held: the hosts get
      it as 6612 with NeedCheck 1 and a SerialNumber, and the verdict 6529 (CheckResult 1 passes
      it) goes back to the sender as 6629 and releases the chat to its receivers.
Every chat delivery is recorded as event "chat" {src, to, held, serial}.

Knocking at a locked room: while Lock is set and the room has members, a room login that would
succeed is held: the newcomer gets 6617 and every host 6604 (UserID, DisplayName, NickName,
Online 1); recorded as event "knock" {user}. A host's 6504 with Allow 1 lets the newcomer in (its
held 6501 is handled again and answered with 6601); Allow 0 answers it with 6601 Result 8461 and
forgets it. A 6504 for nobody waiting is recorded "refused".
"""

from . import envelope
from . import meeting
from . import server
from .envelope import Element

# Switches of 6510/6610 in the order a notification carries them.
SWITCHES = ("Lock", "Mode", "EnableSendFile", "EnableKeepVideo", "EnableChatMsgCheck", "H323VideoMode",
            "EnableAssistUser", "ServerRecordStatus")

DEFAULT_PRODUCT_FUNCTIONS = [[
    {"name": "Audio", "val": 1, "fields": [{"name": "VoicePrivateChat", "val": 1},
                                          {"name": "ConfigOthersAudio", "val": 1}]},
    {"name": "Video", "val": 1, "fields": [{"name": "ConfigOthersVideo", "val": 1}]},
    {"name": "Chat", "val": 1, "fields": [
        {"name": "Attr", "fields": [{"name": "Renders", "val": "highlight"}]},
        {"name": "OperatePrivateChat", "val": 1}, {"name": "ConfigChatCheck", "val": 1},
        {"name": "CheckChat", "val": 1}]},
    {"name": "Whiteboard", "val": 0, "fields": [
        {"name": "Attr", "fields": [{"name": "Renders", "val": "set_ash"}]}]},
]]

CHAT_KEYS = ("Color", "Text", "SrcUserType", "SrcLiveUserId", "SrcLiveUserName", "DstUserType", "DstLiveUserId")
PASSED = 1
RESULT_KNOCK_REFUSED = 8461


def _u32(value):
    return value & 0xFFFFFFFF


class RoomState:
    """Room-wide commands in front of the wrapped room."""

    HANDLED = (6501, 6504, 6507, 6510, 6512, 6515, 6517, 6518, 6519, 6529, 6534, 6538, 6540, 6544, 6545, 6550,
               6560)

    def __init__(self, srv, room, config):
        self.server = srv
        self.room = room
        self.config = dict(config or {})
        self.switches = {k: 0 for k in SWITCHES}
        self.switches.update({k: int(v) for k, v in (self.config.get("state") or {}).items() if k in SWITCHES})
        # Switches a later 6601 carries: the lock always, the others once the script or a 6510 set them.
        self.carried = {"Lock"} | {k for k in (self.config.get("state") or {}) if k in SWITCHES}
        room.extra_room_fields = lambda: [(k, self.switches[k]) for k in SWITCHES if k in self.carried]
        self.started = False
        self.languages = {}    # user id -> language text
        self.watermark = None  # (state, timer)
        self.held = {}         # serial -> (sender id, chat element)
        self._serial = 0

    def __getattr__(self, name):
        # Everything else (the user list that other room modules look at, ...) is the room's own.
        if name == "room":
            raise AttributeError(name)
        return getattr(self.room, name)

    # -- hooks called by the scripted server ---------------------------------------------------
    async def on_packet(self, conn, element):
        cmd_id = element.cmd_id
        if cmd_id == 6501:
            if await self._knocks(conn, element):
                return True
            handled = await self.room.on_packet(conn, element)
            if self._member(conn) is not None:
                await self._welcome(conn)
            return handled
        if cmd_id not in self.HANDLED:
            return await self.room.on_packet(conn, element)
        sender = self._member(conn)
        if sender is None:
            await self._record(conn, event="refused", id=cmd_id, error="not in the room")
            return True
        await getattr(self, "_on_%d" % cmd_id)(conn, sender, element)
        return True

    async def on_close(self, conn):
        await self.room.on_close(conn)

    # -- after the login -----------------------------------------------------------------------
    async def _welcome(self, conn):
        if "product_functions" in self.config:
            await self._send_product_functions(conn)
        if "translate" in self.config:
            await self._send_translate_info(conn)
        osd = self.config.get("osd")
        if osd:
            out = envelope.cmd(6622)
            for tag in ("UserName", "DateTime"):
                item = Element(tag)
                for key, value in (osd.get(tag) or {}).items():
                    item.add(key, value)
                out.children.append(item)
            await self._send(conn, out)

    async def _send_product_functions(self, conn):
        messages = self.config.get("product_functions")
        if messages == "default":
            messages = DEFAULT_PRODUCT_FUNCTIONS
        messages = messages or [[]]
        for i, fields in enumerate(messages):
            out = envelope.cmd(6639)
            out.children.extend(envelope.from_json(f) for f in fields)
            if i == len(messages) - 1:
                out.children.append(Element("End"))
            await self._send(conn, out)

    async def _send_translate_info(self, conn):
        languages = self.config.get("translate") or []
        per = max(1, int(self.config.get("translate_split", len(languages) or 1)))
        chunks = [languages[i:i + per] for i in range(0, len(languages), per)] or [[]]
        for i, chunk in enumerate(chunks):
            out = envelope.cmd(6641)
            for entry in chunk:
                lang = Element("Language")
                for key in ("UserID", "SrcCode", "SrcDesc", "DstCode", "DstDesc"):
                    if key in entry:
                        lang.add(key, entry[key])
                out.children.append(lang)
            if i == len(chunks) - 1:
                out.children.append(Element("End"))
            await self._send(conn, out)

    # -- knocking at a locked room ----------------------------------------------------------------
    async def _knocks(self, conn, req):
        """Holds the login of a newcomer at a locked room; whether it did."""
        room = self.room
        if not self.switches.get("Lock") or not room.users or conn.id in room.admitted:
            return False
        if self._member(conn) is not None or room._login_result(req) != 0 or room._allocation_error(req):
            return False
        user_id = _u32(envelope.atoi(req.val("UserID", "0")))
        room.waiting[conn.id] = (conn, req)
        await self._send(conn, envelope.cmd(6617))
        name = req.val("UserName", "") or "user%d" % user_id
        knock = envelope.cmd(6604, fields=[("UserID", user_id), ("DisplayName", name), ("NickName", name),
                                           ("Online", 1)])
        for host in [u for u in self._users() if self._host_only(u)]:
            await self._send(host.conn, knock)
        await self._record(conn, event="knock", user=user_id)
        return True

    async def _on_6504(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6504, error="not host")
        user_id = _u32(req.int_val("UserID", 0))
        waiting = [cid for cid, (_, held) in self.room.waiting.items()
                   if _u32(envelope.atoi(held.val("UserID", "0"))) == user_id]
        if not waiting:
            return await self._record(conn, event="refused", id=6504, error="user %d is not knocking" % user_id)
        if req.int_val("Allow", 0) == 1:
            for cid in waiting:
                await self.room.admit(cid)
            return
        for cid in waiting:
            knocker, _ = self.room.waiting.pop(cid)
            if not knocker.closed:
                await self._send(knocker, envelope.cmd(6601, fields=[("Result", RESULT_KNOCK_REFUSED)]))

    # -- meeting ---------------------------------------------------------------------------------
    async def _on_6517(self, conn, sender, req):
        self.started = True
        # The room answers with its user list first.
        await self.room.on_packet(conn, req)
        await self._send(conn, envelope.cmd(6617))

    async def _on_6507(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6507, error="not host")
        await self._broadcast(envelope.cmd(6607, fields=[("Reason", req.int_val("Reason", 0))]))
        await self.room.room_closed()

    async def _on_6510(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6510, error="not host")
        out = envelope.cmd(6610, fields=[("SrcUserID", sender.id)])
        for key in SWITCHES:
            value = req.int_val(key)
            if value is not None:
                self.switches[key] = value & 0xFF
                self.carried.add(key)
                out.add(key, self.switches[key])
                if key == "ServerRecordStatus":
                    out.add("ServerRecordType", 1).add("RecordStartTime", 0)
        await self._broadcast(out)

    async def _on_6538(self, conn, sender, req):
        out = envelope.cmd(6638, fields=[("Result", 0), ("EnableMultiDataSharer", req.int_val("EnableMultiDataSharer", 0)),
                                         ("Force", req.int_val("Force", 0)), ("SrcUserID", sender.id)])
        await self._broadcast(out)

    async def _on_6540(self, conn, sender, req):
        user_id = _u32(req.int_val("UserID", sender.id))
        if user_id != sender.id and not self._host_only(sender):
            return await self._record(conn, event="refused", id=6540, error="not host")
        self.languages[user_id] = req.val("Language", "")
        await self._broadcast(envelope.cmd(6640, fields=[("SrcUserID", sender.id), ("UserID", user_id),
                                                         ("Language", self.languages[user_id])]))

    # -- chat --------------------------------------------------------------------------------------
    async def _on_6512(self, conn, sender, req):
        chat = self._chat(sender.id, req)
        if self.switches.get("EnableChatMsgCheck") and not self._host_only(sender):
            self._serial += 1
            serial = self._serial
            self.held[serial] = (sender.id, chat)
            held = self._chat(sender.id, req)
            held.add("SerialNumber", serial).add("NeedCheck", 1)
            hosts = [u for u in self._users() if self._host_only(u)]
            for host in hosts:
                await self._send(host.conn, held)
            await self._record(conn, event="chat", src=sender.id, to=[h.id for h in hosts], held=True, serial=serial)
            return
        await self._deliver(conn, sender.id, chat, None)

    async def _on_6529(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6529, error="not host")
        serial = _u32(req.int_val("SerialNumber", 0))
        entry = self.held.pop(serial, None)
        if entry is None:
            return await self._record(conn, event="refused", id=6529, error="no chat %d held" % serial)
        source, chat = entry
        result = req.int_val("CheckResult", 0)
        verdict = envelope.cmd(6629, fields=[("SerialNumber", serial), ("CheckUserID", sender.id),
                                             ("CheckResult", result)])
        author = self.room.users.get(source)
        if author is not None:
            await self._send(author.conn, verdict)
        if result == PASSED:
            await self._deliver(conn, source, chat, serial)

    def _chat(self, source, req):
        out = envelope.cmd(6612, fields=[("SrcUserID", source), ("DstUserID", _u32(req.int_val("DstUserID", 0)))])
        for key in CHAT_KEYS:
            if key == "Text" or req.val(key) is not None:
                out.add(key, req.val(key, ""))
            if key == "Text" and req.child("Font") is not None:
                out.children.append(req.child("Font"))
        return out

    async def _deliver(self, conn, source, chat, serial):
        dst = _u32(chat.int_val("DstUserID", 0))
        if dst == 0:
            targets = [u for u in self._users() if u.id != source]
        else:
            targets = [u for u in self._users() if u.id == dst]
        for user in targets:
            await self._send(user.conn, chat)
        await self._record(conn, event="chat", src=source, to=[u.id for u in targets], held=False, serial=serial)

    # -- subtitles and system messages ------------------------------------------------------------
    async def _on_6515(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6515, error="not host")
        data = req.child("Data")
        if data is None:
            return await self._record(conn, event="refused", id=6515, error="no Data")
        out = envelope.cmd(6615, fields=[("Duration", req.int_val("Duration", 0)), data])
        dst = req.child("DstUser")
        ids = [_u32(envelope.atoi(u.get_attr("val", "0"))) for u in (dst.children_named("UserID") if dst else [])]
        everyone = not ids or 0 in ids
        for user in self._users():
            if everyone or user.id in ids:
                await self._send(user.conn, out)

    async def _on_6550(self, conn, sender, req):
        await self._send(conn, envelope.cmd(6650))

    async def _on_6518(self, conn, sender, req):
        target = self.room.users.get(_u32(req.int_val("DstUserID", 0)))
        if target is None:
            return await self._record(conn, event="refused", id=6518, error="no such user")
        msg_id = req.int_val("SysMsgID", 0)
        text = (self.config.get("sys_msgs") or {}).get(str(msg_id), "System message %d" % msg_id)
        await self._send(target.conn, envelope.cmd(6618, fields=[("ID", msg_id), ("Type", 1), ("Msg", text)]))

    # -- properties, watermark, abilities ---------------------------------------------------------
    async def _on_6534(self, conn, sender, req):
        out = envelope.cmd(6634)
        if req.child("InviteCode") is not None and self.config.get("invite_code"):
            out.add("InviteCode", self.config["invite_code"])
        if req.child("WebCtrlUrl") is not None and self.config.get("web_ctrl_url"):
            out.add("WebCtrlUrl", self.config["web_ctrl_url"])
        if req.child("VideoPolling") is not None:
            out.children.append(Element("VideoPollingEnd"))
        await self._send(conn, out)

    async def _on_6519(self, conn, sender, req):
        if not self._host_only(sender):
            return await self._record(conn, event="refused", id=6519, error="not host")
        item = req.child("DataItem")
        room_data = item.child("RoomData") if item is not None else None
        msg = room_data.child("msg") if room_data is not None else None
        if msg is None:
            return await self._record(conn, event="refused", id=6519, error="no DataItem/RoomData/msg")
        self.watermark = (msg.int_val("WaterMarkState", 0), msg.int_val("Timer", 0))
        await self._broadcast(envelope.cmd(6619, fields=[item]))

    async def _on_6560(self, conn, sender, req):
        layout = req.child("Layout")
        code = self.config.get("layout_code") or (layout.val("Code", "") if layout is not None else "")
        await self._send(conn, envelope.cmd(6660, fields=[Element("Layout").add("Code", code)]))

    async def _on_6544(self, conn, sender, req):
        user_id = _u32(req.int_val("UserID", 0))
        features = (self.config.get("support_features") or {}).get(str(user_id), "Chat,Subtitle")
        await self._send(conn, envelope.cmd(6644, fields=[("UserID", user_id), ("SupportFeatures", features)]))

    async def _on_6545(self, conn, sender, req):
        feature = req.val("Feature", "")
        table = self.config.get("support_features") or {}
        users = [u.id for u in self._users()
                 if feature in table.get(str(u.id), "Chat,Subtitle").split(",")]
        await self._send(conn, envelope.cmd(6645, fields=[("Feature", feature),
                                                          ("UserList", ",".join(str(u) for u in users))]))

    # -- helpers ---------------------------------------------------------------------------------
    def _member(self, conn):
        return self.room._user_of(conn)

    def _users(self):
        return [u for u in self.room.users.values() if not u.conn.closed]

    def _host_only(self, user):
        return self.room._is_host(user)

    async def _send(self, conn, element):
        await conn.run_actions([{"send": element}])

    async def _broadcast(self, element):
        for user in self._users():
            await self._send(user.conn, element)

    async def _record(self, conn, **rec):
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, **rec)


def _wrap(factory):
    def make(srv, config):
        return RoomState(srv, factory(srv, config), config)
    return make


# Composes with whatever the "room" family is at import time, so further room modules can wrap
# this one in turn.
server.register_family("room", _wrap(server.FAMILIES.get("room", meeting.MeetingRoom)))
