#!/usr/bin/env python3
"""HTTPS server of the meeting manager's web requests, with default answers for a private
deployment on 127.0.0.1, and of the desktop program's expert-list web service.

Prints "PORT <n>" once ready. Endpoints (paths of the client's server document):
  POST /oauth2/token                          password and refresh_token grants; the client id
                                              and secret are checked (401 invalid_client); a
                                              refused password grant answers invalid_grant with
                                              grant_code "1006" (unknown user), "1007" (wrong
                                              password, with grant_error_count) or "1008" (a user
                                              the script locks, with grant_wait_time)
  GET  /security/userrightservice/functions   bearer token required
  GET  /api/users/myself                      bearer token required
  GET  /open/rooms/getroominfo?roomId=N       a room of --rooms; another room: 404
                                              {"code": 20401, "message": "room not found"}
  GET  /open/paasAuthInfo, /security/paasAuthInfo (bearer)
  GET  /serveraddress                         the deployment's address document
  GET  /netfeatures, POST /localfeatures      feature configuration: "features" holds net
                                              rules (a JSON array of {"code", "value"}) and local
                                              rules (a JSON object of key to [{"conditions",
                                              "value"}]) as texts
  POST /experts?roomid=N                      the room's experts: {"Result": true, "ExpertList": [...]},
                                              {"Result": false, "Message": ...} for a bad room id
  POST /callbacks/close                       the launcher's close callback: {} (recorded)
  POST /callbacks/shunt                       the launcher's recording shunt: {"successFul": true}
Test control (never part of the deployment):
  POST /_control/script   {"<path>": {"status": n, "body": text, "delay_ms": n, "hang": true,
                           "abort": true, "bad_json": true}}: replaces the answer of <path>;
                          {"<path>": {"sequence": [answer, ...]}}: each request takes the next
                          answer, the last one stays
                          Answers built here take these script keys as well:
                          "/oauth2/token": {"expires_in": s} a token's lifetime (default 7200),
                          {"locked": {"<user>": minutes}} users whose password grant gives 1008;
                          "/serveraddress": {"entries": {"<type>": "<url>"}} further entries of
                          the address document (e.g. XVP_ACCESS); one of a listed type replaces
                          its default
  POST /_control/reset    drops the scripts, the record and the held requests
  POST /_control/release  answers the held (hang) requests with their script's status and body
  GET  /_control/requests the record: [{method, path, query, headers, body, at}], `at` the time
                          of arrival on the system's monotonic clock (as the TCP servers' record),
                          `answered_at` when the answer was written (absent for aborted or held ones)
  GET  /_control/held     {"held": n}
Options --front (the FRONT address of the address document), --rooms (the rooms getroominfo knows)
and --script (a file of the same form as /_control/script) set these before the first request.
Without --cert it speaks plain HTTP; without --client-id every token grant is refused.
"""
import argparse
import json
import socket
import ssl
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

from webserver import Server

USERS = {"alice": "secret-1"}

# Feature rules of the deployment, in the forms the configuration channel reads; no part of the
# client acts on these keys.
NET_RULES = [{"code": "avcore.net.udp.enable", "value": True},
             {"code": "avcore.net.tcp.enable", "value": True}]
