"""python3 -m vyntest [--servers entrance,front,meeting] [--script s.json] [--record r.jsonl]

Starts the servers on 127.0.0.1 with ports chosen by the system, prints one JSON line
{"ready": true, "ports": {...}, "control": <port>} on stdout and runs until a "quit" control
request, the end of stdin (when --stdin-quit is given) or SIGTERM.
"""

import argparse
import asyncio
import json
import signal
import sys

from .server import SERVER_KINDS, ServerSet


def main(argv=None):
    ap = argparse.ArgumentParser(prog="vyntest")
    ap.add_argument("--servers", default=",".join(SERVER_KINDS))
    ap.add_argument("--script", help="JSON file: {server name: script}")
    ap.add_argument("--record", help="append every record to this JSON-lines file")
    ap.add_argument("--port-file", help="also write the ready line to this file")
    ap.add_argument("--stdin-quit", action="store_true", help="stop when stdin reaches its end")
    args = ap.parse_args(argv)
    script = None
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    names = [n for n in args.servers.split(",") if n]
    asyncio.run(_run(names, script, args))


async def _run(names, script, args):
    servers = ServerSet(names, script, args.record)
    await servers.start()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: asyncio.ensure_future(servers.stop()))
    line = servers.ready_line()
    if args.port_file:
        with open(args.port_file, "w", encoding="utf-8") as f:
            f.write(line + "\n")
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
    if args.stdin_quit:
        loop.add_reader(sys.stdin.fileno(), lambda: _on_stdin(servers))
    await servers.stopped.wait()


def _on_stdin(servers):
    if not sys.stdin.buffer.read1(4096):
        asyncio.get_running_loop().remove_reader(sys.stdin.fileno())
        asyncio.ensure_future(servers.stop())


if __name__ == "__main__":
    main()
