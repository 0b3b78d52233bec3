"""The meeting server's web (H5) votes.

It wraps the room family ("room", meeting.py, and the room modules imported before it): every
command it does not take goes on to the wrapped room, whose user list says who is in the room and
who is host.

    6561 web vote     -> from a chair only: 6661 (ID, Creator = the sender, Name, State,
                         StartupTime, Dura) to every listed user in the room. A vote with State 0
                         carries no list: it goes to the users the vote was announced to before (or
                         to every other member).
A 6561 of a session that is not a member, or of a member without the chair (as the rights module
decides), gets nothing and is recorded there as event "refused". Every web vote is recorded as
event "h5vote" {src, vote, state, to}.
"""

from . import envelope
from . import rights
from . import server

H5_VOTE = 6561
H5_VOTE_NOTICE = 6661


def _u32(value):
    return value & 0xFFFFFFFF


class WebVotes:
    def __init__(self, srv, room, config):
        self.server = srv
        self.room = room
        self.config = dict(config or {})
        self.h5_receivers = {}  # vote id -> user ids it was announced to

    def __getattr__(self, name):
        if name in ("room", "server", "config"):
            raise AttributeError(name)
        return getattr(self._base(), name)

    # -- hooks called by the scripted server ---------------------------------------------------
    async def on_packet(self, conn, element):
        if element.cmd_id != H5_VOTE:
            return await self.room.on_packet(conn, element)
        base = self._base()
        # Membership and the host's rights as the rights module keeps them (refusals recorded there).
        sender = await base._member(conn, H5_VOTE, chair=True)
        if sender is not None:
            await self._publish(conn, base, sender, element)
        return True

    async def on_close(self, conn):
        await self.room.on_close(conn)

    async def _publish(self, conn, base, sender, req):
        vote = envelope.atoi(req.val("ID", "0"))
        state = envelope.atoi(req.val("State", "0"))
        listed = req.child("UserList")
        if listed is not None:
            wanted = [_u32(envelope.atoi(u.get_attr("val", "0"))) for u in listed.children_named("UserID")]
        else:
            wanted = self.h5_receivers.get(vote) or [uid for uid in base.users if uid != sender.id]
        self.h5_receivers[vote] = wanted
        out = envelope.cmd(H5_VOTE_NOTICE, fields=[("ID", vote), ("Creator", sender.id),
                                                   ("Name", req.val("Name", "")), ("State", state),
                                                   ("StartupTime", req.val("StartupTime", "0")),
                                                   ("Dura", req.val("Dura", "0"))])
        reached = [uid for uid in wanted if uid in base.users and not base.users[uid].conn.closed]
        await base._to_users(reached, out)
        if self.server.script.get("record", True):
            await self.server.recorder.add(server=self.server.name, conn=conn.id, event="h5vote", src=sender.id,
                                           vote=vote, state=state, to=reached)

    def _base(self):
        """The innermost room (the rights room), under every wrapper."""
        obj = self.room
        while hasattr(obj, "room"):
            obj = obj.room
        return obj


def _wrap(factory):
    def make(srv, config):
        return WebVotes(srv, factory(srv, config), config)
    return make


# Composes with whatever the "room" family is at import time (the rights room at the bottom).
server.register_family("room", _wrap(server.FAMILIES.get("room", rights.RightsRoom)))
