#!/usr/bin/env python3
"""Writes the seeds of fuzz_media_picture_show (see the head of PictureShowFuzz.cpp): key frames of
the odd and edge sizes a received stream must take or refuse, coded (kind 0) or claimed by a small
frame's header (kind 1), and a frame of raw bytes after a key frame (kind 2).
Run from the top of the tree: python3 fuzz/media/make_show_seeds.py fuzz/media/corpus/show"""
import os
import struct
import sys


def view(width, height, mode):
    # The target takes each side modulo 1024, plus one.
    return struct.pack("<HHB", width - 1, height - 1, mode)


def coded(width, height, shade):
    # Sides modulo 4104, plus one.
    return struct.pack("<BHHB", 0, width - 1, height - 1, shade)


def claimed(width, height, flip):
    return struct.pack("<BHHB", 1, width, height, flip)


def raw(payload):
    return struct.pack("<BHHH", 2, 0, 0, len(payload)) + payload


SEEDS = {
    "odd_small": view(64, 48, 0) + coded(1, 1, 9) + coded(1, 2, 9) + coded(2, 1, 9) + coded(63, 47, 30),
    "odd_rows": view(320, 180, 1) + coded(64, 33, 50) + coded(65, 32, 60) + coded(65, 33, 70),
    "wide_strip": view(640, 20, 1) + coded(4096, 17, 80),
    "largest": view(200, 120, 1) + coded(4096, 2304, 90),
    "one_past": view(100, 100, 0) + coded(4097, 2304, 11) + coded(4096, 2305, 12) + coded(33, 17, 13),
    "claimed_sizes": view(97, 61, 1) + claimed(65, 33, 3) + claimed(4096, 17, 5) + claimed(4097, 9, 7)
    + claimed(16383, 16383, 1) + claimed(0, 5, 2),
    "raw_after_key": view(50, 50, 0) + coded(31, 15, 20) + raw(bytes([0x31, 0x00, 0x00]) + bytes(range(40))),
}


def main():
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
