#!/usr/bin/env python3
"""Runs command-line hosts of the SDK (vyn_host) against the local servers, as the front side's
host tests start them: the entrance, front and meeting servers of testservers/vyntest (the demo
room 1001) with the media server beside the meeting server, and the HTTPS server of the meeting manager's web requests, with a CA made for this
run; the entrance names that server's address document (ConfigCenterAddr) and a version not
below the one the client supports.

The hosts log in one after the other (the second once the first has its login result) and stay
until both are done. Each publishes its synthetic camera and microphone and sends a chat line to
the room once another user is there, so each prints the other's line as an onChatMessage event. Each host's lines are printed with its name in front; at the end the order
in which the servers received the login (entrance, HTTPS queries, front, meeting) is printed.

Each host prints what it received from the others: the strip of each one's own camera (its
device id and frame numbers that advance) and the level of each one's voice.

With --launcher, the hosts are the synthetic participants of the desktop program instead and stay
until asked to go: the first enters the room (its host, with --close), then the desktop program
starts in launcher mode (role 105, its parameters as base64 JSON) on $DISPLAY, or on an Xvfb of
this run when there is none, and once it is in the room the other two enter. When the program's
log shows every participant in its user list and their cameras in its panels, a screenshot is
taken; then the second host shares its screen, and once the program views the share a second
screenshot is taken. Then the first host closes the meeting; the program must leave, release the
SDK and end with 0. The program's key log lines, its exit status and what the servers received
are printed; the screenshots go into the output folder.

--fail-host NAME gives that host (host1, host2, ...) a wrong room password, so its login is
refused: a run that must fail, and says which step did.

Exit status: 0 when every host and (with --launcher) the program did their part, 1 otherwise (the
lines starting "run_hosts: FAILED" say what failed), 2 when the servers (or the display) did not
start.
"""
import argparse
import base64
import datetime
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TESTSERVERS = os.path.join(SOURCE, "testservers")
ROOM = 1001
# Not below the client's SupportServerVer.
ENTRANCE_VERSION = "4.30.0.0"
CLIENT_ID = "vyn-host"
# Longest stay of the desktop program's participants: they are asked to go long before.
LAUNCHER_STAY_MS = 300000


# What vyn_host's exit statuses mean (vyn_host --help).
HOST_STATUS = {1: "the login did not reach the room", 2: "initSdk failed", 3: "bad options",
               4: "leaving the room brought no onExitRoom"}

_say_lock = threading.Lock()


def say(line):
    """One line to stdout; the hosts' readers print from their own threads."""
    with _say_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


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


def room_rights(host):
    """A role's permission tree in the demo room: members' rights, and the host's on top."""
    h = 1 if host else 0
    return [
        ["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []],
                      ["BroadcastOthersAudio", h, []], ["ConfigOthersAudioMute", h, []]]],
        ["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []], ["BroadcastOthersVideo", h, []]]],
        ["Chat", 1, [["OperatePublicChat", 1, []], ["OperatePrivateChat", 1, []]]],
        ["Appshare", 1, [["CreateAppshare", 1, []], ["ApplyAppshareControl", 1, []]]],
        ["OperateMeetingRecord", h, []], ["KickUser", h, []], ["CloseMeeting", h, []],
        ["OperateMeetingUserPermissions", h, []],
    ]


def demo_room():
    """The demo room's script for the meeting server. Members may publish: the room keeps their
    camera channels only with this right, and grants their broadcast requests without waiting for
    the host. Each member may publish several cameras (a network camera beside the own one). Members
    chat and share their screens; the chairman (the room's first user, its manager) also records,
    hands out and takes back remote control, mutes others, kicks and closes."""
    return {"publish": "free", "config": {"EnableVideo": 1, "EnableMultiVideo": 1}, "roles": [
        {"code": "chairman", "tree": room_rights(True)},
        {"code": "attendee", "tree": room_rights(False)}]}


