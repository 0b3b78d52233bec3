"""The meeting server's room grants members' requests to broadcast their audio and cameras by the
room's publish policy: at once in a free room, by the host's approval in a room that asks for it."""

import asyncio
import json
import unittest

from servercase import read_cmd
from vyntest import envelope, framing
from vyntest.envelope import Element
from vyntest.server import ServerSet

HOST, BOB, CAROL = 11, 12, 13


def packet(element):
    return framing.pack(framing.encode_body(element.to_bytes()))


def av_state(user_id, audio=None, video=None):
    """6509 for `user_id`: its audio (channel 0) and/or video channel 0 in the given state."""
    out = envelope.cmd(6509).add("UserID", user_id)
    if audio is not None:
        out.children.append(Element("Audio").add("ID", 0).add("State", audio))
    if video is not None:
        out.children.append(Element("Video").add("ID", 0).add("State", video))
    return out


def av_right(cmd_id, src, dst, result=None):
    """6542 (asking `dst` for its camera 0) or, with a result, the 6543 answer to `src`."""
    out = envelope.cmd(cmd_id).add("SrcUserID", src).add("DstUserID", dst)
    out.children.append(Element("Video").add("ID", 0))
    out.add("Type", 0)
    if result is not None:
        out.add("Result", result)
    return out


class Member:
    def __init__(self, user_id, reader, writer):
        self.id, self.r, self.w = user_id, reader, writer

    def send(self, element):
        self.w.write(packet(element))

    async def next(self, cmd_id):
        got = await read_cmd(self.r)
        if got.cmd_id != cmd_id:
            raise AssertionError("member %d got %d, expected %d" % (self.id, got.cmd_id, cmd_id))
        return got

    async def nothing_more(self):
        """Nothing arrived before the answer to an offline-list query sent now."""
        self.send(envelope.cmd(6503))
        await self.next(6603)


def states(change):
    """(SrcUserID, audio state, video channel 0 state) of a 6609."""
    audio, video = change.child("Audio"), change.child("Video")
    return (change.val("SrcUserID"), audio.val("State") if audio is not None else None,
            video.val("State") if video is not None else None)


class BroadcastPolicyTest(unittest.IsolatedAsyncioTestCase):
    async def open_room(self, policy):
        room = {} if policy is None else {"publish": policy}
        self.set = ServerSet(["meeting"], script={"meeting": {"room": room}})
        await self.set.start()
        self.addAsyncCleanup(self.set.stop)
        self.port = json.loads(self.set.ready_line())["ports"]["meeting"]
        self.members = []

    async def join(self, user_id):
        r, w = await asyncio.open_connection("127.0.0.1", self.port)
        self.addCleanup(w.close)
        member = Member(user_id, r, w)
        member.send(envelope.cmd(6501, "4.0", [("UserName", "u%d" % user_id), ("UserID", user_id)]))
        self.assertEqual((await member.next(6601)).val("Result"), "0")
        await member.next(6631)
        member.send(envelope.cmd(6517))
        await member.next(6602)
        await member.next(6617)
        for other in self.members:
            await other.next(6602)
        self.members.append(member)
        return member

    async def everybody_sees(self, user_id, expected):
        for member in self.members:
            change = await member.next(6609)
            self.assertEqual(change.val("UserID"), str(user_id))
            self.assertEqual(states(change), expected)

    async def test_the_policy_decides_what_a_request_becomes(self):
        # (policy, who asks for its own channels, asked state, state the room keeps and announces)
        rows = [
            (None, BOB, 1, "2"),          # members publish freely when the script says nothing
            ("free", BOB, 1, "2"),
            ("free", BOB, 2, "2"),
            ("free", BOB, 0, "0"),
            ("host", BOB, 1, "1"),        # waits for the host, announced so the host sees it
            ("host", BOB, 2, "1"),        # a member cannot approve its own request
            ("host", BOB, 0, "0"),
            ("host", HOST, 1, "2"),       # the host needs nobody's approval
            ("hosts", BOB, 1, "2"),       # an unknown policy is logged and left free
        ]
        for policy, asker, asked, kept in rows:
            with self.subTest(policy=policy, asker=asker, asked=asked):
                await self.open_room(policy)
                host = await self.join(HOST)
                bob = await self.join(BOB)
                who = host if asker == HOST else bob
                who.send(av_state(asker, audio=asked, video=asked))
                await self.everybody_sees(asker, (str(asker), kept, kept))
                # A newcomer's user list holds the kept states too.
                carol = await self.join(CAROL)
                self.members.remove(carol)
                carol.send(envelope.cmd(6517))
                listed = {u.val("UserID"): u for u in (await carol.next(6602)).children_named("User")}
                self.assertEqual((listed[str(asker)].child("Audio").val("State"),
                                  listed[str(asker)].child("Video").val("State")), (kept, kept))

    async def test_the_host_approves_or_refuses_a_waiting_request(self):
        await self.open_room("host")
        host = await self.join(HOST)
        bob = await self.join(BOB)
        carol = await self.join(CAROL)
        bob.send(av_state(BOB, audio=1, video=1))
        await self.everybody_sees(BOB, (str(BOB), "1", "1"))

        # Another member's approval is refused: nothing is announced, the refusal is recorded.
        carol.send(av_state(BOB, video=2))
        for member in self.members:
            await member.nothing_more()
        refused = self.set.recorder.select(server="meeting", event="refused")
        self.assertEqual([(r["id"], r["error"]) for r in refused],
                         [(6509, "only the host changes another user's state")])

        # The host grants the camera and refuses the microphone.
        host.send(av_state(BOB, video=2))
        await self.everybody_sees(BOB, (str(HOST), None, "2"))
        host.send(av_state(BOB, audio=0))
        await self.everybody_sees(BOB, (str(HOST), "0", None))

    async def test_agreeing_to_the_hosts_request_is_its_approval(self):
        await self.open_room("host")
        host = await self.join(HOST)
        bob = await self.join(BOB)
        carol = await self.join(CAROL)
        bob.send(av_state(BOB, video=1))
        await self.everybody_sees(BOB, (str(BOB), None, "1"))

        # Answers that approve nothing: a refusal of the host's request, an agreement to a
        # request that another member made, and one to a request nobody made.
        for asker, asked, result in ((host, True, 1), (carol, True, 0), (host, False, 0)):
            if asked:
                asker.send(av_right(6542, asker.id, BOB))
                self.assertEqual((await bob.next(6642)).val("SrcUserID"), str(asker.id))
            bob.send(av_right(6543, asker.id, BOB, result))
            self.assertEqual((await asker.next(6643)).val("Result"), str(result))
            for member in self.members:
                await member.nothing_more()

        host.send(av_right(6542, HOST, BOB))
        await bob.next(6642)
        bob.send(av_right(6543, HOST, BOB, 0))
        await host.next(6643)
        await self.everybody_sees(BOB, (str(HOST), None, "2"))
        # The request was answered once; the same answer again grants nothing more.
        bob.send(av_right(6543, HOST, BOB, 0))
        await host.next(6643)
        for member in self.members:
            await member.nothing_more()


if __name__ == "__main__":
    unittest.main()
