"""The meeting server's room-state family: switches, chat with its check, subtitles, system
messages, properties, watermark and what a newcomer is sent."""

import asyncio
import json
import struct
import unittest

from vyntest import envelope, framing
from vyntest.envelope import Element
from vyntest.server import ServerSet


async def read_cmd(reader):
    head = await asyncio.wait_for(reader.readexactly(4), 5)
    (n,) = struct.unpack(">I", head)
    _, text = framing.decode_body(await asyncio.wait_for(reader.readexactly(n), 5))
    return envelope.parse_cmd(text)


async def read_until(reader, cmd_id):
    while True:
        c = await read_cmd(reader)
        if c.cmd_id == cmd_id:
            return c


def packet(element):
    return framing.pack(framing.encode_body(element.to_bytes()))


def login(user_id, name):
    return envelope.cmd(6501, "4.0", [("UserName", name), ("UserType", 1), ("RoomID", 1234), ("UserID", user_id)])


class RoomStateTest(unittest.IsolatedAsyncioTestCase):
    ROOM = {"room_id": 1234, "invite_code": "8812", "web_ctrl_url": "https://ctl.local/r",
            "sys_msgs": {"6": "请打开摄像头"}}

    async def asyncSetUp(self):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": self.ROOM}})
        await self.set.start()
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def join(self, user_id, name, skip=(), start=True):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        w.write(packet(login(user_id, name)))
        self.assertEqual((await read_cmd(r)).cmd_id, 6601)
        self.assertEqual((await read_cmd(r)).cmd_id, 6631)  # the room's role list follows the login
        if not start:
            return r, w
        w.write(packet(envelope.cmd(6517)))
        self.assertEqual([(await read_cmd(r)).cmd_id for _ in range(2)], [6602, 6617])
        return r, w

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def two(self):
        r1, w1 = await self.join(11, "host")
        r2, w2 = await self.join(12, "guest")
        self.assertEqual((await read_cmd(r1)).cmd_id, 6602)
        return r1, w1, r2, w2

    async def test_room_switches_from_the_host_only(self):
        r1, w1, r2, w2 = await self.two()
        w2.write(packet(envelope.cmd(6510, fields=[("Lock", 1)])))
        w1.write(packet(envelope.cmd(6510, fields=[("Lock", 1), ("EnableSendFile", 0)])))
        for r in (r1, r2):
            c = await read_cmd(r)
            self.assertEqual((c.cmd_id, c.val("SrcUserID"), c.val("Lock"), c.val("EnableSendFile"), c.val("Mode")),
                             (6610, "11", "1", "0", None))
        refused = self.set.recorder.select(event="refused")
        self.assertEqual([(r["id"], r["error"]) for r in refused], [(6510, "not host")])

    async def test_chat_goes_to_its_receivers_with_the_senders_own_id(self):
        r1, w1, r2, w2 = await self.two()
        chat = envelope.cmd(6512, fields=[("SrcUserID", 99), ("DstUserID", 0), ("Color", 255), ("Text", "你好"),
                                          Element("Font", [("Name", "宋体"), ("Italic", "1")])])
        w2.write(packet(chat))
        got = await read_cmd(r1)
        self.assertEqual((got.cmd_id, got.val("SrcUserID"), got.val("Text")), (6612, "12", "你好"))
        self.assertEqual(got.child("Font").get_attr("Name"), "宋体")
        self.assertIsNone(got.val("NeedCheck"))
        # To one user only.
        w1.write(packet(envelope.cmd(6512, fields=[("SrcUserID", 11), ("DstUserID", 12), ("Text", "x")])))
        got = await read_cmd(r2)
        self.assertEqual((got.val("SrcUserID"), got.val("DstUserID")), ("11", "12"))

    async def test_checked_chat_waits_for_the_hosts_verdict(self):
        r1, w1, r2, w2 = await self.two()
        w1.write(packet(envelope.cmd(6510, fields=[("EnableChatMsgCheck", 1)])))
        for r in (r1, r2):
            await read_until(r, 6610)
        w2.write(packet(envelope.cmd(6512, fields=[("SrcUserID", 12), ("DstUserID", 0), ("Text", "待审")])))
        held = await read_cmd(r1)
        self.assertEqual((held.cmd_id, held.val("NeedCheck"), held.val("SerialNumber")), (6612, "1", "1"))
        w1.write(packet(envelope.cmd(6529, fields=[("SerialNumber", 1), ("CheckResult", 1)])))
        verdict = await read_cmd(r2)
        self.assertEqual((verdict.cmd_id, verdict.val("SerialNumber"), verdict.val("CheckUserID"),
                          verdict.val("CheckResult")), (6629, "1", "11", "1"))
        passed = await read_cmd(r1)
        self.assertEqual((passed.cmd_id, passed.val("Text"), passed.val("NeedCheck")), (6612, "待审", None))

    async def test_subtitle_system_message_properties_and_watermark(self):
        r1, w1, r2, w2 = await self.two()
        w1.write(packet(envelope.cmd(6515, fields=[("Duration", 5), Element("DstUser").add("UserID", 12),
                                                   Element("Data").add("Content", "字幕")])))
        sub = await read_cmd(r2)
        self.assertEqual((sub.cmd_id, sub.val("Duration"), sub.child("Data").val("Content")), (6615, "5", "字幕"))
        w1.write(packet(envelope.cmd(6518, fields=[("DstUserID", 12), ("SysMsgID", 6)])))
        sys = await read_cmd(r2)
        self.assertEqual((sys.cmd_id, sys.val("ID"), sys.val("Msg")), (6618, "6", "请打开摄像头"))
        w2.write(packet(envelope.cmd(6534, fields=[("InviteCode", 1)])))
        prop = await read_cmd(r2)
        self.assertEqual((prop.cmd_id, prop.val("InviteCode"), prop.val("WebCtrlUrl")), (6634, "8812", None))
        mark = Element("DataItem").add("ItemID", 0)
        mark.children.append(Element("RoomData", children=[Element("msg", [("id", "6750")]).add("WaterMarkState", 1)
                                                           .add("Timer", 30)]))
        w1.write(packet(envelope.cmd(6519, fields=[mark])))
        for r in (r1, r2):
            got = await read_cmd(r)
            self.assertEqual(got.cmd_id, 6619)
            self.assertEqual(got.child("DataItem").child("RoomData").child("msg").val("Timer"), "30")

    async def test_knocking_at_a_locked_room_is_answered_by_the_host(self):
        r1, w1, r2, w2 = await self.two()
        w1.write(packet(envelope.cmd(6510, fields=[("Lock", 1)])))
        for r in (r1, r2):
            await read_until(r, 6610)
        cases = [(13, "allowed", 1), (14, "refused", 0)]
        for user_id, name, allow in cases:
            r, w = await asyncio.open_connection("127.0.0.1", self.port)
            self.addAsyncCleanup(self._close, w)
            w.write(packet(login(user_id, name)))
            self.assertEqual((await read_cmd(r)).cmd_id, 6617)
            knock = await read_until(r1, 6604)
            self.assertEqual((knock.val("UserID"), knock.val("DisplayName"), knock.val("Online")),
                             (str(user_id), name, "1"))
            # Only a host answers: the guest's answer changes nothing.
            w2.write(packet(envelope.cmd(6504, fields=[("UserID", user_id), ("Allow", 1)])))
            w1.write(packet(envelope.cmd(6504, fields=[("UserID", user_id), ("Allow", allow)])))
            reply = await read_cmd(r)
            self.assertEqual((reply.cmd_id, reply.val("Result")), (6601, "0" if allow else "8461"))
            if allow:
                self.assertEqual((await read_cmd(r)).cmd_id, 6631)
        self.assertEqual([k["user"] for k in self.set.recorder.select(event="knock")], [13, 14])
        refused = [(x["id"], x["error"]) for x in self.set.recorder.select(event="refused")]
        self.assertEqual(refused, [(6504, "not host"), (6504, "not host")])
        # Nobody is knocking any more.
        w1.write(packet(envelope.cmd(6504, fields=[("UserID", 14), ("Allow", 1)])))
        for _ in range(100):
            if len(self.set.recorder.select(event="refused")) == 3:
                break
            await asyncio.sleep(0.02)
        self.assertEqual(self.set.recorder.select(event="refused")[-1]["error"], "user 14 is not knocking")

    async def test_a_newcomer_gets_product_functions_and_translation(self):
        await self.set.control({"op": "script", "server": "meeting", "script": {"room": {
            "product_functions": [[{"name": "Chat", "val": 1}], [{"name": "Video", "val": 0}]],
            "translate": [{"UserID": 5, "SrcCode": "zh", "DstCode": "en"},
                          {"UserID": 9, "SrcCode": "en", "DstCode": "fr"}], "translate_split": 1}}})
        # Sent during the start-up, before the client starts the meeting.
        r, _ = await self.join(11, "a", start=False)
        first, second = await read_cmd(r), await read_cmd(r)
        self.assertEqual([c.name for c in first.children], ["Chat"])
        self.assertEqual([c.name for c in second.children], ["Video", "End"])
        t1, t2 = await read_cmd(r), await read_cmd(r)
        self.assertEqual((t1.cmd_id, [c.name for c in t1.children]), (6641, ["Language"]))
        self.assertEqual((t2.cmd_id, [c.name for c in t2.children]), (6641, ["Language", "End"]))

    async def test_commands_before_the_login_are_ignored(self):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        w.write(packet(envelope.cmd(6512, fields=[("SrcUserID", 1), ("DstUserID", 0), ("Text", "x")])))
        w.write(packet(envelope.cmd(6517)))
        for _ in range(100):
            if len(self.set.recorder.select(event="refused")) == 2:
                break
            await asyncio.sleep(0.02)
        self.assertEqual([r["id"] for r in self.set.recorder.select(event="refused")], [6512, 6517])


if __name__ == "__main__":
    unittest.main()
