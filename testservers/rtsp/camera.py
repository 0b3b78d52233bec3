"""A network camera for the tests and the demo: GStreamer's RTSP server streaming H.264.

Needs Debian's python3-gi, python3-gst-1.0, gir1.2-gst-rtsp-server-1.0 and the base, good and ugly
plug-ins (x264enc). Listens on 127.0.0.1 (--port, 0 for any; reported on the first stdout line as
{"port": n}). Paths:
  /camera   moving bars with the coded strip along the top (camera id, frame number, the
            capture time: the system's monotonic clock in milliseconds, its low 24 bits, so that a
            reader on this machine can tell the delay), as the synthetic cameras lay it out,
            --width x --height at --rate frames per second;
  /locked   the same picture, only with the Basic credentials --user and --password;
  /lossy    the same picture with about one coded picture in ten dropped before packing, so that
            the pictures after it cannot be decoded until the next key picture;
  /resize   the picture halves its size after --resize-after frames;
  /mjpeg    the picture as Motion JPEG;
  /vp8      the picture in VP8, a coding network cameras are not read in.
  --paths   more paths (comma-separated) that stream as /camera does.
Any other path answers 404. Each client gets its own stream, frame numbers from 0. With --record,
each DESCRIBE is appended to that file as one JSON line {"method", "path"}. Ends when stdin closes
(with --stdin-quit) or on SIGTERM.
"""

import argparse
import json
import signal
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

# No look-ahead, one slice per picture: x264's zero-latency tuning cuts pictures into slices whose
# later P pictures decode wrongly past this packer (the strip rows come out as the rows below them).
LOW_DELAY = "threads=1 sync-lookahead=0 rc-lookahead=0"
STRIP_BITS = 48
STRIP_ROWS = 8


def strip_row(width, camera, number, milliseconds):
    """The luma of one strip row: bit i of (camera: 8, frame: 16, ms: 24), most significant first."""
    block = width // STRIP_BITS
    if block < 2:
        return b""
    bits = ((camera & 0xFF) << 40) | ((number & 0xFFFF) << 24) | (milliseconds & 0xFFFFFF)
    out = bytearray()
    for i in range(STRIP_BITS):
        out += (b"\xeb" if (bits >> (STRIP_BITS - 1 - i)) & 1 else b"\x10") * block
    return bytes(out)


