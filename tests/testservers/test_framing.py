import struct
import unittest
import zlib

from vyntest import framing
from vyntest.framing import FramingError


class EncodeTest(unittest.TestCase):
    def test_length_rule(self):
        # (text length, expected flag)
        for n, flag in [(1, 0), (256, 0), (257, 1), (65535, 1)]:
            with self.subTest(n=n):
                body = framing.encode_body(b"a" * n)
                self.assertEqual(body[0], flag)
                self.assertEqual(framing.decode_body(body), (flag, b"a" * n))
        self.assertEqual(len(framing.encode_body(b"a" * 256)), 257)

    def test_incompressible_text_still_compressed(self):
        import random
        rnd = random.Random(3)
        text = bytes(rnd.getrandbits(8) for _ in range(400))
        body = framing.encode_body(text)
        self.assertEqual(body[0], 1)
        self.assertGreater(len(body) - 1, len(text))

    def test_forced_flag(self):
        self.assertEqual(framing.encode_body(b"x" * 300, 0)[0], 0)
        self.assertEqual(framing.decode_body(framing.encode_body(b"xy", 1)), (1, b"xy"))


class DecodeTest(unittest.TestCase):
    def test_refused_bodies(self):
        big = zlib.compress(b"a" * (framing.MAX_RECV_TEXT + 1))
        cases = {
            "empty": b"",
            "flag alone": b"\x00",
            "flag 2": b"\x02<cmd id=\"1\" />",
            "flag 255": b"\xff<cmd />",
            "truncated zlib": b"\x01" + zlib.compress(b"<cmd id=\"1\" />" * 40)[:20],
            "not zlib": b"\x01garbage",
            "inflates past 64 KiB": b"\x01" + big,
            "plain past 64 KiB": b"\x00" + b"a" * (framing.MAX_RECV_TEXT + 1),
        }
        for name, body in cases.items():
            with self.subTest(name):
                with self.assertRaises(FramingError):
                    framing.decode_body(body)

    def test_limits_accepted(self):
        exact = b"a" * framing.MAX_RECV_TEXT
        self.assertEqual(framing.decode_body(b"\x01" + zlib.compress(exact))[1], exact)
        self.assertEqual(framing.decode_body(b"\x00" + exact)[1], exact)


class StreamDecoderTest(unittest.TestCase):
    def test_packets_split_and_joined(self):
        stream = b"".join(framing.pack(b) for b in [b"\x00one", b"", b"\x00three"])
        for step in (1, 3, len(stream)):
            with self.subTest(step=step):
                d = framing.StreamDecoder()
                got = []
                for i in range(0, len(stream), step):
                    got += d.feed(stream[i:i + step])
                self.assertEqual(got, [b"\x00one", b"", b"\x00three"])
                self.assertEqual(d.pending, 0)

    def test_length_above_limit(self):
        d = framing.StreamDecoder(max_packet=100)
        self.assertEqual(d.feed(struct.pack(">I", 100) + b"x" * 100), [b"x" * 100])
        with self.assertRaises(FramingError):
            d.feed(struct.pack(">I", 101))


if __name__ == "__main__":
    unittest.main()
