"""The media server: checks each media login and forwards RTP between the room's users.

Control port (TCP, 127.0.0.1), one request line per answer line, ASCII, fields split by spaces:

    LOGIN <room user id> <app id> <check code> <guid>  -> OK <udp port> <token> | ERR <why>
    START                                              -> OK | ERR <why>
    SUB <sender user id> <media type> <media id>       -> OK | ERR <why>
    UNSUB <sender user id> <media type> <media id>     -> OK | ERR <why>
    PING                                               -> OK (a keep-alive)
    BYE                                                -> OK, then the server closes

A login is granted only to a user who is in the meeting server's room, with the application id and
GUID of the room login reply's AVServer entry and the check code that reply gave that user (each
room user has a code of its own). START opens the session for media after a login. One session per
connection; closing the connection ends it, and a new login of the same user ends the older
session. SUB is granted only for a stream of a user of the subscriber's room who publishes it
(broadcast state 2 as the meeting server knows it: the audio or video channel's State, the media
share's MediaShareState for id 240, VNCState for a shared screen and the share's sound, id 253).
Lines longer than 512 bytes end the connection.

Media port (UDP, 127.0.0.1). A datagram from a client:

    token (4 bytes, big-endian) | media type (1) | media id (1) | RTP packet

The token names the session; the source address of the session's first datagram after START is
its media address for good, and a datagram with its token from any other address is dropped and
counted. Media type 0 with no RTP registers the address (a receiver that sends nothing else sends
it once after START). A datagram of media type 1 (audio), 2 (video) or 3 (a shared screen, the
processor's media type 0) is forwarded, while its sender publishes the stream, to every started
session that subscribed to (sender, type, id), never to others, as:

    sender user id (4 bytes, big-endian) | media type (1) | media id (1) | RTP packet

The sender's id comes from the token, never from the packet. Datagrams with an unknown token, a
session not started, or no RTP version 2 header are dropped and counted.

RTCP travels on the same port, marked in the media type byte: RTCP_FLAG (0x80) says the rest is an
RTCP compound packet (version 2, packet type 200 to 206), FEEDBACK_FLAG (0x40, only with RTCP_FLAG)
says it goes back to the sender of a stream; the low six bits keep the media type.

    token | type|0x80 | id | RTCP                       a sender's reports on its stream (type, id):
                                                        forwarded to that stream's subscribers as
    sender user id | type|0x80 | id | RTCP

    token | type|0xC0 | id | target user id (4) | RTCP  a receiver's reports and key-frame requests
                                                        on the stream (target, type, id): forwarded
                                                        to the target only, and only when the
                                                        receiver subscribes to that stream, as
    receiver user id | type|0xC0 | id | RTCP

A sender answers a receiver's generic NACK by sending the asked packets again, unchanged, to that
receiver alone: RETRANSMIT_FLAG (0x40) without RTCP_FLAG, the target user after the header.

    token | type|0x40 | id | target user id (4) | RTP   forwarded, only while the sender publishes
                                                        the stream (type, id), the target
                                                        subscribes to it and asked for that
                                                        packet, to the target alone as
    sender user id | type|0x40 | id | RTP               (counted in its stats as "retransmitted")

A packet is asked for by a generic NACK of the target on that stream that the server passed to the
sender (its first NACK_ENTRIES entries, the last ASKED_NUMBERS numbers of the receiver and stream),
within ASKED_FOR seconds; each ask lets one packet of that number through. What a member sends
again unasked is dropped and counted in the sender's stats as "unasked": a receiver gets no more
again than it asked for, whatever a member sends.

Anything else with a flag set (feedback to oneself or to a stream not subscribed, no RTCP header, a
retransmission to no subscriber) is dropped and counted. Key-frame requests (feedback that holds
only picture loss indications or full intra requests) of one receiver on one stream reach its
sender at most once per KEY_FRAME_MERGE seconds, the others counted as merged; each receiver's are
its own, and the sender decides which of them one key frame answers.
A receiver's feedback on one stream passes at FEEDBACK_DATAGRAMS datagrams and FEEDBACK_BYTES
bytes a second at most (a second's worth at once): what a sender must read and answer stays
bounded, whatever a member sends. Feedback over it is counted as "feedback_limited".

Tests set per receiver, through the test servers' control ("op": "media"), loss (of single packets
or in runs), delay, jitter, reordering, a bandwidth cap and a policer; and may make a member forge
its feedback (key-frame requests with NACKs of its own making), as a client that is not ours could;
see MediaServer.control.
"""

import asyncio
import collections
import os
import random
import secrets
import struct
import sys

