"""The scripted entrance, front and meeting servers and their control channel.

Each server listens on 127.0.0.1 on a port chosen at start. What a server answers is given by a
per-test script; everything it receives is recorded, and the test reads the record (and pushes
extra actions) through a line-based JSON control connection.

Script of one server (every key optional):
    {"on_connect": [action...],
     "rules": [{"on": <command id>, "actions": [action...], "times": <n>}, ...],
     "default": [action...],        # for a received command that no rule matches
     "family": {...},               # else answer by the server's command family (families.py)
     "room": {...},                 # the meeting server's room with its users (meeting.py)
     "echo": true,                  # send every good packet back unchanged (after the rules)
     "record": false}               # leave received commands and sent packets out of the record

Actions:
    {"send": <cmd>, "flag": 0|1}        one packet (flag chosen by the length rule when absent)
    {"burst": [<cmd>...]}               several packets in one write
    {"echo": true}                      the received body again (rules only)
    {"truncated": <cmd>}                a compressed body whose zlib stream is cut short
    {"wrong_flag": <cmd>, "flag": 2}    a body with a flag other than 0 and 1
    {"oversize": true}                  a compressed body that inflates past 64 KiB
    {"short": true}                     a body of only the flag byte
    {"garbage": <n>, "seed": <s>}       n pseudo-random bytes framed as one packet
    {"raw": "<hex>"}                    bytes written to the stream as they are
    {"cut": <n>}                        a length prefix of n, fewer bytes, then the close
    {"sleep": <seconds>}
    {"close": true}                     close the connection
    {"record": {...}}                   adds the object's keys to the record as one event
<cmd> is the script form of envelope.from_json.
"""

import asyncio
import json
import random
import struct
import time
import zlib

from . import envelope
from . import families
from . import framing
from . import media
from . import vnc
from . import relay
from . import streams

SERVER_KINDS = ("entrance", "front", "meeting")

# Command families with state of their own (a meeting room, ...), by the script key that turns
# them on: factory(server, script[key]) -> object with async on_packet(conn, element) -> handled
# and async on_close(conn). A script rule for a command id takes precedence over the family.
FAMILIES = {}


def register_family(key, factory):
    FAMILIES[key] = factory


class Recorder:
    """What every server received and did, in order; optionally mirrored to a JSON-lines file."""

    def __init__(self, path=None):
        self.records = []
        self._changed = asyncio.Condition()
        self._file = open(path, "a", encoding="utf-8") if path else None

    async def add(self, **rec):
        rec["seq"] = len(self.records)
        # The system's monotonic clock, shared with the HTTPS server's record.
        rec["at"] = time.monotonic()
        self.records.append(rec)
        if self._file:
            self._file.write(json.dumps(rec) + "\n")
            self._file.flush()
        async with self._changed:
            self._changed.notify_all()

    def select(self, server=None, event=None, cmd_id=None, conn=None, since=0):
        out = []
        for r in self.records[since:]:
            if server is not None and r.get("server") != server:
                continue
            if event is not None and r.get("event") != event:
                continue
            if cmd_id is not None and r.get("id") != cmd_id:
                continue
            if conn is not None and r.get("conn") != conn:
                continue
            out.append(r)
        return out

    async def wait(self, count, timeout, **match):
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        async with self._changed:
            while True:
                found = self.select(**match)
                left = deadline - loop.time()
                if len(found) >= count or left <= 0:
                    return len(found) >= count, found
                try:
                    await asyncio.wait_for(self._changed.wait(), left)
                except asyncio.TimeoutError:
                    pass

    def close(self):
        if self._file:
            self._file.close()
            self._file = None


