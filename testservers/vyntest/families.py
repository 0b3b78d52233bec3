"""Command families: how the entrance and the front server answer on their own.

A server whose script holds a "family" object answers the commands of its kind by these rules
whenever no script rule matches the command and the script has no "default". The object holds
the family's settings (all optional); texts may name the ports of the run as "{entrance}",
"{front}" and "{meeting}".

Entrance server ("entrance"), command 1000 -> 1100:
    {"refuse": true}                    close the connection instead of answering
    {"PlatformType": "...", "Version": "...", "ConfigCenterAddr": "...",
     "ConfigCenterResolve": ["443:1.1.1.1,2.2.2.2", ...]}

Front server ("front"):
    30000 -> 30001  {"accounts": {"user": "password"}, "LocalNodeID": "...", "LocalUserID": n,
                     "login_result": n}
                    With "accounts", a user name that is not listed or a wrong password gives
                    Result 1; otherwise Result is login_result (default 0).
    30002 -> 30003  {"RoomNodeID": "...", "IsTopNode": n,
                     "rooms": [{"RoomID": n, "Name": "...", "RoomAppID": n, "MaxUserCount": n,
                                "CurUserCount": n, "Password": "..."}]}
    30004 -> 30005  the room is looked up by RoomID in "rooms"; an unknown room gives Result
                    8450, a wrong password Result 8457 (or the room's "PasswordResult"), the
                    protocol's codes for them; otherwise Result 0 with RoomID, RealRoomID,
                    UserRight, RoomVerifyMode, RoomUserID, RoomNodeID, RoomSrvNodeID, Token and
                    one Server child per entry of "servers" (default: the meeting server of
                    this run as "tcp:127.0.0.1:{meeting}" named "meeting"; one address per
                    entry, the client ends each with ";").
                    {"answer_room_id": n} answers with RoomID n whatever was asked (a reply
                    for another room); {"RoomUserIDStart": n} gives each user name of 30000 its
                    own RoomUserID from n on (else "RoomUserID", default 100, for everyone).
    30006, 30008, 30010 get no answer; each is checked against what this connection asked for
                    and was given (30006: RoomID, RoomNodeID and Token of an allocated room, or
                    the RoomID and RoomNodeID of a request with an empty Token; 30008: RoomID
                    and RoomNodeID of a request; 30010: after a 30000). A mismatch is recorded
                    as event "mismatch" {id, error}.
    A 30002 on a connection whose user has not logged in (30000 with Result 0) is refused:
    30003 with Result 1, recorded as event "refused".

The rooms the front server allocated are kept in FrontState by RoomUserID, so the meeting server
of the same run can check a room login against them.
"""

from . import envelope

# Results of a refused room login (30005).
ROOM_NOT_FOUND = 8450
ROOM_PASSWORD_WRONG = 8457

DEFAULT_ROOMS = [{"RoomID": 1001, "Name": "Demo room", "RoomAppID": 1, "MaxUserCount": 16,
                  "CurUserCount": 0}]


def _fill(value, ports):
    if isinstance(value, str):
        for name, port in (ports or {}).items():
            value = value.replace("{%s}" % name, str(port))
    return value


class FrontState:
    """What the front server was asked for and gave, per connection and by room user id."""

    def __init__(self):
        self.logged_in = set()   # connection ids whose user logged in
        self.login_sent = set()  # connection ids that sent 30000
        self.requests = {}       # connection id -> [(RoomID, RoomNodeID)] of 30004
        self.allocated = {}      # connection id -> [allocation]
        self.by_user = {}        # RoomUserID -> the latest allocation for that user
        self.user_names = {}     # connection id -> the UserName of its 30000
        self.user_ids = {}       # UserName -> RoomUserID, with "RoomUserIDStart"

    def allocate(self, conn_id, allocation):
        self.allocated.setdefault(conn_id, []).append(allocation)
        self.by_user[allocation["RoomUserID"]] = allocation


def answer(kind, settings, element, ports=None, state=None, conn_id=None):
    """The actions for a received command of a server of `kind`, or [] for no answer."""
    if element is None or element.cmd_id is None:
        return []
    settings = settings or {}
    handler = _HANDLERS.get((kind, element.cmd_id))
    if handler is None:
        return []
    return handler(settings, element, ports or {}, state if state is not None else FrontState(), conn_id)


def _send(e):
    return [{"send": e}]


def _record(event, cmd_id, error):
    return {"record": {"event": event, "id": cmd_id, "error": error}}


def _entrance_query(s, element, ports, state, conn_id):
    if s.get("refuse"):
        return [{"close": True}]
    fields = [("PlatformType", _fill(s.get("PlatformType", "VynPlatform"), ports)),
              ("Version", _fill(s.get("Version", "1.0.0"), ports)),
              ("ConfigCenterAddr", _fill(s.get("ConfigCenterAddr", "https://127.0.0.1:8443/config"), ports))]
    for value in s.get("ConfigCenterResolve", []):
        fields.append(("ConfigCenterResolve", _fill(value, ports)))
    return _send(envelope.cmd(1100, None, fields))


