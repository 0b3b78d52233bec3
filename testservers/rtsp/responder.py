"""A scripted RTSP camera for the tests and the demo: answers OPTIONS and DESCRIBE per path.

Listens on 127.0.0.1 (port 0, reported on the first stdout line as {"port": n}). The script maps
a path to one of: "ok" (200, DESCRIBE with an SDP), "401", "404", "silence" (reads, never answers),
"garbage" (bytes that are no RTSP answer), "badsdp" (200 with a DESCRIBE body that is no SDP),
"auth:USER:PASSWORD" (401 unless DESCRIBE carries those
Basic credentials). Unknown paths answer 404. Every request is appended to the record file as one
JSON line {"method", "path", "url", "cseq", "authorization"}. Ends when stdin closes.
"""

import argparse
import asyncio
import base64
import json
import sys
from urllib.parse import urlsplit

BAD_SDP = "m=video RTP/AVP\r\nv=?\r\na=rtpmap:\r\n\x01\x02 not a session\r\n"
SDP = (
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=Synthetic camera\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
)
MAX_HEAD = 16384


class Responder:
    def __init__(self, script, record):
        self.script = script
        self.record = record

    def log(self, entry):
        if not self.record:
            return
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    async def serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                if len(head) > MAX_HEAD:
                    break
                lines = head.decode("utf-8", "replace").split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    break
                method, url, _ = parts
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, value = line.split(":", 1)
                        headers[name.strip().lower()] = value.strip()
                path = urlsplit(url).path or "/"
                auth = headers.get("authorization", "")
                self.log({"method": method, "path": path, "url": url, "cseq": headers.get("cseq", ""),
                          "authorization": auth})
                action = self.script.get(path, "404")
                cseq = headers.get("cseq", "0")
                if action == "silence":
                    continue
                if action == "garbage":
                    writer.write(b"\x00\xffHELLO not rtsp\r\n\r\n")
                    await writer.drain()
                    continue
                if action.startswith("auth:"):
                    _, user, password = action.split(":", 2)
                    wanted = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
                    action = "ok" if method == "OPTIONS" or auth == wanted else "401"
                if action in ("ok", "badsdp"):
                    body = "" if method != "DESCRIBE" else SDP if action == "ok" else BAD_SDP
                    extra = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n" if method == "OPTIONS" else ""
                    if body:
                        extra += f"Content-Type: application/sdp\r\nContent-Length: {len(body.encode())}\r\n"
                    answer = f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n{extra}\r\n{body}"
                elif action == "401":
                    answer = (f"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n"
                              "WWW-Authenticate: Basic realm=\"camera\"\r\n\r\n")
                else:
                    answer = f"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n\r\n"
                writer.write(answer.encode())
                await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            pass
        finally:
            writer.close()


async def run(args):
    responder = Responder(json.loads(args.script), args.record)
    server = await asyncio.start_server(responder.serve, "127.0.0.1", 0, limit=MAX_HEAD * 2)
    port = server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port}), flush=True)
    loop = asyncio.get_running_loop()
    if args.stdin_quit:
        await loop.run_in_executor(None, sys.stdin.read)
    else:
        await asyncio.Event().wait()
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--script", default='{"/camera": "ok"}')
    parser.add_argument("--record", default="")
    parser.add_argument("--stdin-quit", action="store_true")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