from . import streams

AV_APP_ID = 3
AV_GUID = "{00000000-0000-0000-0000-%012X}" % AV_APP_ID
MEDIA_SHARE_ID = 240         # a shared media file's sound and pictures
SCREEN_AUDIO_ID = 253        # the sound of a screen share
BROADCAST = 2
MAX_LINE = 512
RTP_HEADER = 12
RTCP_HEADER = 8              # the common header and the sender's SSRC
RTCP_FLAG = 0x80
FEEDBACK_FLAG = 0x40
RETRANSMIT_FLAG = 0x40       # without RTCP_FLAG: RTP sent again to one receiver
MEDIA_TYPE_MASK = 0x3F
MEDIA_TYPES = (1, 2, 3)      # audio, video, shared screen
# A bandwidth cap queues; what would wait longer than this is dropped, as a full router queue.
MAX_QUEUE_DELAY = 0.5
# One receiver's key-frame requests on one stream are forwarded at most this often (seconds).
KEY_FRAME_MERGE = 0.5
# A receiver's NACKs let the packets they name be sent again to it: for this long (seconds), read
# from this many entries of each feedback datagram, and this many numbers per receiver and stream.
ASKED_FOR = 5.0
NACK_ENTRIES = 64
ASKED_NUMBERS = 2048
RTCP_RTPFB = 205
RTPFB_NACK = 1
# What one receiver's feedback on one stream may reach its sender at, a second.
FEEDBACK_DATAGRAMS = 100
FEEDBACK_BYTES = 32 * 1024
RTCP_PSFB = 206
KEY_FRAME_FORMATS = (1, 4)   # picture loss indication, full intra request
# A forging member (a test tool): the numbers it knows are those sent in the last FORGE_KEPT
# seconds; "before" names one sent FORGE_BEFORE ago, just out of a sender's one-second history.
FORGE_KINDS = ("none", "before", "twice", "aged")
FORGE_KEPT = 3.0
FORGE_BEFORE = 1.1
FORGER_SSRC = 0x0F0F0F0F


def _now():
    return asyncio.get_running_loop().time()


def _log(text):
    sys.stderr.write("mediasrv: %s\n" % text)
    sys.stderr.flush()


class Impairment:
    """What a receiver's link does to the packets forwarded to it: loss (in runs of burst_min to
    burst_max packets when those are set, `loss` of the packets on average, as a radio loses in a
    fade), a policer (a token bucket of `bucket_ms` of its rate, full at the start, that drops what
    finds it empty and delays nothing), delay, jitter, reordering and a cap (a queue)."""

    def __init__(self, loss=0.0, delay_ms=0, jitter_ms=0, reorder=0.0, rate_kbps=0, seed=None, burst_min=0,
                 burst_max=0, police_kbps=0, bucket_ms=0):
        self.loss = min(max(float(loss), 0.0), 1.0)
        self.delay = max(float(delay_ms), 0.0) / 1000.0
        self.jitter = max(float(jitter_ms), 0.0) / 1000.0
        self.reorder = min(max(float(reorder), 0.0), 1.0)
        self.rate = max(float(rate_kbps), 0.0) * 1000.0  # bits per second, 0 = no cap
        self.random = random.Random(seed)
        self.link_free_at = 0.0
        self.burst_min = max(int(burst_min), 0)
        self.burst_max = max(int(burst_max), self.burst_min)
        self.burst_left = 0
        self.after_run = False
        self.police = max(float(police_kbps), 0.0) * 1000.0  # bits per second, 0 = none
        self.bucket = self.police * max(float(bucket_ms), 0.0) / 1000.0  # bits
        self.tokens = self.bucket
        self.tokens_at = None

    def none(self):
        return not (self.loss or self.delay or self.jitter or self.reorder or self.rate or self.police)

    def lost(self):
        """Whether the next packet is lost on the way."""
        if not self.loss:
            return False
        if not self.burst_max:
            return self.random.random() < self.loss
        if self.burst_left > 0:
            self.burst_left -= 1
            self.after_run = self.burst_left == 0
            return True
        if self.after_run:
            # A run ends with a packet that gets through: runs are never longer than burst_max.
            self.after_run = False
            return False
        # A run starts so that `loss` of the packets are lost on average: a run of the mean length
        # m, then 1/q packets through on average, is lost m / (m + 1/q).
        mean_run = (max(self.burst_min, 1) + max(self.burst_max, 1)) / 2.0
        if self.loss >= 1 or self.random.random() < self.loss / mean_run / (1 - self.loss):
            self.burst_left = self.random.randint(max(self.burst_min, 1), max(self.burst_max, 1)) - 1
            self.after_run = self.burst_left == 0
            return True
        return False

    def policed(self, size, now):
        """Whether the policer drops a packet of `size` bytes now (it takes its tokens when not)."""
        if not self.police:
            return False
        if self.tokens_at is not None:
            self.tokens = min(self.bucket, self.tokens + (now - self.tokens_at) * self.police)
        self.tokens_at = now
        if self.tokens < size * 8:
            return True
        self.tokens -= size * 8
        return False


