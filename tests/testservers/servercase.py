"""What the tests of whole server sets share: reading one command off a stream and a test case
that starts a set of servers and connects to them."""

import asyncio
import json
import struct
import unittest

from vyntest import envelope, framing
from vyntest.server import ServerSet


async def read_cmd(reader):
    head = await asyncio.wait_for(reader.readexactly(4), 5)
    (n,) = struct.unpack(">I", head)
    return envelope.parse_cmd(framing.decode_body(await asyncio.wait_for(reader.readexactly(n), 5))[1])


class ServerSetCase(unittest.IsolatedAsyncioTestCase):
    async def start(self, script):
        self.set = ServerSet(script=script)
        await self.set.start()
        self.addAsyncCleanup(self.set.stop)
        self.ports = json.loads(self.set.ready_line())["ports"]

    async def connect(self, name):
        r, w = await asyncio.open_connection("127.0.0.1", self.ports[name])
        self.addCleanup(w.close)
        return r, w
