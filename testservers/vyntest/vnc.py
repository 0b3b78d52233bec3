"""The VNC server: a repeater that joins each viewer to the sharer it names and forwards the bytes.

One TCP port (127.0.0.1). Every connection starts with one request line (ASCII, fields split by
spaces, at most 512 bytes) and gets one answer line:

    HOST <room user id> <app id> <check code> <guid>             -> OK | ERR <why>
    VIEW <room user id> <sharer id> <app id> <check code> <guid> -> OK | ERR <why>
    DATA <ticket>                                                -> OK | ERR <why>

HOST opens the share of that user and keeps the connection as the sharer's control link: for each
viewer the server writes "CONNECT <ticket> <viewer's room user id>" on it, and the sharer answers by
opening a new connection with DATA <ticket>; the user id tells the sharer whose link that is. The viewer's OK comes once that data connection stands; from then
on the server copies the bytes of the two connections both ways and never reads them. A viewer
whose sharer is not sharing, or does not answer within PAIR_TIMEOUT, gets an ERR.

HOST and VIEW are granted only to a user who is in the meeting server's room, with the application
id and GUID of the room login reply's VNCServer entry and the check code it gave that user. A HOST of a user who already
shares from another connection is refused (once that link has had HOST_GRACE to end); the running
share stays. When the control link closes, the share ends and every pair of it is closed, so
each of its viewers sees its connection end.
"""

import asyncio
import secrets
import sys

from . import media
from . import streams

VNC_APP_ID = 4
VNC_GUID = "{00000000-0000-0000-0000-%012X}" % VNC_APP_ID
MAX_LINE = 512
PAIR_TIMEOUT = 5.0
HOST_GRACE = 1.0   # how long a second HOST of a user waits for the first share's link to end
CHUNK = 65536


def _log(text):
    sys.stderr.write("vncsrv: %s\n" % text)
    sys.stderr.flush()


class Share:
    def __init__(self, user, writer):
        self.user = user
        self.writer = writer
        self.waiting = {}        # ticket -> future of the sharer's (reader, writer)
        self.pairs = set()       # the writers of every paired connection, closed with the share
        self.ended = asyncio.Event()


