"""What the servers check and offer for a client's start-up: the front server's allocations and the
one-way commands checked against them, the room login checked against the allocation, the waiting
room, the user list after 6517, and the room's switches in a later login reply."""

import unittest

from vyntest import envelope, framing
from servercase import ServerSetCase, read_cmd


def packet(cmd_id, fields=(), ver=None):
    return framing.pack(framing.encode_body(envelope.cmd(cmd_id, ver, fields).to_bytes()))


def room_login(user_id, room_id=1001, token="room-token", srv_node="S1", name="u"):
    return packet(6501, [("UserName", name), ("RoomID", room_id), ("UserID", user_id), ("Token", token),
                         ("RoomSrvNodeID", srv_node), ("TerminalType", 1)], "4.0")


class StartupServersTest(ServerSetCase):
    async def records(self, server, event):
        return (await self.set.control({"op": "records", "server": server, "event": event}))["records"]

    async def allocate(self, room_user_id=100):
        """A front login and a room allocation for `room_user_id`; the reply."""
        await self.set.control({"op": "script", "server": "front", "script": {"family": {"RoomUserID": room_user_id}}})
        r, w = await self.connect("front")
        w.write(packet(30000, [("UserName", "a")], "2.0"))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 0)
        w.write(packet(30004, [("RoomID", 1001), ("RoomNodeID", "N1")]))
        reply = await read_cmd(r)
        self.assertEqual(reply.int_val("Result"), 0)
        return r, w, reply

    async def test_front_allocates_one_address_and_checks_what_comes_back(self):
        await self.start({"front": {"family": {}}})
        r, w = await self.connect("front")
        # No room list before the user logged in.
        w.write(packet(30002, [("IsGetAllList", 1)]))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 1)
        self.assertEqual([x["id"] for x in await self.records("front", "refused")], [30002])
        # 30010 on a connection that never sent 30000.
        w.write(packet(30010))
        await self.set.control({"op": "wait", "server": "front", "event": "mismatch"})

        r, w, reply = await self.allocate()
        self.assertEqual([s.val("SrvAddr") for s in reply.children_named("Server")],
                         ["tcp:127.0.0.1:%d" % self.ports["meeting"]])
        w.write(packet(30002, [("IsGetAllList", 1)]))
        self.assertEqual((await read_cmd(r)).int_val("Result"), 0)
        # What the client sends when it leaves: the allocated room, then the request, then the exit.
        good = [packet(30006, [("RoomID", 1001), ("RoomNodeID", "R1"), ("Token", "room-token")]),
                packet(30006, [("RoomID", 1001), ("RoomNodeID", "N1")]),
                packet(30008, [("RoomID", 1001), ("RoomNodeID", "N1")]),
                packet(30010)]
        bad = [packet(30006, [("RoomID", 1001), ("RoomNodeID", "R1"), ("Token", "other")]),
               packet(30008, [("RoomID", 1002), ("RoomNodeID", "N1")])]
        w.write(b"".join(good + bad))
        await self.set.control({"op": "wait", "server": "front", "event": "mismatch", "count": 3})
        mismatches = [x["id"] for x in await self.records("front", "mismatch")]
        self.assertEqual(mismatches, [30010, 30006, 30008])

    async def test_front_can_answer_for_another_room(self):
        await self.start({"front": {"family": {"answer_room_id": 77}}})
        r, w = await self.connect("front")
        w.write(packet(30000, [("UserName", "a")]))
        await read_cmd(r)
        w.write(packet(30004, [("RoomID", 1001)]))
        self.assertEqual((await read_cmd(r)).int_val("RoomID"), 77)

    async def test_room_login_must_match_the_allocation(self):
        await self.start({"front": {"family": {}}, "meeting": {"room": {}}})
        # Nothing allocated yet: the meeting server checks nothing.
        mr, mw = await self.connect("meeting")
        mw.write(room_login(55, token="x"))
        self.assertEqual((await read_cmd(mr)).int_val("Result"), 0)

        await self.allocate(100)
        cases = [("token", dict(token="wrong")), ("user", dict(user_id=101)), ("room", dict(room_id=1002)),
                 ("server node", dict(srv_node="S2"))]
        for what, wrong in cases:
            with self.subTest(what):
                args = dict(user_id=100)
                args.update(wrong)
                r, w = await self.connect("meeting")
                w.write(room_login(**args))
                self.assertEqual((await read_cmd(r)).int_val("Result"), 4)
        self.assertEqual(len(await self.records("meeting", "refused")), len(cases))
        r, w = await self.connect("meeting")
        w.write(room_login(100))
        reply = await read_cmd(r)
        self.assertEqual(reply.int_val("Result"), 0)
        # The first member was the unchecked 55; the newcomer is no manager.
        self.assertEqual(reply.child("UserInfo").val("Role"), "attendee")

    async def test_first_member_is_chairman_and_a_later_login_sees_the_lock(self):
        await self.start({"meeting": {"room": {"state": {"EnableAssistUser": 0}}}})
        r1, w1 = await self.connect("meeting")
        w1.write(room_login(11))
        first = await read_cmd(r1)
        self.assertEqual(first.child("UserInfo").val("Role"), "chairman")
        info = first.child("RoomInfo")
        self.assertEqual((info.val("Lock"), info.val("EnableAssistUser")), ("0", "0"))
        w1.write(packet(6510, [("Lock", 1)]))
        while (await read_cmd(r1)).cmd_id != 6610:
            pass
        r2, w2 = await self.connect("meeting")
        w2.write(room_login(12))
        # The newcomer knocks at the locked room and is let in by the host.
        self.assertEqual((await read_cmd(r2)).cmd_id, 6617)
        while (await read_cmd(r1)).cmd_id != 6604:
            pass
        w1.write(packet(6504, [("UserID", 12), ("Allow", 1)]))
        self.assertEqual((await read_cmd(r2)).child("RoomInfo").val("Lock"), "1")

    async def test_waiting_room_holds_a_newcomer_until_admitted(self):
        await self.start({"meeting": {"room": {"waiting_room": True}}})
        r, w = await self.connect("meeting")
        w.write(room_login(11))
        self.assertEqual((await read_cmd(r)).cmd_id, 6617)
        res = await self.set.control({"op": "admit", "server": "meeting"})
        self.assertEqual(len(res["admitted"]), 1)
        reply = await read_cmd(r)
        self.assertEqual((reply.cmd_id, reply.int_val("Result")), (6601, 0))
        self.assertEqual((await read_cmd(r)).cmd_id, 6631)  # the role list follows the login as usual
        self.assertFalse((await self.set.control({"op": "admit", "server": "front"}))["ok"])

    async def test_user_list_only_after_start(self):
        await self.start({"meeting": {"room": {}}})
        r, w = await self.connect("meeting")
        w.write(room_login(11))
        self.assertEqual((await read_cmd(r)).cmd_id, 6601)
        self.assertEqual((await read_cmd(r)).cmd_id, 6631)
        w.write(packet(6517))
        users = await read_cmd(r)
        self.assertEqual(users.cmd_id, 6602)
        self.assertEqual([u.val("UserID") for u in users.children_named("User")], ["11"])


if __name__ == "__main__":
    unittest.main()