LOCAL_RULES = {"avcore.camera.enable": [{"conditions": {}, "value": True}]}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def _send(self, status, payload):
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload)
        data = payload.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _bearer_ok(self):
        auth = self.headers.get("Authorization", "")
        return auth.startswith("Bearer ") and auth[7:] in self.server.tokens

    def _default(self, path, query, form, script):
        s = self.server
        if path == "/oauth2/token" and self.command == "POST":
            if s.client_id is None or form.get("client_id") != s.client_id \
                    or form.get("client_secret") != s.client_secret:
                return 401, {"error": "invalid_client"}
            grant = form.get("grant_type", "")
            if grant == "password":
                user = form.get("username", "")
                locked = script.get("locked") or {}
                if user in locked:
                    return 400, {"error": "invalid_grant", "resCode": 10003, "grant_code": "1008",
                                 "grant_wait_time": str(locked[user])}
                if user not in USERS:
                    return 400, {"error": "invalid_grant", "resCode": 10003, "grant_code": "1006"}
                if USERS[user] != form.get("password"):
                    with s.lock:
                        s.failures[user] = s.failures.get(user, 0) + 1
                        count = s.failures[user]
                    return 400, {"error": "invalid_grant", "resCode": 10003, "grant_code": "1007",
                                 "grant_error_count": str(count)}
            elif grant == "refresh_token":
                if form.get("refresh_token") not in s.refresh_tokens:
                    return 400, {"error": "invalid_grant", "resCode": 10005, "grant_code": "2"}
            else:
                return 400, {"error": "unsupported_grant_type"}
            token, refresh = uuid.uuid4().hex, uuid.uuid4().hex
            with s.lock:
                s.tokens.add(token)
                s.refresh_tokens.add(refresh)
            return 200, {"access_token": token, "refresh_token": refresh,
                         "expires_in": int(script.get("expires_in", 7200)),
                         "token_type": "bearer"}
        if path == "/security/userrightservice/functions":
            if not self._bearer_ok():
                return 401, {"error": "invalid_token"}
            return 200, {"functions": ["MEETING", "SHARE", "RECORD"], "text": "ok"}
        if path == "/api/users/myself":
            if not self._bearer_ok():
                return 401, {"error": "invalid_token"}
            return 200, {"userId": 1001, "companyId": 7, "userWord": 3, "userText": "alice-text",
                         "account": "alice", "token": "", "displayName": "Alice", "userKey": "key-1001"}
        if path == "/open/rooms/getroominfo":
            room = query.get("roomId", [""])[0]
            if not room.isdigit():
                return 400, {"error": "bad_room"}
            if int(room) not in s.rooms:
                return 404, {"code": 20401, "message": "room not found"}
            return 200, {"companyId": 7, "roomWord": int(room)}
        if path in ("/open/paasAuthInfo", "/security/paasAuthInfo"):
            if path.startswith("/security") and not self._bearer_ok():
                return 401, {"error": "invalid_token"}
            return 200, {"appIds": {"PC": "paas-pc", "MOBILE": "paas-mobile"}, "authUser": "paas-user",
                         "authToken": "paas-token"}
        if path == "/serveraddress":
            home = "%s://127.0.0.1:%d" % ("https" if s.tls else "http", s.server_address[1])
            def entry(kind, url):
                return {"type": kind, "addresses": [{"url": url}]}
            urls = {"FRONT": s.front, "INTERFACE_HOMEPAGE": home,
                    "PRIVATE_CONFIG_CHECKUPDATE": home + "/checkupdate",
                    "PRIVATE_CONFIG_NETFEATURES": home + "/netfeatures",
                    "PRIVATE_CONFIG_LOCALFEATURES": home + "/localfeatures",
                    "ANALYSIS_HOMEPAGE": home, "CONFIG_HOMEPAGE": home, "OPS_HOMEPAGE": home}
            urls.update(script.get("entries") or {})  # a scripted entry replaces the default of its type
            return 200, {"code": 0, "message": "", "result": [entry(kind, url) for kind, url in urls.items()]}
        if path == "/netfeatures":
            return 200, {"features": json.dumps(NET_RULES)}
        if path == "/localfeatures" and self.command == "POST":
            return 200, {"features": json.dumps(LOCAL_RULES), "version": 3, "isLatest": True}
        if path == "/callbacks/close":
            return 200, {}
        if path == "/callbacks/shunt":
            return 200, {"successFul": True}
        if path == "/experts":
            room = query.get("roomid", [""])[0]
            if not room.isdigit():
                return 200, {"Result": False, "Message": "roomid must be a room number"}
            return 200, {"Result": True, "ExpertList": [
                {"ProjectId": "P-%s" % room, "IdCard": "", "Vyn_UserId": "1001", "ExpertNames": "Alice",
                 "IsDelegate": False, "IsGroupMaster": True, "RoleName": "组长", "RoomId": room,
                 "NickName": "Alice (组长)"}]}
        return 404, {"error": "not_found"}

    def _control(self, path, body):
        s = self.server
        if path == "/_control/script":
            with s.lock:
                s.scripts.update(json.loads(body or "{}"))
            return self._send(200, {})
        if path == "/_control/reset":
            with s.lock:
                s.scripts.clear()
                s.record.clear()
            s.release.set()
            s.release = threading.Event()
            return self._send(200, {})
        if path == "/_control/release":
            s.release.set()
            s.release = threading.Event()
            return self._send(200, {})
        if path == "/_control/requests":
            with s.lock:
                return self._send(200, list(s.record))
        if path == "/_control/held":
            with s.lock:
                return self._send(200, {"held": s.held})
        return self._send(404, {"error": "not_found"})

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
        url = urlsplit(self.path)
        if url.path.startswith("/_control/"):
            return self._control(url.path, body)
        s = self.server
        form = {k: v[0] for k, v in parse_qs(body).items()}
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body,
                 "at": time.monotonic()}
        with s.lock:
            s.record.append(entry)
            script = s.scripts.get(url.path, {})
            if isinstance(script.get("sequence"), list) and script["sequence"]:
                sequence = script["sequence"]
                script = sequence.pop(0) if len(sequence) > 1 else sequence[0]
            script = dict(script)
        if script.get("abort"):
            self.close_connection = True
            return
        if script.get("delay_ms"):
            time.sleep(script["delay_ms"] / 1000.0)
        if script.get("hang"):
            release = s.release
            with s.lock:
                s.held += 1
            released = release.wait(120)
            with s.lock:
                s.held -= 1
            if not released:
                self.close_connection = True
                return
        status, payload = self._default(url.path, parse_qs(url.query), form, script)
        if "status" in script:
            status = script["status"]
        if "body" in script:
            payload = script["body"]
        if script.get("bad_json"):
            payload = '{"access_token": "x", "broken'
        self._send(status, payload)
        # When the answer was written, for answer times beside the client's.
        with s.lock:
            entry["answered_at"] = time.monotonic()

    do_GET = _handle
    do_POST = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="the server certificate; plain HTTP without it")
    parser.add_argument("--key")
    parser.add_argument("--client-id")
    parser.add_argument("--client-secret")
    parser.add_argument("--front", default="127.0.0.1:1089", help="the front server the address document names")
    parser.add_argument("--script", help="a JSON file of answers by path, as /_control/script takes")
    parser.add_argument("--rooms", default="1001",
                        help="the deployment's room ids, comma-separated (default: the demo room 1001)")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.client_id, server.client_secret = args.client_id, args.client_secret
    server.lock = threading.Lock()
    server.scripts, server.record, server.failures = {}, [], {}
    server.front = args.front
    server.tls = bool(args.cert)
    server.rooms = {int(r) for r in args.rooms.split(",") if r.strip()}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            server.scripts.update(json.load(f))
    server.tokens, server.refresh_tokens = set(), set()
    server.release = threading.Event()
    server.held = 0
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.release.set()


if __name__ == "__main__":
    sys.exit(main())