class VncServer:
    def __init__(self, servers):
        self.servers = servers   # name -> ScriptedServer, for the meeting room's users
        self.shares = {}         # user id -> Share
        self.tickets = {}        # ticket -> Share
        self._tasks = set()
        self._listener = None
        self.port = None
        self.stats = {"pairs": 0, "refused": 0, "bytes_to_viewers": 0, "bytes_to_sharers": 0}
        self.refuse_shares = False  # test control: every HOST answered with an ERR

    async def start(self):
        self._listener = await streams.start_server(self._serve, "127.0.0.1", 0)
        self.port = self._listener.sockets[0].getsockname()[1]

    async def stop(self):
        if self._listener:
            self._listener.close()
        for task in list(self._tasks):
            task.cancel()
        if self._tasks:
            await asyncio.gather(*self._tasks, return_exceptions=True)

    async def _serve(self, reader, writer):
        task = asyncio.current_task()
        self._tasks.add(task)
        try:
            try:
                line = await reader.readuntil(b"\n")
            except (asyncio.LimitOverrunError, asyncio.IncompleteReadError):
                return
            if len(line) > MAX_LINE:
                _log("a request line of %d bytes: connection closed" % len(line))
                return
            words = line.decode("ascii", "replace").split()
            verb, args = (words[0], words[1:]) if words else ("", [])
            if verb == "HOST" and len(args) == 4:
                await self._host(reader, writer, args)
            elif verb == "VIEW" and len(args) == 5:
                await self._view(reader, writer, args)
            elif verb == "DATA" and len(args) == 1:
                await self._data(reader, writer, args[0])
            else:
                _log("unknown request %r" % " ".join(words)[:80])
                await self._answer(writer, "ERR unknown request")
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        finally:
            self._tasks.discard(task)
            writer.close()

    @staticmethod
    async def _answer(writer, text):
        writer.write((text + "\n").encode("ascii"))
        await writer.drain()

    def _check(self, numbers, guid, what):
        if numbers is None:
            return "ERR bad request"
        user, app_id, check_code = numbers
        if app_id != VNC_APP_ID or guid.upper() != VNC_GUID:
            self.stats["refused"] += 1
            _log("%s of user %d refused: wrong application or guid" % (what, user))
            return "ERR refused"
        if user not in self._room_users():
            self.stats["refused"] += 1
            _log("%s of user %d refused: not in the room" % (what, user))
            return "ERR unknown user"
        if check_code != media.check_code_of(self.servers, user, VNC_APP_ID):
            self.stats["refused"] += 1
            _log("%s of user %d refused: not the check code given to that user" % (what, user))
            return "ERR refused"
        return None

    async def _host(self, reader, writer, args):
        numbers = media._numbers(args[:3])
        error = self._check(numbers, args[3], "share")
        if error:
            await self._answer(writer, error)
            return
        user = numbers[0]
        if self.refuse_shares:
            self.stats["refused"] += 1
            _log("share of user %d refused: the test says so" % user)
            await self._answer(writer, "ERR refused")
            return
        old = self.shares.get(user)
        if old is not None:
            # A sharer that starts again has closed its old link a moment ago: its end may
            # still be on its way here.
            try:
                await asyncio.wait_for(asyncio.shield(old.ended.wait()), HOST_GRACE)
            except asyncio.TimeoutError:
                pass
        if user in self.shares:
            self.stats["refused"] += 1
            _log("share of user %d refused: already sharing from another connection" % user)
            await self._answer(writer, "ERR already sharing")
            return
        share = Share(user, writer)
        self.shares[user] = share
        _log("user %d shares" % user)
        try:
            await self._answer(writer, "OK")
            # The control link carries nothing from the sharer; its end is the end of the share.
            while await reader.read(CHUNK):
                pass
        finally:
            self._end(share)
            _log("user %d stopped sharing" % user)

    def _end(self, share):
        if self.shares.get(share.user) is share:
            del self.shares[share.user]
        for ticket, waiter in list(share.waiting.items()):
            self.tickets.pop(ticket, None)
            if not waiter.done():
                waiter.cancel()
        share.waiting.clear()
        for peer in list(share.pairs):
            peer.close()
        share.pairs.clear()
        share.writer.close()
        share.ended.set()

    async def _view(self, reader, writer, args):
        numbers = media._numbers(args[:4])
        if numbers is None:
            await self._answer(writer, "ERR bad request")
            return
        user, sharer, app_id, check_code = numbers
        error = self._check((user, app_id, check_code), args[4], "view")
        if error:
            await self._answer(writer, error)
            return
        share = self.shares.get(sharer)
        if share is None or sharer == user:
            _log("view of user %d refused: user %d does not share" % (user, sharer))
            await self._answer(writer, "ERR not sharing")
            return
        ticket = secrets.token_hex(8)
        waiter = asyncio.get_running_loop().create_future()
        share.waiting[ticket] = waiter
        self.tickets[ticket] = share
        try:
            share.writer.write(("CONNECT %s %d\n" % (ticket, user)).encode("ascii"))
            await share.writer.drain()
            host_reader, host_writer, done = await asyncio.wait_for(waiter, PAIR_TIMEOUT)
        except (asyncio.TimeoutError, asyncio.CancelledError, ConnectionError, OSError):
            _log("view of user %d on user %d: the sharer did not answer" % (user, sharer))
            await self._answer(writer, "ERR sharer did not answer")
            return
        finally:
            share.waiting.pop(ticket, None)
            self.tickets.pop(ticket, None)
        share.pairs.update((writer, host_writer))
        try:
            await self._forward(reader, writer, host_reader, host_writer, user, sharer)
        finally:
            share.pairs.discard(writer)
            share.pairs.discard(host_writer)
            host_writer.close()
            if not done.done():
                done.set_result(None)

    async def _forward(self, reader, writer, host_reader, host_writer, user, sharer):
        self.stats["pairs"] += 1
        _log("user %d views user %d" % (user, sharer))
        await self._answer(writer, "OK")
        await asyncio.gather(self._pipe(reader, host_writer, "bytes_to_sharers"),
                             self._pipe(host_reader, writer, "bytes_to_viewers"))

    async def _pipe(self, reader, writer, counter):
        try:
            while True:
                data = await reader.read(CHUNK)
                if not data:
                    break
                self.stats[counter] += len(data)
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            # Either side ending ends the pair.
            writer.close()

    async def _data(self, reader, writer, ticket):
        share = self.tickets.get(ticket)
        waiter = share.waiting.get(ticket) if share is not None else None
        if waiter is None or waiter.done():
            await self._answer(writer, "ERR unknown ticket")
            return
        await self._answer(writer, "OK")
        done = asyncio.get_running_loop().create_future()
        waiter.set_result((reader, writer, done))
        # The viewer's task forwards this connection's bytes; it stays open until the pair ends.
        await done

    def _room_users(self):
        return media.room_users(self.servers)

    # -- test control ------------------------------------------------------------------------
    def control(self, req):
        """{"action": "state"}: the sharers and the counters. {"action": "end", "user": id}: the
        server closes that user's share (its control link and every pair), as on a server fault.
        {"action": "refuse", "on": bool}: new shares are refused (or taken again)."""
        if req.get("action") == "state":
            return {"ok": True, "port": self.port, "sharers": sorted(self.shares), "stats": dict(self.stats)}
        if req.get("action") == "end":
            share = self.shares.get(req.get("user"))
            if share is None:
                return {"ok": False, "error": "user %r does not share" % (req.get("user"),)}
            self._end(share)
            return {"ok": True}
        if req.get("action") == "refuse":
            self.refuse_shares = bool(req.get("on"))
            return {"ok": True}
        return {"ok": False, "error": "unknown vnc action %r" % (req.get("action"),)}
