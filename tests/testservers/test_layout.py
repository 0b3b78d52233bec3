import asyncio
import json
import struct
import unittest

from vyntest import envelope, framing
from vyntest.envelope import Element
from vyntest.server import ServerSet


async def read_cmd(reader, timeout=5):
    head = await asyncio.wait_for(reader.readexactly(4), timeout)
    (n,) = struct.unpack(">I", head)
    _, text = framing.decode_body(await asyncio.wait_for(reader.readexactly(n), timeout))
    return envelope.parse_cmd(text)


async def read_until(reader, cmd_id):
    while True:
        c = await read_cmd(reader)
        if c.cmd_id == cmd_id:
            return c


def packet(element):
    return framing.pack(framing.encode_body(element.to_bytes()))


def login(user_id):
    return envelope.cmd(6501, "4.0", [("UserName", "u%d" % user_id), ("UserID", user_id)])


LAYOUT_6513 = ('<cmd id="6513"><User val="999" /><Rand val="1234" /><V3><ScreenID val="0" />'
               '<LayoutMode val="1" /></V3><Mode val="1" /><Video><UserID val="12" /><Pos val="0" /></Video></cmd>')


def polling(pid, operation, users, interval=10000, name="P"):
    p = Element("VideoPolling", [("val", str(pid))])
    p.add("Operation", operation).add("Name", name).add("Screen", 0).add("Window", 1)
    p.add("Interval", interval).add("Status", 1)
    p.children.append(Element("UserList", children=[Element("UserID", [("val", str(u))]) for u in users]))
    return envelope.cmd(6533, fields=[p])


class RoomLayoutTest(unittest.IsolatedAsyncioTestCase):
    async def start(self, room=None):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": room or {}}})
        await self.set.start()
        self.addAsyncCleanup(self.set.stop)
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]

    async def join(self, user_id):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        w.write(packet(login(user_id)))
        await read_until(r, 6601)
        w.write(packet(envelope.cmd(6517)))
        await read_until(r, 6602)
        return r, w

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def test_host_layout_is_broadcast_kept_and_given_to_newcomers(self):
        await self.start()
        r1, w1 = await self.join(11)  # first member: host
        r2, w2 = await self.join(12)
        # A member who is not host is refused.
        w2.write(packet(envelope.parse_cmd(LAYOUT_6513.encode())))
        ok, _ = await self.set.recorder.wait(1, 5, event="refused", cmd_id=6513)
        self.assertTrue(ok)

        w1.write(packet(envelope.parse_cmd(LAYOUT_6513.encode())))
        for r in (r1, r2):
            got = await read_until(r, 6613)
            self.assertEqual(got.to_text(), '<cmd id="6613"><User val="11" /><V3><ScreenID val="0" />'
                                            '<LayoutMode val="1" /></V3><Mode val="1" /><Video>'
                                            '<UserID val="12" /><Pos val="0" /></Video></cmd>')
        r3, w3 = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w3)
        w3.write(packet(login(13)))
        self.assertEqual((await read_cmd(r3)).cmd_id, 6601)
        later = await read_until(r3, 6613)
        self.assertEqual(later.val("User"), "11")

    async def test_pollings_stored_listed_in_pages_and_stopped(self):
        await self.start({"polling_page": 1})
        r1, w1 = await self.join(11)
        r2, _ = await self.join(12)
        w1.write(packet(polling(3, 1, [101, 102])))
        w1.write(packet(polling(1, 1, [7], interval=4000, name="\u8f6e")))
        for r in (r1, r2):
            state = (await read_until(r, 6633)).child("VideoPolling")
            self.assertEqual((state.get_attr("val"), state.val("CurrentUserID"), state.val("NextUserID"),
                              state.val("Interval")), ("3", "101", "102", "10000"))
        await read_until(r1, 6633)

        query = envelope.cmd(6534, fields=[("VideoPolling", 1)])
        w1.write(packet(query))
        first, second = await read_until(r1, 6634), await read_until(r1, 6634)
        self.assertEqual([p.get_attr("val") for p in first.children_named("VideoPolling")], ["1"])
        self.assertIsNone(first.child("VideoPollingEnd"))
        self.assertEqual(first.child("VideoPolling").val("Name"), "\u8f6e")
        self.assertEqual([p.get_attr("val") for p in second.children_named("VideoPolling")], ["3"])
        self.assertIsNotNone(second.child("VideoPollingEnd"))

        w1.write(packet(polling(1, 3, [])))
        await read_until(r1, 6633)
        w1.write(packet(polling(3, 3, [])))
        await read_until(r1, 6633)
        w1.write(packet(query))
        empty = await read_until(r1, 6634)
        self.assertEqual([c.name for c in empty.children], ["VideoPollingEnd"])

    async def test_sessions_outside_the_room_get_nothing(self):
        await self.start()
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        w.write(packet(polling(1, 1, [5])))
        w.write(packet(envelope.cmd(6534, fields=[("VideoPolling", 1)])))
        ok, found = await self.set.recorder.wait(2, 5, event="refused")
        self.assertTrue(ok)
        self.assertEqual([f["id"] for f in found], [6533, 6534])


if __name__ == "__main__":
    unittest.main()
