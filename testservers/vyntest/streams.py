"""Listening sockets whose readers give what a peer sent before it reset the connection.

A client that sends its last packet and closes at once, with data of ours still unread or coming
after its close, resets the connection. asyncio's StreamReader then raises the reset on the next
read, before the bytes it already holds, and so does a write of ours that fails on it (a broken
pipe once the peer's end had come): the last packet (a leave, a logout) is lost from the record.
Here a connection that ends in an error ends the stream as a close does, after everything
received.
"""

import asyncio


class _ReadToTheReset(asyncio.StreamReader):
    def set_exception(self, exc):
        if isinstance(exc, ConnectionError):
            self.feed_eof()
        else:
            super().set_exception(exc)


async def start_server(client_connected_cb, host, port, limit=2 ** 16, **kwds):
    """asyncio.start_server, with readers that read up to a reset."""
    loop = asyncio.get_running_loop()

    def factory():
        reader = _ReadToTheReset(limit=limit, loop=loop)
        return asyncio.StreamReaderProtocol(reader, client_connected_cb, loop=loop)

    return await loop.create_server(factory, host, port, **kwds)