def _front_user_login(s, element, ports, state, conn_id):
    state.login_sent.add(conn_id)
    state.user_names[conn_id] = element.val("UserName") or ""
    result = int(s.get("login_result", 0))
    accounts = s.get("accounts")
    if accounts is not None:
        name = element.val("UserName")
        if name not in accounts or accounts[name] != element.val("UserPassword"):
            result = 1
    fields = [("Result", result)]
    if result == 0:
        fields += [("LocalNodeID", _fill(s.get("LocalNodeID", "N1"), ports)),
                   ("LocalUserID", int(s.get("LocalUserID", 100)))]
        state.logged_in.add(conn_id)
    return _send(envelope.cmd(30001, s.get("ver", "2.0"), fields))


def _rooms(s):
    return s.get("rooms", DEFAULT_ROOMS)


def _front_room_list(s, element, ports, state, conn_id):
    if conn_id not in state.logged_in:
        return [_record("refused", 30002, "not logged in"), {"send": envelope.cmd(30003, None, [("Result", 1)])}]
    fields = [("Result", 0), ("RoomNodeID", _fill(s.get("RoomNodeID", "R1"), ports)),
              ("IsTopNode", int(s.get("IsTopNode", 1)))]
    for room in _rooms(s):
        item = envelope.Element("RoomInfo")
        for key in ("RoomID", "Name", "RoomAppID", "MaxUserCount", "CurUserCount"):
            if key in room:
                item.add(key, room[key])
        fields.append(item)
    return _send(envelope.cmd(30003, None, fields))


def _room_user_id(s, state, conn_id):
    """RoomUserID, or with "RoomUserIDStart" one id per user name from that number on (the same
    name, as after a reconnection, keeps its id)."""
    if "RoomUserIDStart" not in s:
        return int(s.get("RoomUserID", 100))
    name = state.user_names.get(conn_id, "") or "#%s" % conn_id
    if name not in state.user_ids:
        state.user_ids[name] = int(s["RoomUserIDStart"]) + len(state.user_ids)
    return state.user_ids[name]


def _front_room_login(s, element, ports, state, conn_id):
    room_id = element.int_val("RoomID", 0)
    state.requests.setdefault(conn_id, []).append((room_id, element.val("RoomNodeID") or ""))
    room = next((r for r in _rooms(s) if int(r.get("RoomID", 0)) == room_id), None)
    if room is None:
        return _send(envelope.cmd(30005, None, [("Result", ROOM_NOT_FOUND)]))
    if room.get("Password", "") != (element.val("RoomPassword") or ""):
        return _send(envelope.cmd(30005, None, [("Result", int(room.get("PasswordResult", ROOM_PASSWORD_WRONG)))]))
    allocation = {"RoomID": room_id, "RealRoomID": int(room.get("RealRoomID", room_id)),
                  "RoomUserID": _room_user_id(s, state, conn_id),
                  "RoomNodeID": _fill(s.get("RoomNodeID", "R1"), ports),
                  "RoomSrvNodeID": _fill(s.get("RoomSrvNodeID", "S1"), ports),
                  "Token": _fill(s.get("Token", "room-token"), ports)}
    answered = int(s.get("answer_room_id", room_id))
    if answered == room_id:
        state.allocate(conn_id, allocation)
    fields = [("Result", 0), ("RoomID", answered), ("RealRoomID", allocation["RealRoomID"]),
              ("UserRight", int(s.get("UserRight", 1))), ("RoomVerifyMode", int(s.get("RoomVerifyMode", 0))),
              ("RoomUserID", allocation["RoomUserID"]), ("RoomNodeID", allocation["RoomNodeID"]),
              ("RoomSrvNodeID", allocation["RoomSrvNodeID"]), ("Token", allocation["Token"])]
    servers = s.get("servers", [{"SrvAddr": "tcp:127.0.0.1:{meeting}", "SrvName": "meeting"}])
    for server in servers:
        item = envelope.Element("Server")
        item.add("SrvAddr", _fill(server.get("SrvAddr", ""), ports))
        item.add("SrvName", _fill(server.get("SrvName", ""), ports))
        fields.append(item)
    return _send(envelope.cmd(30005, None, fields))


def _front_free_room(s, element, ports, state, conn_id):
    room_id, node, token = element.int_val("RoomID", 0), element.val("RoomNodeID") or "", element.val("Token") or ""
    for a in state.allocated.get(conn_id, []):
        if room_id in (a["RoomID"], a["RealRoomID"]) and node == a["RoomNodeID"] and token == a["Token"]:
            return []
    if not token and (room_id, node) in state.requests.get(conn_id, []):
        return []
    return [_record("mismatch", 30006, "no room %d node %r with that token was asked for here" % (room_id, node))]


def _front_logout_room(s, element, ports, state, conn_id):
    request = (element.int_val("RoomID", 0), element.val("RoomNodeID") or "")
    if request in state.requests.get(conn_id, []):
        return []
    return [_record("mismatch", 30008, "no room %d node %r was asked for here" % request)]


def _front_exit(s, element, ports, state, conn_id):
    if conn_id in state.login_sent:
        return []
    return [_record("mismatch", 30010, "no user login on this connection")]


_HANDLERS = {
    ("entrance", 1000): _entrance_query,
    ("front", 30000): _front_user_login,
    ("front", 30002): _front_room_list,
    ("front", 30004): _front_room_login,
    ("front", 30006): _front_free_room,
    ("front", 30008): _front_logout_room,
    ("front", 30010): _front_exit,
}
