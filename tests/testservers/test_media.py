import asyncio
import json
import select
import struct
import unittest
import unittest.mock

from vyntest import envelope, framing, media
from vyntest.envelope import Element
from vyntest.server import ServerSet

GUID = media.AV_GUID


def room_login(user_id):
    return framing.pack(framing.encode_body(envelope.cmd(6501, "4.0", [
        ("UserName", "u%d" % user_id), ("UserType", 1), ("UserID", user_id), ("TerminalType", 1)]).to_bytes()))


def rtp(seq):
    return struct.pack(">BBHII", 0x80, 96, seq, seq * 90, 0x1234) + b"payload"


def rtcp(packet_type, ssrc, fmt=0):
    # The common header (length in 32-bit words less one) and the sender's SSRC, then the media SSRC.
    return struct.pack(">BBHII", 0x80 | fmt, packet_type, 2, ssrc, 0x1234)


SR, PSFB, PLI = 200, 206, 1


def nack(*entries):
    """A generic NACK of the stream 0x1234: entries of (first number, mask of the 16 after it)."""
    return struct.pack(">BBHII", 0x81, 205, 2 + len(entries), 0x22, 0x1234) + \
        b"".join(struct.pack(">HH", first, mask) for first, mask in entries)


def state_request(user_id, media_type, media_id, state):
    """The user's own 6509 that sets the broadcast state of one of its streams (link media type)."""
    out = envelope.cmd(6509, "4.0", [("UserID", user_id)])
    if media_type == 1:
        out.children.append(Element("Audio").add("ID", media_id).add("State", state))
    elif media_type == 2:
        out.children.append(Element("Video").add("ID", media_id).add("State", state))
    else:
        out.add("VNCState", state)
    return framing.pack(framing.encode_body(out.to_bytes()))


class _Receiver(asyncio.DatagramProtocol):
    def __init__(self):
        self.packets = asyncio.Queue()

    def datagram_received(self, data, addr):
        self.packets.put_nowait(data)


class MediaClient:
    """One user's control connection and UDP socket."""

    def __init__(self, case, user):
        self.case, self.user = case, user

    async def request(self, line):
        self.w.write((line + "\n").encode())
        return (await asyncio.wait_for(self.r.readline(), 5)).decode().strip()

    async def open(self, check_code=None, start=True):
        if check_code is None:
            check_code = self.case.code(self.user)
        self.r, self.w = await asyncio.open_connection("127.0.0.1", self.case.media_ports["control"])
        self.case.addCleanup(self.w.close)
        answer = await self.request("LOGIN %d %d %d %s" % (self.user, media.AV_APP_ID, check_code, GUID))
        if not answer.startswith("OK "):
            return answer
        _, port, token = answer.split()
        self.token = int(token)
        loop = asyncio.get_running_loop()
        self.udp, self.proto = await loop.create_datagram_endpoint(_Receiver, local_addr=("127.0.0.1", 0))
        self.case.addCleanup(self.udp.close)
        if not hasattr(self.case, "udp_sockets"):
            self.case.udp_sockets = []
        self.case.udp_sockets.append(self.udp.get_extra_info("socket"))
        self.port = int(port)
        if start:
            self.case.assertEqual(await self.request("START"), "OK")
            self.send(0, 0, b"")
            await self.case.settle()
        return "OK"

    def send(self, media_type, media_id, payload):
        self.udp.sendto(struct.pack(">IBB", self.token, media_type, media_id) + payload, ("127.0.0.1", self.port))

    def feedback(self, target, media_type, media_id, payload):
        flags = media_type | media.RTCP_FLAG | media.FEEDBACK_FLAG
        self.send(flags, media_id, struct.pack(">I", target) + payload)

    def drain(self):
        got = []
        while not self.proto.packets.empty():
            got.append(self.proto.packets.get_nowait())
        return got

    async def take(self, count):
        got = []
        for _ in range(count):
            got.append(await asyncio.wait_for(self.proto.packets.get(), 5))
        return got


def vp8(descriptor, tag, csrcs=0, extension=b""):
    """An RTP packet of VP8: the payload descriptor's bytes, then a frame tag byte (bit 0 clear: key frame)."""
    first = 0x80 | (0x10 if extension else 0) | csrcs
    return struct.pack(">BBHII", first, 96, 7, 630, 0x1234) + b"\0\0\0\1" * csrcs + extension + \
        bytes(descriptor) + bytes([tag, 0x9D, 0x01, 0x2A])


KEY, DELTA = 0x10, 0x11