class Connection:
    def __init__(self, server, conn_id, reader, writer):
        self.server = server
        self.id = conn_id
        self.reader = reader
        self.writer = writer
        self.closed = False
        # A write failed (the peer reset the connection): nothing more is sent, but what the peer
        # sent before its reset is still read (its leave, say).
        self.broken = False
        self.lock = asyncio.Lock()

    async def write(self, data, what):
        if self.closed or self.broken:
            return
        self.writer.write(data)
        try:
            await self.writer.drain()
        except ConnectionError:
            self.broken = True
            return
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=self.id, event="sent",
                                           what=what, bytes=len(data))

    async def close(self):
        if self.closed:
            return
        self.closed = True
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except (ConnectionError, OSError):
            pass

    async def run_actions(self, actions, received=None):
        async with self.lock:
            for a in actions or []:
                if self.closed:
                    return
                await self._run(a, received)

    async def _run(self, a, received):
        if "send" in a:
            text = envelope.from_json(a["send"]).to_bytes()
            await self.write(framing.pack(framing.encode_body(text, a.get("flag"))), "send")
        elif "burst" in a:
            data = b"".join(framing.pack(framing.encode_body(envelope.from_json(c).to_bytes()))
                            for c in a["burst"])
            await self.write(data, "burst")
        elif "echo" in a:
            if received is not None:
                await self.write(framing.pack(received), "echo")
        elif "truncated" in a:
            text = envelope.from_json(a["truncated"]).to_bytes()
            stream = zlib.compress(text)
            await self.write(framing.pack(bytes([1]) + stream[:max(1, len(stream) // 2)]), "truncated")
        elif "wrong_flag" in a:
            text = envelope.from_json(a["wrong_flag"]).to_bytes()
            await self.write(framing.pack(bytes([a.get("flag", 2) & 0xFF]) + text), "wrong_flag")
        elif "oversize" in a:
            big = envelope.cmd(a.get("id", 6612), fields=[("Pad", "x" * (framing.MAX_RECV_TEXT + 16))])
            await self.write(framing.pack(bytes([1]) + zlib.compress(big.to_bytes())), "oversize")
        elif "short" in a:
            await self.write(framing.pack(bytes([0])), "short")
        elif "garbage" in a:
            rnd = random.Random(a.get("seed", 1))
            body = bytes(rnd.getrandbits(8) for _ in range(int(a["garbage"])))
            await self.write(framing.pack(body), "garbage")
        elif "raw" in a:
            await self.write(bytes.fromhex(a["raw"]), "raw")
        elif "cut" in a:
            n = int(a["cut"])
            await self.write(struct.pack(">I", n) + bytes(n // 2), "cut")
            await self.close()
        elif "sleep" in a:
            await asyncio.sleep(float(a["sleep"]))
        elif "close" in a:
            await self.close()
        elif "record" in a:
            if self.server.script.get("record", True):
                await self.server.recorder.add(server=self.server.name, conn=self.id, **a["record"])
        else:
            raise ValueError("unknown action %r" % (a,))


class ScriptedServer:
    """One server (entrance, front or meeting) with its script."""

    def __init__(self, name, recorder, script=None, max_packet=framing.DEFAULT_MAX_PACKET):
        self.name = name
        self.recorder = recorder
        self.script = script or {}
        self.max_packet = max_packet
        self.connections = {}
        self._next_conn = 1
        self._rule_uses = {}
        self._server = None
        self.port = None
        self.ports = {}  # every server of the run by name, for the command families
        self.peers = {}  # every server of the run by name (the room checks the front's allocations)
        self.front_state = families.FrontState()
        # Behaviour that is always on beside the script and the family (the meeting server's
        # relay): objects with `async on_command(conn, element)`, called for every good command
        # first, and `on_close(conn)`.
        self.handlers = []
        self.family = self._make_family()

    def _make_family(self):
        for key, factory in FAMILIES.items():
            if key in self.script:
                return factory(self, self.script[key])
        return None

    async def start(self, port=0):
        self._server = await streams.start_server(self._serve, "127.0.0.1", port)
        self.port = self._server.sockets[0].getsockname()[1]
        return self.port

    async def stop(self):
        for c in list(self.connections.values()):
            await c.close()
        if self._server:
            self._server.close()
            await self._server.wait_closed()

    def set_script(self, script):
        self.script = script or {}
        self._rule_uses = {}
        self.family = self._make_family()

    def _has_rule(self, cmd_id):
        for i, rule in enumerate(self.script.get("rules", [])):
            if rule.get("on") == cmd_id and (rule.get("times") is None
                                             or self._rule_uses.get(i, 0) < rule["times"]):
                return True
        return False

    def latest_connection(self):
        open_ = [c for c in self.connections.values() if not c.closed and not c.broken]
        return open_[-1] if open_ else None

    def _actions_for(self, cmd_id, element=None, conn_id=None):
        for i, rule in enumerate(self.script.get("rules", [])):
            if rule.get("on") != cmd_id:
                continue
            times = rule.get("times")
            used = self._rule_uses.get(i, 0)
            if times is not None and used >= times:
                continue
            self._rule_uses[i] = used + 1
            return rule.get("actions", [])
        if "default" in self.script or "family" not in self.script:
            return self.script.get("default", [])
        return families.answer(self.name, self.script["family"], element, self.ports, self.front_state, conn_id)

    async def _serve(self, reader, writer):
        conn = Connection(self, self._next_conn, reader, writer)
        self._next_conn += 1
        self.connections[conn.id] = conn
        peer = writer.get_extra_info("peername")
        await self.recorder.add(server=self.name, conn=conn.id, event="connect", peer=list(peer or ()))
        decoder = framing.StreamDecoder(self.max_packet)
        try:
            await conn.run_actions(self.script.get("on_connect"))
            while not conn.closed:
                data = await reader.read(65536)
                if not data:
                    break
                try:
                    bodies = decoder.feed(data)
                except framing.FramingError as exc:
                    await self.recorder.add(server=self.name, conn=conn.id, event="bad", error=str(exc))
                    break
                for body in bodies:
                    await self._on_packet(conn, body)
        except (ConnectionError, OSError):
            pass
        finally:
            if decoder.pending:
                await self.recorder.add(server=self.name, conn=conn.id, event="bad",
                                        error="stream ended inside a packet (%d bytes)" % decoder.pending)
            await conn.close()
            for handler in self.handlers:
                handler.on_close(conn)
            await self.recorder.add(server=self.name, conn=conn.id, event="close")
            if self.family is not None:
                await self.family.on_close(conn)

    async def _on_packet(self, conn, body):
        try:
            flag, text = framing.decode_body(body)
            element = envelope.parse_cmd(text)
        except (framing.FramingError, envelope.EnvelopeError) as exc:
            await self.recorder.add(server=self.name, conn=conn.id, event="bad", error=str(exc),
                                    bytes=len(body))
            return
        cmd_id = element.cmd_id
        if self.script.get("record", True):
            await self.recorder.add(server=self.name, conn=conn.id, event="recv", id=cmd_id,
                                    ver=element.get_attr("ver"), flag=flag, bytes=len(body),
                                    xml=text.decode("utf-8", "replace"), cmd=element.to_json())
        if cmd_id is None:
            return
        for handler in self.handlers:
            await handler.on_command(conn, element)
        if self.family is None or self._has_rule(cmd_id) or not await self.family.on_packet(conn, element):
            await conn.run_actions(self._actions_for(cmd_id, element, conn.id), received=body)
        if self.script.get("echo"):
            await conn.run_actions([{"echo": True}], received=body)


class ServerSet:
    """The servers of one test run plus the control listener."""

    def __init__(self, names=SERVER_KINDS, script=None, record_path=None):
        self.recorder = Recorder(record_path)
        script = script or {}
        self.servers = {n: ScriptedServer(n, self.recorder, script.get(n)) for n in names}
        if "meeting" in self.servers:
            relay.attach(self.servers["meeting"])
        self.media = media.MediaServer(self.servers) if "meeting" in self.servers else None
        if self.media is not None:
            self.servers["meeting"].media = self.media
        self.vnc = vnc.VncServer(self.servers) if "meeting" in self.servers else None
        if self.vnc is not None:
            self.servers["meeting"].vnc = self.vnc
        self._control = None
        self.control_port = None
        self.stopped = asyncio.Event()

    async def start(self, ports=None):
        ports = ports or {}
        for name, srv in self.servers.items():
            await srv.start(ports.get(name, 0))
        for srv in self.servers.values():
            srv.ports = {n: s.port for n, s in self.servers.items()}
            srv.peers = self.servers
        if self.media is not None:
            await self.media.start()
        if self.vnc is not None:
            await self.vnc.start()
        self._control = await asyncio.start_server(self._serve_control, "127.0.0.1", 0)
        self.control_port = self._control.sockets[0].getsockname()[1]

    def ready_line(self):
        ready = {"ready": True, "ports": {n: s.port for n, s in self.servers.items()}, "control": self.control_port}
        if self.media is not None:
            ready["media"] = {"control": self.media.control_port, "udp": self.media.media_port}
        if self.vnc is not None:
            ready["vnc"] = self.vnc.port
        return json.dumps(ready)

    async def stop(self):
        if self._control:
            self._control.close()
        if self.media is not None:
            await self.media.stop()
        if self.vnc is not None:
            await self.vnc.stop()
        for srv in self.servers.values():
            await srv.stop()
        self.recorder.close()
        self.stopped.set()

    async def _serve_control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    reply = await self.control(json.loads(line))
                except Exception as exc:  # a bad request answers, never ends the servers
                    reply = {"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
                if reply.get("quit"):
                    break
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def control(self, req):
        op = req.get("op")
        srv = self.servers.get(req["server"]) if "server" in req else None
        if "server" in req and srv is None:
            return {"ok": False, "error": "no server %r" % req["server"]}
        match = dict(server=req.get("server"), event=req.get("event"), cmd_id=req.get("id"),
                     conn=req.get("conn"), since=req.get("since", 0))
        if op == "records":
            return {"ok": True, "records": self.recorder.select(**match)}
        if op == "wait":
            ok, found = await self.recorder.wait(req.get("count", 1), req.get("timeout", 10), **match)
            return {"ok": ok, "records": found}
        if op == "script":
            srv.set_script(req.get("script"))
            return {"ok": True}
        if op == "send":
            conn = srv.connections.get(req["conn"]) if "conn" in req else srv.latest_connection()
            if conn is None or conn.closed:
                return {"ok": False, "error": "no open connection"}
            await conn.run_actions(req.get("actions", []))
            return {"ok": True, "conn": conn.id}
        if op == "inject":
            # A command handled as if the session of room member `user` had sent it: what a
            # client that does not follow the protocol's rules (a forged answer) would send.
            family_users = getattr(srv.family, "users", None) if srv.family is not None else None
            member = family_users.get(req.get("user")) if isinstance(family_users, dict) else None
            if member is None or member.conn.closed:
                return {"ok": False, "error": "no open session of user %r" % req.get("user")}
            body = framing.encode_body(envelope.from_json(req["cmd"]).to_bytes())
            await srv._on_packet(member.conn, body)
            return {"ok": True, "conn": member.conn.id}
        if op == "admit":
            admit = getattr(srv.family, "admit", None) if srv.family is not None else None
            if admit is None:
                return {"ok": False, "error": "no room on %r" % req["server"]}
            return {"ok": True, "admitted": await admit(req.get("conn"))}
        if op == "vnc":
            if self.vnc is None:
                return {"ok": False, "error": "no vnc server in this run"}
            return self.vnc.control(req)
        if op == "media":
            if self.media is None:
                return {"ok": False, "error": "no media server in this run"}
            return self.media.control(req)
        if op == "ports":
            return {"ok": True, "ports": {n: s.port for n, s in self.servers.items()}}
        if op == "quit":
            asyncio.get_running_loop().call_soon(lambda: asyncio.ensure_future(self.stop()))
            return {"ok": True, "quit": True}
        return {"ok": False, "error": "unknown op %r" % (op,)}