class FeedbackBudget:
    """What a receiver may still send of feedback: refilled at FEEDBACK_DATAGRAMS and FEEDBACK_BYTES
    a second, up to a second's worth."""

    def __init__(self):
        self.datagrams = float(FEEDBACK_DATAGRAMS)
        self.bytes = float(FEEDBACK_BYTES)
        self.at = None

    def take(self, size, now):
        if self.at is not None:
            elapsed = max(now - self.at, 0.0)
            self.datagrams = min(float(FEEDBACK_DATAGRAMS), self.datagrams + elapsed * FEEDBACK_DATAGRAMS)
            self.bytes = min(float(FEEDBACK_BYTES), self.bytes + elapsed * FEEDBACK_BYTES)
        self.at = now
        if self.datagrams < 1 or self.bytes < size:
            return False
        self.datagrams -= 1
        self.bytes -= size
        return True


class AskedPackets:
    """The sequence numbers one receiver asked of one stream by its NACKs: how often, and when last
    (the newest ASKED_NUMBERS numbers)."""

    def __init__(self):
        self.numbers = collections.OrderedDict()   # sequence number -> [asks not yet answered, when]

    def add(self, numbers, now):
        for seq in numbers:
            entry = self.numbers.pop(seq, None)
            self.numbers[seq] = [entry[0] + 1 if entry else 1, now]
        while len(self.numbers) > ASKED_NUMBERS:
            self.numbers.popitem(last=False)

    def take(self, seq, now):
        """True once per ask of `seq`, within ASKED_FOR seconds of the last."""
        entry = self.numbers.get(seq)
        if entry is None or now - entry[1] > ASKED_FOR:
            self.numbers.pop(seq, None)
            return False
        entry[0] -= 1
        if entry[0] == 0:
            del self.numbers[seq]
        return True


class Session:
    def __init__(self, server, writer):
        self.server = server
        self.writer = writer
        self.user = None
        self.token = None
        self.started = False
        self.address = None
        self.subscriptions = set()   # (sender user id, media type, media id)
        self.impairment = Impairment()
        self.stats = {"forwarded": 0, "bytes": 0, "lost": 0, "over_rate": 0, "sent": 0, "feedback": 0,
                      "unpublished": 0, "foreign": 0, "key_requests_merged": 0, "retransmitted": 0,
                      "feedback_limited": 0, "unasked": 0, "policed": 0, "forged": 0}
        self.feedback_budgets = {}   # (sender user id, media type, media id) -> FeedbackBudget
        self.key_requests = {}       # (sender user id, media type, media id) -> when one was last forwarded
        self.asked = {}              # (sender user id, media type, media id) -> AskedPackets
        self.streams = {}            # "type/id" -> RTP packets this session sent of that stream
        self.key_frames = {}         # "type/id" -> VP8 key frames this session sent of that stream

    def count_stream(self, media_type, media_id, rtp=b""):
        key = "%d/%d" % (media_type, media_id)
        self.streams[key] = self.streams.get(key, 0) + 1
        if media_type in (2, 3) and _starts_vp8_key_frame(rtp):
            self.key_frames[key] = self.key_frames.get(key, 0) + 1

    def describe(self):
        return {"user": self.user, "started": self.started, "address": list(self.address) if self.address else None,
                "subscriptions": sorted([list(s) for s in self.subscriptions]), "stats": dict(self.stats),
                "streams": dict(self.streams), "key_frames": dict(self.key_frames)}


class _MediaProtocol(asyncio.DatagramProtocol):
    def __init__(self, server):
        self.server = server

    def connection_made(self, transport):
        self.server.udp = transport

    def datagram_received(self, data, addr):
        self.server.on_datagram(data, addr)


