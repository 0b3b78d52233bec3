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


def packet(element):
    return framing.pack(framing.encode_body(element.to_bytes()))


def login(user_id, name):
    return envelope.cmd(6501, "4.0", [("UserName", name), ("UserType", 1), ("RoomID", 1234), ("UserID", user_id)])


def tree(element):
    """{name: (val, subtree)} of a permission tree element."""
    return {c.name: (c.get_attr("val"), tree(c)) for c in element.children}


class RightsRoomTest(unittest.IsolatedAsyncioTestCase):
    room = {"room_id": 1234, "chair_password": "chair", "unreachable": ["110"]}

    async def asyncSetUp(self):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": dict(self.room)}})
        await self.set.start()
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def join(self, user_id, name):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        w.write(packet(login(user_id, name)))
        self.assertEqual((await read_cmd(r)).cmd_id, 6601)
        roles = await read_cmd(r)
        self.assertEqual(roles.cmd_id, 6631)
        w.write(packet(envelope.cmd(6517)))
        self.assertEqual([(await read_cmd(r)).cmd_id for _ in range(2)], [6602, 6617])
        return r, w, roles

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def refused(self, cmd_id):
        ok, found = await self.set.recorder.wait(1, 5, server="meeting", event="refused", cmd_id=cmd_id)
        self.assertTrue(ok)
        return found[0]["error"]

    async def test_role_list_follows_the_login(self):
        _, _, roles = await self.join(11, "alice")
        self.assertIsNotNone(roles.child("RoleEnd"))
        by_code = {r.val("RoleCode"): tree(r.child("Permissions")) for r in roles.children_named("Role")}
        self.assertEqual(sorted(by_code), ["admin", "attendee", "chairman", "presenter"])
        self.assertEqual(by_code["attendee"]["Chat"][1]["OperatePrivateChat"][0], "0")
        self.assertEqual(by_code["chairman"]["GroupMeeting"][1]["CreateGroupMeeting"], ("1", {}))

    async def test_permission_changes_need_the_host_and_reach_everybody(self):
        r1, w1, _ = await self.join(11, "alice")
        r2, w2, _ = await self.join(12, "bob")
        await read_cmd(r1)  # bob's 6602
        w2.write(packet(envelope.cmd(6535).add("UserID", 11).add("KickUser", 0)))
        self.assertEqual(await self.refused(6535), "the sender may not do this")
        w1.write(packet(envelope.cmd(6535).add("UserID", 12).add("KickUser", 1)))
        w1.write(packet(envelope.cmd(6532).add("RoleCode", "attendee").add("Chat", 0)))
        for r in (r1, r2):
            user = await read_cmd(r)
            self.assertEqual((user.cmd_id, user.val("UserID"), user.val("KickUser")), (6635, "12", "1"))
            role = await read_cmd(r)
            self.assertEqual((role.cmd_id, role.val("RoleCode"), role.val("Chat")), (6632, "attendee", "0"))

    async def test_chair_rights_silence_and_operation_rights(self):
        r1, w1, _ = await self.join(11, "alice")
        r2, w2, _ = await self.join(12, "bob")
        await read_cmd(r1)
        w2.write(packet(envelope.cmd(6511, fields=[("ChairRight", 3), ("ChairPwd", "wrong")])))
        self.assertEqual((await read_cmd(r2)).val("Result"), "1")
        w2.write(packet(envelope.cmd(6511, fields=[("ChairRight", 3), ("ChairPwd", "chair")])))
        self.assertEqual((await read_cmd(r2)).val("Result"), "0")
        w2.write(packet(envelope.cmd(6514, fields=[("SrcUserID", 12)])))
        for r in (r1, r2):
            self.assertEqual(((m := await read_cmd(r)).cmd_id, m.val("SrcUserID")), (6614, "12"))
        take = envelope.cmd(6530, fields=[("Operation", 1), ("RightType", 2), ("UserID", 0), ("RightIndex", 0)])
        w1.write(packet(take))
        self.assertEqual((await read_cmd(r1)).val("Result"), "0")
        w2.write(packet(take))
        busy = await read_cmd(r2)
        self.assertEqual((busy.val("Result"), busy.val("OccupiedUserID")), ("1", "11"))
        # Operation 0 gives the right back, and only its holder may.
        give_back = envelope.cmd(6530, fields=[("Operation", 0), ("RightType", 2), ("UserID", 0), ("RightIndex", 0)])
        w2.write(packet(give_back))
        self.assertEqual((await read_cmd(r2)).val("Result"), "1")
        w1.write(packet(give_back))
        freed = await read_cmd(r1)
        self.assertEqual((freed.val("Result"), freed.val("OccupiedUserID")), ("0", "0"))
        w2.write(packet(take))
        taken = await read_cmd(r2)
        self.assertEqual((taken.val("Result"), taken.val("OccupiedUserID")), ("0", "12"))

    async def test_giving_the_screen_right_back_ends_the_share(self):
        r1, w1, _ = await self.join(11, "alice")
        r2, w2, _ = await self.join(12, "bob")
        await read_cmd(r1)
        screen = [("RightType", 4), ("UserID", 0), ("RightIndex", 0)]
        w2.write(packet(envelope.cmd(6530, fields=[("Operation", 1)] + screen)))
        self.assertEqual((await read_cmd(r2)).val("Result"), "0")
        w2.write(packet(envelope.cmd(6509, fields=[("UserID", 12), ("VNCState", 2), ("VNCAudioID", 0)])))
        for r in (r1, r2):
            self.assertEqual((await read_cmd(r)).val("VNCState"), "2")
        w2.write(packet(envelope.cmd(6530, fields=[("Operation", 0)] + screen)))
        self.assertEqual((await read_cmd(r2)).cmd_id, 6630)
        for r in (r1, r2):
            stopped = await read_cmd(r)
            self.assertEqual((stopped.cmd_id, stopped.val("UserID"), stopped.val("VNCState")), (6609, "12", "0"))

    async def test_a_right_follows_its_holder(self):
        """Bob's screen right: refused to carol with 8486 while he holds it, and free for her once
        he leaves, is kicked, loses his connection or the room is closed; alice's own right (type 2)
        stays hers through the others' endings and goes with the room."""
        async def answer(r):
            while (m := await read_cmd(r)).cmd_id != 6630:
                pass
            return m.val("Result"), m.val("OccupiedUserID")

        def take(right_type):
            return packet(envelope.cmd(6530, fields=[("Operation", 1), ("RightType", right_type), ("UserID", 0),
                                                     ("RightIndex", 0)]))

        r1, w1, _ = await self.join(11, "alice")
        w1.write(take(2))
        self.assertEqual(await answer(r1), ("0", "11"))
        rows = [
            ("leaves", lambda w_bob, bob: w_bob.write(packet(envelope.cmd(6505))), "11"),
            ("is kicked", lambda w_bob, bob: w1.write(packet(envelope.cmd(6506, fields=[("UserID", bob)]))), "11"),
            ("loses the link", lambda w_bob, bob: w_bob.close(), "11"),
            ("the room closes", lambda w_bob, bob: w1.write(packet(envelope.cmd(6507, fields=[("Reason", 0)]))), "0"),
        ]
        for n, (name, end, type2_holder) in enumerate(rows):
            with self.subTest(name):
                bob, carol = 20 + n, 30 + n
                r_bob, w_bob, _ = await self.join(bob, "bob%d" % n)
                r_carol, w_carol, _ = await self.join(carol, "carol%d" % n)
                w_bob.write(take(4))
                self.assertEqual(await answer(r_bob), ("0", str(bob)))
                w_carol.write(take(4))
                self.assertEqual(await answer(r_carol), ("8486", str(bob)))
                w_bob.write(take(2))
                self.assertEqual(await answer(r_bob), ("1", "11"))
                end(w_bob, bob)
                # The ending reached the server once carol hears of it.
                await self._ended(r_carol, bob)
                w_carol.write(take(4))
                self.assertEqual(await answer(r_carol), ("0", str(carol)))
                w_carol.write(take(2))
                self.assertEqual(await answer(r_carol), ("1", "11") if type2_holder == "11" else ("0", str(carol)))
                w_carol.write(packet(envelope.cmd(6505)))
                await self._ended(r1, carol)

    @staticmethod
    async def _ended(r, user_id):
        """Reads `r` until it hears that `user_id` left the room (6605) or the room closed (6607)."""
        while True:
            m = await read_cmd(r)
            if m.cmd_id == 6607 or (m.cmd_id == 6605 and m.val("UserID") == str(user_id)):
                return

    async def test_group_rooms(self):
        r1, w1, _ = await self.join(11, "alice")
        r2, w2, _ = await self.join(12, "bob")
        await read_cmd(r1)
        create = envelope.cmd(6523)
        create.children.append(Element("RoomInfo").add("Theme", "g1").add("MaxUserCount", 5).add("EnableJoin", 0)
                               .add("EnableLeave", 1))
        w1.write(packet(create))
        for r in (r1, r2):
            listed = await read_cmd(r)
            self.assertEqual([(g.val("RoomID"), g.val("Theme"), g.val("EnableJoin"))
                              for g in listed.children_named("RoomInfo")], [("5000", "g1", "0")])
        enter = envelope.cmd(6524).add("RoomID", 5000)
        enter.children.append(Element("User").add("ID", 12).add("Right", 1))
        w1.write(packet(enter))
        moved = await read_cmd(r2)
        self.assertEqual((moved.cmd_id, moved.val("Token"), moved.val("SrcUserID"), moved.val("Right")),
                         (6624, "gtok-5000-12", "11", "1"))
        w1.write(packet(envelope.cmd(6526, fields=[("UserID", 12)])))
        self.assertEqual(((m := await read_cmd(r2)).cmd_id, m.val("SrcUserID")), (6626, "11"))
        w2.write(packet(envelope.cmd(6525, fields=[("RoomID", 5000)])))
        self.assertEqual(await self.refused(6525), "the sender may not do this")
        w1.write(packet(envelope.cmd(6525, fields=[("RoomID", 5000), ("RoomID", 77)])))
        for r in (r1, r2):
            closed = await read_cmd(r)
            self.assertEqual([c.get_attr("val") for c in closed.children_named("RoomID")], ["5000"])

    async def test_terminal_calls(self):
        r1, w1, _ = await self.join(11, "alice")
        invite = envelope.cmd(6741).add("CallType", 2)
        for number in ("8001", "110"):
            invite.children.append(Element("ReqCallInfo").add("CalleeUserID", 0).add("CalleeNum", number)
                                   .add("CalleeNickName", "t"))
        w1.write(packet(invite))
        reply = await read_cmd(r1)
        self.assertEqual((reply.cmd_id, reply.val("OprResult"), reply.val("CallType")), (6742, "0", "2"))
        self.assertEqual([c.val("CalleeNum") for c in reply.children_named("ReqCallInfo")], ["8001", "110"])
        states = [await read_cmd(r1) for _ in range(2)]
        self.assertEqual([(s.val("CalleeNum"), s.val("CallState"), s.val("ReleaseCause")) for s in states],
                         [("8001", "801", None), ("110", "803", "17")])
        query = envelope.cmd(6743).add("CallType", 2)
        query.children.append(Element("ReqCallList").add("CalleeNum", "8001").add("CalleeNum", "999"))
        w1.write(packet(query))
        self.assertEqual([(m.val("CalleeNum"), m.val("OprResult")) for m in [await read_cmd(r1) for _ in range(2)]],
                         [("8001", "0"), ("999", "1")])


if __name__ == "__main__":
    unittest.main()
