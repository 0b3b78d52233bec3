import asyncio
import unittest

from vyntest import envelope, framing
from servercase import ServerSetCase, read_cmd


def packet(cmd_id, ver=None, fields=()):
    return framing.pack(framing.encode_body(envelope.cmd(cmd_id, ver, fields).to_bytes()))


class FamiliesTest(ServerSetCase):
    async def test_entrance_answers_and_refuses(self):
        await self.start({"entrance": {"family": {"PlatformType": "P", "Version": "2",
                                                  "ConfigCenterAddr": "https://h:{front}/c",
                                                  "ConfigCenterResolve": ["443:1.1.1.1,2.2.2.2"]}}})
        r, w = await self.connect("entrance")
        w.write(packet(1000, "1.0", [("TerminalType", 21)]))
        reply = await read_cmd(r)
        self.assertEqual(reply.cmd_id, 1100)
        self.assertEqual(reply.val("ConfigCenterAddr"), "https://h:%d/c" % self.ports["front"])
        self.assertEqual([c.get_attr("val") for c in reply.children_named("ConfigCenterResolve")],
                         ["443:1.1.1.1,2.2.2.2"])
        self.assertTrue((await self.set.control({"op": "script", "server": "entrance",
                                                 "script": {"family": {"refuse": True}}}))["ok"])
        w.write(packet(1000, "1.0"))
        self.assertEqual(await asyncio.wait_for(r.read(), 5), b"")  # closed without an answer

    async def test_front_login_rooms_and_room_login(self):
        await self.start({"front": {"family": {
            "accounts": {"alice": "pw"},
            "rooms": [{"RoomID": 7, "Name": "R", "Password": "rp"}, {"RoomID": 8, "Name": "S"}]}}})
        r, w = await self.connect("front")
        w.write(packet(30000, "2.0", [("UserName", "alice"), ("UserPassword", "bad")]))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 1)
        w.write(packet(30000, "2.0", [("UserName", "alice"), ("UserPassword", "pw")]))
        ok = await read_cmd(r)
        self.assertEqual((ok.int_val("Result"), ok.get_attr("ver"), ok.val("LocalNodeID")), (0, "2.0", "N1"))

        w.write(packet(30002, "2.0", [("IsGetAllList", 1)]))
        rooms = await read_cmd(r)
        self.assertEqual([c.val("RoomID") for c in rooms.children_named("RoomInfo")], ["7", "8"])

        w.write(packet(30004, "2.0", [("RoomID", 7), ("RoomPassword", "no")]))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 8457)  # wrong room password
        w.write(packet(30004, "2.0", [("RoomID", 9)]))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 8450)  # no such room
        w.write(packet(30004, "2.0", [("RoomID", 7), ("RoomPassword", "rp")]))
        room = await read_cmd(r)
        self.assertEqual(room.int_val("Result"), 0)
        self.assertEqual(room.children_named("Server")[0].val("SrvAddr"),
                         "tcp:127.0.0.1:%d" % self.ports["meeting"])

        # One-way commands get no answer, only a record.
        w.write(packet(30008, "2.0", [("RoomID", 7)]) + packet(30010))
        res = await self.set.control({"op": "wait", "server": "front", "event": "recv", "id": 30010})
        self.assertTrue(res["ok"])
        sent = await self.set.control({"op": "records", "server": "front", "event": "sent"})
        self.assertEqual(len(sent["records"]), 6)

    async def test_scripts_without_family_stay_silent(self):
        await self.start({"front": {}})
        r, w = await self.connect("front")
        w.write(packet(30000, "2.0"))
        res = await self.set.control({"op": "wait", "server": "front", "event": "recv"})
        self.assertTrue(res["ok"])
        self.assertEqual((await self.set.control({"op": "records", "server": "front", "event": "sent"}))["records"], [])


if __name__ == "__main__":
    unittest.main()
