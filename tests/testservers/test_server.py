import asyncio
import json
import socket
import struct
import unittest
import zlib

from vyntest import envelope, framing
from vyntest.server import ServerSet


async def read_packet(reader):
    head = await asyncio.wait_for(reader.readexactly(4), 5)
    (n,) = struct.unpack(">I", head)
    return await asyncio.wait_for(reader.readexactly(n), 5)


def packet(cmd_id, fields=(), flag=None):
    return framing.pack(framing.encode_body(envelope.cmd(cmd_id, None, fields).to_bytes(), flag))


class ServerTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.set = ServerSet(script={
            "entrance": {"rules": [{"on": 1000, "actions": [
                {"send": {"id": 1100, "fields": [["PlatformType", "p"], ["Version", "1"]]}}]}]},
            "front": {"on_connect": [{"send": {"id": 7}}], "echo": True},
        })
        await self.set.start()
        self.ports = json.loads(self.set.ready_line())["ports"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def connect(self, name):
        r, w = await asyncio.open_connection("127.0.0.1", self.ports[name])
        self.addAsyncCleanup(self._close, w)
        return r, w

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def control(self, req):
        return await self.set.control(req)

    async def test_scripted_reply_and_record(self):
        r, w = await self.connect("entrance")
        w.write(packet(1000, [("TerminalType", 1), ("ClientVersion", "v" * 300)]))
        flag, text = framing.decode_body(await read_packet(r))
        reply = envelope.parse_cmd(text)
        self.assertEqual((reply.cmd_id, reply.val("PlatformType")), (1100, "p"))
        ok, recs = (await self.control({"op": "wait", "server": "entrance", "event": "recv"}))["ok"], \
            (await self.control({"op": "records", "server": "entrance", "event": "recv"}))["records"]
        self.assertTrue(ok)
        self.assertEqual(recs[0]["id"], 1000)
        self.assertEqual(recs[0]["flag"], 1)  # the long version text made it compressed
        self.assertEqual(envelope.from_json(recs[0]["cmd"]).val("TerminalType"), "1")

    async def test_on_connect_and_echo(self):
        r, w = await self.connect("front")
        first = envelope.parse_cmd(framing.decode_body(await read_packet(r))[1])
        self.assertEqual(first.cmd_id, 7)
        sent = packet(30000, [("UserName", "x")])
        w.write(sent + sent)
        self.assertEqual(framing.pack(await read_packet(r)), sent)
        self.assertEqual(framing.pack(await read_packet(r)), sent)

    async def test_bad_packets_recorded_and_connection_kept(self):
        r, w = await self.connect("meeting")
        w.write(framing.pack(b"\x02<cmd id=\"1\" />") + framing.pack(b"\x00") +
                framing.pack(b"\x00<CMD id=\"1\" />") + packet(6501))
        res = await self.control({"op": "wait", "server": "meeting", "event": "recv", "count": 1})
        self.assertTrue(res["ok"])
        bad = (await self.control({"op": "records", "server": "meeting", "event": "bad"}))["records"]
        self.assertEqual(len(bad), 3)

    async def test_oversized_length_closes(self):
        r, w = await self.connect("meeting")
        w.write(struct.pack(">I", 0xFFFFFFF0))
        res = await self.control({"op": "wait", "server": "meeting", "event": "close"})
        self.assertTrue(res["ok"])
        self.assertEqual(await asyncio.wait_for(r.read(), 5), b"")

    async def test_misbehaviour_then_good_packet(self):
        r, w = await self.connect("meeting")
        await self.control({"op": "wait", "server": "meeting", "event": "connect"})
        res = await self.control({"op": "send", "server": "meeting", "actions": [
            {"truncated": {"id": 6612, "fields": [["Text", "t" * 400]]}},
            {"wrong_flag": {"id": 6612}},
            {"oversize": True},
            {"short": True},
            {"garbage": 50, "seed": 4},
            {"send": {"id": 6605, "fields": [["UserID", 3]]}},
        ]})
        self.assertTrue(res["ok"])
        bodies = [await read_packet(r) for _ in range(6)]
        for body in bodies[:4]:
            with self.assertRaises(framing.FramingError):
                framing.decode_body(body)
        self.assertEqual(len(bodies[4]), 50)
        self.assertEqual(envelope.parse_cmd(framing.decode_body(bodies[5])[1]).int_val("UserID"), 3)
        # the oversized body is a valid zlib stream that only the size limit refuses
        self.assertGreater(len(zlib.decompress(bodies[2][1:])), framing.MAX_RECV_TEXT)

    async def test_cut_and_close(self):
        r, w = await self.connect("front")
        await read_packet(r)
        await self.control({"op": "send", "server": "front", "actions": [{"cut": 100}]})
        self.assertEqual(await asyncio.wait_for(r.read(), 5), struct.pack(">I", 100) + bytes(50))
        res = await self.control({"op": "send", "server": "front", "actions": [{"close": True}]})
        self.assertFalse(res["ok"])  # no open connection any more

    async def test_rule_times_and_script_replace(self):
        await self.control({"op": "script", "server": "meeting", "script": {
            "rules": [{"on": 1, "times": 1, "actions": [{"send": {"id": 2}}]}],
            "default": [{"send": {"id": 3}}]}})
        r, w = await self.connect("meeting")
        w.write(packet(1) + packet(1))
        ids = [envelope.parse_cmd(framing.decode_body(await read_packet(r))[1]).cmd_id for _ in range(2)]
        self.assertEqual(ids, [2, 3])

    async def test_unrecorded_echo(self):
        await self.control({"op": "script", "server": "meeting", "script": {"echo": True, "record": False}})
        r, w = await self.connect("meeting")
        sent = packet(6700)
        w.write(sent)
        self.assertEqual(framing.pack(await read_packet(r)), sent)
        recs = (await self.control({"op": "records", "server": "meeting"}))["records"]
        self.assertEqual([x["event"] for x in recs], ["connect"])

    async def test_a_packet_sent_just_before_a_reset_is_read(self):
        # A client that sends its leave and resets at once (its close with our data unread): the
        # reset reaches the server while it is still busy, before it reads the leave.
        await self.control({"op": "script", "server": "meeting", "script": {"on_connect": [{"sleep": 0.3}]}})
        r, w = await self.connect("meeting")
        w.write(packet(6505))
        sock = w.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        w.transport.abort()
        res = await self.control({"op": "wait", "server": "meeting", "event": "close"})
        self.assertTrue(res["ok"])
        recs = (await self.control({"op": "records", "server": "meeting", "event": "recv"}))["records"]
        self.assertEqual([x["id"] for x in recs], [6505])

    async def test_a_packet_before_the_end_is_read_though_our_writes_after_it_fail(self):
        # The client sends its leave and ends while the server is still busy, then pushes to it:
        # the first push is answered by a reset and the next one fails. The leave is still read.
        ends = {
            "shut down, pushes reset": lambda sock: sock.shutdown(socket.SHUT_RDWR),
            "reset at once": lambda sock: (sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                           struct.pack("ii", 1, 0)), sock.close()),
        }
        for name, end in ends.items():
            with self.subTest(name):
                await self.control({"op": "script", "server": "meeting", "script": {"on_connect": [
                    {"sleep": 0.3}, {"send": {"id": 6602}}, {"send": {"id": 6602}}]}})
                since = len((await self.control({"op": "records", "server": "meeting"}))["records"])
                sock = socket.create_connection(("127.0.0.1", self.ports["meeting"]))
                try:
                    sock.sendall(packet(6505))
                    end(sock)
                    res = await self.control({"op": "wait", "server": "meeting", "event": "close", "since": since})
                    self.assertTrue(res["ok"])
                finally:
                    sock.close()
                recs = (await self.control({"op": "records", "server": "meeting", "event": "recv",
                                            "since": since}))["records"]
                self.assertEqual([x["id"] for x in recs], [6505])

    async def test_control_errors(self):
        self.assertFalse((await self.control({"op": "records", "server": "nope"}))["ok"])
        self.assertFalse((await self.control({"op": "bogus"}))["ok"])
        res = await self.control({"op": "wait", "server": "front", "event": "recv", "timeout": 0.05})
        self.assertFalse(res["ok"])


class ControlSocketTest(unittest.IsolatedAsyncioTestCase):
    async def test_line_protocol_and_quit(self):
        s = ServerSet(["front"])
        await s.start()
        r, w = await asyncio.open_connection("127.0.0.1", s.control_port)
        w.write(b'{"op": "ports"}\nnot json\n{"op": "quit"}\n')
        replies = [json.loads(await asyncio.wait_for(r.readline(), 5)) for _ in range(3)]
        self.assertEqual(replies[0]["ports"]["front"], s.servers["front"].port)
        self.assertFalse(replies[1]["ok"])
        self.assertTrue(replies[2]["quit"])
        await asyncio.wait_for(s.stopped.wait(), 5)
        w.close()


if __name__ == "__main__":
    unittest.main()
