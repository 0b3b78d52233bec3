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


def login(user_id, name, room_id=1234, password="pw"):
    return envelope.cmd(6501, "4.0", [("UserName", name), ("UserType", 1), ("RoomPassword", password),
                                       ("RoomID", room_id), ("UserID", user_id), ("TerminalType", 1)])


class MeetingRoomTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": {
            "room_id": 1234, "password": "pw", "users": {"11": {"Tel": "555"}}}}})
        await self.set.start()
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def client(self):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addAsyncCleanup(self._close, w)
        return r, w

    @staticmethod
    async def _close(w):
        w.close()
        try:
            await w.wait_closed()
        except OSError:
            pass

    async def join(self, user_id, name):
        r, w = await self.client()
        w.write(packet(login(user_id, name)))
        reply = await read_cmd(r)
        self.assertEqual((reply.cmd_id, reply.val("Result")), (6601, "0"))
        roles = await read_cmd(r)  # the room's role list follows the login
        self.assertEqual(roles.cmd_id, 6631)
        # The user list answers the start of the meeting, not the login.
        w.write(packet(envelope.cmd(6517)))
        users = await read_cmd(r)
        self.assertEqual(users.cmd_id, 6602)
        self.assertEqual((await read_cmd(r)).cmd_id, 6617)
        return r, w, reply, users

    async def test_users_see_each_other_come_change_and_go(self):
        r1, w1, reply, users = await self.join(11, "alice")
        self.assertEqual(reply.child("UserInfo").val("Role"), "chairman")
        self.assertEqual(reply.child("UserInfo").val("Tel"), "555")
        self.assertEqual([u.val("UserID") for u in users.children_named("User")], ["11"])

        r2, w2, _, users = await self.join(12, "bob")
        self.assertEqual([u.val("UserID") for u in users.children_named("User")], ["11", "12"])
        joined = await read_cmd(r1)
        self.assertEqual((joined.cmd_id, [u.val("DisplayName") for u in joined.children_named("User")]),
                         (6602, ["bob"]))

        state = envelope.cmd(6509, fields=[("UserID", 12), ("DataState", 2),
                                           Element("Audio").add("ID", 0).add("State", 2)])
        w2.write(packet(state))
        for r in (r1, r2):
            change = await read_cmd(r)
            self.assertEqual((change.cmd_id, change.val("UserID"), change.val("SrcUserID"), change.val("DataState")),
                             (6609, "12", "12", "2"))
            self.assertEqual(change.child("Audio").val("State"), "2")

        # An attendee may not change the host; nothing is broadcast for it.
        w2.write(packet(envelope.cmd(6509, fields=[("UserID", 11), ("DataState", 2)])))
        w2.close()
        left = await read_cmd(r1)
        self.assertEqual((left.cmd_id, left.val("UserID")), (6605, "12"))

        w1.write(packet(envelope.cmd(6503)))
        offline = await read_cmd(r1)
        self.assertEqual((offline.cmd_id, [u.val("UserID") for u in offline.children_named("User")]),
                         (6603, ["12"]))

    async def test_newcomers_reach_only_members_that_started(self):
        r1, w1, _, _ = await self.join(11, "alice")
        # bob logs in but has not started: alice hears nothing of him yet, and he gets no list.
        r2, w2 = await self.client()
        w2.write(packet(login(12, "bob")))
        self.assertEqual([(await read_cmd(r2)).cmd_id for _ in range(2)], [6601, 6631])
        w1.write(packet(envelope.cmd(6503)))
        self.assertEqual((await read_cmd(r1)).cmd_id, 6603)
        # His start brings the whole list to him and him to alice, once.
        for _ in range(2):
            w2.write(packet(envelope.cmd(6517)))
            users = await read_cmd(r2)
            self.assertEqual([u.val("UserID") for u in users.children_named("User")], ["11", "12"])
            self.assertEqual((await read_cmd(r2)).cmd_id, 6617)
        joined = await read_cmd(r1)
        self.assertEqual((joined.cmd_id, [u.val("UserID") for u in joined.children_named("User")]), (6602, ["12"]))
        w1.write(packet(envelope.cmd(6503)))
        self.assertEqual((await read_cmd(r1)).cmd_id, 6603)

    async def test_early_list_key_sends_the_list_after_the_login(self):
        await self.set.control({"op": "script", "server": "meeting", "script": {"room": {"early_list": True}}})
        r1, w1 = await self.client()
        w1.write(packet(login(11, "alice")))
        self.assertEqual([(await read_cmd(r1)).cmd_id for _ in range(3)], [6601, 6602, 6631])
        r2, w2 = await self.client()
        w2.write(packet(login(12, "bob")))
        self.assertEqual([(await read_cmd(r2)).cmd_id for _ in range(3)], [6601, 6602, 6631])
        joined = await read_cmd(r1)
        self.assertEqual((joined.cmd_id, [u.val("UserID") for u in joined.children_named("User")]), (6602, ["12"]))
        # 6517 then only answers with 6617.
        w2.write(packet(envelope.cmd(6517)))
        self.assertEqual((await read_cmd(r2)).cmd_id, 6617)

    async def test_info_and_config_keys_extend_the_login_reply(self):
        await self.set.control({"op": "script", "server": "meeting", "script": {"room": {
            "info": {"EnableMultiLanguage": 1}, "config": {"VideoWidth": 1920}}}})
        r, w = await self.client()
        w.write(packet(login(11, "alice")))
        reply = await read_cmd(r)
        room = reply.child("RoomInfo")
        self.assertEqual((room.val("EnableMultiLanguage"), room.val("Name")), ("1", "Demo room"))
        self.assertEqual(room.child("RoomConfig").val("VideoWidth"), "1920")
        # RoomInfo keys stay out of RoomConfig.
        self.assertIsNone(room.child("RoomConfig").val("EnableMultiLanguage"))

    async def test_refused_logins(self):
        for req, result in ((login(5, "x", room_id=9), "2"), (login(5, "x", password="no"), "3")):
            r, w = await self.client()
            w.write(packet(req))
            reply = await read_cmd(r)
            self.assertEqual((reply.cmd_id, reply.val("Result"), reply.child("UserInfo")), (6601, result, None))

    async def test_host_kicks_a_user(self):
        r1, w1, _, _ = await self.join(11, "alice")
        r2, w2, _, _ = await self.join(12, "bob")
        await read_cmd(r1)  # bob's 6602
        w1.write(packet(envelope.cmd(6506, fields=[("UserID", 12)])))
        for r in (r1, r2):
            kick = await read_cmd(r)
            self.assertEqual((kick.cmd_id, kick.val("KickID"), kick.val("UserID")), (6606, "12", "12"))
        left = await read_cmd(r1)
        self.assertEqual((left.cmd_id, left.val("UserID")), (6605, "12"))

    async def test_a_script_rule_takes_precedence(self):
        await self.set.control({"op": "script", "server": "meeting", "script": {
            "room": {}, "rules": [{"on": 6501, "actions": [{"send": {"id": 6601, "fields": [["Result", 9]]}}]}]}})
        r, w = await self.client()
        w.write(packet(login(1, "x")))
        reply = await read_cmd(r)
        self.assertEqual(reply.val("Result"), "9")

    async def test_injected_command_goes_as_the_members_own(self):
        r1, w1, _, _ = await self.join(11, "alice")
        await self.join(12, "bob")
        await read_cmd(r1)  # bob's 6602
        forged = {"id": 6700, "fields": [["SrcUserID", 11], ["DstUserID", 11],
                                         {"name": "msg", "attrs": {"id": "6701"}, "fields": [["state", 2]]}]}
        reply = await self.set.control({"op": "inject", "server": "meeting", "user": 12, "cmd": forged})
        self.assertTrue(reply["ok"])
        got = await read_cmd(r1)
        # The server sets the sender from the session, whatever the command wrote.
        self.assertEqual((got.cmd_id, got.val("SrcUserID"), got.child("msg").val("state")), (6700, "12", "2"))
        recv = self.set.recorder.select(server="meeting", event="recv", cmd_id=6700)
        self.assertEqual([rec["conn"] for rec in recv], [reply["conn"]])
        for user in (99, None):
            missing = await self.set.control({"op": "inject", "server": "meeting", "user": user, "cmd": forged})
            self.assertFalse(missing["ok"])


if __name__ == "__main__":
    unittest.main()
