import asyncio
import json
import struct
import unittest

from vyntest import envelope, framing
from vyntest.server import ServerSet


async def read_packet(reader, timeout=5):
    head = await asyncio.wait_for(reader.readexactly(4), timeout)
    (n,) = struct.unpack(">I", head)
    return await asyncio.wait_for(reader.readexactly(n), timeout)


async def read_cmd(reader, timeout=5):
    _, text = framing.decode_body(await read_packet(reader, timeout))
    return envelope.parse_cmd(text)


def send(writer, element):
    writer.write(framing.pack(framing.encode_body(element.to_bytes())))


def relay(src, dst=None, dst_list=None, inner=6701, inner_fields=(("state", 1),)):
    fields = []
    if src is not None:
        fields.append(("SrcUserID", src))
    if dst_list is not None:
        fields.append(envelope.Element("DstUserList", children=[
            envelope.Element("UserID", [("val", str(u))]) for u in dst_list]))
    elif dst is not None:
        fields.append(("DstUserID", dst))
    msg = envelope.Element("msg", [("id", str(inner))])
    for k, v in inner_fields:
        msg.add(k, v)
    fields.append(msg)
    return envelope.cmd(6700, fields=fields)


class RelayTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.set = ServerSet(names=("meeting",), script={"meeting": {}})
        await self.set.start()
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]
        self.recv_count = 0

    async def asyncTearDown(self):
        await self.set.stop()

    async def member(self, user_id):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        if user_id is not None:
            send(w, envelope.cmd(6501, "4.0", [("UserID", user_id)]))
            await self.wait("recv")
        return r, w

    async def wait(self, event, count=None):
        if count is None and event == "recv":
            self.recv_count += 1
            count = self.recv_count
        reply = await self.set.control({"op": "wait", "server": "meeting", "event": event,
                                        "count": count or 1, "timeout": 5})
        self.assertTrue(reply["ok"], event)
        return reply["records"]

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def assert_nothing(self, reader):
        with self.assertRaises(asyncio.TimeoutError):
            await read_packet(reader, timeout=0.3)

    async def test_sender_id_comes_from_the_session(self):
        ra, wa = await self.member(1001)
        rb, _ = await self.member(1002)
        send(wa, relay(src=9999, dst=1002))
        got = await read_cmd(rb)
        self.assertEqual(got.cmd_id, 6700)
        self.assertEqual(got.val("SrcUserID"), "1001")
        self.assertEqual(got.val("DstUserID"), "1002")
        self.assertEqual(got.child("msg").val("state"), "1")
        rec = (await self.wait("relay"))[0]
        self.assertEqual((rec["src"], rec["wrote"], rec["inner"], rec["to"]), (1001, "9999", "6701", [1002]))
        await self.assert_nothing(ra)

    async def test_missing_sender_id_is_added_first(self):
        _, wa = await self.member(0xFFFFFFF0)
        rb, _ = await self.member(7)
        send(wa, relay(src=None, dst=7))
        got = await read_cmd(rb)
        self.assertEqual(got.children[0].name, "SrcUserID")
        self.assertEqual(got.val("SrcUserID"), "-16")  # unsigned ids travel as their signed reading

    async def test_receiver_list_reaches_each_member(self):
        _, wa = await self.member(1)
        rb, _ = await self.member(2)
        rc, _ = await self.member(3)
        rd, _ = await self.member(4)
        send(wa, relay(src=1, dst_list=[2, 3, 3, 99], inner=6722, inner_fields=(("GUID", "{X}"),)))
        for r in (rb, rc):
            got = await read_cmd(r)
            self.assertEqual(got.child("msg").get_attr("id"), "6722")
            self.assertEqual([u.get_attr("val") for u in got.child("DstUserList").children], ["2", "3", "3", "99"])
        rec = (await self.wait("relay"))[0]
        self.assertEqual((rec["to"], rec["missing"]), ([2, 3], [99]))
        await self.assert_nothing(rc)  # named twice, sent once
        await self.assert_nothing(rd)

    async def test_receiver_zero_goes_to_every_other_member(self):
        ra, wa = await self.member(1)
        rb, _ = await self.member(2)
        rc, _ = await self.member(3)
        send(wa, relay(src=1, dst=0, inner=6740, inner_fields=(("ID", 5),)))
        for r in (rb, rc):
            self.assertEqual((await read_cmd(r)).child("msg").val("ID"), "5")
        await self.assert_nothing(ra)

    async def test_relay_from_outside_the_room_goes_nowhere(self):
        _, wa = await self.member(None)
        rb, _ = await self.member(2)
        send(wa, relay(src=2, dst=2))
        rec = (await self.wait("relay_refused"))[0]
        self.assertIn("not a member", rec["error"])
        await self.assert_nothing(rb)

    async def test_member_leaves_with_its_session(self):
        _, wa = await self.member(1)
        _, wb = await self.member(2)
        await self._close(wb)
        await self.wait("close")
        send(wa, relay(src=1, dst=2))
        rec = (await self.wait("relay"))[0]
        self.assertEqual((rec["to"], rec["missing"]), ([], [2]))

    async def test_script_rules_still_run_for_relays(self):
        await self.set.control({"op": "script", "server": "meeting",
                                "script": {"rules": [{"on": 6700, "actions": [{"send": {"id": 6605}}]}]}})
        ra, wa = await self.member(1)
        send(wa, relay(src=1, dst=1))
        first = await read_cmd(ra)
        second = await read_cmd(ra)
        self.assertEqual(sorted([first.cmd_id, second.cmd_id]), [6605, 6700])


class RoomRelayTest(unittest.IsolatedAsyncioTestCase):
    """With the room turned on, its user list decides who is in the room."""

    async def asyncSetUp(self):
        self.set = ServerSet(names=("meeting",), script={"meeting": {"room": {"password": "pw"}}})
        await self.set.start()
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def login(self, user_id, password="pw"):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(RelayTest._close, w)
        send(w, envelope.cmd(6501, "4.0", [("UserID", user_id), ("RoomPassword", password)]))
        reply = await read_cmd(r)
        self.assertEqual(reply.cmd_id, 6601)
        return r, w, reply.int_val("Result")

    @staticmethod
    async def next_relay(reader):
        while True:
            got = await read_cmd(reader)
            if got.cmd_id == 6700:
                return got

    async def test_room_members_exchange_relays(self):
        ra, wa, result = await self.login(21)
        self.assertEqual(result, 0)
        rb, wb, result = await self.login(22)
        self.assertEqual(result, 0)
        send(wa, relay(src=22, dst=22, inner=6749, inner_fields=(("UserID", 22),)))
        got = await self.next_relay(rb)
        self.assertEqual(got.val("SrcUserID"), "21")

    async def test_refused_login_is_not_a_member(self):
        _, wa, result = await self.login(31, password="wrong")
        self.assertNotEqual(result, 0)
        await self.login(32)
        send(wa, relay(src=31, dst=32))
        reply = await self.set.control({"op": "wait", "server": "meeting", "event": "relay_refused",
                                        "timeout": 5})
        self.assertTrue(reply["ok"])


if __name__ == "__main__":
    unittest.main()