class MediaServer:
    def __init__(self, servers):
        self.servers = servers        # name -> ScriptedServer, for the meeting room's users
        self.sessions = {}            # token -> Session (logged in)
        self.by_user = {}             # user id -> Session
        self.pending = {}             # user id -> Impairment set before that user logged in
        self.refused = set()          # user ids whose logins the test control refuses
        self.stalls = {}              # (user id or 0 for anyone, request word) -> ms its next answer is held back
        self.holding = 0              # answers being held back now
        self.dropped = 0
        self.forgers = {}             # (user id, sender, type, id) -> its task
        self.forged_streams = {}      # (sender, type, id) -> deque of (when, number) sent, and its SSRC
        self._tasks = set()           # the control connections' tasks, ended at stop
        self.udp = None
        self._control = None
        self.control_port = None
        self.media_port = None

    async def start(self):
        loop = asyncio.get_running_loop()
        self._control = await streams.start_server(self._serve, "127.0.0.1", 0)
        self.control_port = self._control.sockets[0].getsockname()[1]
        await loop.create_datagram_endpoint(lambda: _MediaProtocol(self), local_addr=("127.0.0.1", 0))
        self.media_port = self.udp.get_extra_info("sockname")[1]

    async def stop(self):
        forgers = list(self.forgers.values())
        self.forgers.clear()
        for task in forgers:
            task.cancel()
        if forgers:
            await asyncio.gather(*forgers, return_exceptions=True)
        if self._control:
            self._control.close()
        if self.udp:
            self.udp.close()
        for task in list(self._tasks):
            task.cancel()
        if self._tasks:
            await asyncio.gather(*self._tasks, return_exceptions=True)

    # -- control port ------------------------------------------------------------------------
    async def _serve(self, reader, writer):
        task = asyncio.current_task()
        self._tasks.add(task)
        session = Session(self, writer)
        try:
            while True:
                try:
                    line = await reader.readuntil(b"\n")
                except asyncio.LimitOverrunError:
                    break
                except asyncio.IncompleteReadError:
                    break
                if len(line) > MAX_LINE:
                    _log("a control line of %d bytes: connection closed" % len(line))
                    break
                words = line.decode("ascii", "replace").split()
                answer, bye = self._command(session, words)
                stall = None
                if words:
                    stall = self.stalls.pop((session.user, words[0]), None) or self.stalls.pop((0, words[0]), None)
                if stall:
                    _log("the answer to %s of user %d held back %d ms" % (words[0], session.user, stall))
                    self.holding += 1
                    try:
                        await asyncio.sleep(stall / 1000.0)
                        writer.write((answer + "\n").encode("ascii"))
                    finally:
                        self.holding -= 1
                else:
                    writer.write((answer + "\n").encode("ascii"))
                await writer.drain()
                if bye:
                    break
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        finally:
            self._tasks.discard(task)
            self._end(session)
            writer.close()

    def _command(self, session, words):
        if not words:
            return "ERR empty request", False
        verb, args = words[0], words[1:]
        if verb == "LOGIN" and len(args) == 4:
            return self._login(session, args), False
        if verb == "START" and not args:
            if session.token is None:
                return "ERR not logged in", False
            session.started = True
            return "OK", False
        if verb in ("SUB", "UNSUB") and len(args) == 3:
            if session.token is None:
                return "ERR not logged in", False
            key = _numbers(args)
            if key is None:
                return "ERR bad stream", False
            if verb == "SUB":
                error = self._may_subscribe(session, key)
                if error:
                    return error, False
            (session.subscriptions.add if verb == "SUB" else session.subscriptions.discard)(key)
            return "OK", False
        if verb == "PING" and not args:
            return "OK", False
        if verb == "BYE" and not args:
            return "OK", True
        _log("unknown request %r" % " ".join(words)[:80])
        return "ERR unknown request", False

    def _login(self, session, args):
        if session.token is not None:
            return "ERR already logged in"
        numbers = _numbers(args[:3])
        if numbers is None:
            return "ERR bad login"
        user, app_id, check_code = numbers
        if user in self.refused:
            _log("login of user %d refused by the test control" % user)
            return "ERR refused"
        if app_id != AV_APP_ID or args[3].upper() != AV_GUID:
            _log("login of user %d refused: wrong application or guid" % user)
            return "ERR refused"
        if user not in self._room_users():
            _log("login of user %d refused: not in the room" % user)
            return "ERR unknown user"
        if check_code != check_code_of(self.servers, user, AV_APP_ID):
            _log("login of user %d refused: not the check code given to that user" % user)
            return "ERR refused"
        old = self.by_user.get(user)
        if old is not None:
            self._end(old)
            old.writer.close()
        token = struct.unpack(">I", os.urandom(4))[0]
        while token in self.sessions or token == 0:
            token = struct.unpack(">I", os.urandom(4))[0]
        session.user, session.token = user, token
        session.impairment = self.pending.pop(user, session.impairment)
        self.sessions[token] = session
        self.by_user[user] = session
        return "OK %d %d" % (self.media_port, token)

    def _room_users(self):
        return room_users(self.servers)

    def _may_subscribe(self, session, key):
        sender, media_type, media_id = key
        if sender not in self._room_users():
            _log("SUB of user %d refused: user %d is not in its room" % (session.user, sender))
            return "ERR not in the room"
        if not publishes(self.servers, sender, media_type, media_id):
            _log("SUB of user %d refused: user %d does not publish (%d, %d)" % (session.user, sender, media_type,
                                                                                 media_id))
            return "ERR not published"
        return None

    def _end(self, session):
        if session.token is not None and self.sessions.get(session.token) is session:
            del self.sessions[session.token]
        if session.user is not None and self.by_user.get(session.user) is session:
            del self.by_user[session.user]
        session.started = False

    # -- media port --------------------------------------------------------------------------
    def on_datagram(self, data, addr):
        if len(data) < 6:
            return self._drop("a datagram of %d bytes" % len(data))
        token, media_type, media_id = struct.unpack(">IBB", data[:6])
        sender = self.sessions.get(token)
        if sender is None or not sender.started:
            return self._drop("a datagram of no started session")
        if sender.address is None:
            sender.address = addr
        elif sender.address != addr:
            sender.stats["foreign"] += 1
            return self._drop("a datagram with the token of user %d from another address" % sender.user)
        if media_type == 0:
            return None
        if media_type & RTCP_FLAG:
            return self._on_rtcp(sender, media_type, media_id, data[6:])
        if media_type & RETRANSMIT_FLAG:
            return self._on_retransmission(sender, media_type & MEDIA_TYPE_MASK, media_id, data[6:])
        if media_type not in MEDIA_TYPES or len(data) < 6 + RTP_HEADER or data[6] >> 6 != 2:
            return self._drop("a datagram of user %d that is no RTP" % sender.user)
        sender.stats["sent"] += 1
        sender.count_stream(media_type, media_id, data[6:])
        if not publishes(self.servers, sender.user, media_type, media_id):
            sender.stats["unpublished"] += 1
            return None
        out = struct.pack(">IBB", sender.user, media_type, media_id) + data[6:]
        key = (sender.user, media_type, media_id)
        if key in self.forged_streams:
            self._note_number(key, data[6:])
        for receiver in list(self.sessions.values()):
            if receiver is sender or not receiver.started or receiver.address is None:
                continue
            if key in receiver.subscriptions:
                self._forward(receiver, out)
        return None

    def _on_rtcp(self, sender, flags, media_id, body):
        kind = flags & MEDIA_TYPE_MASK
        if kind not in MEDIA_TYPES:
            return self._drop("RTCP of user %d for media type %d" % (sender.user, kind))
        if flags & FEEDBACK_FLAG:
            if len(body) < 4:
                return self._drop("feedback of user %d with no target" % sender.user)
            (target,) = struct.unpack(">I", body[:4])
            body = body[4:]
        if len(body) < RTCP_HEADER or body[0] >> 6 != 2 or not 200 <= body[1] <= 206:
            return self._drop("a datagram of user %d that is no RTCP" % sender.user)
        if not flags & FEEDBACK_FLAG:
            if not publishes(self.servers, sender.user, kind, media_id):
                return None
            out = struct.pack(">IBB", sender.user, flags, media_id) + body
            key = (sender.user, kind, media_id)
            for receiver in list(self.sessions.values()):
                if receiver is not sender and receiver.started and receiver.address is not None \
                        and key in receiver.subscriptions:
                    self._forward(receiver, out)
            return None
        # Feedback reaches the stream's sender, and only from a receiver of that stream.
        owner = self.by_user.get(target)
        if owner is None or owner is sender or (target, kind, media_id) not in sender.subscriptions:
            return self._drop("feedback of user %d on stream (%d, %d, %d) it does not receive"
                              % (sender.user, target, kind, media_id))
        budget = sender.feedback_budgets.setdefault((target, kind, media_id), FeedbackBudget())
        if not budget.take(len(body), _now()):
            sender.stats["feedback_limited"] += 1
            return None
        stream = (target, kind, media_id)
        if _only_key_frame_requests(body):
            now = _now()
            last = sender.key_requests.get(stream)
            if last is not None and now - last < KEY_FRAME_MERGE:
                owner.stats["key_requests_merged"] += 1
                return None
            sender.key_requests[stream] = now
        if owner.started and owner.address is not None:
            asked = _nacked_numbers(body)
            if asked:
                sender.asked.setdefault(stream, AskedPackets()).add(asked, _now())
            owner.stats["feedback"] += 1
            self._forward(owner, struct.pack(">IBB", sender.user, flags, media_id) + body)
        return None

    def _on_retransmission(self, sender, kind, media_id, body):
        if kind not in MEDIA_TYPES or len(body) < 4 + RTP_HEADER or body[4] >> 6 != 2:
            return self._drop("a retransmission of user %d that is no RTP to a user" % sender.user)
        (target,) = struct.unpack(">I", body[:4])
        receiver = self.by_user.get(target)
        key = (sender.user, kind, media_id)
        if receiver is None or receiver is sender or key not in receiver.subscriptions:
            return self._drop("a retransmission of user %d on stream (%d, %d) to user %d, no subscriber"
                              % (sender.user, kind, media_id, target))
        if not publishes(self.servers, sender.user, kind, media_id):
            sender.stats["unpublished"] += 1
            return None
        (seq,) = struct.unpack(">H", body[6:8])
        asked = receiver.asked.get(key)
        if asked is None or not asked.take(seq, _now()):
            sender.stats["unasked"] += 1
            return self._drop("a retransmission of user %d on stream (%d, %d) to user %d that it did not ask for"
                              % (sender.user, kind, media_id, target))
        if receiver.started and receiver.address is not None:
            receiver.stats["retransmitted"] += 1
            self._forward(receiver, struct.pack(">IBB", sender.user, kind | RETRANSMIT_FLAG, media_id) + body[4:])
        return None

    def _note_number(self, key, rtp):
        numbers = self.forged_streams[key]
        (seq,) = struct.unpack(">H", rtp[2:4])
        (ssrc,) = struct.unpack(">I", rtp[8:12])
        numbers["ssrc"] = ssrc
        numbers["sent"].append((_now(), seq))
        while numbers["sent"] and numbers["sent"][0][0] < _now() - FORGE_KEPT:
            numbers["sent"].popleft()

    def _forge(self, req):
        user, stream = int(req["user"]), (int(req["sender"]), int(req.get("type", 2)), int(req.get("id", 0)))
        kind = str(req.get("nack", "none"))
        old = self.forgers.pop((user,) + stream, None)
        if old is not None:
            old.cancel()
        if kind == "off":
            return {"ok": True}
        if kind not in FORGE_KINDS:
            return {"ok": False, "error": "unknown forgery %r" % kind}
        self.forged_streams.setdefault(stream, {"ssrc": 0, "sent": collections.deque()})
        every = max(float(req.get("every_ms", 100)), 10.0) / 1000.0
        task = asyncio.get_running_loop().create_task(self._forging(user, stream, kind, every))
        self.forgers[(user,) + stream] = task
        return {"ok": True}

    async def _forging(self, user, stream, kind, every):
        sender_user, kind_of_media, media_id = stream
        asked_last = None
        try:
            while True:
                await asyncio.sleep(every)
                session = self.by_user.get(user)
                numbers = self.forged_streams.get(stream)
                if session is None or not numbers or not numbers["sent"]:
                    continue
                sent = numbers["sent"]
                now = _now()
                # The newest number sent more than FORGE_BEFORE ago (the oldest kept when none).
                before = next((seq for at, seq in reversed(sent) if now - at > FORGE_BEFORE), sent[0][1])
                asked = []
                if kind == "before":
                    asked = [before]
                elif kind == "twice":
                    asked = ([asked_last] if asked_last is not None else []) + [sent[-1][1]]
                    asked_last = sent[-1][1]
                elif kind == "aged":
                    asked = [(before - 100 - 20 * n) & 0xFFFF for n in range(10)]
                ssrc = numbers["ssrc"]
                body = b""
                if asked:
                    body += struct.pack(">BBHII", 0x81, RTCP_RTPFB, 2 + len(asked), FORGER_SSRC, ssrc)
                    body += b"".join(struct.pack(">HH", seq, 0) for seq in asked)
                body += struct.pack(">BBHII", 0x80 | 1, RTCP_PSFB, 2, FORGER_SSRC, ssrc)
                session.stats["forged"] += 1
                # As if it came from that member: the server's checks and limits apply.
                self._on_rtcp(session, kind_of_media | RTCP_FLAG | FEEDBACK_FLAG, media_id,
                              struct.pack(">I", sender_user) + body)
        except asyncio.CancelledError:
            pass

    def _drop(self, what):
        self.dropped += 1
        if self.dropped <= 20:
            _log("dropped %s" % what)

    def _forward(self, receiver, packet):
        imp = receiver.impairment
        if imp.none():
            return self._send(receiver, packet)
        loop = asyncio.get_running_loop()
        # The server's one clock, which tests may hold still.
        now = _now()
        if imp.policed(len(packet), now):
            receiver.stats["policed"] += 1
            return None
        if imp.lost():
            receiver.stats["lost"] += 1
            return None
        wait = imp.delay
        if imp.jitter:
            wait += imp.random.uniform(0.0, imp.jitter)
        if imp.reorder and imp.random.random() < imp.reorder:
            # Held back behind the packets that follow it.
            wait += max(imp.jitter, 0.02)
        if imp.rate:
            start = max(now, imp.link_free_at)
            if start - now > MAX_QUEUE_DELAY:
                receiver.stats["over_rate"] += 1
                return None
            imp.link_free_at = start + len(packet) * 8 / imp.rate
            wait += imp.link_free_at - now
        if wait <= 0:
            return self._send(receiver, packet)
        loop.call_later(wait, self._send, receiver, packet)
        return None

    def _send(self, receiver, packet):
        if self.udp is None or receiver.address is None or self.sessions.get(receiver.token) is not receiver:
            return
        receiver.stats["forwarded"] += 1
        receiver.stats["bytes"] += len(packet)
        self.udp.sendto(packet, receiver.address)

    # -- test control ------------------------------------------------------------------------
    def control(self, req):
        """{"action": "ports"} | {"action": "state"} | {"action": "code", "user": n}: the check code the
        room login reply gave that room user (for tests that log in without a client) |
        {"action": "impair", "user": n, "loss": 0..1, "delay_ms": n, "jitter_ms": n,
         "reorder": 0..1, "rate_kbps": n, "seed": n, "burst_min": n, "burst_max": n,
         "police_kbps": n, "bucket_ms": n}: replaces that receiver's impairment (all zero: none);
         held for a user not yet logged in; loss in runs of burst_min..burst_max packets when
         burst_max is set; a policer of police_kbps with a bucket of bucket_ms of it |
        {"action": "forge", "user": n, "sender": n, "type": n, "id": n, "nack": kind, "every_ms": n}:
         that user (a subscriber of the stream) sends the stream's sender, every every_ms (100 by
         default), a key-frame request with a NACK of its making, through the same checks as its own
         feedback: kind "none" (the request alone), "before" (a number sent a second and a bit ago,
         just out of a sender's history), "twice" (the newest number, then again the next time) or
         "aged" (ten numbers long out of it); "off" stops it (counted as "forged") |
        {"action": "drop", "user": n}: closes that user's control connection, as a restart would
        (its session ends) | {"action": "refuse", "user": n, "on": bool}: refuses that user's
        logins from now on, or no longer | {"action": "stall", "user": n, "request": "SUB", "ms": n}:
        holds back that user's next answer to that request (done as asked) for that long, once;
        user 0 stands for whoever asks it next (a login, before the test knows the user's id)."""
        action = req.get("action")
        if action == "ports":
            return {"ok": True, "control": self.control_port, "media": self.media_port}
        if action == "state":
            return {"ok": True, "dropped": self.dropped, "stalls": len(self.stalls), "holding": self.holding,
                    "sessions": [s.describe() for s in self.by_user.values()]}
        if action == "code":
            code = check_code_of(self.servers, req.get("user"), AV_APP_ID)
            return {"ok": code is not None, "code": code or 0}
        if action == "impair":
            user = int(req["user"])
            imp = Impairment(req.get("loss", 0), req.get("delay_ms", 0), req.get("jitter_ms", 0),
                             req.get("reorder", 0), req.get("rate_kbps", 0), req.get("seed"),
                             req.get("burst_min", 0), req.get("burst_max", 0), req.get("police_kbps", 0),
                             req.get("bucket_ms", 0))
            session = self.by_user.get(user)
            if session is not None:
                session.impairment = imp
            else:
                self.pending[user] = imp
            return {"ok": True}
        if action == "forge":
            return self._forge(req)
        if action == "drop":
            session = self.by_user.get(int(req["user"]))
            if session is None:
                return {"ok": False, "error": "user %s has no session" % req.get("user")}
            self._end(session)
            session.writer.close()
            return {"ok": True}
        if action == "stall":
            self.stalls[(int(req["user"]), str(req.get("request", "SUB")))] = max(int(req.get("ms", 0)), 0)
            return {"ok": True}
        if action == "refuse":
            user = int(req["user"])
            (self.refused.add if req.get("on", True) else self.refused.discard)(user)
            return {"ok": True}
        return {"ok": False, "error": "unknown media action %r" % (action,)}


