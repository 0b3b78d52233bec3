#!/usr/bin/env python3
"""HTTP or HTTPS server for the web-request component's tests.

Listens on a loopback address with a port chosen by the system, prints "PORT <n>" once ready
and serves until it is terminated:
  any method, any path   200 with a JSON echo {method, path, headers, body, client_port}
  /status/404            the same echo with status 404
  /redirect?to=URL       302 to URL (&code=N: that status instead, e.g. 307)
  /hang                  never answers
  /hanging               {"hanging": n}: how many /hang requests the server holds now
  /abort                 closes the connection without an answer
  /folded                200 whose first header line is folded (starts with a tab), connection kept
"""
import argparse
import json
import socket
import socketserver
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes: without this, delayed ACKs stall each answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _answer(self, status, payload, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def _handle(self):
        body = self._read_body()
        url = urlsplit(self.path)
        if url.path == "/hang":
            with self.server.hanging_lock:
                self.server.hanging += 1
            try:
                self.server.stop_event.wait(120)
            finally:
                with self.server.hanging_lock:
                    self.server.hanging -= 1
            self.close_connection = True
            return
        if url.path == "/hanging":
            with self.server.hanging_lock:
                held = self.server.hanging
            self._answer(200, json.dumps({"hanging": held}).encode())
            return
        if url.path == "/abort":
            self.close_connection = True
            return
        if url.path == "/folded":
            payload = b"{}"
            self.wfile.write(b"HTTP/1.1 200 OK\r\n\tX-Folded: yes\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(payload), payload))
            return
        if url.path == "/redirect":
            query = parse_qs(url.query)
            target = query.get("to", [""])[0]
            self._answer(int(query.get("code", ["302"])[0]), b"", [("Location", target)])
            return
        status = 404 if url.path == "/status/404" else 200
        echo = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("latin-1"),
            "client_port": self.client_address[1],
        }
        self._answer(status, json.dumps(echo).encode())

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle
    do_DELETE = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # Logins of several participants connect at once; the default backlog of 5 overflows on a busy
    # machine, and a connection whose SYN is dropped tries again only after 1, 3, 7 ... s.
    request_queue_size = 128

    def server_bind(self):
        # HTTPServer's own looks the address up in DNS (getfqdn) before the port is told: a slow
        # start on a machine whose resolver is slow, and nothing here uses the name.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def handle_error(self, request, client_address):
        # Failed handshakes are part of the tests; nothing to report.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    if not args.bind.startswith("127."):
        sys.exit("loopback addresses only")
    server = Server((args.bind, 0), Handler)
    server.stop_event = threading.Event()
    server.hanging_lock = threading.Lock()
    server.hanging = 0
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs on the connection's own thread, so a stuck client blocks nobody.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stop_event.set()


if __name__ == "__main__":
    main()
