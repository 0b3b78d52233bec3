#!/usr/bin/env python3
"""CONNECT (HTTP), SOCKS4 or SOCKS5 proxy for the web-request component's tests.

Listens on 127.0.0.1 with a port chosen by the system, prints "PORT <n>" once ready. With
--user and --password it demands them (Basic for CONNECT, RFC 1929 for SOCKS5; SOCKS4 carries
only a user id, which must equal --user). It tunnels only to loopback addresses.
"""
import argparse
import base64
import ipaddress
import socket
import socketserver
import struct
import sys
import threading


def loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def connect_upstream(host, port):
    """A blocking connection to the target, or None when it cannot be reached."""
    try:
        upstream = socket.create_connection((host, port), timeout=10)
        upstream.settimeout(None)
        return upstream
    except OSError:
        return None


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class ConnectHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(4096)
            if not chunk:
                return
            head += chunk
        lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = lines[0].split()
        if len(parts) < 2 or parts[0] != "CONNECT":
            sock.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        creds = self.server.creds
        if creds:
            expected = "Basic " + base64.b64encode(("%s:%s" % creds).encode()).decode()
            if headers.get("proxy-authorization") != expected:
                sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                return
        host, _, port = parts[1].rpartition(":")
        host = host.strip("[]")
        if not loopback(host):
            sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = connect_upstream(host, int(port))
        if not upstream:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        relay(sock, upstream)


class Socks5Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            version, count = recv_exact(sock, 2)
            methods = recv_exact(sock, count)
            if version != 5:
                return
            creds = self.server.creds
            wanted = 2 if creds else 0
            if wanted not in methods:
                sock.sendall(b"\x05\xff")
                return
            sock.sendall(bytes([5, wanted]))
            if creds:
                recv_exact(sock, 1)
                user = recv_exact(sock, recv_exact(sock, 1)[0]).decode("latin-1")
                password = recv_exact(sock, recv_exact(sock, 1)[0]).decode("latin-1")
                if (user, password) != creds:
                    sock.sendall(b"\x01\x01")
                    return
                sock.sendall(b"\x01\x00")
            version, command, _, kind = recv_exact(sock, 4)
            if kind == 1:
                host = socket.inet_ntoa(recv_exact(sock, 4))
            elif kind == 3:
                host = recv_exact(sock, recv_exact(sock, 1)[0]).decode("latin-1")
            elif kind == 4:
                host = socket.inet_ntop(socket.AF_INET6, recv_exact(sock, 16))
            else:
                return
            (port,) = struct.unpack("!H", recv_exact(sock, 2))
            if command != 1 or not loopback(host):
                sock.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            upstream = connect_upstream(host, port)
            if not upstream:
                sock.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
                return
            sock.sendall(b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00")
            relay(sock, upstream)
        except (ConnectionError, OSError):
            return


class Socks4Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            version, command = recv_exact(sock, 2)
            (port,) = struct.unpack("!H", recv_exact(sock, 2))
            host = socket.inet_ntoa(recv_exact(sock, 4))
            user = b""
            while True:
                c = recv_exact(sock, 1)
                if c == b"\0":
                    break
                user += c
                if len(user) > 255:
                    return
            if version != 4:
                return
            creds = self.server.creds
            allowed = command == 1 and loopback(host) and (not creds or user.decode("latin-1") == creds[0])
            upstream = connect_upstream(host, port) if allowed else None
            if not upstream:
                sock.sendall(b"\x00\x5b\x00\x00\x00\x00\x00\x00")
                return
            sock.sendall(b"\x00\x5a\x00\x00\x00\x00\x00\x00")
            relay(sock, upstream)
        except (ConnectionError, OSError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128  # connections at once; see webserver.Server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["connect", "socks4", "socks5"], required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    handler = {"connect": ConnectHandler, "socks4": Socks4Handler, "socks5": Socks5Handler}[args.mode]
    server = Server(("127.0.0.1", 0), handler)
    server.creds = (args.user, args.password) if args.user is not None else None
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    sys.exit(main())