def _only_key_frame_requests(body):
    """True when an RTCP compound packet holds key-frame requests and nothing else."""
    at = 0
    while at + 4 <= len(body):
        length = (struct.unpack(">H", body[at + 2:at + 4])[0] + 1) * 4
        if body[at] >> 6 != 2 or at + length > len(body) or body[at + 1] != RTCP_PSFB \
                or body[at] & 0x1F not in KEY_FRAME_FORMATS:
            return False
        at += length
    return at > 0 and at == len(body)


def _nacked_numbers(body):
    """The sequence numbers the generic NACKs of an RTCP compound packet ask for, from their first
    NACK_ENTRIES entries; whole packets only."""
    numbers = []
    entries = 0
    at = 0
    while at + 4 <= len(body) and entries < NACK_ENTRIES:
        length = (struct.unpack(">H", body[at + 2:at + 4])[0] + 1) * 4
        if body[at] >> 6 != 2 or at + length > len(body):
            break
        if body[at + 1] == RTCP_RTPFB and body[at] & 0x1F == RTPFB_NACK:
            for entry in range(at + 12, at + length - 3, 4):
                if entries >= NACK_ENTRIES:
                    break
                first, mask = struct.unpack(">HH", body[entry:entry + 4])
                numbers.append(first)
                numbers.extend((first + 1 + bit) & 0xFFFF for bit in range(16) if mask >> bit & 1)
                entries += 1
        at += length
    return numbers