def picture(width, height, camera, number, milliseconds):
    """One I420 picture: vertical bars moving 4 pixels a frame, the strip over its top rows."""
    period = 80
    pattern = (b"\x3c" * (period // 2) + b"\xb4" * (period // 2)) * (width // period + 3)
    offset = (number * 4) % period
    row = pattern[offset:offset + width]
    strip = strip_row(width, camera, number, milliseconds)
    top = strip + row[len(strip):]
    luma = top * STRIP_ROWS + row * (height - STRIP_ROWS)
    chroma = b"\x80" * (((width + 1) // 2) * ((height + 1) // 2))
    return luma + chroma + chroma


class Stream:
    """One client's picture source: pushes a picture into the media's appsrc every period."""

    def __init__(self, args, started, appsrc, resize):
        self.args = args
        self.started = started
        self.appsrc = appsrc
        self.resize = resize
        self.number = 0
        self.size = None
        self.timer = GLib.timeout_add(max(1, 1000 // args.rate), self.push)

    def push(self):
        args = self.args
        width, height = args.width, args.height
        if self.resize and self.number >= args.resize_after:
            width, height = width // 2 & ~1, height // 2 & ~1
        if self.size != (width, height):
            self.size = (width, height)
            caps = Gst.Caps.from_string(
                f"video/x-raw,format=I420,width={width},height={height},framerate={args.rate}/1")
            self.appsrc.set_property("caps", caps)
        milliseconds = int(time.monotonic() * 1000) & 0xFFFFFF
        data = picture(width, height, args.camera_id, self.number, milliseconds)
        self.number += 1
        result = self.appsrc.emit("push-buffer", Gst.Buffer.new_wrapped(data))
        return result == Gst.FlowReturn.OK

    def stop(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0


def factory(args, started, lossy=False, resize=False, coding="h264"):
    drop = "identity drop-probability=0.1 ! " if lossy else ""
    coders = {
        "h264": f"x264enc speed-preset=ultrafast {LOW_DELAY} key-int-max={args.rate} bframes=0 "
                f"! video/x-h264,profile=constrained-baseline ! {drop}rtph264pay name=pay0 pt=96 config-interval=-1",
        "mjpeg": "jpegenc quality=90 ! rtpjpegpay name=pay0 pt=26",
        "vp8": "vp8enc deadline=1 ! rtpvp8pay name=pay0 pt=96",
    }
    launch = (
        "( appsrc name=src is-live=true format=time do-timestamp=true max-buffers=4 leaky-type=downstream "
        f"! videoconvert ! {coders[coding]} )")
    made = GstRtspServer.RTSPMediaFactory()
    made.set_launch(launch)
    made.set_shared(False)

    def configure(_factory, media):
        appsrc = media.get_element().get_child_by_name("src")
        stream = Stream(args, started, appsrc, resize)
        media.connect("unprepared", lambda _media: stream.stop())

    made.connect("media-configure", configure)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--rate", type=int, default=15)
    parser.add_argument("--camera-id", type=int, default=7)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="s3cret")
    parser.add_argument("--resize-after", type=int, default=30)
    parser.add_argument("--paths", default="")
    parser.add_argument("--record", default="")
    parser.add_argument("--stdin-quit", action="store_true")
    args = parser.parse_args()

    Gst.init(None)
    started = time.monotonic()
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    auth = GstRtspServer.RTSPAuth()
    anonymous = GstRtspServer.RTSPToken()
    anonymous.set_string("media.factory.role", "anonymous")
    auth.set_default_token(anonymous)
    user = GstRtspServer.RTSPToken()
    user.set_string("media.factory.role", "user")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), user)
    server.set_auth(auth)

    allowed = "media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
    # Seen but not played without credentials: a 401 that asks for them rather than a 404.
    seen = "media.factory.access=(boolean)true, media.factory.construct=(boolean)false"
    mounts = server.get_mount_points()
    for path in filter(None, args.paths.split(",")):
        made = factory(args, started)
        for role in ("anonymous", "user"):
            made.add_role_from_structure(Gst.Structure.new_from_string(f"{role}, {allowed}"))
        mounts.add_factory(path, made)
    for path, made, roles in (
            ("/camera", factory(args, started), {"anonymous": allowed, "user": allowed}),
            ("/locked", factory(args, started), {"anonymous": seen, "user": allowed}),
            ("/lossy", factory(args, started, lossy=True), {"anonymous": allowed, "user": allowed}),
            ("/resize", factory(args, started, resize=True), {"anonymous": allowed, "user": allowed}),
            ("/mjpeg", factory(args, started, coding="mjpeg"), {"anonymous": allowed, "user": allowed}),
            ("/vp8", factory(args, started, coding="vp8"), {"anonymous": allowed, "user": allowed})):
        for role, permissions in roles.items():
            made.add_role_from_structure(Gst.Structure.new_from_string(f"{role}, {permissions}"))
        mounts.add_factory(path, made)

    if args.record:
        def described(_client, context):
            with open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps({"method": "DESCRIBE", "path": context.uri.abspath}) + "\n")
        server.connect("client-connected", lambda _server, client: client.connect("describe-request", described))

    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        print(json.dumps({"error": "cannot listen"}), flush=True)
        sys.exit(1)
    print(json.dumps({"port": server.get_bound_port()}), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: GLib.idle_add(loop.quit))
    if args.stdin_quit:
        def wait_stdin():
            sys.stdin.read()
            GLib.idle_add(loop.quit)
        threading.Thread(target=wait_stdin, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