class Servers:
    def __init__(self, folder, client_secret, room_password):
        env = dict(os.environ, PYTHONPATH=TESTSERVERS)
        room = {"RoomID": ROOM, "Name": "Demo room", "RoomAppID": 1, "MaxUserCount": 16, "CurUserCount": 0}
        if room_password:
            room["Password"] = room_password
        script = {"front": {"family": {"rooms": [room], "RoomUserIDStart": 100}},
                  "meeting": {"room": demo_room()}}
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

    def received_on(self, server, marker):
        """Command ids `server` received on the connection whose first command carried `marker`
        (a user's name), in order."""
        records = [r for r in self.ask({"op": "records", "server": server, "event": "recv"}).get("records", [])
                   if r.get("server") == server]
        firsts = {}
        for r in records:
            firsts.setdefault(r.get("conn"), r)
        conns = [conn for conn, first in firsts.items() if marker in first.get("xml", "")]
        return [r["id"] for r in records if conns and r.get("conn") == conns[-1]]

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
    def __init__(self, binary, name, servers, folder, client_secret, stay_ms, room_password, display, extra=()):
        self.name = name
        self.login = threading.Event()
        self.received = []
        self.user_id = None  # its room user id, once it printed it
        env = dict(os.environ, VYN_WEBREQUEST_CA_BUNDLE=servers.ca, VYN_CLIENT_SECRET=client_secret,
                   VYN_ROOM_PASSWORD=room_password)
        # The others' cameras show in windows of this display, and the host reads them back.
        if display:
            env["DISPLAY"] = display
        else:
            env.pop("DISPLAY", None)
        work = os.path.join(folder, name)
        self.process = subprocess.Popen(
            [binary, "--server", "127.0.0.1:%d" % servers.ports["entrance"], "--room", str(ROOM), "--name", name,
             "--client-id", CLIENT_ID, "--work", work, "--stay-ms", str(stay_ms),
             "--camera", "--mic", "--chat", "hello from %s" % name] + list(extra),
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            say("[%s] %s" % (self.name, line.rstrip("\n")))
            if line.startswith("login ") or line.startswith("exit "):
                self.login.set()
            if line.startswith("me ") and line[3:].strip().isdigit():
                self.user_id = line[3:].strip()
            if line.startswith("received in all from user "):
                self.received.append(line.rstrip("\n"))
        self.login.set()

    def wait(self):
        self.reader.join()
        return self.process.wait()

    def share(self):
        """Starts the host's screen share (SIGUSR2)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGUSR2)

    def leave(self):
        """Ends the host's stay now (it leaves, or closes the meeting with --close)."""
        if self.process.poll() is None:
            self.process.terminate()


class Display:
    """$DISPLAY when set (and `own` is False); otherwise an Xvfb of this run, on a display number it
    picks away from the low ones (other sandboxes of the machine may share /tmp)."""

    def __init__(self, own=False):
        self.xvfb = None
        self.name = "" if own else os.environ.get("DISPLAY", "")
        if self.name:
            return
        for attempt in range(20):
            number = 100 + (os.getpid() * 7 + attempt * 37) % 800
            read, write = os.pipe()
            try:
                xvfb = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen", "0", "1600x1024x24",
                     "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except OSError:
                os.close(read)
                os.close(write)
                return
            os.close(write)
            # Xvfb writes the number once it accepts connections, or ends when the number is taken.
            with os.fdopen(read) as answer:
                started = answer.readline().strip()
            if started:
                self.xvfb = xvfb
                self.name = ":" + started
                return
            xvfb.kill()
            xvfb.wait()

    @property
    def own(self):
        return self.xvfb is not None

    def window(self, name):
        """The id of the largest top-level window called `name`, or None (xwininfo)."""
        if not shutil.which("xwininfo"):
            return None
        listing = subprocess.run(["xwininfo", "-root", "-children"], env=dict(os.environ, DISPLAY=self.name),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        best, best_area = None, 0
        for line in listing.splitlines():
            words = line.split()
            if len(words) < 3 or not words[0].startswith("0x") or not line.split(":", 1)[0].endswith('"%s"' % name):
                continue
            size = next((w.split("+", 1)[0] for w in words if "x" in w and "+" in w and not w.startswith("0x")), "")
            try:
                width, height = (int(v) for v in size.split("x"))
            except ValueError:
                continue
            if width * height > best_area:
                best, best_area = words[0], width * height
        return best

    def screenshot(self, path, window=None):
        """The window called `window` (else the whole screen) as a PNG (xwd, then netpbm); False when
        a tool is missing or failed."""
        if not shutil.which("xwd") or not shutil.which("xwdtopnm") or not shutil.which("pnmtopng"):
            return False
        env = dict(os.environ, DISPLAY=self.name)
        found = self.window(window) if window else None
        with open(path, "wb") as out:
            xwd = subprocess.Popen(["xwd", "-silent"] + (["-id", found] if found else ["-root"]), env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            pnm = subprocess.Popen(["xwdtopnm"], stdin=xwd.stdout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            xwd.stdout.close()
            png = subprocess.Popen(["pnmtopng"], stdin=pnm.stdout, stdout=out, stderr=subprocess.DEVNULL)
            pnm.stdout.close()
            statuses = [png.wait(), pnm.wait(), xwd.wait()]
        if any(statuses) or os.path.getsize(path) == 0:
            os.remove(path)
            return False
        return True

    def stop(self):
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()


# Lines of the desktop program's log worth showing in the run: the start, the login, the room's
# events that matter here, the close and the leave. The rest stays in the log file.
KEY_LINES = ("角色:", "匿名登录完成", "Anonymous login", "Enter room", "INIT_COMPLETED_EVENT", "onUserState NickName",
             "onRemotePubVideo 进入", "showRemoteScreenShare", "执行定时器", "开始关闭会议室", "UnInitMeeting", "会议室已关闭", "EXIT_ROOM_EVENT",
             "退出会议 ", "failed", "失败", "Warning:", "Critical:")
# Qt's notes on slots of the forms that have no signal: not about the run.
QUIET_LINES = ("connectSlotsByName",)


class Program:
    """The desktop program as a process: a copy of it in a folder of the run with the build's
    libraries linked beside it (its log, INI files and work folder stay in the run), a home and
    runtime folder of its own, started in launcher mode with `role` and the parameters as base64
    JSON. Its log lines are read as they come."""

    def __init__(self, bin_dir, folder, display, role, params, ca):
        self.dir = os.path.join(folder, "program")
        os.makedirs(self.dir)
        shutil.copy2(os.path.join(bin_dir, "QtVynMeeting"), self.dir)
        for name in os.listdir(bin_dir):
            if name.endswith(".so"):
                os.symlink(os.path.realpath(os.path.join(bin_dir, name)), os.path.join(self.dir, name))
        self.home = os.path.join(folder, "program-home")
        runtime = os.path.join(folder, "program-run")
        for path in (self.home, runtime, os.path.join(self.home, "tmp")):
            os.makedirs(path, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime, TMPDIR=os.path.join(self.home, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), DISPLAY=display.name,
                   VYN_WEBREQUEST_CA_BUNDLE=ca)
        env.pop("XDG_DOCUMENTS_DIR", None)
        if display.own:
            env["QT_QPA_PLATFORM"] = "xcb"
        elif "XAUTHORITY" not in os.environ:
            # The display's key stays where it was before HOME moved.
            env["XAUTHORITY"] = os.path.expanduser("~/.Xauthority")
        encoded = base64.b64encode(json.dumps(params).encode("utf-8")).decode("ascii")
        self.process = subprocess.Popen([os.path.join(self.dir, "QtVynMeeting"), str(role), encoded], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.offset = 0
        self.lines = []

    def log_path(self):
        return os.path.join(self.dir, "logs", datetime.date.today().strftime("%Y-%m-%d") + "log.txt")

    def sdk_log(self):
        """The SDK's log of today in the program's work folder (Documents/QtVynMeeting)."""
        folder = os.path.join(self.home, "Documents", "QtVynMeeting", "log", datetime.date.today().strftime("%Y-%m-%d"))
        text = ""
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        text += f.read()
        return text

    def read(self):
        """New log lines since the last read; each key line is printed."""
        try:
            with open(self.log_path(), "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        end = data.rfind(b"\n")
        if end < 0:
            return []
        self.offset += end + 1
        new = [line.rstrip("\r") for line in data[:end].decode("utf-8", errors="replace").split("\n")]
        self.lines += new
        for line in new:
            if any(key in line for key in KEY_LINES) and not any(key in line for key in QUIET_LINES):
                # The date and the empty context "[ 0]:" add nothing here.
                say("[QtVynMeeting] %s" % " ".join(line.split(" ", 1)[-1].replace("[ 0]:", "").replace("Debug:", "").split()))
        return new

    def count(self, text):
        return sum(1 for line in self.lines if text in line)

    def wait_for(self, done, timeout):
        """Reads the log until `done()` holds (True), the program ended or `timeout` seconds passed."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.read()
            if done():
                return True
            if self.process.poll() is not None:
                self.read()
                return done()
            time.sleep(0.2)
        return False

    def wait_end(self, timeout):
        """The exit status, or None when the program did not end within `timeout` seconds (it is
        killed then)."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        self.read()
        return status


def fail(what):
    say("run_hosts: FAILED: %s" % what)


def shown_users(program):
    """User ids whose camera the program's window opened in a panel (announced as broadcast, 2)."""
    users = set()
    for line in program.lines:
        at = line.find("onRemotePubVideo 进入 user ")
        if at >= 0:
            words = line[at:].split()
            if len(words) >= 8 and words[7] == "2":
                users.add(words[3])
    return users


def run_launcher(args, servers, folder, client_secret, start_host, room_password):
    """The desktop program under the launcher's role with `args.hosts` hosts as the other
    participants: the first (the room's host, with --close) before the program, the others after
    it, so that the program sees them enter and publish. Returns the hosts and True when the
    program showed them, viewed the share, left the closed meeting and ended with 0 after
    releasing the SDK (None: no display)."""
    hosts = [start_host(0)]
    display = Display()
    if not display.name:
        say("launcher: no display: $DISPLAY is not set and Xvfb could not be started")
        return hosts, None
    program = None
    try:
        say("launcher: display %s (%s)" % (display.name, "an Xvfb of this run" if display.own else "$DISPLAY"))
        params = {"ServerAddr": "127.0.0.1", "Port": str(servers.ports["entrance"]), "LoginType": "2",
                  "NickName": "desktop", "Username": "desktop", "MeetID": ROOM,
                  "MeetPwd": room_password, "ClientID": CLIENT_ID, "Secret": client_secret,
                  # Under role 105 every function starts the desktop broadcast; 4 adds the own camera.
                  "ExpertModuleType": 4}
        try:
            program = Program(args.bin, folder, display, 105, params, servers.ca)
        except OSError as error:
            say("launcher: QtVynMeeting could not be started: %s" % error)
            return hosts, False
        say("launcher: QtVynMeeting 105 <base64 of {%s}>\n          its log: %s" % (
            ", ".join('"%s": %s' % (key, '"******"' if key in ("Secret", "MeetPwd") else json.dumps(value))
                      for key, value in params.items()), program.log_path()))
        in_room = program.wait_for(lambda: program.count("INIT_COMPLETED_EVENT") > 0, 60)
        if in_room:
            hosts += [start_host(index) for index in range(1, args.hosts)]
        # Seen: each participant has reached the meeting window's user list.
        seen = in_room and program.wait_for(
            lambda: all(program.count("onUserState NickName = %s" % host.name) > 0 for host in hosts), 30)
        shown = viewed = False
        os.makedirs(args.output, exist_ok=True)

        def screenshot(name, what):
            shot = os.path.join(args.output, name)
            if display.screenshot(shot, "QtVynMeeting"):
                say("launcher: screenshot (%s): %s" % (what, shot))
                return True
            fail("no screenshot of %s (xwd, xwdtopnm and pnmtopng are needed)" % what)
            return False

        if not in_room:
            fail("the desktop program did not get into the room")
        elif not seen:
            fail("the desktop program did not see every participant in its user list")
        else:
            # Every host's camera in a panel of its own (the program's own camera may add one more).
            def missing():
                return [host.name for host in hosts if host.user_id not in shown_users(program)]
            shown = program.wait_for(lambda: not missing(), 30)
            if not shown:
                fail("the desktop program did not open the cameras of %s" % ", ".join(missing()))
            # The requested function runs 4 s after the meeting start; the voice indicators look
            # every 3 s; then a moment for the pictures.
            program.wait_for(lambda: program.count("执行定时器") > 0, 15)
            time.sleep(4)
            shown = screenshot("meeting_cameras.png", "the three participants' cameras, voices and chat") and shown
            if len(hosts) > 1:
                sharer = hosts[1]
                say("launcher: %s shares its screen" % sharer.name)
                sharer.share()
                viewed = program.wait_for(lambda: any(
                    "showRemoteScreenShare user" in line and line.rstrip().endswith("state 2") for line in program.lines), 30)
                failed_view = program.count("StartRecvRemoteScreentShare failed") + program.count(
                    "Cannot find available video panel! share")
                if not viewed or failed_view:
                    viewed = False
                    fail("the desktop program did not view %s's screen share" % sharer.name)
                else:
                    time.sleep(3)
                    viewed = screenshot("meeting_share.png", "the program views %s's screen share" % sharer.name)
            else:
                viewed = True
        # The room's host closes the meeting for everybody; the program must leave and end by itself.
        say("launcher: %s closes the meeting" % hosts[0].name)
        hosts[0].leave()
        status = program.wait_end(60)
        say("launcher: the meeting server received from the program: %s" % ", ".join(
            str(i) for i in servers.received_on("meeting", "desktop")))
        closed = program.count("会议室已关闭 MEETING_CLOSE_EVENT") > 0
        released = "VynSdkManager::releaseSdk." in program.sdk_log()
        say("launcher: QtVynMeeting %s; the closed meeting left: %s; releaseSdk: %s" % (
            "did not end within 60 s (killed)" if status is None else "exited with %d" % status,
            "yes" if closed else "no", "yes" if released else "no"))
        if status != 0:
            fail("the desktop program %s" % ("did not end within 60 s" if status is None else "exited with %d" % status))
        if not closed or not released:
            fail("the desktop program did not %s" % ("leave the closed meeting" if not closed else "release the SDK"))
        return hosts, seen and shown and viewed and status == 0 and closed and released
    finally:
        if program and program.process.poll() is None:
            program.process.kill()
            program.process.wait()
        display.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder (vyn_host and the components)")
    parser.add_argument("--hosts", type=int, default=None, help="number of hosts (default 2; with --launcher 3)")
    parser.add_argument("--stay-ms", type=int, default=6000, help="time each host stays in the room")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (the hosts' logs)")
    parser.add_argument("--serve", action="store_true",
                        help="after the hosts, keep the servers up until Enter (for a client started by hand); "
                             "the client secret is VYN_CLIENT_SECRET when set")
    parser.add_argument("--launcher", action="store_true",
                        help="the hosts stay as participants of the desktop program (QtVynMeeting of --bin) in "
                             "launcher mode; the first closes the meeting once the program has seen them")
    parser.add_argument("--output", help="folder of the screenshots (default: demo-output beside --bin)")
    parser.add_argument("--fail-host", metavar="NAME",
                        help="give this host (host1, host2, ...) a wrong room password: its login is refused")
    args = parser.parse_args()
    if args.hosts is None:
        args.hosts = 3 if args.launcher else 2
    if args.output is None:
        args.output = os.path.join(os.path.dirname(os.path.abspath(args.bin)), "demo-output")
    if args.launcher and (args.hosts < 1 or args.serve):
        parser.error("--launcher needs at least one host and no --serve")

    folder = tempfile.mkdtemp(prefix="vyn-hosts-")
    client_secret = (os.environ.get("VYN_CLIENT_SECRET") if args.serve else None) or secrets.token_hex(16)
    # The hosts read the same variable for the password they send; a host made to fail needs a
    # room that has one.
    room_password = os.environ.get("VYN_ROOM_PASSWORD", "") or (secrets.token_hex(4) if args.fail_host else "")
    servers = None
    started = []
    stops = []
    try:
        try:
            make_ca(folder)
            servers = Servers(folder, client_secret, room_password)
        except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
            say("run_hosts: %s" % error)
            return 2
        say("servers: entrance %d, front %d, meeting %d, https %d (CA of this run)" % (
            servers.ports["entrance"], servers.ports["front"], servers.ports["meeting"], servers.web_port))

        def start_host(index):
            # Under --launcher they stay until asked to go; the first is the room's host and closes it.
            extra = ["--close"] if args.launcher and index == 0 else []
            name = "host%d" % (index + 1)
            password = room_password + "-wrong" if name == args.fail_host else room_password
            if name == args.fail_host:
                say("run_hosts: %s is given a wrong room password" % name)
            host = Host(os.path.join(args.bin, "vyn_host"), name, servers, folder, client_secret,
                        LAUNCHER_STAY_MS if args.launcher else args.stay_ms, password, hosts_display.name, extra)
            started.append(host)
            host.login.wait()
            return host

        # The hosts' windows of the others' cameras: the user's display, except beside the desktop
        # program, whose window they would cover; there (or without one) an Xvfb of their own.
        hosts_display = Display(own=args.launcher) if args.hosts > 0 else None
        if hosts_display and not hosts_display.name:
            say("run_hosts: no display for the hosts' windows: they will not read the others' cameras")
        if hosts_display:
            stops.append(hosts_display.stop)
        launcher = None
        if args.launcher:
            hosts, launcher = run_launcher(args, servers, folder, client_secret, start_host, room_password)
            for host in hosts:
                host.leave()
        else:
            hosts = [start_host(index) for index in range(args.hosts)]
        statuses = [host.wait() for host in hosts]
        say("servers received, in order: " + ", ".join(servers.order()))
        hosts_ok = True
        # Each host must have seen and heard every other host that got into the room: what crossed
        # the network. (Beside the desktop program they stay until asked to go; not counted there.)
        present = sum(1 for status in statuses if status == 0)
        for host, status in zip(hosts, statuses):
            say("%s exited with %d" % (host.name, status))
            for line in host.received:
                say("%s %s" % (host.name, line))
            if status != 0:
                hosts_ok = False
                fail("%s exited with %d (%s)" % (host.name, status, HOST_STATUS.get(status, "see vyn_host --help")))
            elif not args.launcher and (len(host.received) < present - 1 or not all(
                    "pictures of" in line and "(heard at 0 looks)" not in line for line in host.received)):
                hosts_ok = False
                fail("%s did not receive every other host's camera and voice" % host.name)
        if args.launcher:
            if launcher is None:
                return 2
            return 0 if launcher and hosts_ok else 1
        if args.serve:
            say("serving: client id %s, CA %s; press Enter to stop" % (CLIENT_ID, servers.ca))
            sys.stdin.readline()
        return 0 if hosts_ok else 1
    finally:
        # Hosts left behind by an error would stay for the rest of their stay.
        for host in started:
            host.leave()
        for host in started:
            host.wait()
        for stop in stops:
            stop()
        if servers:
            servers.stop()
        if args.keep:
            say("the hosts' work folders (logs in log/): %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