def _starts_vp8_key_frame(rtp):
    """True when an RTP packet holds the start of a VP8 key frame: the payload descriptor's S bit
    with partition 0, then a frame tag whose P bit is 0."""
    if len(rtp) < RTP_HEADER or rtp[0] >> 6 != 2:
        return False
    at = RTP_HEADER + 4 * (rtp[0] & 0x0F)
    if rtp[0] & 0x10:                       # header extension
        if len(rtp) < at + 4:
            return False
        at += 4 + 4 * struct.unpack(">H", rtp[at + 2:at + 4])[0]
    if len(rtp) <= at:
        return False
    first = rtp[at]
    if not first & 0x10 or first & 0x07:    # S, PID 0
        return False
    at += 1
    if first & 0x80:                        # X: extension flags I L T K
        if len(rtp) <= at:
            return False
        flags = rtp[at]
        at += 1
        if flags & 0x80:                    # picture id, 7 or 15 bits
            if len(rtp) <= at:
                return False
            at += 2 if rtp[at] & 0x80 else 1
        if flags & 0x40:                    # TL0PICIDX
            at += 1
        if flags & 0x30:                    # TID / KEYIDX
            at += 1
    padding = rtp[-1] if rtp[0] & 0x20 else 0
    return at < len(rtp) - padding and not rtp[at] & 0x01


