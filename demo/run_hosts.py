#!/usr/bin/env python3
"""Runs command-line hosts of the SDK (vyn_host) against the local servers, as the front side's
host tests start them: the entrance, front and meeting servers of testservers/vyntest (the demo
room 1001) and the HTTPS server of the meeting manager's web requests, with a CA made for this
run; the entrance names that server's address document (ConfigCenterAddr) and a version not
below the one the client supports.

The hosts log in one after the other (the second once the first has its login result) and stay
until both are done. Each publishes its synthetic camera and microphone and sends a chat line to
the room once another user is there, so each prints the other's line as an onChatMessage event. Each host's lines are printed with its name in front; at the end the order
in which the servers received the login (entrance, HTTPS queries, front, meeting) is printed.

Exit status: 0 when every host exited 0, 1 otherwise, 2 when the servers did not start.
"""
import argparse
import json
import os
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TESTSERVERS = os.path.join(SOURCE, "testservers")
ROOM = 1001
# Not below the client's SupportServerVer.
ENTRANCE_VERSION = "4.30.0.0"
CLIENT_ID = "vyn-host"


def make_ca(folder):
    """A CA and a server certificate for 127.0.0.1, made with openssl for this run only."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda args: subprocess.run(["openssl"] + args, cwd=folder, check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["req", "-x509"] + key + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Vyn run CA"])
    run(["req"] + key + ["-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"])
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "1", "-extfile", "ext.cnf"])


class Servers:
    def __init__(self, folder, client_secret):
        env = dict(os.environ, PYTHONPATH=TESTSERVERS)
        room = {"RoomID": ROOM, "Name": "Demo room", "RoomAppID": 1, "MaxUserCount": 16, "CurUserCount": 0}
        # The hosts read the same variable for the password they send.
        if os.environ.get("VYN_ROOM_PASSWORD"):
            room["Password"] = os.environ["VYN_ROOM_PASSWORD"]
        script = {"front": {"family": {"rooms": [room], "RoomUserIDStart": 100}},
                  # Members may publish: the room keeps their camera channels only with this right.
                  "meeting": {"room": {"roles": [
                      {"code": code, "tree": [
                          ["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []]]],
                          ["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]]]}
                      for code in ("chairman", "attendee")]}}}
        script_file = os.path.join(folder, "servers.json")
        with open(script_file, "w") as f:
            json.dump(script, f)
        self.tcp = subprocess.Popen([sys.executable, "-m", "vyntest", "--script", script_file, "--stdin-quit"],
                                    env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.tcp.stdout.readline() or "{}")
        if not ready.get("ready"):
            raise RuntimeError("the entrance, front and meeting servers did not start")
        self.ports = ready["ports"]
        self.control = socket.create_connection(("127.0.0.1", ready["control"]))
        self.control_file = self.control.makefile("rw", encoding="utf-8")
        self.web = subprocess.Popen(
            [sys.executable, os.path.join(TESTSERVERS, "http", "meetingserver.py"),
             "--cert", os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
             "--client-id", CLIENT_ID, "--client-secret", client_secret,
             "--front", "127.0.0.1:%d" % self.ports["front"]],
            stdout=subprocess.PIPE, text=True)
        line = self.web.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise RuntimeError("the HTTPS server did not start")
        self.web_port = int(line[1])
        self.ca = os.path.join(folder, "ca.pem")
        entrance = {"family": {"PlatformType": "private", "Version": ENTRANCE_VERSION,
                               "ConfigCenterAddr": "https://127.0.0.1:%d/serveraddress" % self.web_port}}
        if not self.ask({"op": "script", "server": "entrance", "script": entrance}).get("ok"):
            raise RuntimeError("the entrance server refused its script")

    def ask(self, request):
        self.control_file.write(json.dumps(request) + "\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline() or "{}")

    def https_requests(self):
        context = ssl.create_default_context(cafile=self.ca)
        url = "https://127.0.0.1:%d/_control/requests" % self.web_port
        with urllib.request.urlopen(url, context=context, timeout=10) as answer:
            return json.loads(answer.read().decode())

    def order(self):
        """What the servers received, in time order: command ids of the TCP servers, paths of the
        HTTPS server."""
        events = [(r["at"], "%s %d" % (r["server"], r["id"]))
                  for r in self.ask({"op": "records", "event": "recv"}).get("records", []) if "at" in r]
        events += [(r["at"], "https %s %s" % (r["method"], r["path"])) for r in self.https_requests() if "at" in r]
        return [name for _, name in sorted(events)]

    def stop(self):
        try:
            self.ask({"op": "quit"})
        except OSError:
            pass
        self.control.close()
        self.tcp.stdin.close()
        self.web.terminate()
        for process in (self.tcp, self.web):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Host:
    def __init__(self, binary, name, servers, folder, client_secret, stay_ms):
        self.name = name
        self.login = threading.Event()
        env = dict(os.environ, VYN_WEBREQUEST_CA_BUNDLE=servers.ca, VYN_CLIENT_SECRET=client_secret)
        work = os.path.join(folder, name)
        self.process = subprocess.Popen(
            [binary, "--server", "127.0.0.1:%d" % servers.ports["entrance"], "--room", str(ROOM), "--name", name,
             "--client-id", CLIENT_ID, "--work", work, "--stay-ms", str(stay_ms),
             "--camera", "--mic", "--chat", "hello from %s" % name],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            print("[%s] %s" % (self.name, line.rstrip("\n")), flush=True)
            if line.startswith("login ") or line.startswith("exit "):
                self.login.set()
        self.login.set()

    def wait(self):
        self.reader.join()
        return self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder (vyn_host and the components)")
    parser.add_argument("--hosts", type=int, default=2)
    parser.add_argument("--stay-ms", type=int, default=3000, help="time each host stays in the room")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (the hosts' logs)")
    parser.add_argument("--serve", action="store_true",
                        help="after the hosts, keep the servers up until Enter (for a client started by hand); "
                             "the client secret is VYN_CLIENT_SECRET when set")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vyn-hosts-")
    client_secret = (os.environ.get("VYN_CLIENT_SECRET") if args.serve else None) or secrets.token_hex(16)
    servers = None
    try:
        try:
            make_ca(folder)
            servers = Servers(folder, client_secret)
        except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
            print("run_hosts: %s" % error, flush=True)
            return 2
        print("servers: entrance %d, front %d, meeting %d, https %d (CA of this run)" % (
            servers.ports["entrance"], servers.ports["front"], servers.ports["meeting"], servers.web_port), flush=True)
        hosts = []
        for index in range(args.hosts):
            host = Host(os.path.join(args.bin, "vyn_host"), "host%d" % (index + 1), servers, folder, client_secret,
                        args.stay_ms)
            host.login.wait()
            hosts.append(host)
        statuses = [host.wait() for host in hosts]
        print("servers received, in order: " + ", ".join(servers.order()), flush=True)
        for host, status in zip(hosts, statuses):
            print("%s exited with %d" % (host.name, status), flush=True)
        if args.serve:
            print("serving: client id %s, CA %s; press Enter to stop" % (CLIENT_ID, servers.ca), flush=True)
            sys.stdin.readline()
        return 0 if all(status == 0 for status in statuses) else 1
    finally:
        if servers:
            servers.stop()
        if args.keep:
            print("the hosts' work folders (logs in log/): %s" % folder, flush=True)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
