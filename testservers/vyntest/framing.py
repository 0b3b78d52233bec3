"""Packet framing on the server sessions.

A TCP stream carries packets as a 4-byte big-endian length followed by that many body bytes.
A body is one flag byte then the command text: flag 0 = the text unchanged, flag 1 = a zlib
stream (RFC 1950) of the text.
"""

import struct
import zlib

FLAG_PLAIN = 0
FLAG_ZLIB = 1

# The text limits of a body: at most 65535 bytes are sent, at most 65536 are accepted.
MAX_SEND_TEXT = 0xFFFF
MAX_RECV_TEXT = 0x10000
# Texts longer than this go out compressed.
COMPRESS_ABOVE = 256
# A stream length prefix above this is taken as a broken stream rather than a packet.
DEFAULT_MAX_PACKET = 1 << 20


class FramingError(ValueError):
    """A body or stream that does not follow the framing rules."""


def encode_body(text, flag=None):
    """Frames a command text (bytes) into a body.

    flag None picks the client's rule: compressed when longer than 256 bytes.
    """
    if not isinstance(text, (bytes, bytearray)):
        raise TypeError("text must be bytes")
    if flag is None:
        flag = FLAG_ZLIB if len(text) > COMPRESS_ABOVE else FLAG_PLAIN
    if flag == FLAG_ZLIB:
        return bytes([FLAG_ZLIB]) + zlib.compress(bytes(text))
    if flag == FLAG_PLAIN:
        return bytes([FLAG_PLAIN]) + bytes(text)
    raise FramingError("unknown flag %r" % (flag,))


def decode_body(body):
    """Returns (flag, text) of a received body, or raises FramingError."""
    if body is None or len(body) < 2:
        raise FramingError("body of %d bytes is too short" % (0 if body is None else len(body)))
    flag = body[0]
    payload = bytes(body[1:])
    if flag == FLAG_PLAIN:
        if len(payload) > MAX_RECV_TEXT:
            raise FramingError("plain text of %d bytes is too long" % len(payload))
        return flag, payload
    if flag == FLAG_ZLIB:
        inflater = zlib.decompressobj()
        try:
            text = inflater.decompress(payload, MAX_RECV_TEXT + 1)
        except zlib.error as exc:
            raise FramingError("zlib: %s" % exc) from None
        if len(text) > MAX_RECV_TEXT or inflater.unconsumed_tail:
            raise FramingError("inflated text exceeds %d bytes" % MAX_RECV_TEXT)
        if not inflater.eof:
            raise FramingError("zlib stream is truncated")
        return flag, text
    raise FramingError("unknown flag %d" % flag)


def pack(body):
    """One stream packet: the length prefix and the body."""
    return struct.pack(">I", len(body)) + bytes(body)


class StreamDecoder:
    """Splits a received byte stream into packet bodies."""

    def __init__(self, max_packet=DEFAULT_MAX_PACKET):
        self._buf = bytearray()
        self._max = max_packet

    def feed(self, data):
        """Adds bytes; returns the list of complete bodies. Raises FramingError on a length
        prefix above the limit (the stream cannot be resynchronised after that)."""
        self._buf += data
        out = []
        while len(self._buf) >= 4:
            (length,) = struct.unpack_from(">I", self._buf, 0)
            if length > self._max:
                raise FramingError("packet length %d exceeds %d" % (length, self._max))
            if len(self._buf) < 4 + length:
                break
            out.append(bytes(self._buf[4:4 + length]))
            del self._buf[:4 + length]
        return out

    @property
    def pending(self):
        """Bytes of an incomplete packet still held."""
        return len(self._buf)