def room_users(servers):
    """The meeting server's room users by id (empty without a meeting server)."""
    meeting = servers.get("meeting")
    family = getattr(meeting, "family", None) if meeting is not None else None
    users = getattr(family, "users", None)
    return users if isinstance(users, dict) else {}


def new_check_code():
    """A check code for one room user and one server: never 0, fits the reply's 32-bit signed field."""
    return secrets.randbelow(0x7FFFFFFE) + 1


def check_code_of(servers, user_id, app_id):
    """The check code the room login reply gave that room user for the server `app_id`; None when
    none was given (the user is not in the room)."""
    codes = getattr(room_users(servers).get(user_id), "check_codes", None)
    return codes.get(app_id) if isinstance(codes, dict) else None


def publishes(servers, user_id, media_type, media_id):
    """True while that room user's stream (link media type, id) has broadcast state 2 at the meeting
    server."""
    user = room_users(servers).get(user_id)
    if user is None:
        return False
    fields = getattr(user, "fields", {})
    if media_id == MEDIA_SHARE_ID and media_type in (1, 2):
        return fields.get("MediaShareState") == BROADCAST
    if media_type == 3 or (media_type == 1 and media_id == SCREEN_AUDIO_ID):
        return fields.get("VNCState") == BROADCAST
    if media_type == 1:
        return (getattr(user, "audio", None) or {}).get("State") == BROADCAST
    if media_type == 2:
        return (getattr(user, "video", {}).get(media_id) or {}).get("State") == BROADCAST
    return False


def _numbers(words):
    try:
        values = tuple(int(w, 10) for w in words)
    except ValueError:
        return None
    if any(v < 0 or v > 0xFFFFFFFF for v in values):
        return None
    return values