class Vp8KeyFrameTest(unittest.TestCase):
    def test_the_start_of_a_key_frame_is_told_from_every_other_packet(self):
        cases = [
            ("a key frame's first packet, short descriptor", vp8([0x10], KEY), True),
            ("a key frame's first packet, 15-bit picture id", vp8([0x90, 0x80, 0x81, 0x23], KEY), True),
            ("7-bit picture id, TL0PICIDX and KEYIDX", vp8([0x90, 0xD0, 0x05, 0x01, 0x02], KEY), True),
            ("after contributing sources and a header extension",
             vp8([0x90, 0x80, 0x81, 0x23], KEY, csrcs=2, extension=b"\xbe\xde\x00\x01abcd"), True),
            ("a delta frame's first packet", vp8([0x90, 0x80, 0x81, 0x23], DELTA), False),
            ("a later packet of a key frame", vp8([0x80, 0x80, 0x81, 0x23], KEY), False),
            ("the start of partition 1", vp8([0x11], KEY), False),
            ("a descriptor with no frame after it", vp8([0x90, 0x80, 0x81, 0x23], KEY)[:16], False),
            ("a header extension longer than the packet",
             vp8([0x10], KEY, extension=b"\xbe\xde\x00\x09abcd"), False),
            ("no RTP", b"\x00" * 20, False),
        ]
        for name, packet, key in cases:
            with self.subTest(name):
                self.assertEqual(media._starts_vp8_key_frame(packet), key)


class ImpairmentTest(unittest.TestCase):
    def test_loss_in_runs_keeps_the_runs_lengths_and_the_average(self):
        # (loss, shortest run, longest run): the share lost within a tenth of it, every run as long
        # as asked (single packets when no runs are set).
        for loss, shortest, longest in [(0.03, 5, 20), (0.06, 5, 20), (0.03, 1, 1), (0.1, 0, 0), (0.2, 2, 3)]:
            with self.subTest(loss=loss, runs=(shortest, longest)):
                imp = media.Impairment(loss=loss, seed=7, burst_min=shortest, burst_max=longest)
                lost = [imp.lost() for _ in range(400000)]
                self.assertAlmostEqual(sum(lost) / len(lost), loss, delta=loss / 10)
                runs, run = [], 0
                for gone in lost + [False]:
                    if gone:
                        run += 1
                    elif run:
                        runs.append(run)
                        run = 0
                if longest:
                    self.assertEqual((min(runs), max(runs)), (max(shortest, 1), longest))

    def test_a_policer_passes_its_bucket_then_its_rate_and_delays_nothing(self):
        # 8 kbit/s with a bucket of 500 ms: 500 bytes at once, then 100 bytes each 100 ms.
        imp = media.Impairment(police_kbps=8, bucket_ms=500)
        self.assertFalse(imp.none())
        self.assertEqual([imp.policed(100, 10.0) for _ in range(6)], [False] * 5 + [True])
        self.assertTrue(imp.policed(100, 10.05))
        self.assertFalse(imp.policed(100, 10.15))
        self.assertTrue(imp.policed(100, 10.15))
        # A long pause fills the bucket no further than it holds.
        self.assertEqual([imp.policed(100, 20.0) for _ in range(6)], [False] * 5 + [True])
        self.assertFalse(media.Impairment(loss=0).policed(10 ** 6, 0))


class MediaServerTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.set = ServerSet(["meeting"], script={"meeting": {"room": {}}})
        await self.set.start()
        ready = json.loads(self.set.ready_line())
        self.media_ports = ready["media"]
        self.meeting_port = ready["ports"]["meeting"]

    async def asyncTearDown(self):
        await self.set.stop()

    async def settle(self):
        # Datagrams on the loopback are in their sockets at once, but the loop reads one a turn, and
        # a loaded machine gives it few turns: it runs until no socket of the test holds one (the
        # server's, then the clients' it forwarded to), then a round trip through the control port.
        sockets = [self.set.media.udp.get_extra_info("socket")] + getattr(self, "udp_sockets", [])
        quiet = 0
        while quiet < 2:
            await asyncio.sleep(0)
            quiet = 0 if select.select(sockets, [], [], 0)[0] else quiet + 1
        await self.set.control({"op": "media", "action": "state"})
        await asyncio.sleep(0.05)

    def code(self, user):
        """The check code the room login reply gave `user` for the media server (1 for a stranger)."""
        return media.check_code_of(self.set.servers, user, media.AV_APP_ID) or 1

    async def publish(self, user, media_type, media_id, state=2):
        """`user` sets the broadcast state of its stream at the meeting server, as its client does."""
        self.rooms[user].write(state_request(user, media_type, media_id, state))
        for _ in range(100):
            if media.publishes(self.set.servers, user, media_type, media_id) == (state == 2):
                return
            await asyncio.sleep(0.01)
        self.fail("the state of user %d's stream did not become %d" % (user, state))

    async def join_room(self, user):
        r, w = await asyncio.open_connection("127.0.0.1", self.meeting_port)
        self.addCleanup(w.close)
        if not hasattr(self, "rooms"):
            self.rooms = {}
        self.rooms[user] = w
        w.write(room_login(user))
        await asyncio.wait_for(r.readexactly(4), 5)
        for _ in range(50):
            if user in self.set.servers["meeting"].family.users:
                return
            await asyncio.sleep(0.01)
        self.fail("user %d did not enter the room" % user)

    async def camera_and_its_receiver(self):
        """Users 1 and 2 in the room, media sessions started: 1 publishes its camera (2, 0), which 2
        subscribes to."""
        for user in (1, 2):
            await self.join_room(user)
        sender, receiver = MediaClient(self, 1), MediaClient(self, 2)
        for c in (sender, receiver):
            self.assertEqual(await c.open(), "OK")
        await self.publish(1, 2, 0)
        self.assertEqual(await receiver.request("SUB 1 2 0"), "OK")
        return sender, receiver

    async def test_login_is_checked_against_the_room_and_the_av_entry(self):
        await self.join_room(11)
        await self.join_room(13)
        cases = [
            ("another room user's code", 11, self.code(13), "ERR refused"),
            ("wrong check code", 11, self.code(11) + 1, "ERR refused"),
            ("user not in the room", 12, self.code(11), "ERR unknown user"),
            ("room user, its own code", 11, self.code(11), "OK"),
        ]
        for name, user, code, answer in cases:
            with self.subTest(name):
                self.assertEqual(await MediaClient(self, user).open(check_code=code, start=False), answer)

    async def test_the_av_entry_names_the_control_port(self):
        # The entry as the room login reply gives it.
        r, w = await asyncio.open_connection("127.0.0.1", self.meeting_port)
        self.addCleanup(w.close)
        w.write(room_login(21))
        head = await asyncio.wait_for(r.readexactly(4), 5)
        body = await asyncio.wait_for(r.readexactly(struct.unpack(">I", head)[0]), 5)
        av = envelope.parse_cmd(framing.decode_body(body)[1]).child("AVServer")
        self.assertEqual(av.val("Addr"), "127.0.0.1:%d" % self.media_ports["control"])
        self.assertEqual((av.val("AppID"), av.val("CheckCode"), av.val("Guid")),
                         (str(media.AV_APP_ID), str(self.code(21)), GUID))

    async def test_requests_before_login_and_bad_requests_are_refused(self):
        await self.join_room(11)
        c = MediaClient(self, 11)
        c.r, c.w = await asyncio.open_connection("127.0.0.1", self.media_ports["control"])
        self.addCleanup(c.w.close)
        for line, answer in [("START", "ERR not logged in"), ("SUB 1 2 0", "ERR not logged in"),
                             ("LOGIN x 3 7 g", "ERR bad login"), ("HELLO", "ERR unknown request"),
                             ("", "ERR empty request")]:
            with self.subTest(line):
                self.assertEqual(await c.request(line), answer)

    async def test_only_subscribers_get_a_stream(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        sender, wanted, other = MediaClient(self, 1), MediaClient(self, 2), MediaClient(self, 3)
        for c in (sender, wanted, other):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        self.assertEqual(await wanted.request("SUB 1 2 0"), "OK")
        self.assertEqual(await other.request("SUB 1 2 5"), "OK")   # another stream of the sender
        sender.send(2, 0, rtp(1))
        sender.send(2, 5, b"\x00" * 20)                              # no RTP: dropped
        sender.send(1, 0, rtp(2))                                    # audio nobody asked for
        (got,) = await wanted.take(1)
        self.assertEqual(got, struct.pack(">IBB", 1, 2, 0) + rtp(1))
        await self.settle()
        self.assertTrue(other.proto.packets.empty())
        self.assertTrue(wanted.proto.packets.empty())
        self.assertTrue(sender.proto.packets.empty())

        self.assertEqual(await wanted.request("UNSUB 1 2 0"), "OK")
        sender.send(2, 0, rtp(3))
        await self.settle()
        self.assertTrue(wanted.proto.packets.empty())

    async def test_a_shared_screen_reaches_its_subscribers_only_and_unknown_types_are_dropped(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        sender, wanted, other = MediaClient(self, 1), MediaClient(self, 2), MediaClient(self, 3)
        for c in (sender, wanted, other):
            self.assertEqual(await c.open(), "OK")
        await self.publish(1, 3, 0)
        await self.publish(1, 2, 0)
        self.assertEqual(await wanted.request("SUB 1 3 0"), "OK")
        self.assertEqual(await other.request("SUB 1 2 0"), "OK")   # the camera, not the screen
        sender.send(3, 0, rtp(1))
        (got,) = await wanted.take(1)
        self.assertEqual(got, struct.pack(">IBB", 1, 3, 0) + rtp(1))
        # The viewer's key-frame request reaches the sharer alone.
        wanted.feedback(1, 3, 0, rtcp(PSFB, 0x99, PLI))
        (got,) = await sender.take(1)
        self.assertEqual(got, struct.pack(">IBB", 2, 3 | 0xC0, 0) + rtcp(PSFB, 0x99, PLI))
        await self.settle()
        self.assertEqual([c.drain() for c in (sender, wanted, other)], [[], [], []])

        # No stream of an unknown type is ever published.
        self.assertEqual(await wanted.request("SUB 1 4 0"), "ERR not published")
        dropped = self.set.media.dropped
        for name, act in [("RTP of media type 4", lambda: sender.send(4, 0, rtp(2))),
                          ("RTCP of media type 4", lambda: sender.send(4 | media.RTCP_FLAG, 0, rtcp(SR, 1)))]:
            with self.subTest(name):
                act()
                await self.settle()
                self.assertEqual([c.drain() for c in (sender, wanted, other)], [[], [], []])
                self.assertEqual(self.set.media.dropped, dropped + 1)
                dropped += 1

    async def test_reports_reach_subscribers_and_feedback_only_the_streams_sender(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        sender, wanted, other = MediaClient(self, 1), MediaClient(self, 2), MediaClient(self, 3)
        for c in (sender, wanted, other):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        self.assertEqual(await wanted.request("SUB 1 2 0"), "OK")
        self.assertEqual(await other.request("SUB 1 2 5"), "OK")
        # The sender's report on its stream goes where the stream goes.
        sender.send(2 | media.RTCP_FLAG, 0, rtcp(SR, 0x1234))
        (got,) = await wanted.take(1)
        self.assertEqual(got, struct.pack(">IBB", 1, 2 | media.RTCP_FLAG, 0) + rtcp(SR, 0x1234))
        # A subscriber's key-frame request goes to the sender alone, named as from the subscriber.
        wanted.feedback(1, 2, 0, rtcp(PSFB, 0x99, PLI))
        (got,) = await sender.take(1)
        self.assertEqual(got, struct.pack(">IBB", 2, 2 | 0xC0, 0) + rtcp(PSFB, 0x99, PLI))
        await self.settle()
        self.assertEqual([c.drain() for c in (sender, wanted, other)], [[], [], []])

        dropped = self.set.media.dropped
        bad = [
            ("feedback on a stream it does not receive", other, lambda c: c.feedback(1, 2, 0, rtcp(PSFB, 3, PLI))),
            ("feedback on another stream of the sender", wanted, lambda c: c.feedback(1, 2, 5, rtcp(PSFB, 3, PLI))),
            ("feedback to a user that sends it nothing", wanted, lambda c: c.feedback(3, 2, 0, rtcp(PSFB, 3, PLI))),
            ("feedback to itself", wanted, lambda c: c.feedback(2, 2, 0, rtcp(PSFB, 3, PLI))),
            ("feedback to no user", wanted, lambda c: c.feedback(77, 2, 0, rtcp(PSFB, 3, PLI))),
            ("feedback with no target", wanted, lambda c: c.send(2 | 0xC0, 0, b"\x00\x01")),
            ("RTP marked as RTCP", sender, lambda c: c.send(2 | media.RTCP_FLAG, 0, rtp(1))),
            ("a short RTCP header", sender, lambda c: c.send(2 | media.RTCP_FLAG, 0, rtcp(SR, 1)[:7])),
            ("RTCP of media type 0", sender, lambda c: c.send(media.RTCP_FLAG, 0, rtcp(SR, 1))),
        ]
        for name, client, act in bad:
            with self.subTest(name):
                act(client)
                await self.settle()
                self.assertEqual([c.drain() for c in (sender, wanted, other)], [[], [], []])
                self.assertEqual(self.set.media.dropped, dropped + 1)
                dropped += 1
        state = await self.set.control({"op": "media", "action": "state"})
        self.assertEqual({s["user"]: s["stats"]["feedback"] for s in state["sessions"]}, {1: 1, 2: 0, 3: 0})

    async def test_key_frame_requests_are_merged_per_receiver_and_stream(self):
        for user in (1, 2, 3, 4):
            await self.join_room(user)
        sender, *receivers = [MediaClient(self, u) for u in (1, 2, 3, 4)]
        for c in (sender, *receivers):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        for c in receivers:
            self.assertEqual(await c.request("SUB 1 2 0"), "OK")
        self.assertEqual(await receivers[0].request("SUB 1 2 5"), "OK")
        FIR, RR = 4, 201

        def ask(user, media_id=0, fmt=PLI):
            return user, media_id, rtcp(PSFB, 0x20 + user, fmt)

        def report(user):
            return user, 0, rtcp(RR, 0x20 + user)

        # (name, [(seconds into the row, feedback)], indexes of the feedback the sender gets)
        rows = [
            ("receivers of one stream asking together each reach the sender",
             [(0, ask(2)), (0, ask(3)), (0.1, ask(4, fmt=FIR))], [0, 1, 2]),
            ("one receiver's requests within the interval are one", [(0, ask(2)), (0.3, ask(2))], [0]),
            ("a full intra request is a request too", [(0, ask(2)), (0.1, ask(2, fmt=FIR))], [0]),
            ("after the interval the next goes through", [(0, ask(2)), (media.KEY_FRAME_MERGE, ask(2))], [0, 1]),
            ("another receiver's merge does not hold this one's",
             [(0, ask(2)), (0.2, ask(3)), (0.3, ask(2)), (0.4, ask(3))], [0, 1]),
            ("a receiver's request on another stream is its own", [(0, ask(2)), (0, ask(2, media_id=5))], [0, 1]),
            ("feedback that is no key-frame request is never merged", [(0, ask(2)), (0.1, report(2))], [0, 1]),
        ]
        clock = [1000.0]
        with unittest.mock.patch.object(media, "_now", lambda: clock[0]):
            for name, events, forwarded in rows:
                with self.subTest(name):
                    clock[0] += 10
                    start = clock[0]
                    merged = (await self.set.control({"op": "media", "action": "state"}))["sessions"]
                    merged = {s["user"]: s["stats"]["key_requests_merged"] for s in merged}[1]
                    for at, (user, media_id, packet) in events:
                        clock[0] = start + at
                        receivers[user - 2].feedback(1, 2, media_id, packet)
                        await self.settle()
                    wanted = [struct.pack(">IBB", events[i][1][0], 2 | 0xC0, events[i][1][1]) + events[i][1][2]
                              for i in forwarded]
                    self.assertEqual(sender.drain(), wanted)
                    state = await self.set.control({"op": "media", "action": "state"})
                    self.assertEqual({s["user"]: s["stats"]["key_requests_merged"] for s in state["sessions"]}[1],
                                     merged + len(events) - len(forwarded))

    async def test_a_receivers_feedback_passes_at_a_bounded_rate_of_datagrams_and_bytes(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        sender, flooder, other = [MediaClient(self, u) for u in (1, 2, 3)]
        for c in (sender, flooder, other):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        for c in (flooder, other):
            self.assertEqual(await c.request("SUB 1 2 0"), "OK")
        self.assertEqual(await flooder.request("SUB 1 2 5"), "OK")
        nack = struct.pack(">BBHIIHH", 0x81, 205, 3, 0x22, 0x1234, 7, 0)
        entries = 15000  # a 60-KB NACK, every entry with the 16 after it
        huge = struct.pack(">BBHII", 0x81, 205, 2 + entries, 0x22, 0x1234) + b"\x00\x07\xff\xff" * entries
        clock = [1000.0]

        def from_user(got, user):
            return [g for g in got if g[:4] == struct.pack(">I", user)]

        async def limited():
            state = await self.set.control({"op": "media", "action": "state"})
            return {s["user"]: s["stats"]["feedback_limited"] for s in state["sessions"]}

        with unittest.mock.patch.object(media, "_now", lambda: clock[0]):
            # A second's worth at once passes, what comes beyond it in the same second does not;
            # another receiver's feedback, and the same receiver's on another stream, are their own.
            for _ in range(media.FEEDBACK_DATAGRAMS + 20):
                flooder.feedback(1, 2, 0, nack)
            other.feedback(1, 2, 0, nack)
            flooder.feedback(1, 2, 5, nack)
            await self.settle()
            got = sender.drain()
            self.assertEqual(len([g for g in from_user(got, 2) if g[5] == 0]), media.FEEDBACK_DATAGRAMS)
            self.assertEqual(len([g for g in from_user(got, 2) if g[5] == 5]), 1)
            self.assertEqual(len(from_user(got, 3)), 1)
            self.assertEqual(await limited(), {1: 0, 2: 20, 3: 0})
            # Half a second later half of it again; a datagram of more bytes than a second allows
            # never passes.
            clock[0] += 0.5
            flooder.feedback(1, 2, 0, huge)
            for _ in range(media.FEEDBACK_DATAGRAMS):
                flooder.feedback(1, 2, 0, nack)
            await self.settle()
            self.assertEqual(len(from_user(sender.drain(), 2)), media.FEEDBACK_DATAGRAMS // 2)
            self.assertEqual(await limited(), {1: 0, 2: 20 + 1 + media.FEEDBACK_DATAGRAMS // 2, 3: 0})

    async def test_a_retransmission_reaches_its_target_alone_while_it_subscribes_and_the_sender_publishes(self):
        for user in (1, 2, 3, 4):
            await self.join_room(user)
        sender, target, other, stranger = [MediaClient(self, u) for u in (1, 2, 3, 4)]
        for c in (sender, target, other, stranger):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        for c in (target, other):
            self.assertEqual(await c.request("SUB 1 2 0"), "OK")
        self.assertEqual(await other.request("SUB 1 2 5"), "OK")

        def again(client, to, media_id, packet, kind=2):
            client.send(kind | media.RETRANSMIT_FLAG, media_id, struct.pack(">I", to) + packet)

        # Sent again to one subscriber that asked for 7 to 10: that one alone gets it, marked, named
        # as from the sender.
        target.feedback(1, 2, 0, nack((7, 0b111)))
        await self.settle()
        self.assertEqual(len(sender.drain()), 1)
        again(sender, 2, 0, rtp(7))
        (got,) = await target.take(1)
        self.assertEqual(got, struct.pack(">IBB", 1, 2 | media.RETRANSMIT_FLAG, 0) + rtp(7))
        await self.settle()
        self.assertEqual([c.drain() for c in (sender, target, other, stranger)], [[], [], [], []])

        dropped = self.set.media.dropped
        bad = [
            ("to a user that does not subscribe", lambda: again(sender, 4, 0, rtp(8))),
            ("on a stream the target does not subscribe", lambda: again(sender, 2, 5, rtp(8))),
            ("to the sender itself", lambda: again(sender, 1, 0, rtp(8))),
            ("to no user", lambda: again(sender, 77, 0, rtp(8))),
            ("of a stream of another sender", lambda: again(other, 2, 0, rtp(8))),
            ("no RTP after the target", lambda: again(sender, 2, 0, b"\x80\x60\x00")),
            ("no RTP version 2", lambda: again(sender, 2, 0, b"\x40" + rtp(8)[1:])),
            ("no target", lambda: sender.send(2 | media.RETRANSMIT_FLAG, 0, b"\x00\x00")),
            ("media type 0", lambda: again(sender, 2, 0, rtp(8), kind=0)),
        ]
        for name, act in bad:
            with self.subTest(name):
                act()
                await self.settle()
                self.assertEqual([c.drain() for c in (sender, target, other, stranger)], [[], [], [], []])
                self.assertEqual(self.set.media.dropped, dropped + 1)
                dropped += 1
        # An unpublished stream is sent again to nobody, like the stream itself.
        await self.publish(1, 2, 0, 0)
        again(sender, 2, 0, rtp(9))
        await self.settle()
        self.assertEqual(target.drain(), [])
        # The target's impairment applies to what is sent again too.
        await self.publish(1, 2, 0)
        await self.set.control({"op": "media", "action": "impair", "user": 2, "loss": 1})
        again(sender, 2, 0, rtp(10))
        await self.settle()
        self.assertEqual(target.drain(), [])
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s["stats"] for s in state["sessions"]}
        self.assertEqual({u: s["retransmitted"] for u, s in stats.items()}, {1: 0, 2: 2, 3: 0, 4: 0})
        self.assertEqual(stats[2]["lost"], 1)
        self.assertEqual(stats[1]["unpublished"], 1)
        self.assertEqual(stats[1]["sent"], 0, "what is sent again is not counted as sent anew")

    async def test_a_receiver_gets_again_only_what_it_asked_for(self):
        for user in (1, 2, 3):
            await self.join_room(user)
        sender, target, other = [MediaClient(self, u) for u in (1, 2, 3)]
        for c in (sender, target, other):
            self.assertEqual(await c.open(), "OK")
        for media_id in (0, 5):
            await self.publish(1, 2, media_id)
        for c in (target, other):
            for media_id in (0, 5):
                self.assertEqual(await c.request("SUB 1 2 %d" % media_id), "OK")

        def again(seq, media_id=0):
            sender.send(2 | media.RETRANSMIT_FLAG, media_id, struct.pack(">I", 2) + rtp(seq))

        # (name, NACKs as (client, media id, entries) at the row's start, then seconds later the
        # numbers sent again to the target, and the numbers it gets)
        rows = [
            ("nothing asked: nothing passes, however much is sent", [], 0, [100] * 50 + list(range(101, 151)), []),
            ("each number asked passes once", [(target, 0, [(200, 0b101)])], 0, [200, 200, 201, 202, 203, 201],
             [200, 201, 203]),
            ("asked twice, it passes twice", [(target, 0, [(300, 0)]), (target, 0, [(300, 0)])], 0,
             [300, 300, 300], [300, 300]),
            ("the numbers wrap", [(target, 0, [(65535, 0b1)])], 0, [65535, 0, 1], [65535, 0]),
            ("another receiver's ask is not this one's", [(other, 0, [(400, 0)])], 0, [400], []),
            ("an ask on another stream is not this one's", [(target, 5, [(500, 0)])], 0, [500], []),
            ("an ask too long ago has lapsed", [(target, 0, [(600, 0)])], media.ASKED_FOR + 1, [600], []),
            ("only the first entries of a NACK ask",
             [(target, 0, [(700 + 20 * i, 0) for i in range(media.NACK_ENTRIES + 1)])], 0,
             [700 + 20 * (media.NACK_ENTRIES - 1), 700 + 20 * media.NACK_ENTRIES], [700 + 20 * (media.NACK_ENTRIES - 1)]),
        ]
        clock = [1000.0]

        async def unasked():
            state = await self.set.control({"op": "media", "action": "state"})
            return {s["user"]: s["stats"]["unasked"] for s in state["sessions"]}[1]

        with unittest.mock.patch.object(media, "_now", lambda: clock[0]):
            for name, asks, later, sent, wanted in rows:
                with self.subTest(name):
                    clock[0] += 10
                    before = await unasked()
                    for client, media_id, entries in asks:
                        client.feedback(1, 2, media_id, nack(*entries))
                    await self.settle()
                    self.assertEqual(len(sender.drain()), len(asks))
                    clock[0] += later
                    for seq in sent:
                        again(seq, 0)
                    await self.settle()
                    got = [struct.unpack(">H", d[8:10])[0] for d in target.drain()]
                    self.assertEqual(got, wanted)
                    self.assertEqual(other.drain(), [])
                    self.assertEqual(await unasked(), before + len(sent) - len(wanted))

    async def test_a_token_of_no_session_is_dropped(self):
        await self.join_room(1)
        await self.join_room(2)
        sender, receiver = MediaClient(self, 1), MediaClient(self, 2)
        self.assertEqual(await sender.open(), "OK")
        self.assertEqual(await receiver.open(), "OK")
        await self.publish(1, 2, 0)
        self.assertEqual(await receiver.request("SUB 1 2 0"), "OK")
        sender.token ^= 0xFFFF
        sender.send(2, 0, rtp(1))
        await self.settle()
        self.assertTrue(receiver.proto.packets.empty())
        self.assertGreater(self.set.media.dropped, 0)

    async def test_loss_injection_drops_what_it_says(self):
        await self.join_room(1)
        await self.join_room(2)
        await self.join_room(3)
        sender, lossy, clean = MediaClient(self, 1), MediaClient(self, 2), MediaClient(self, 3)
        for c in (sender, lossy, clean):
            self.assertEqual(await c.open(), "OK")
        await self.publish(1, 1, 0)
        for c in (lossy, clean):
            self.assertEqual(await c.request("SUB 1 1 0"), "OK")
        reply = await self.set.control({"op": "media", "action": "impair", "user": 2, "loss": 0.3, "seed": 5})
        self.assertTrue(reply["ok"])
        for seq in range(100):
            sender.send(1, 0, rtp(seq))
        await clean.take(100)
        await self.settle()
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s["stats"] for s in state["sessions"]}
        got = []
        while not lossy.proto.packets.empty():
            got.append(lossy.proto.packets.get_nowait())
        self.assertEqual(stats[2]["lost"] + len(got), 100)
        self.assertEqual(stats[2]["forwarded"], len(got))
        self.assertTrue(15 <= stats[2]["lost"] <= 45, stats[2])
        self.assertEqual(stats[3]["lost"], 0)

    async def test_full_loss_and_delay_reach_the_one_receiver_only(self):
        sender, receiver = await self.camera_and_its_receiver()
        await self.set.control({"op": "media", "action": "impair", "user": 2, "loss": 1})
        sender.send(2, 0, rtp(1))
        await self.settle()
        self.assertTrue(receiver.proto.packets.empty())
        # Delay, jitter and reordering hold packets back but deliver every one.
        await self.set.control({"op": "media", "action": "impair", "user": 2, "delay_ms": 5, "jitter_ms": 10,
                                "reorder": 0.5, "seed": 1})
        for seq in range(20):
            sender.send(2, 0, rtp(seq))
        got = await receiver.take(20)
        self.assertEqual(sorted(got), sorted(struct.pack(">IBB", 1, 2, 0) + rtp(s) for s in range(20)))

    async def test_a_bandwidth_cap_queues_then_drops_what_would_wait_too_long(self):
        sender, receiver = await self.camera_and_its_receiver()
        # 25 bytes forwarded take 1 s at 0.2 kbit/s: of a burst of ten, the first is on the link
        # and every other one would wait longer than the queue allows.
        await self.set.control({"op": "media", "action": "impair", "user": 2, "rate_kbps": 0.2})
        for seq in range(10):
            sender.send(2, 0, rtp(seq))
        got = await receiver.take(1)
        self.assertEqual(got, [struct.pack(">IBB", 1, 2, 0) + rtp(0)])
        await self.settle()
        self.assertTrue(receiver.proto.packets.empty())
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s["stats"] for s in state["sessions"]}
        self.assertEqual((stats[2]["forwarded"], stats[2]["over_rate"]), (1, 9))

    async def test_a_policer_drops_what_finds_its_bucket_empty_and_counts_it(self):
        sender, receiver = await self.camera_and_its_receiver()
        # A bucket of 100 ms at 2 kbit/s holds 25 bytes: the first 25-byte packet, then nothing for
        # the next 100 ms.
        await self.set.control({"op": "media", "action": "impair", "user": 2, "police_kbps": 2, "bucket_ms": 100})
        clock = [500.0]
        with unittest.mock.patch.object(media, "_now", lambda: clock[0]):
            for seq in range(5):
                sender.send(2, 0, rtp(seq))
            got = await receiver.take(1)
            await self.settle()
        self.assertEqual(got, [struct.pack(">IBB", 1, 2, 0) + rtp(0)])
        self.assertTrue(receiver.proto.packets.empty())
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s["stats"] for s in state["sessions"]}
        self.assertEqual((stats[2]["forwarded"], stats[2]["policed"]), (1, 4))

    async def test_a_forging_member_sends_key_frame_requests_with_nacks_of_its_making(self):
        sender, forger = await self.camera_and_its_receiver()
        clock = [100.0]
        # (kind, the numbers of its NACKs in its first two datagrams): packets 100..139 were sent
        # 100 ms apart, the last at 103.9 s; asked at 103.95 s, the newest sent over 1.1 s before is 128.
        rows = [
            ("none", [[], []]),
            ("before", [[128], [128]]),
            ("twice", [[139], [139, 139]]),
            ("aged", [[(128 - 100 - 20 * n) & 0xFFFF for n in range(10)]] * 2),
        ]
        with unittest.mock.patch.object(media, "_now", lambda: clock[0]):
            reply = await self.set.control({"op": "media", "action": "forge", "user": 2, "sender": 1, "type": 2,
                                            "id": 0, "nack": "before", "every_ms": 10})
            self.assertTrue(reply["ok"])
            for seq in range(100, 140):
                clock[0] = 100.0 + (seq - 100) * 0.1
                sender.send(2, 0, struct.pack(">BBHII", 0x80, 96, seq, seq * 90, 0x5678) + b"payload")
                await self.settle()
            self.assertEqual(len(await forger.take(40)), 40)
            clock[0] = 103.95
            await self.set.control({"op": "media", "action": "forge", "user": 2, "sender": 1, "nack": "off"})
            # A request forged just before the "off" may still wait in the sender's socket.
            await self.settle()
            sender.drain()
            for kind, wanted in rows:
                with self.subTest(kind):
                    reply = await self.set.control({"op": "media", "action": "forge", "user": 2, "sender": 1,
                                                    "type": 2, "id": 0, "nack": kind, "every_ms": 10})
                    self.assertTrue(reply["ok"])
                    got = await sender.take(1 if kind == "none" else 2)
                    await self.set.control({"op": "media", "action": "forge", "user": 2, "sender": 1, "nack": "off"})
                    await self.settle()
                    sender.drain()
                    for datagram, numbers in zip(got, wanted):
                        # From the forger as the sender's receiver, about the sender's source.
                        self.assertEqual(datagram[:6], struct.pack(">IBB", 2, 2 | 0xC0, 0))
                        body = datagram[6:]
                        self.assertEqual(media._nacked_numbers(body), numbers)
                        self.assertEqual(struct.unpack(">I", body[-4:])[0], 0x5678)
                        self.assertEqual(body[-12:-10], bytes([0x81, media.RTCP_PSFB]))
            reply = await self.set.control({"op": "media", "action": "forge", "user": 2, "sender": 1, "nack": "lie"})
            self.assertFalse(reply["ok"])

    async def test_a_stream_is_granted_and_forwarded_only_while_its_sender_publishes_it(self):
        for user in (1, 2):
            await self.join_room(user)
        sender, receiver = MediaClient(self, 1), MediaClient(self, 2)
        for c in (sender, receiver):
            self.assertEqual(await c.open(), "OK")
        refused = [
            ("an unpublished camera", "SUB 1 2 0", "ERR not published"),
            ("an unpublished microphone", "SUB 1 1 0", "ERR not published"),
            ("an unshared screen", "SUB 1 3 0", "ERR not published"),
            ("a user of no room of the subscriber", "SUB 77 2 0", "ERR not in the room"),
        ]
        for name, line, answer in refused:
            with self.subTest(name):
                self.assertEqual(await receiver.request(line), answer)
        # What the sender sends of an unpublished stream goes nowhere, and is counted.
        sender.send(2, 0, rtp(1))
        await self.settle()
        self.assertEqual(receiver.drain(), [])

        await self.publish(1, 2, 0)
        self.assertEqual(await receiver.request("SUB 1 2 0"), "OK")
        sender.send(2, 0, rtp(2))
        self.assertEqual(await receiver.take(1), [struct.pack(">IBB", 1, 2, 0) + rtp(2)])
        # Closed: nothing more is forwarded, its reports neither, until it is published again.
        await self.publish(1, 2, 0, 0)
        sender.send(2, 0, rtp(3))
        sender.send(2 | media.RTCP_FLAG, 0, rtcp(SR, 0x1234))
        await self.settle()
        self.assertEqual(receiver.drain(), [])
        await self.publish(1, 2, 0)
        sender.send(2, 0, rtp(4))
        self.assertEqual(await receiver.take(1), [struct.pack(">IBB", 1, 2, 0) + rtp(4)])
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s for s in state["sessions"]}
        self.assertEqual(stats[1]["stats"]["unpublished"], 2)
        self.assertEqual(stats[1]["streams"], {"2/0": 4})
        # Key frames are counted per stream as the sender sent them, forwarded or not.
        for packet in (vp8([0x10], KEY), vp8([0x10], DELTA), vp8([0x00], KEY)):
            sender.send(2, 0, packet)
        await self.publish(1, 2, 0, 0)
        sender.send(2, 0, vp8([0x10], KEY))
        sender.send(1, 0, vp8([0x10], KEY))
        await self.settle()
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s for s in state["sessions"]}
        self.assertEqual(stats[1]["key_frames"], {"2/0": 2})

    async def test_a_sessions_media_address_is_its_first_datagram_after_start(self):
        sender, receiver = await self.camera_and_its_receiver()
        loop = asyncio.get_running_loop()
        thief, thief_proto = await loop.create_datagram_endpoint(_Receiver, local_addr=("127.0.0.1", 0))
        self.addCleanup(thief.close)
        # The receiver's token from another socket does not move its stream there; the sender's
        # token from another socket sends nothing in its name.
        for token, media_type in ((receiver.token, 0), (sender.token, 2)):
            thief.sendto(struct.pack(">IBB", token, media_type, 0) + (rtp(9) if media_type else b""),
                         ("127.0.0.1", receiver.port))
        await self.settle()
        sender.send(2, 0, rtp(1))
        self.assertEqual(await receiver.take(1), [struct.pack(">IBB", 1, 2, 0) + rtp(1)])
        await self.settle()
        self.assertTrue(thief_proto.packets.empty())
        self.assertEqual(receiver.drain(), [])
        state = await self.set.control({"op": "media", "action": "state"})
        stats = {s["user"]: s["stats"] for s in state["sessions"]}
        self.assertEqual((stats[1]["foreign"], stats[2]["foreign"]), (1, 1))

    async def test_a_second_login_of_the_user_ends_the_first_session(self):
        await self.join_room(1)
        first = MediaClient(self, 1)
        self.assertEqual(await first.open(start=False), "OK")
        self.assertEqual(await MediaClient(self, 1).open(start=False), "OK")
        self.assertEqual(await asyncio.wait_for(first.r.read(), 5), b"")
        self.assertEqual(len(self.set.media.by_user), 1)


if __name__ == "__main__":
    unittest.main()
