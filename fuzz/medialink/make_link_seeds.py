#!/usr/bin/env python3
"""Writes the seeds of the link receive target (fuzz_media_link_receive) from the media targets'
real VP8 and Opus streams: clean, with losses, with losses repaired by retransmission, reordered,
and a sender that starts over. From the top of the tree:
    python3 fuzz/medialink/make_link_seeds.py fuzz/media/corpus fuzz/medialink/corpus_receive
"""
import os
import struct
import sys

VIDEO, AUDIO, RESEND, RTCP, RAW, RESTART, PLAY, VIDEO_LOST = range(8)
MARKER, NEW_FRAME = 0x08, 0x10


def packets(path):
    """The media targets' records: flags, 16-bit little-endian length, payload."""
    data = open(path, 'rb').read()
    out, at = [], 0
    while len(data) - at >= 3:
        flags, length = data[at], data[at + 1] | data[at + 2] << 8
        at += 3
        if length > len(data) - at:
            break
        out.append((flags, data[at:at + length]))
        at += length
    return out


def record(op, body=b''):
    return struct.pack('<BH', op, len(body)) + body


def frames(video):
    """VP8 packets grouped by frame: (marker, payload) lists."""
    out = []
    for flags, payload in video:
        if flags & 0x02 or not out:
            out.append([])
        out[-1].append((bool(flags & 0x01), payload))
    return out


def stream(video_frames, audio, lose=None, resend=False, reorder=None, step=0):
    """One frame's packets, then its 66 ms of sound, then playout of it. `lose` = (frame, packet)
    lost on the way (and sent again after the frame with `resend`); `reorder` = (frame, packet)
    swapped with the packet after it."""
    out, sound = b'', list(audio)
    for f, packets_of_frame in enumerate(video_frames):
        order = list(range(len(packets_of_frame)))
        moves = [0] * len(order)
        if reorder and reorder[0] == f and reorder[1] + 1 < len(order):
            k = reorder[1]
            order[k], order[k + 1] = order[k + 1], order[k]
            moves[k], moves[k + 1] = 1, 7
            if k + 2 < len(order):
                moves[k + 2] = 1
        for i, p in enumerate(order):
            marker, payload = packets_of_frame[p]
            op = (VIDEO_LOST if lose == (f, i) else VIDEO) | (MARKER if marker else 0) | (moves[i] << 5)
            if i == 0 and (f > 0 or step):
                op |= NEW_FRAME
            out += record(op, payload)
        if resend and lose and lose[0] == f:
            out += record(RESEND, bytes([len(order) - 1 - lose[1]]))
        for _ in range(3):
            if sound:
                out += record(AUDIO, sound.pop(0)[1])
        out += record(PLAY, bytes([12]))
    return out


def main(media, target):
    video = frames(packets(os.path.join(media, 'vp8', 'clean')))
    audio = packets(os.path.join(media, 'opus', 'clean'))
    sender_report = bytes.fromhex('80c80006112233440000000100000002000000030000000400000005')
    seeds = {
        'clean': stream(video, audio),
        'video_loss': stream(video, audio, lose=(1, 0)),
        'key_frame_loss_resent': stream(video, audio, lose=(3, 0), resend=True),
        'key_frame_end_lost': stream(video, audio, lose=(3, 1)),
        'reordered': stream(video, audio, reorder=(3, 0)),
        'sender_restarts': stream(video, audio) + record(RESTART | MARKER, bytes.fromhex('0007' '00001000'))
        + stream(video, audio, step=1),
        'sequence_jump': stream(video[:2], audio) + record(RESTART, bytes.fromhex('9000' '40000000'))
        + stream(video[3:], audio[3:], step=1),
        'reports_and_garbage': record(RTCP, sender_report) + stream(video[:1], audio[:2])
        + record(RAW, b'\x00\x00\x00\x65\x02\x00\x80') + record(RAW, b'\xff' * 40) + record(PLAY, b'\xff'),
    }
    os.makedirs(target, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(target, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
