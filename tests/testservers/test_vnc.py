import asyncio
import json
import struct
import unittest

from vyntest import envelope, framing, media, vnc
from vyntest.server import ServerSet

from test_media import room_login

GUID = vnc.VNC_GUID
APP = vnc.VNC_APP_ID


class VncRepeaterTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": {}}})
        await self.set.start()
        ready = json.loads(self.set.ready_line())
        self.port = ready["vnc"]
        self.meeting_port = ready["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def join_room(self, user):
        r, w = await asyncio.open_connection("127.0.0.1", self.meeting_port)
        self.addCleanup(w.close)
        w.write(room_login(user))
        await asyncio.wait_for(r.readexactly(4), 5)
        for _ in range(50):
            if user in self.set.servers["meeting"].family.users:
                return
            await asyncio.sleep(0.01)
        self.fail("user %d did not enter the room" % user)

    def code(self, user):
        """The check code the room login reply gave `user` for the VNC server (1 for a stranger)."""
        return media.check_code_of(self.set.servers, user, APP) or 1

    async def connect(self, line):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addCleanup(w.close)
        w.write((line + "\n").encode())
        return r, w

    async def answer(self, r):
        return (await asyncio.wait_for(r.readline(), 5)).decode().strip()

    async def share(self, user):
        r, w = await self.connect("HOST %d %d %d %s" % (user, APP, self.code(user), GUID))
        self.assertEqual(await self.answer(r), "OK")
        return r, w

    async def answer_viewers(self, control, count):
        """The sharer's side: a data connection for each CONNECT, returned in order."""
        links = []
        for _ in range(count):
            words = (await self.answer(control)).split()
            self.assertEqual(words[0], "CONNECT")
            r, w = await self.connect("DATA %s" % words[1])
            self.assertEqual(await self.answer(r), "OK")
            links.append((r, w))
        return links

    async def test_the_vnc_entry_names_the_repeater(self):
        r, w = await asyncio.open_connection("127.0.0.1", self.meeting_port)
        self.addCleanup(w.close)
        w.write(room_login(21))
        head = await asyncio.wait_for(r.readexactly(4), 5)
        body = await asyncio.wait_for(r.readexactly(struct.unpack(">I", head)[0]), 5)
        entry = envelope.parse_cmd(framing.decode_body(body)[1]).child("VNCServer")
        self.assertEqual(entry.val("Addr"), "127.0.0.1:%d" % self.port)
        self.assertEqual((entry.val("AppID"), entry.val("CheckCode"), entry.val("Guid")),
                         (str(APP), str(self.code(21)), GUID))
        # Each room user has a code of its own, for this server alone.
        await self.join_room(22)
        self.assertNotEqual(self.code(21), self.code(22))
        self.assertNotEqual(self.code(21), media.check_code_of(self.set.servers, 21, media.AV_APP_ID))

    async def test_shares_and_views_are_checked(self):
        for user in (1, 2):
            await self.join_room(user)
        await self.share(1)
        one, two = self.code(1), self.code(2)
        cases = [
            ("wrong check code", "HOST 2 %d %d %s" % (APP, two + 1, GUID), "ERR refused"),
            ("another user's check code", "HOST 2 %d %d %s" % (APP, one, GUID), "ERR refused"),
            ("the media server's check code", "HOST 2 %d %d %s"
             % (APP, media.check_code_of(self.set.servers, 2, media.AV_APP_ID), GUID), "ERR refused"),
            ("viewer with another user's check code", "VIEW 2 1 %d %d %s" % (APP, one, GUID), "ERR refused"),
            ("wrong application", "HOST 2 %d %d %s" % (APP + 1, two, GUID), "ERR refused"),
            ("wrong guid", "HOST 2 %d %d {00000000-0000-0000-0000-000000000003}" % (APP, two), "ERR refused"),
            ("sharer not in the room", "HOST 9 %d %d %s" % (APP, two, GUID), "ERR unknown user"),
            ("viewer not in the room", "VIEW 9 1 %d %d %s" % (APP, two, GUID), "ERR unknown user"),
            ("viewer of nobody sharing", "VIEW 1 2 %d %d %s" % (APP, one, GUID), "ERR not sharing"),
            ("viewer of itself", "VIEW 1 1 %d %d %s" % (APP, one, GUID), "ERR not sharing"),
            ("unknown ticket", "DATA 0123", "ERR unknown ticket"),
            ("bad numbers", "VIEW x 1 %d %d %s" % (APP, one, GUID), "ERR bad request"),
            ("unknown request", "HELLO", "ERR unknown request"),
        ]
        for name, line, want in cases:
            with self.subTest(name):
                r, _ = await self.connect(line)
                self.assertEqual(await self.answer(r), want)

    async def test_bytes_cross_both_ways_per_viewer_and_the_share_end_closes_them(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        control_r, control_w = await self.share(1)
        viewers = []
        for user in (2, 3):
            vr, vw = await self.connect("VIEW %d 1 %d %d %s" % (user, APP, self.code(user), GUID))
            (link,) = await self.answer_viewers(control_r, 1)
            self.assertEqual(await self.answer(vr), "OK")
            viewers.append(((vr, vw), link))
        for index, ((vr, vw), (hr, hw)) in enumerate(viewers):
            hw.write(b"to viewer %d\x00\xff" % index)
            self.assertEqual(await asyncio.wait_for(vr.readexactly(13), 5), b"to viewer %d\x00\xff" % index)
            vw.write(b"to sharer %d" % index)
            self.assertEqual(await asyncio.wait_for(hr.readexactly(11), 5), b"to sharer %d" % index)
        # One viewer leaving leaves the other's pair standing.
        (vr0, vw0), (hr0, _) = viewers[0]
        vw0.close()
        self.assertEqual(await asyncio.wait_for(hr0.read(), 5), b"")
        (vr1, _), (_, hw1) = viewers[1]
        hw1.write(b"still")
        self.assertEqual(await asyncio.wait_for(vr1.readexactly(5), 5), b"still")
        # The sharer stops: its viewer's connection ends.
        control_w.close()
        self.assertEqual(await asyncio.wait_for(vr1.read(), 5), b"")
        r, _ = await self.connect("VIEW 2 1 %d %d %s" % (APP, self.code(2), GUID))
        self.assertEqual(await self.answer(r), "ERR not sharing")

    async def test_a_sharer_that_does_not_answer_fails_the_view(self):
        for user in (1, 2):
            await self.join_room(user)
        control_r, _ = await self.share(1)
        old = vnc.PAIR_TIMEOUT
        vnc.PAIR_TIMEOUT = 0.2
        self.addCleanup(setattr, vnc, "PAIR_TIMEOUT", old)
        r, _ = await self.connect("VIEW 2 1 %d %d %s" % (APP, self.code(2), GUID))
        self.assertTrue((await self.answer(control_r)).startswith("CONNECT "))
        self.assertEqual(await self.answer(r), "ERR sharer did not answer")

    async def test_one_share_per_user_and_the_viewer_named_to_the_sharer(self):
        for user in (1, 2):
            await self.join_room(user)
        old = vnc.HOST_GRACE
        vnc.HOST_GRACE = 0.2
        self.addCleanup(setattr, vnc, "HOST_GRACE", old)
        control_r, control_w = await self.share(1)
        # A second share of user 1 from another connection is refused; the first one stays.
        r, _ = await self.connect("HOST 1 %d %d %s" % (APP, self.code(1), GUID))
        self.assertEqual(await self.answer(r), "ERR already sharing")
        vr, _ = await self.connect("VIEW 2 1 %d %d %s" % (APP, self.code(2), GUID))
        # The sharer hears which room user the link is for.
        words = (await self.answer(control_r)).split()
        self.assertEqual((words[0], words[2]), ("CONNECT", "2"))
        dr, _ = await self.connect("DATA %s" % words[1])
        self.assertEqual(await self.answer(dr), "OK")
        self.assertEqual(await self.answer(vr), "OK")
        # Once the first share's link is closed, the user shares again.
        control_w.close()
        await self.share(1)

    async def test_the_test_control_ends_or_refuses_shares(self):
        await self.join_room(1)
        control_r, _ = await self.share(1)
        self.assertEqual(self.set.vnc.control({"action": "end", "user": 1}), {"ok": True})
        self.assertEqual(await asyncio.wait_for(control_r.read(), 5), b"")
        self.assertEqual(self.set.vnc.control({"action": "state"})["sharers"], [])
        self.assertFalse(self.set.vnc.control({"action": "end", "user": 1})["ok"])
        self.assertTrue(self.set.vnc.control({"action": "refuse", "on": True})["ok"])
        r, _ = await self.connect("HOST 1 %d %d %s" % (APP, self.code(1), GUID))
        self.assertEqual(await self.answer(r), "ERR refused")
        self.assertTrue(self.set.vnc.control({"action": "refuse", "on": False})["ok"])
        await self.share(1)


if __name__ == "__main__":
    unittest.main()
