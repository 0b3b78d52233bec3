from servercase import ServerSetCase, read_cmd
from vyntest import envelope, framing
from vyntest.envelope import Element


def packet(element):
    return framing.pack(framing.encode_body(element.to_bytes()))


async def read_until(reader, cmd_id):
    while True:
        c = await read_cmd(reader)
        if c.cmd_id == cmd_id:
            return c


def h5_vote(vote_id, state, users=None):
    fields = [("ID", vote_id), ("State", state)]
    if users is not None:
        fields += [("Name", "Poll"), ("StartupTime", 5), ("Dura", 60),
                   Element("UserList", children=[Element("UserID", [("val", str(u))]) for u in users])]
    return envelope.cmd(6561, fields=fields)


class WebVoteTest(ServerSetCase):
    async def join(self, user_id):
        r, w = await self.connect("meeting")
        w.write(packet(envelope.cmd(6501, "4.0", [("UserName", "u%d" % user_id), ("UserID", user_id)])))
        await read_until(r, 6601)
        w.write(packet(envelope.cmd(6517)))
        await read_until(r, 6602)
        return r, w

    async def test_web_votes_from_the_host_reach_the_listed_users(self):
        await self.start({"meeting": {"room": {}}})
        _, w1 = await self.join(11)  # first member: host
        _, w2 = await self.join(12)
        r3, _ = await self.join(13)
        w2.write(packet(h5_vote(4, 1, [13])))
        ok, _ = await self.set.recorder.wait(1, 5, event="refused", cmd_id=6561)
        self.assertTrue(ok)

        w1.write(packet(h5_vote(4, 1, [13, 99])))
        got = await read_until(r3, 6661)
        self.assertEqual(got.to_text(), '<cmd id="6661"><ID val="4" /><Creator val="11" /><Name val="Poll" />'
                                        '<State val="1" /><StartupTime val="5" /><Dura val="60" /></cmd>')
        # The end carries no list: it goes to those the vote went to.
        w1.write(packet(h5_vote(4, 0)))
        ended = await read_until(r3, 6661)
        self.assertEqual((ended.val("ID"), ended.val("State")), ("4", "0"))
        ok, records = await self.set.recorder.wait(2, 5, event="h5vote")
        self.assertTrue(ok)
        self.assertEqual([rec["to"] for rec in records], [[13], [13]])
