"""GUI tests of the real whiskly binary under Xvfb.

Each test starts its own virtual display (xvfb-run) with its own session bus
(dbus-run-session) and a throwaway home, launches the shell, waits for the
main window's page to load (the shell logs it), then checks what a user would
see: the window's size and title through X11 tools, the pages of the app
server over HTTP, and a screenshot.
"""

import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import traceback

BINARY = os.environ.get("WHISKLY_BINARY", "build/bin/whiskly")
FIXTURE_BINARY = os.environ.get("WHISKLY_FIXTURE_BINARY", "build/tests/whiskly_gui_fixture")
PROBE_BINARY = os.environ.get("WHISKLY_PROBE_BINARY", "build/tests/whiskly_bridge_probe")
SNI_HOST = os.environ.get("WHISKLY_SNI_HOST", "build/tests/sni_host")
FIXTURE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "tests", "gui", "fixture")
OUTPUT = os.environ.get("WHISKLY_TEST_OUTPUT", "test-output/gui")
APP_ID = "com.lantor.whiskly.desktop"
LOAD_TIMEOUT = 90  # seconds; the first WebKit start on a cold machine is slow


def in_virtual_session(script, screen="1920x1080x24", timeout=240):
    """Runs a Python snippet inside a fresh Xvfb display and D-Bus session."""
    home = tempfile.mkdtemp(prefix="whiskly-gui-")
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_STATE_HOME=os.path.join(home, "state"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
        WHISKLY_BINARY=os.path.abspath(BINARY),
        WHISKLY_FIXTURE_BINARY=os.path.abspath(FIXTURE_BINARY),
        WHISKLY_PROBE_BINARY=os.path.abspath(PROBE_BINARY),
        WHISKLY_SNI_HOST=os.path.abspath(SNI_HOST),
        WHISKLY_FIXTURE_DIR=os.path.abspath(FIXTURE_DIR),
        WHISKLY_TEST_OUTPUT=os.path.abspath(OUTPUT),
        PYTHONPATH=os.path.dirname(os.path.abspath(__file__)),
    )
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        done = subprocess.run(
            ["xvfb-run", "-a", "-s", f"-screen 0 {screen} -nolisten tcp",
             "dbus-run-session", "--", sys.executable, "-c", script],
            env=env, capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr
    finally:
        shutil.rmtree(home, ignore_errors=True)


SESSION_HELPERS = textwrap.dedent(r'''
    import http.client, os, re, signal, subprocess, sys, time
    BINARY = os.environ["WHISKLY_BINARY"]
    OUTPUT = os.environ["WHISKLY_TEST_OUTPUT"]
    LOG = os.path.join(os.environ["XDG_STATE_HOME"], "%s", "whiskly.log")

    def fail(message):
        print("FAIL: " + message)
        for line in globals().get("other_output", [])[-30:]:
            print("  shell: " + line)
        sys.exit(1)

    def launch():
        return subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def wait_for_log(pattern, timeout=%d, process=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process is not None and process.poll() is not None:
                fail("the shell ended early with code %%s: %%s" %% (process.returncode, process.stdout.read()))
            try:
                with open(LOG) as f:
                    found = re.search(pattern, f.read())
                if found:
                    return found
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        fail("no log line matching %%r within %%ss" %% (pattern, timeout))

    def x11(*args):
        return subprocess.run(list(args), capture_output=True, text=True, check=True).stdout

    def main_window_id():
        ids = x11("xdotool", "search", "--onlyvisible", "--name", "^Whiskly$").split()
        if len(ids) != 1:
            fail("expected one visible window titled Whiskly, found %%r" %% ids)
        return ids[0]

    def geometry(window_id):
        info = x11("xwininfo", "-id", window_id)
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y: +(-?\d+)", info).group(1))
        return width, height, y

    def fetch(port, path, method="GET"):
        connection = http.client.HTTPConnection("localhost", port, timeout=10)
        connection.request(method, path)
        response = connection.getresponse()
        body = response.read()
        headers = response.getheaders()
        connection.close()
        return response.status, headers, body

    def stop(process):
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
''' % (APP_ID, LOAD_TIMEOUT))


def test_main_window_opens_on_the_embedded_bundle():
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        shell = launch()
        started = wait_for_log(r"app server on port (\d+)", process=shell)
        port = int(started.group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)

        window = main_window_id()
        width, height, _ = geometry(window)
        if (width, height) != (440, 840):
            fail("main window is %dx%d, expected 440x840" % (width, height))
        title = x11("xprop", "-id", window, "_NET_WM_NAME")
        if '"Whiskly"' not in title:
            fail("unexpected title: " + title)

        status, headers, body = fetch(port, "/")
        if status != 200 or dict(headers).get("Content-Type") != "text/html":
            fail("GET / answered %s %r" % (status, headers))
        if [name for name, _ in headers][:2] != ["Content-Type", "Cache-Control"] or \
                dict(headers)["Cache-Control"] != "no-cache":
            fail("unexpected headers %r" % headers)
        if b"<div id=\"root\"" not in body and b"<div id='root'" not in body:
            fail("GET / did not answer the web app's index.html")
        index = body

        status, headers, body = fetch(port, "/ota-build.json")
        if status != 200 or dict(headers).get("Content-Type") != "application/json" or b"builtAt" not in body:
            fail("GET /ota-build.json answered %s %r %r" % (status, headers, body[:80]))

        for method, path in [("GET", "/you/settings?tab=1#top"), ("POST", "/"), ("GET", "/../../etc/passwd")]:
            status, _, body = fetch(port, path, method)
            if status != 200 or body != index:
                fail("%s %s should answer index.html, got %s" % (method, path, status))

        # The web app must actually render, not just load: wait until the
        # window shows more than its background colour.
        os.makedirs(OUTPUT, exist_ok=True)
        shot = os.path.join(OUTPUT, "main-window.png")
        deadline = time.monotonic() + 30
        while True:
            subprocess.run(["import", "-window", window, shot], check=True)
            colours = int(x11("convert", shot, "-format", "%k", "info:"))
            if colours > 50:
                break
            if time.monotonic() > deadline:
                fail("the page never rendered (%d colours in the window)" % colours)
            time.sleep(0.25)
        stop(shell)
        print("ok")
    '''))
    return code, out, err


def test_main_window_fits_a_short_screen():
    # 700 pixels of work area: the window shrinks to 700 and keeps its top on screen.
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        shell = launch()
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        deadline = time.monotonic() + 10
        while True:
            width, height, y = geometry(main_window_id())
            if height == 700 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if (width, height) != (440, 700) or y < 0 or y + height > 700:
            fail("window is %dx%d at y %d on a 700-pixel screen" % (width, height, y))
        stop(shell)
        print("ok")
    '''), screen="1024x700x24")
    return code, out, err


def test_second_launch_joins_the_running_instance():
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        shell = launch()
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        second = launch()
        try:
            code = second.wait(timeout=30)
        except subprocess.TimeoutExpired:
            second.kill()
            fail("a second launch kept running beside the first")
        if code != 0:
            fail("the second launch ended with %s: %s" % (code, second.stdout.read()))
        main_window_id()  # still exactly one main window
        if shell.poll() is not None:
            fail("the first instance ended")
        stop(shell)
        print("ok")
    '''))
    return code, out, err


FIXTURE_HELPERS = textwrap.dedent(r'''
    import json, pty, sqlite3, threading, http.server, socketserver
    FIXTURE = os.environ["WHISKLY_FIXTURE_BINARY"]
    PROBE = os.environ["WHISKLY_PROBE_BINARY"]  # the real shell serving the desktop bridge's probe page
    APP_PATH = "/com/lantor/whiskly/desktop"
    reports = []
    other_output = []  # the shell's own lines, shown when a test fails
    reports_lock = threading.Lock()

    def launch_fixture(binary=FIXTURE, console=True):
        # The pages report through their console, which the shell writes out
        # only when asked to. A terminal makes the lines arrive as they are written.
        env = dict(os.environ)
        env.pop("WHISKLY_CONSOLE", None)
        if console:
            env["WHISKLY_CONSOLE"] = "1"
        leader, follower = pty.openpty()
        process = subprocess.Popen([binary], stdout=follower, stderr=follower, stdin=subprocess.DEVNULL,
                                   env=env)
        os.close(follower)
        def read():
            buffer = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    text = line.decode("utf-8", "replace")
                    with reports_lock:
                        if "FIXTURE " in text:
                            reports.append(json.loads(text.split("FIXTURE ", 1)[1]))
                        else:
                            other_output.append(text.rstrip("\r"))
        threading.Thread(target=read, daemon=True).start()
        return process

    def wait_report(match, timeout=60, description=""):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with reports_lock:
                for report in reports:
                    if match(report):
                        return report
            time.sleep(0.05)
        with reports_lock:
            seen = [r for r in reports if r.get("kind") != "alive"][-20:]
        fail("no page report %s within %ss; last reports: %r" % (description, timeout, seen))

    def latest(kind):
        with reports_lock:
            found = [r for r in reports if r.get("kind") == kind]
        return found[-1] if found else None

    def menu(identifier):
        subprocess.run(["gdbus", "call", "--session", "--dest", "com.lantor.whiskly.desktop",
                        "--object-path", APP_PATH, "--method", "org.gtk.Actions.Activate",
                        "menu", "[<'%s'>]" % identifier, "{}"], check=True, capture_output=True)

    def quit_and_expect_exit_zero(shell):
        # "Quit" from the menu is the one way a user ends the shell.
        menu("quit")
        try:
            code = shell.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("Quit did not end the shell")
        if code != 0:
            fail("Quit ended the shell with exit code %s" % code)

    def visible_main_windows():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Whiskly$"],
                               capture_output=True, text=True)
        return found.stdout.split()

    DATA = os.path.join(os.environ["XDG_DATA_HOME"], "com.lantor.whiskly.desktop")
    STORAGE = os.path.join(DATA, "webkit", "localstorage")

    def wait_for(what, check, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            found = check()
            if found:
                return found
            if time.monotonic() > deadline:
                fail("%s within %ss" % (what, timeout))
            time.sleep(0.1)

    def storage_file(port):
        return os.path.join(STORAGE, "http_localhost_%d.localstorage" % port)

    def read_entry(port, key):
        # The web view keeps each origin's local storage in an SQLite file, values as UTF-16.
        try:
            with sqlite3.connect(storage_file(port), timeout=5) as db:
                row = db.execute("SELECT value FROM ItemTable WHERE key = ?", ("whiskly\\" + key,)).fetchone()
        except sqlite3.Error:
            return None
        return None if row is None else json.loads(bytes(row[0]).decode("utf-16-le"))

    def write_entries(port, entries):
        # Written while the shell is down, so the page finds them as its own on the next start.
        with sqlite3.connect(storage_file(port), timeout=5) as db:
            for key, value in entries.items():
                db.execute("INSERT OR REPLACE INTO ItemTable (key, value) VALUES (?, ?)",
                           ("whiskly\\" + key, json.dumps(value).encode("utf-16-le")))

    def files_holding(text):
        """The files of the web views' storage that hold `text`."""
        found = []
        for folder, _, names in os.walk(DATA):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                # Local storage keeps its values as UTF-16 text; look for both forms.
                if text.encode() in data or text.encode("utf-16-le") in data:
                    found.append(os.path.relpath(path, DATA))
        return found

    def serve_foreign_pages(directory):
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=directory, **k)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server.server_address[1]

    def foreign_page(where, next_url):
        report_js = open(os.path.join(os.environ["WHISKLY_FIXTURE_DIR"], "report.js")).read()
        return ("<!doctype html><meta charset=utf-8><body><script>" + report_js +
                "probe(%s); setTimeout(function () { if (%s) location.href = %s; }, 1500);</script>"
                % (json.dumps(where), json.dumps(bool(next_url)), json.dumps(next_url or "")))
''')


def test_pages_reach_the_shell_only_from_the_app_server():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import tempfile
        shell = launch_fixture()
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
        if not loaded["bridge"] or loaded["build"] != 4:
            fail("the app server's page should have the bridge and build 4: %r" % loaded)
        port = int(re.match(r"http://localhost:(\d+)/", loaded["href"]).group(1))

        expected = {
            '"de"': ("ok", None),
            "5": ("error", "invalid args `language` for command `app_language_set`: "),
            "missing": ("error", "command app_language_set missing required key language"),
            "unknown": ("error", "Command no_such_command not found"),
        }
        for key, (outcome, text) in expected.items():
            def match(r, key=key):
                if r["kind"] != "invoke":
                    return False
                args = r.get("args") or {}
                if key == "unknown":
                    return r["command"] == "no_such_command"
                if key == "missing":
                    return r["command"] == "app_language_set" and args == {}
                return json.dumps(args.get("language")) == key
            report = wait_report(match, description="for call " + key)
            if outcome == "ok" and ("error" in report or report.get("ok") is not None):
                fail("call %s should succeed: %r" % (key, report))
            if outcome == "error" and not str(report.get("error", "")).startswith(text):
                fail("call %s should fail with %r: %r" % (key, text, report))

        # The frame of the app server's own origin gets no bridge and is refused.
        frame = wait_report(lambda r: r["kind"] == "probe-direct" and r["where"] == "frame",
                            description="from the frame")
        if "not allowed by ACL" not in frame.get("answer", ""):
            fail("a sub-frame reached the shell: %r" % frame)
        if wait_report(lambda r: r["kind"] == "probe" and r["where"] == "frame")["bridge"]:
            fail("a sub-frame got the bridge object")

        # An event from the shell reaches the listening page.
        wait_report(lambda r: r["kind"] == "listening")
        menu("app:hello")
        wait_report(lambda r: r["kind"] == "event" and r["payload"] == "hello",
                    description="of the menu-bar-action event")

        # Pages from anywhere else: another port of localhost, another host, a file.
        pages = tempfile.mkdtemp()
        foreign = serve_foreign_pages(pages)
        # (A web page cannot navigate the window to a file: address at all;
        # the refusal of file pages is covered by the access-control tests.)
        with open(os.path.join(pages, "other-host.html"), "w") as f:
            f.write(foreign_page("other-host", None))
        with open(os.path.join(pages, "other-port.html"), "w") as f:
            f.write(foreign_page("other-port", "http://127.0.0.1:%d/other-host.html" % foreign))
        menu("app:goto:http://localhost:%d/other-port.html" % foreign)
        for where in ["other-port", "other-host"]:
            direct = wait_report(lambda r: r["kind"] == "probe-direct" and r["where"] == where,
                                 description="from " + where)
            if "not allowed by ACL" not in direct.get("answer", "") and "error" not in direct:
                fail("%s reached the shell directly: %r" % (where, direct))
            probe = wait_report(lambda r: r["kind"] == "probe" and r["where"] == where)
            if probe["bridge"]:
                through = wait_report(lambda r: r["kind"] == "probe-bridge" and r["where"] == where)
                if "not allowed by ACL" not in str(through.get("error")):
                    fail("%s reached the shell through the bridge: %r" % (where, through))

        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_the_desktop_bridge_module_works_in_the_real_shell():
    # The web app's own bridge module, bundled as the desktop edition bundles it, in a probe page
    # that the real shell serves from its app server (web/e2e/shell-probe).
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        # Commands that have no handler in this build yet, so the shell answers them
        # "Command X not found". As a handler arrives, its command leaves this list and the
        # expectations below follow what that handler answers.
        NO_HANDLER_YET = set()
        # The fire-and-forget functions: the command each sends, and the warning it logs when the
        # shell refuses (None: refusals are ignored silently).
        FIRE_AND_FORGET = {
            "updateMenuBar": ("menu_bar_update", "[menu-bar] update failed"),
            "setDesktopWidgets": ("desktop_widgets_set", "[desktop-widgets] set failed"),
            "setDesktopWidgetPayload": ("desktop_widgets_payload_set", "[desktop-widgets] payload failed"),
            "setDiscordPresence": ("discord_presence_set", None),
            "setDesktopLanguage": ("app_language_set", None),
            "otaBootOk": ("ota_boot_ok", "[ota] boot ok failed"),
        }

        def console_warnings():
            with reports_lock:
                return [line.split("CONSOLE WARN ", 1)[1] for line in other_output if "CONSOLE WARN " in line]

        def rejected_by_the_shell(outcome, command):
            # The shell rejects with its own plain string; outside the shell the bridge would
            # resolve ("disabled", null) or fail with an Error instead.
            if outcome.get("form") != "string":
                return False
            return command not in NO_HANDLER_YET or outcome["rejected"] == "Command %s not found" % command

        shell = launch_fixture(PROBE)
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the probe page loading")
        if loaded["inShell"] is not True:
            fail("IN_SHELL should be true in a page of the shell's app server: %r" % loaded)

        pushed = wait_report(lambda r: r["kind"] == "pushed", description="of the fire-and-forget calls")
        if pushed["calls"] != {name: "returned nothing" for name in FIRE_AND_FORGET}:
            fail("every fire-and-forget call should return nothing and not throw: %r" % pushed["calls"])

        requests = wait_report(lambda r: r["kind"] == "requests", description="of the requests settling")
        # The probe is built without an update service: the check answers "disabled", and the
        # embedded bundle is the one running.
        if requests["otaCheck"] != {"resolved": "disabled"}:
            fail("otaCheck should resolve to the shell's answer: %r" % requests["otaCheck"])
        if requests["otaRunning"] != {"resolved": None}:
            fail("otaRunning should resolve to null for the embedded bundle: %r" % requests["otaRunning"])
        if not rejected_by_the_shell(requests["nativeUpdateDownload"], "native_update_download"):
            fail("nativeUpdateDownload should hand the caller the shell's rejection: %r"
                 % requests["nativeUpdateDownload"])
        if requests["progress"] != []:
            fail("nativeUpdateDownload reported progress without a download: %r" % requests["progress"])

        # The page subscribes before it can learn when the shell has registered the subscription,
        # so the menu action is repeated until it arrives; earlier ones are simply not delivered.
        deadline = time.monotonic() + 30
        while True:
            menu("app:ping")
            action = latest("menu-bar-action")
            if action is not None:
                break
            if time.monotonic() > deadline:
                fail("no menu-bar-action reached the page's handler within 30s")
            time.sleep(0.5)
        if set(action["received"]) != {"ping"}:
            fail("the handler should receive the entry id alone: %r" % action)
        if action["cutOff"] != []:
            fail("a handler unsubscribed at once still received %r" % action["cutOff"])

        # By now every fire-and-forget call has had its answer (the shell answers in order, and
        # the requests sent after them have settled): the refused ones have warned once each,
        # the silent ones not at all, and nothing else has warned.
        expected = sorted("%s Command %s not found" % (warning, command)
                          for command, warning in FIRE_AND_FORGET.values()
                          if warning is not None and command in NO_HANDLER_YET)
        if sorted(console_warnings()) != expected:
            fail("console warnings %r, expected %r" % (console_warnings(), expected))

        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_the_presence_reaches_a_chat_client_on_its_local_socket():
    # A stand-in chat client listens where the shell looks first; the probe page sends the idle
    # activity, and later, on a menu action, nothing.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r"""
        import socket, struct
        frames = []  # (opcode, payload text); opcode None: the shell hung up
        frames_lock = threading.Lock()
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(os.path.join(os.environ["XDG_RUNTIME_DIR"], "discord-ipc-0"))
        listener.listen(4)

        def read_exact(connection, size):
            data = b""
            while len(data) < size:
                chunk = connection.recv(size - len(data))
                if not chunk:
                    return None
                data += chunk
            return data

        def serve():
            while True:
                connection, _ = listener.accept()
                while True:
                    header = read_exact(connection, 8)
                    payload = header and read_exact(connection, struct.unpack("<II", header)[1])
                    if header is None or payload is None:
                        with frames_lock:
                            frames.append((None, ""))
                        break
                    opcode = struct.unpack("<II", header)[0]
                    with frames_lock:
                        frames.append((opcode, payload.decode("utf-8")))
                    if opcode != 2:
                        answer = json.dumps({"evt": "READY" if opcode == 0 else None}).encode()
                        connection.sendall(struct.pack("<II", 1, len(answer)) + answer)
                connection.close()
        threading.Thread(target=serve, daemon=True).start()

        def wait_frames(count, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                with frames_lock:
                    if len(frames) >= count:
                        return list(frames)
                time.sleep(0.05)
            with frames_lock:
                fail("the client saw %d of %d frames: %r" % (len(frames), count, frames))

        shell = launch_fixture(PROBE)
        sent = wait_report(lambda r: r["kind"] == "presence-sent", description="of the presence")
        seen = wait_frames(2)
        if seen[0] != (0, '{"client_id":"1000000000000000042","v":1}'):
            fail("the handshake should name the test identifier: %r" % (seen[0],))
        if seen[1][0] != 1:
            fail("SET_ACTIVITY should be a command frame: %r" % (seen[1],))
        command = json.loads(seen[1][1])
        if list(command) != ["args", "cmd", "nonce"] or command["cmd"] != "SET_ACTIVITY":
            fail("not a SET_ACTIVITY command: %r" % command)
        if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", command["nonce"]):
            fail("the nonce should be a version 4 UUID: %r" % command["nonce"])
        if command["args"]["pid"] != shell.pid:
            fail("the pid should be the shell's (%d): %r" % (shell.pid, command["args"]))
        idle = {"assets": {"large_image": "jar", "large_text": "Whiskly"},
                "buttons": [{"label": "whiskly.app", "url": "https://whiskly.app"}],
                "timestamps": {"start": sent["startAt"]}}
        if command["args"]["activity"] != idle:
            fail("the idle activity should be %r, not %r" % (idle, command["args"]["activity"]))

        # The page's handler may not be subscribed yet, so the ask is repeated; a clear with
        # nothing shown sends nothing, so the repeats cannot add frames.
        deadline = time.monotonic() + 30
        while True:
            menu("app:presence-clear")
            with frames_lock:
                if len(frames) >= 5:
                    break
            if time.monotonic() > deadline:
                wait_frames(5, timeout=0)
            time.sleep(0.5)
        seen = wait_frames(5)
        clear = json.loads(seen[2][1])
        if seen[2][0] != 1 or clear["cmd"] != "SET_ACTIVITY" or clear["args"] != {"activity": None, "pid": shell.pid}:
            fail("null should clear the activity: %r" % (seen[2],))
        if seen[3] != (2, "{}"):
            fail("the clear should be followed by the close frame {}: %r" % (seen[3],))
        if seen[4] != (None, ""):
            fail("the shell should hang up after the close frame: %r" % (seen[4],))
        if shell.poll() is not None:
            fail("the shell ended")
        quit_and_expect_exit_zero(shell)
        print("ok")
    """))
    return code, out, err


def test_the_session_token_survives_a_restart_outside_the_web_views_storage():
    # The probe page stores a session token through the app's own secure-item functions, in a
    # session bus without a keyring daemon (as in CI), so the shell falls back to its private file.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import stat
        SECRETS = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.lantor.whiskly.desktop",
                               "secure-items.json")

        shell = launch_fixture(PROBE)
        first = wait_report(lambda r: r["kind"] == "secure-items", description="of the secure items")
        token, control = first["after"], first["control"]
        if first["before"] is not None or not (token or "").startswith("probe-token-"):
            fail("a fresh profile should start without a session and then hold the new one: %r" % first)
        # The control value went to local storage in the same moment; once it is on disk, the
        # search below would find the token too, had it gone the same way.
        deadline = time.monotonic() + 60
        while not files_holding(control):
            if time.monotonic() > deadline:
                fail("the web view's local storage never reached %s, so the search proves nothing" % DATA)
            time.sleep(0.2)
        quit_and_expect_exit_zero(shell)

        if files_holding(token):
            fail("the session token is in the web view's files: %r" % files_holding(token))
        with open(LOG) as f:
            log = f.read()
        if "[secure-items] kept in " + SECRETS in log:
            mode = stat.S_IMODE(os.stat(SECRETS).st_mode)
            if mode != 0o600:
                fail("the secure items file has mode %o, not 600" % mode)
            with open(SECRETS) as f:
                if json.load(f).get("whiskly.session") != token:
                    fail("the secure items file does not hold the token")
        elif "[secure-items] kept in the system's secret store" not in log:
            fail("the log does not say where the secure items are kept")
        if token in log:
            fail("the token reached the log")

        shell = launch_fixture(PROBE)
        again = wait_report(lambda r: r["kind"] == "secure-items" and r["before"] is not None,
                            description="of the secure items after the restart")
        if again["before"] != token:
            fail("after a restart the page read %r, not the token it stored %r" % (again["before"], token))
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_closing_hides_and_a_second_launch_brings_back_the_same_page():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        shell = launch_fixture()
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
        stamp = loaded["stamp"]
        window = main_window_id()

        # Real key input to the focused window, as a user types it.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
        deadline = time.monotonic() + 10
        while visible_main_windows() and time.monotonic() < deadline:
            time.sleep(0.1)
        if visible_main_windows():
            fail("Ctrl+W did not hide the main window")
        if shell.poll() is not None:
            fail("Ctrl+W ended the shell")
        # The hidden page keeps running.
        with reports_lock:
            before = len(reports)
        time.sleep(1.0)
        with reports_lock:
            if not any(r["kind"] == "alive" for r in reports[before:]):
                fail("the hidden page stopped running")

        second = launch()
        if second.wait(timeout=30) != 0:
            fail("the second launch failed: %s" % second.stdout.read())
        deadline = time.monotonic() + 10
        while not visible_main_windows() and time.monotonic() < deadline:
            time.sleep(0.1)
        if visible_main_windows() != [window]:
            fail("the second launch did not bring back the same main window: %r, was %r; %s" % (visible_main_windows(), window, x11("xwininfo", "-id", window)))
        time.sleep(0.6)
        alive = latest("alive")
        if alive["stamp"] != stamp:
            fail("the page was reloaded: %r then %r" % (stamp, alive["stamp"]))
        if sum(1 for r in reports if r["kind"] == "loaded") != 1:
            fail("the page loaded more than once")

        # The close button in the window's title area hides it too.
        width, _, _ = geometry(window)
        subprocess.run(["xdotool", "mousemove", "--sync", str(width - 20), "18", "click", "1"], check=True)
        deadline = time.monotonic() + 10
        while visible_main_windows() and time.monotonic() < deadline:
            time.sleep(0.1)
        if visible_main_windows() or shell.poll() is not None:
            fail("the close button should hide the main window and keep the shell running")
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_a_saved_card_lands_in_the_downloads_folder_without_overwriting():
    # The probe page draws a card with the app's own code and saves it as "Save image" does, then
    # saves it again under the same name when the menu asks. The shell puts both in ~/Downloads
    # (the throwaway home configures no downloads folder), the second under a numbered name.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import struct
        DOWNLOADS = os.path.join(os.environ["HOME"], "Downloads")

        def png_size(path):
            with open(path, "rb") as f:
                head = f.read(24)
            if head[1:4] != b"PNG":
                fail("%s is not a PNG: %r" % (path, head[:8]))
            return struct.unpack(">II", head[16:24])

        def wait_for_downloads(names):
            deadline = time.monotonic() + 30
            while True:
                present = sorted(os.listdir(DOWNLOADS)) if os.path.isdir(DOWNLOADS) else []
                with open(LOG) as f:
                    saved = f.read().count("[downloads] saved ")
                if present == sorted(names) and saved == len(names):
                    return
                if time.monotonic() > deadline:
                    fail("Downloads holds %r after %d saves, expected %r" % (present, saved, names))
                time.sleep(0.1)

        shell = launch_fixture(PROBE)
        saved = wait_report(lambda r: r["kind"] == "card-saved", description="of the card being saved")
        if "error" in saved:
            fail("the page could not draw the card: %r" % saved)
        wait_for_downloads(["whiskly-probe-card.png"])
        with open(os.path.join(DOWNLOADS, "whiskly-probe-card.png"), "rb") as f:
            first = f.read()

        # The page subscribes to menu actions as it starts, so the request is repeated until heard.
        deadline = time.monotonic() + 30
        while latest("card-saved-again") is None:
            if time.monotonic() > deadline:
                fail("the page never heard the menu ask for a second save")
            menu("app:save-card")
            time.sleep(0.5)
        wait_for_downloads(["whiskly-probe-card.png", "whiskly-probe-card (1).png"])
        with open(os.path.join(DOWNLOADS, "whiskly-probe-card.png"), "rb") as f:
            if f.read() != first:
                fail("the second save changed the first picture")
        for name in ["whiskly-probe-card.png", "whiskly-probe-card (1).png"]:
            size = png_size(os.path.join(DOWNLOADS, name))
            if size != (1080, 1080):
                fail("%s is %dx%d, expected 1080x1080" % ((name,) + size))
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_the_bridge_reaches_only_the_app_origin_with_a_token_per_page_load():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import tempfile
        shell = launch_fixture()
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
        port = int(re.match(r"http://localhost:(\d+)/", loaded["href"]).group(1))
        wait_report(lambda r: r["kind"] == "listening")

        def tampered(round_):
            # A page of the app's own origin that replaced JSON, Reflect, Promise, String,
            # Function.prototype's call, apply and bind, the channel's postMessage and more
            # before calling: its calls and events still work, and no value its
            # replacements were handed holds the document's token.
            report = wait_report(lambda r: r["kind"] == "tamper" and r.get("round") == round_,
                                 description="from the tampering page, round " + round_)
            if not report["bridge"] or report.get("listening") is not True or report["invoked"] is not None:
                fail("the app's own page lost its bridge in round %s: %r" % (round_, report))
            if not report["sealed"]:
                fail("the page could replace or change the bridge object: %r" % report)
            if report["leaked"]:
                fail("the token reached the page's code: %r" % report["leaked"])

        # Each navigation makes a new document; each must get a bridge that works.
        menu("app:goto:/tamper.html?round=1")
        tampered("1")
        menu("app:goto:/tamper.html?round=2")
        wait_report(lambda r: r["kind"] == "tamper-event" and r["round"] == "1",
                    description="of the event reaching the tampered page")
        tampered("2")

        # A page of another localhost port, in the same window, gets nothing at all; then it
        # leads back to the app, whose next document works again.
        pages = tempfile.mkdtemp()
        foreign = serve_foreign_pages(pages)
        with open(os.path.join(pages, "foreign.html"), "w") as f:
            f.write(foreign_page("foreign", "http://localhost:%d/tamper.html?round=3" % port))
        menu("app:goto:http://localhost:%d/foreign.html" % foreign)
        probe = wait_report(lambda r: r["kind"] == "probe" and r["where"] == "foreign",
                            description="from the foreign page")
        if probe["bridge"]:
            fail("a page of http://localhost:%d got the bridge object" % foreign)
        direct = wait_report(lambda r: r["kind"] == "probe-direct" and r["where"] == "foreign")
        if "not allowed by ACL" not in direct.get("answer", ""):
            fail("a foreign page's own message reached the shell: %r" % direct)
        tampered("3")
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_page_console_stays_off_by_default_and_hides_tokens_when_on():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        # As a user's launcher starts it: the page logs on its console at once, but nothing
        # of it reaches the shell's output.
        env = dict(os.environ)
        env.pop("WHISKLY_CONSOLE", None)
        shell = subprocess.Popen([FIXTURE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, env=env, text=True)
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        # The page's inline script, which logs, has run once its load event fired.
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        quit_and_expect_exit_zero(shell)
        quiet, _ = shell.communicate(timeout=30)
        if "FIXTURE" in quiet or "CONSOLE" in quiet:
            fail("page console lines reached the output without the switch: %r" % quiet[-2000:])

        # Switched on, as developers and these tests do: the page's own lines, the engine's
        # report of the failed socket, and the log's line about the page load show the
        # addresses with their tokens hidden.
        shell = launch_fixture()
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
        port = int(re.match(r"http://localhost:(\d+)/", loaded["href"]).group(1))
        wait_report(lambda r: r["kind"] == "listening")
        menu("app:goto:/secrets.html?token=GUI-SECRET-page#part")
        wait_report(lambda r: r["kind"] == "secrets", description="from the page with tokens")
        loaded = wait_for_log(r"window main loaded (http://localhost:%d/secrets.html\S*)" % port)
        if loaded.group(1) != "http://localhost:%d/secrets.html?token=\u2026#part" % port:
            fail("the page load was logged as %r" % loaded.group(1))
        deadline = time.monotonic() + 10
        while not any("WebSocket" in line for line in other_output):
            if time.monotonic() > deadline:
                fail("the engine never reported the failed socket on the console")
            time.sleep(0.05)
        quit_and_expect_exit_zero(shell)
        with reports_lock:
            everything = "\n".join(other_output) + json.dumps(reports, ensure_ascii=False)
        with open(LOG) as f:
            everything += f.read()
        if "GUI-SECRET" in everything:
            fail("a token reached the output or the log: %r" %
                 [line for line in everything.splitlines() if "GUI-SECRET" in line])
        socket_lines = [line for line in other_output if "ws://127.0.0.1:9/socket/websocket?" in line]
        if not socket_lines or not all("?token=\u2026&vsn=2.0.0" in line for line in socket_lines):
            fail("the socket's address should show with its token hidden: %r" % socket_lines)
        print("ok")
    '''))
    return code, out, err


def test_the_users_files_are_readable_by_the_user_only():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import stat
        os.umask(0o022)  # the usual one, which lets everybody read new files
        ID = "com.lantor.whiskly.desktop"
        FOLDERS = {kind: os.path.join(os.environ[variable], ID) for kind, variable in
                   [("data", "XDG_DATA_HOME"), ("config", "XDG_CONFIG_HOME"),
                    ("state", "XDG_STATE_HOME"), ("cache", "XDG_CACHE_HOME")]}
        # An earlier version left its data folder and its log readable by everybody.
        os.makedirs(FOLDERS["data"], mode=0o755)
        os.makedirs(FOLDERS["state"], mode=0o755)
        with open(LOG, "w") as f:
            f.write("an earlier run\n")
        os.chmod(LOG, 0o644)

        def mode(path):
            return stat.S_IMODE(os.stat(path).st_mode)

        # The probe page writes the web view's local storage.
        shell = launch_fixture(PROBE)
        wait_report(lambda r: r["kind"] == "secure-items", description="of the secure items")
        deadline = time.monotonic() + 60
        while True:
            stored = [os.path.join(folder, name) for folder, _, names in os.walk(FOLDERS["data"])
                      for name in names if "localstorage" in os.path.join(folder, name).lower()]
            if stored:
                break
            if time.monotonic() > deadline:
                fail("the web view never wrote its local storage under %s" % FOLDERS["data"])
            time.sleep(0.2)
        for kind, folder in FOLDERS.items():
            if mode(folder) != 0o700:
                fail("the %s folder %s has mode %o, not 700" % (kind, folder, mode(folder)))
        if mode(LOG) != 0o600:
            fail("the log has mode %o, not 600" % mode(LOG))
        # Whatever the web view creates inside keeps its own bits, but no other user gets
        # past the private folder to read it. (Only root can try that as another user.)
        if os.geteuid() == 0:
            os.chmod(os.environ["HOME"], 0o755)  # a home folder as most systems make it
            def as_nobody(*command):
                return subprocess.run(["runuser", "-u", "nobody", "--"] + list(command),
                                      capture_output=True, text=True).returncode
            if as_nobody("ls", os.path.dirname(FOLDERS["data"])) != 0:
                fail("the test itself keeps other users out of %s" % os.path.dirname(FOLDERS["data"]))
            readable = [path for path in stored if as_nobody("cat", path) == 0]
            if readable:
                fail("another user can read the web view's storage: %r" % readable)
        quit_and_expect_exit_zero(shell)
        with open(LOG) as f:
            if not f.read().startswith("an earlier run\n"):
                fail("the earlier log was replaced instead of appended to")
        print("ok")
    '''))
    return code, out, err


def test_the_windows_and_the_about_panel_show_the_app_icon():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        shell = launch_fixture()
        wait_report(lambda r: r["kind"] == "listening", description="of the page loading")
        window = main_window_id()
        icon = x11("xprop", "-id", window, "_NET_WM_ICON")
        sizes = {int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", icon) if w == h}
        if not {16, 24, 32, 48, 64, 128} <= sizes:
            fail("the main window's icon has the sizes %r" % sorted(sizes))

        # The About entry sits first in the first submenu behind the menu button, which is
        # left of the three window buttons.
        def visible(name=""):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   capture_output=True, text=True)
            return set(found.stdout.split())

        def appearing(before, what, name=""):
            deadline = time.monotonic() + 10
            while not visible(name) - before:
                if time.monotonic() > deadline:
                    fail(what + " did not open")
                time.sleep(0.05)
            return visible(name) - before

        width, _, _ = geometry(window)
        before = visible()
        subprocess.run(["xdotool", "mousemove", "--sync", str(width - 150), "26", "click", "1"], check=True)
        opened = appearing(before, "the menu")
        subprocess.run(["xdotool", "key", "Down", "Right"], check=True)
        appearing(before | opened, "the Whiskly submenu")
        subprocess.run(["xdotool", "key", "Return"], check=True)
        about = sorted(appearing(set(), "the About panel", "^About Whiskly$"))
        os.makedirs(OUTPUT, exist_ok=True)
        shot = os.path.join(OUTPUT, "about-panel.png")
        # Counted from a plain pixel dump: the icon's warm orange, which a missing-image
        # placeholder does not have.
        deadline = time.monotonic() + 10
        while True:
            subprocess.run(["import", "-window", about[0], shot], check=True)
            pixels = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True,
                                    check=True).stdout
            orange = sum(1 for i in range(0, len(pixels) - 2, 3)
                         if pixels[i] > 220 and 90 < pixels[i + 1] < 190 and pixels[i + 2] < 110)
            if orange > 4000:
                break
            if time.monotonic() > deadline:
                fail("the About panel shows no icon (%d orange pixels in %s)" % (orange, shot))
            time.sleep(0.2)
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


TRAY_HELPERS = textwrap.dedent(r'''
    import struct
    SNI_HOST = os.environ["WHISKLY_SNI_HOST"]
    COUNTDOWN = re.compile(r"(\d+):([0-5]\d)")
    SEPARATOR = "---"

    class TrayHost:
        """The panel's side of the tray (shell/tests/gui/sni_host) on this session's bus."""

        def __init__(self):
            self.lines = []
            self.lock = threading.Lock()
            self.process = subprocess.Popen([SNI_HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            text=True, bufsize=1)
            threading.Thread(target=self.read, daemon=True).start()
            self.wait(lambda line: line.get("event") == "ready", 10, "of owning the watcher's name")

        def read(self):
            for line in self.process.stdout:
                with self.lock:
                    self.lines.append(json.loads(line))

        def seen(self):
            with self.lock:
                return list(self.lines)

        def wait(self, match, timeout, description, after=0):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                for line in self.seen()[after:]:
                    if match(line):
                        return line
                time.sleep(0.05)
            fail("the tray host saw nothing %s within %ss; last: %r" % (description, timeout, self.seen()[-10:]))

        def ask(self, command):
            after = len(self.seen())
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
            word = command.split()[0]
            reply = self.wait(lambda line: line.get("reply") == word, 10, "in reply to " + command, after)
            if "error" in reply:
                fail("the tray host could not ask %r: %s" % (command, reply["error"]))
            return reply

        def props(self):
            return self.ask("props")["props"]

        def labels(self, after=0):
            return [line["args"][0] for line in self.seen()[after:] if line.get("member") == "XAyatanaNewLabel"]

        def menu(self):
            """The revision and the entries: (label, enabled) or SEPARATOR, each with its id."""
            reply = self.ask("layout")
            entries = []
            for child in reply["layout"]["children"]:
                props = child["props"]
                shown = SEPARATOR if props.get("type") == "separator" else (props.get("label"), props.get("enabled", True))
                entries.append((shown, child["id"]))
            return reply["revision"], entries

        def click(self, label):
            _, entries = self.menu()
            ids = [id_ for shown, id_ in entries if shown != SEPARATOR and shown[0] == label]
            if len(ids) != 1:
                fail("the tray menu has no single entry %r: %r" % (label, entries))
            self.ask("click %d" % ids[0])

        def stop(self):
            self.process.stdin.close()
            self.process.wait(timeout=10)

    def png_header(path):
        """Width, height, bit depth and colour type of a PNG file."""
        with open(path, "rb") as f:
            head = f.read(26)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
            fail("%s is not a PNG: %r" % (path, head))
        return struct.unpack(">II", head[16:24]) + (head[24], head[25])

    def open_tray_page():
        # The tray page stands in for the web app's menu bar host.
        wait_report(lambda r: r["kind"] == "listening", description="of the first page listening")
        menu("app:goto:/tray.html")
        wait_report(lambda r: r["kind"] == "tray-listening", description="of the tray page listening")

    states_sent = [0]

    def send_state(state):
        """Has the tray page send `state` through menu_bar_update; returns the page's report of the answer."""
        states_sent[0] += 1
        text = "app:state:" + json.dumps(state, ensure_ascii=False)
        quoted = "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"
        subprocess.run(["gdbus", "call", "--session", "--dest", "com.lantor.whiskly.desktop",
                        "--object-path", APP_PATH, "--method", "org.gtk.Actions.Activate",
                        "menu", "[<%s>]" % quoted, "{}"], check=True, capture_output=True)
        return wait_report(lambda r: r["kind"] == "update" and r["number"] == states_sent[0],
                           description="of the shell's answer to state %d" % states_sent[0])

    def wait_visible(visible, what):
        deadline = time.monotonic() + 10
        while bool(visible_main_windows()) != visible:
            if time.monotonic() > deadline:
                fail(what)
            time.sleep(0.1)

    def quit_from_the_tray(host, shell, label):
        host.click(label)
        try:
            code = shell.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("%s in the tray menu did not end the shell" % label)
        if code != 0:
            fail("%s in the tray menu ended the shell with exit code %s" % (label, code))
''')


def test_the_tray_paw_counts_down_and_its_menu_acts_on_the_app():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + TRAY_HELPERS + textwrap.dedent(r'''
        host = TrayHost()
        shell = launch_fixture()
        host.wait(lambda line: line.get("event") == "registered", 60, "registering")
        props = host.props()
        if props["Status"] != "Active" or props["Category"] != "ApplicationStatus":
            fail("the item should be an active application status: %r" % props)
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        if png_header(icon) != (44, 44, 8, 6):
            fail("the paw %s is %r, not 44x44 8-bit RGBA" % (icon, png_header(icon)))
        open_tray_page()

        items = [
            {"id": "info", "label": "Focusing \u00b7 25 min left", "enabled": False},
            {"id": "focus.pause", "label": "Pause _Focus"},
            {"id": "-", "label": "not shown"},
            {"id": "open:menu-bar-settings", "label": "Menu Bar Settings\u2026"},
        ]
        before = len(host.seen())
        answer = send_state({"countdownTo": int(time.time() * 1000) + 25 * 60 * 1000,
                             "suffix": " \U0001F399", "items": items})
        if "error" in answer:
            fail("the shell refused the state: %r" % answer)

        # The label counts down by itself, once a second, between prefix and suffix. A tick
        # that comes late on a busy machine may skip a second, but most steps are one.
        deadline = time.monotonic() + 20
        while len(host.labels(before)) < 4:
            if time.monotonic() > deadline:
                fail("the label did not count: %r" % host.labels(before))
            time.sleep(0.1)
        labels = host.labels(before)
        seconds = []
        for label in labels:
            found = COUNTDOWN.fullmatch(label.removesuffix(" \U0001F399"))
            if not found or not label.endswith(" \U0001F399"):
                fail("a label is not m:ss with the suffix: %r" % labels)
            seconds.append(int(found.group(1)) * 60 + int(found.group(2)))
        steps = [a - b for a, b in zip(seconds, seconds[1:])]
        if not 24 * 60 <= seconds[0] <= 25 * 60 or not set(steps) <= {1, 2} or 1 not in steps:
            fail("the label should count down a second at a time from 25:00: %r" % labels)
        props = host.props()
        if props["Title"] != props["XAyatanaLabel"] or not COUNTDOWN.match(props["Title"]):
            fail("the title (tooltip) should follow the label: %r" % props)

        # The web entries above the fixed ones, which the fixture's first page made German;
        # a disabled entry stays disabled, and the label shows a literal underscore.
        revision, entries = host.menu()
        shown = [e for e, _ in entries]
        expected = [("Focusing \u00b7 25 min left", False), ("Pause __Focus", True), SEPARATOR,
                    ("Menu Bar Settings\u2026", True), SEPARATOR, ("Whiskly \u00f6ffnen", True), SEPARATOR,
                    ("Whiskly beenden", True)]
        if shown != expected:
            fail("the tray menu is %r, expected %r" % (shown, expected))

        # Paused: a new prefix and no countdown, the same entries, so the menu is not rebuilt.
        before = len(host.seen())
        send_state({"prefix": "\u23f8 24:10 ", "items": items})
        host.wait(lambda line: line.get("member") == "XAyatanaNewLabel" and line["args"][0] == "\u23f8 24:10",
                  10, "of the paused label", before)
        if host.menu()[0] != revision:
            fail("a prefix-only update rebuilt the menu")
        if host.props()["Title"] != "\u23f8 24:10":
            fail("the title did not follow the paused label: %r" % host.props())

        host.click("Pause __Focus")
        wait_report(lambda r: r["kind"] == "event" and r["payload"] == "focus.pause",
                    description="of the page hearing the web entry")
        menu("close-window")
        wait_visible(False, "close-window did not hide the main window")
        host.click("Menu Bar Settings\u2026")
        wait_report(lambda r: r["kind"] == "event" and r["payload"] == "open:menu-bar-settings",
                    description="of the page hearing the settings entry")
        wait_visible(True, "an entry whose id begins with open should bring the window back")
        quit_from_the_tray(host, shell, "Whiskly beenden")
        host.wait(lambda line: line.get("event") == "unregistered", 10, "of the item leaving the bus")
        host.stop()
        print("ok")
    '''))
    return code, out, err


def test_the_shell_runs_without_a_tray_host_and_one_that_comes_later_gets_the_paw():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + TRAY_HELPERS + textwrap.dedent(r'''
        shell = launch_fixture()
        open_tray_page()
        answer = send_state({"countdownTo": int(time.time() * 1000) + 90 * 60 * 1000,
                             "items": [{"id": "focus.pause", "label": "Pause Focus"}]})
        if "error" in answer:
            fail("without a tray host the shell should still take the state: %r" % answer)

        host = TrayHost()
        host.wait(lambda line: line.get("event") == "registered", 30, "registering once it appeared")
        props = host.props()
        if props["Status"] != "Active" or not re.fullmatch(r"1:(29:[0-5]\d|30:00)", props["XAyatanaLabel"]):
            fail("the late host should see the item as it is now: %r" % props)
        _, entries = host.menu()
        if entries[0][0] != ("Pause Focus", True):
            fail("the late host should see the page's entries: %r" % entries)
        quit_from_the_tray(host, shell, "Whiskly beenden")
        host.stop()
        print("ok")
    '''))
    return code, out, err


def test_without_a_session_bus_the_shell_starts_and_quits():
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        FIXTURE = os.environ["WHISKLY_FIXTURE_BINARY"]
        env = dict(os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(os.environ["HOME"], "no-bus")
        shell = subprocess.Popen([FIXTURE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, env=env, text=True)
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        width, _, _ = geometry(main_window_id())
        # With no bus there is no tray and no other way in: Quit from the window's own menu,
        # the last entry of its first submenu. Keys typed before the menu opened only reach
        # the page, so the whole gesture is repeated until the shell ends.
        for attempt in range(5):
            subprocess.run(["xdotool", "mousemove", "--sync", str(width - 150), "26", "click", "1"], check=True)
            subprocess.run(["xdotool", "key", "--delay", "100", "Down", "Right", "Up", "Return"], check=True)
            try:
                code = shell.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            fail("Quit from the window's menu did not end the shell")
        if code != 0:
            fail("the shell ended with %s: %s" % (code, shell.stdout.read()[-2000:]))
        print("ok")
    '''))
    return code, out, err


def test_the_real_apps_tray_menu_opens_its_settings_in_the_hidden_window():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + TRAY_HELPERS + textwrap.dedent(r'''
        host = TrayHost()
        shell = launch()
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        host.wait(lambda line: line.get("event") == "registered", 30, "registering")

        # The web app sends its state as it starts: with nothing going on, only its settings entry.
        expected = [("Menu Bar Settings\u2026", True), SEPARATOR, ("Open Whiskly", True), SEPARATOR,
                    ("Quit Whiskly", True)]
        deadline = time.monotonic() + 60
        while True:
            shown = [e for e, _ in host.menu()[1]]
            if shown == expected:
                break
            if time.monotonic() > deadline:
                fail("the real app's tray menu is %r, expected %r" % (shown, expected))
            time.sleep(0.2)
        if host.props()["Title"] != "Whiskly" or host.props()["XAyatanaLabel"] != "":
            fail("with nothing to show the paw stands alone, tooltip Whiskly: %r" % host.props())

        # A screen with text and pictures has far more colours than the launch splash (a paw on
        # a plain background, some 130). Until the app is past its start-up, which ends on a
        # screen of its own choosing, the entry's screen could be replaced, so wait for that.
        window = main_window_id()
        os.makedirs(OUTPUT, exist_ok=True)
        before = os.path.join(OUTPUT, "menu-bar-before.png")
        shot = os.path.join(OUTPUT, "menu-bar-settings.png")

        def rendered(path):
            subprocess.run(["import", "-window", window, path], check=True)
            return int(x11("convert", path, "-format", "%k", "info:")) > 1000

        deadline = time.monotonic() + 60
        while not rendered(before):
            if time.monotonic() > deadline:
                fail("the real app never got past its splash (see %s)" % before)
            time.sleep(0.25)
        menu("close-window")
        wait_visible(False, "close-window did not hide the main window")
        host.click("Menu Bar Settings\u2026")
        wait_visible(True, "the settings entry did not bring the main window back")
        # The window first shows the screen it was hidden on, then the settings screen.
        deadline = time.monotonic() + 30
        while True:
            if rendered(shot):
                changed = subprocess.run(["compare", "-metric", "AE", before, shot, "null:"],
                                         capture_output=True, text=True).stderr.split()[0]
                if float(changed) > 20000:
                    break
            if time.monotonic() > deadline:
                fail("the window came back without another screen (see %s)" % shot)
            time.sleep(0.25)
        quit_from_the_tray(host, shell, "Quit Whiskly")
        host.stop()
        print("ok")
    '''))
    return code, out, err


def test_a_quick_relaunch_keeps_the_origin_and_its_stored_data():
    # Quitting leaves the last run's connections in TIME_WAIT on its port; each relaunch at once
    # must come back to that port, or the page's origin, and with it its local storage, changes.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import uuid
        kept = "kept-" + uuid.uuid4().hex

        def start_and_load():
            with reports_lock:
                reports.clear()
            shell = launch_fixture()
            loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
            wait_report(lambda r: r["kind"] == "listening", description="of the page listening")
            return shell, int(re.match(r"http://localhost:(\d+)/", loaded["href"]).group(1))

        def storage_page(port, query=""):
            menu("app:goto:http://localhost:%d/storage.html%s" % (port, query))
            return wait_report(lambda r: r["kind"] == "storage", description="of the storage page")

        shell, port = start_and_load()
        first = storage_page(port, "?put=" + kept)
        if first["before"] is not None:
            fail("a fresh profile already held %r" % first["before"])
        deadline = time.monotonic() + 60
        while not files_holding(kept):
            if time.monotonic() > deadline:
                fail("the stored value never reached the web view's files")
            time.sleep(0.2)
        # A second launch hands over to this one and must not take its port away.
        second = launch()
        if second.wait(timeout=30) != 0:
            fail("the second launch failed: %s" % second.stdout.read())
        quit_and_expect_exit_zero(shell)

        for relaunch in range(1, 4):
            shell, again = start_and_load()
            if again != port:
                fail("relaunch %d moved the app server from port %d to %d" % (relaunch, port, again))
            if relaunch < 3:
                quit_and_expect_exit_zero(shell)
        last = storage_page(port)
        if last["before"] != kept:
            fail("the last run read %r, not the value the first stored" % last["before"])
        quit_and_expect_exit_zero(shell)
        with open(LOG) as f:
            if "[shell] the app server moved" in f.read():
                fail("the log says the app server moved")
        print("ok")
    '''))
    return code, out, err


def test_without_a_display_it_says_so():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    home = tempfile.mkdtemp(prefix="whiskly-nodisplay-")
    env.update(HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    try:
        done = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=30)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if done.returncode != 1 or "cannot open a display" not in done.stderr:
        return 1, "FAIL: exit %s, stderr %r" % (done.returncode, done.stderr), ""
    return 0, "ok", ""


def test_a_focus_session_keeps_its_end_while_the_window_is_hidden():
    # The real app with a session seeded into its stored state, due to end half a minute after
    # launch. The window is closed to the tray at once; the session must end at its planned end,
    # counted as time away, and the result must be waiting when the window comes back.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        SESSION_ID = "f-gui-hidden-1"
        LEAD = 30.0      # seconds from the relaunch to the session's planned end
        MARGIN = 5.0     # the window must be hidden at least this long before the end

        # A first run creates the page's store; the session goes into it while the shell is down.
        shell = launch()
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        wait_for("the page never stored its first entry", lambda: read_entry(port, "__meta"), 60)
        quit_and_expect_exit_zero(shell)

        ends_at_s = time.time() + LEAD
        started_at = int((ends_at_s - 5 * 60) * 1000)
        write_entries(port, {
            "onboarding": {"completed": True, "completedAt": "2026-03-01T09:00:00.000Z"},
            "focus.current": {"id": SESSION_ID, "startedAt": started_at, "plannedMinutes": 5,
                              "status": "running", "endedAt": None, "intent": "Hidden window"},
        })

        shell = launch()
        wait_for_log(r"app server on port %d" % port, process=shell)
        window = wait_for("no main window appeared", lambda: visible_main_windows(), 60)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
        wait_for("Ctrl+W did not hide the main window", lambda: not visible_main_windows(), 10)
        hidden_at = time.time()
        if hidden_at > ends_at_s - MARGIN:
            fail("the shell took %.0fs to show its window, too long to hide it before the session's end"
                 % (hidden_at - (ends_at_s - LEAD)))

        # The session ends while nobody can see it: on its planned end, counted as time away.
        history = wait_for("the hidden session never ended",
                           lambda: read_entry(port, "focus.history"), LEAD + 60)
        if read_entry(port, "focus.current") is not None:
            fail("the session ended but is still the current one: %r" % read_entry(port, "focus.current"))
        kept = history[0]
        if kept["id"] != SESSION_ID or kept["status"] != "completed":
            fail("the history holds %r" % kept)
        if kept["endedAt"] != started_at + 5 * 60 * 1000:
            fail("the session ended at %s, not at its planned end %s"
                 % (kept["endedAt"], started_at + 5 * 60 * 1000))
        if kept["coinsEarned"] != 5:
            fail("five minutes paid %r beans" % kept["coinsEarned"])
        if not kept["backgroundMs"] > 0:
            fail("the time behind the closed window was not counted as time away: %r" % kept)

        # Brought back, the window shows the result that waited for it.
        second = launch()
        if second.wait(timeout=30) != 0:
            fail("the second launch failed: %s" % second.stdout.read())
        wait_for("the second launch did not bring back the main window", lambda: visible_main_windows(), 10)
        os.makedirs(OUTPUT, exist_ok=True)
        picture = os.path.join(OUTPUT, "focus-result-after-hidden.png")
        # Taken once the page has drawn into the shown window (a blank window has a handful of
        # colours) and settled: two pictures in a row alike but for the cat, who keeps breathing
        # in its corner (under 3 % of the window's pixels differ).
        previous = picture + ".previous.png"
        deadline = time.monotonic() + 20
        settled = False
        while True:
            subprocess.run(["import", "-window", window, picture], check=True)
            colours = int(x11("identify", "-format", "%k", picture))
            if colours > 64 and os.path.exists(previous):
                compared = subprocess.run(["compare", "-metric", "AE", previous, picture, "null:"],
                                          capture_output=True, text=True)
                width, height = map(int, x11("identify", "-format", "%w %h", picture).split())
                differing = float(compared.stderr.split()[0]) if compared.returncode in (0, 1) else float("inf")
                settled = differing < 0.03 * width * height
            if settled:
                os.remove(previous)
                break
            if time.monotonic() > deadline:
                fail("the shown window never drew the page (%d colours)" % colours)
            os.replace(picture, previous)
            time.sleep(0.3)
        if shell.poll() is not None:
            fail("the shell ended while hidden")
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_a_focus_sound_plays_and_loops_while_the_window_is_hidden():
    # The app's own sound engine and web-view output on the probe bundle's sound page
    # (web/e2e/shell-probe/sound.html), playing a bundled file with its loop cut to 7 seconds, so
    # that several seams pass while the window is hidden and the web view slows the page's timers
    # to one a second. No sound card is needed: the web view plays into whatever sink it finds.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r"""
        HIDDEN_SECONDS = 16

        shell = launch_fixture(PROBE)
        wait_report(lambda r: r["kind"] == "loaded", description="of the probe page loading")
        # The page subscribes to menu actions before the shell has registered it, so the request
        # is repeated until the sound page answers.
        deadline = time.monotonic() + 30
        while latest("sound-ready") is None:
            if time.monotonic() > deadline:
                fail("the sound page never loaded")
            menu("app:goto:/sound.html")
            time.sleep(0.5)
        window = main_window_id()
        # A real click: the web view lets a page play sound only after one.
        subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300", "click", "1"], check=True)
        wait_report(lambda r: r["kind"] == "sound-playing", timeout=30, description="of an audio element playing")
        start = latest("sound-ready")["loopStart"]
        wait_report(lambda r: r["kind"] == "sound-state" and any(e["time"] > start + 1 for e in r["elements"]),
                    timeout=30, description="of the playing element moving on")

        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
        first = wait_report(lambda r: r["kind"] == "sound-state" and r["visibility"] == "hidden",
                            timeout=20, description="from the hidden page")
        wait_report(lambda r: r["kind"] == "sound-state" and r["visibility"] == "hidden"
                    and r["clock"] >= first["clock"] + HIDDEN_SECONDS * 1000,
                    timeout=HIDDEN_SECONDS + 20, description="after %ds hidden" % HIDDEN_SECONDS)
        with reports_lock:
            hidden = [r for r in reports if r["kind"] == "sound-state" and r["visibility"] == "hidden"]
            warnings = [r["message"] for r in reports if r["kind"] == "sound-warning"]
        if warnings:
            fail("the engine warned: %r" % warnings)
        if any(e["error"] for r in hidden for e in r["elements"]):
            fail("an element failed: %r" % hidden[-1])
        # Each seam puts the waiting player back to the loop's start: count those returns.
        seams = 0
        for before, after in zip(hidden, hidden[1:]):
            seams += sum(1 for b, a in zip(before["elements"], after["elements"]) if a["time"] < b["time"] - 1)
        if seams < 2:
            fail("expected at least two seams in %ds hidden, saw %d: %r" % (HIDDEN_SECONDS, seams, hidden))
        # The loudness of the last 0.7 s, once a second: a seam that came late or left a gap
        # would show as a dip.
        levels = sorted(r["rms"] for r in hidden)
        median = levels[len(levels) // 2]
        if median < 0.005:
            fail("the output is silent: %r" % levels)
        if levels[0] < 0.6 * median:
            fail("the output dipped to %.4f against a median of %.4f: %r" % (levels[0], median, hidden))
        if shell.poll() is not None:
            fail("the shell ended while hidden")
        quit_and_expect_exit_zero(shell)
        print("ok")
    """))
    return code, out, err


def test_web_bundle_updates_reach_the_shell_and_a_broken_one_drops_out():
    # One update service on the port the fixture shell was built against, signing with the
    # private half of the key pair the build made; every launch below asks it.
    fixture = os.environ["WHISKLY_OTA_FIXTURE_BINARY"]
    tests_dir = os.path.dirname(os.path.abspath(fixture))
    env_extra = dict(
        OTA_FIXTURE=os.path.abspath(fixture),
        OTA_SERVER=os.path.abspath(os.environ["WHISKLY_SERVER_BINARY"]),
        OTA_FIXTURE_INFO=os.path.join(tests_dir, "whiskly_ota_fixture.json"),
        OTA_PRIVATE_KEY=os.path.join(tests_dir, "keys", "ota-private.pem"),
    )
    os.environ.update(env_extra)
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        import atexit, calendar, json, socket
        FIXTURE = os.environ["OTA_FIXTURE"]
        SERVER = os.environ["OTA_SERVER"]
        with open(os.environ["OTA_FIXTURE_INFO"]) as f:
            info = json.load(f)
        PORT = info["port"]
        RUNTIME = info["runtimeVersion"]
        STORE = os.path.join(os.environ["XDG_DATA_HOME"], "com.lantor.whiskly.desktop", "ota")
        WORK = os.path.join(os.environ["HOME"], "ota-work")
        DATA = os.path.join(WORK, "service-data")
        os.makedirs(WORK)
        other_output = []

        def run(*args):
            done = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
            if done.returncode != 0:
                fail("%r ended with %s: %s%s" % (args, done.returncode, done.stdout, done.stderr))
            return done.stdout

        # The service's settings as init-config makes them, signing with the test key.
        config = os.path.join(WORK, "server.json")
        run(SERVER, "init-config", config)
        with open(config) as f:
            settings = json.load(f)
        settings["otaSigningKeyFile"] = os.environ["OTA_PRIVATE_KEY"]
        with open(config, "w") as f:
            json.dump(settings, f)
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            fail("another program listens on port %d, which the fixture shell asks for updates" % PORT)
        except OSError:
            pass
        service_log = open(os.path.join(WORK, "service.log"), "w")
        service = subprocess.Popen([SERVER, "serve", "--listen", "127.0.0.1:%d" % PORT, "--data", DATA,
                                    "--config", config], stdout=service_log, stderr=subprocess.STDOUT)
        # A failing check ends this script; the service must not outlive it and hold the port.
        atexit.register(lambda: (service.send_signal(signal.SIGCONT), service.kill(), service.wait()))
        deadline = time.monotonic() + 30
        while True:
            if service.poll() is not None:
                fail("the service ended: " + open(service_log.name).read())
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    fail("the service never listened on %d" % PORT)
                time.sleep(0.05)

        def publish(directory):
            run(SERVER, "publish-bundle", directory, "--runtime-version", RUNTIME, "--data", DATA)

        log_seen = [0]

        def log_text():
            try:
                with open(LOG) as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        def wait_new(pattern, shell, timeout=90):  # a cold first WebKit start is slow
            # Only lines written since the previous launch count.
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if shell.poll() is not None:
                    fail("the shell ended early with code %s" % shell.returncode)
                found = re.search(pattern, log_text()[log_seen[0]:])
                if found:
                    return found
                time.sleep(0.05)
            with open(service_log.name) as f:
                other_output[:] = log_text()[log_seen[0]:].splitlines() + f.read().splitlines()[-10:]
            fail("no log line matching %r within %ss" % (pattern, timeout))

        def start():
            log_seen[0] = len(log_text())
            shell = subprocess.Popen([FIXTURE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            port = int(wait_new(r"app server on port (\d+)", shell).group(1))
            return shell, port

        def end(shell):
            stop(shell)  # every write of the store is atomic, so ending at any moment is safe

        def state():
            with open(os.path.join(STORE, "state.json")) as f:
                return json.load(f)

        def wait_state(check, what, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                try:
                    if check(state()):
                        return state()
                except (OSError, ValueError):
                    pass
                time.sleep(0.05)
            fail("the store never showed %s: %r" % (what, state()))

        def blobs():
            return sorted(os.listdir(os.path.join(STORE, "blobs")))

        def page(port, path="/"):
            status, _, body = fetch(port, path)
            if status != 200:
                fail("GET %s answered %s" % (path, status))
            return body

        # 1. Nothing published: the embedded web app boots, checks, and stays.
        shell, port = start()
        wait_new(r"window main loaded http://localhost:%d/" % port, shell)
        wait_state(lambda s: s["installation_id"], "an installation id (the page's check)")
        embedded_index = page(port)
        if b'id="root"' not in embedded_index:
            fail("the embedded bundle's index.html was not served")
        stamp = json.loads(page(port, "/ota-build.json"))

        # The embedded bundle exactly as served: index.html, its stamp, and every asset the
        # index, scripts and styles name.
        bundle = {"index.html": embedded_index, "ota-build.json": page(port, "/ota-build.json")}
        todo = [embedded_index]
        while todo:
            text = todo.pop()
            for name in sorted(set(re.findall(rb"assets/[A-Za-z0-9_.-]+\.[A-Za-z0-9]+", text))):
                key = name.decode()
                if key in bundle:
                    continue
                body = page(port, "/" + key)
                if body == embedded_index:
                    continue  # a name the app server does not hold
                bundle[key] = body
                if key.endswith((".js", ".css")):
                    todo.append(body)
        chunk = next(key for key in bundle if key.endswith(".js"))
        if state()["current"] is not None or blobs():
            fail("nothing was published, yet the store holds %r and blobs %r" % (state(), blobs()))
        end(shell)

        def write_bundle(name, files):
            folder = os.path.join(WORK, name)
            for key, body in files.items():
                os.makedirs(os.path.dirname(os.path.join(folder, key)), exist_ok=True)
                with open(os.path.join(folder, key), "wb") as f:
                    f.write(body)
            return folder

        def newer_stamp(minutes):
            built = stamp["builtAt"]  # e.g. 2026-12-21T06:06:17.524Z
            seconds = calendar.timegm(time.strptime(built[:19], "%Y-%m-%dT%H:%M:%S")) + 60 * minutes
            return json.dumps({"builtAt": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) +
                               ".000Z"}).encode()

        # 2. A changed build: one script gains a marker, the stamp is newer. The next page
        # start stages it fetching only those two files, applies it and reloads onto it.
        changed = dict(bundle)
        changed[chunk] = bundle[chunk] + b"\n/*whiskly-update-a*/\n"
        changed["ota-build.json"] = newer_stamp(1)
        publish(write_bundle("update-a", changed))
        shell, port = start()
        staged = wait_new(r"\[ota\] staged (\S+) \((\d+) files, (\d+) downloaded\)", shell)
        update_a = staged.group(1)
        if (int(staged.group(2)), int(staged.group(3))) != (len(changed), 2):
            fail("staged %s; expected %d files, 2 downloaded" % (staged.group(0), len(changed)))
        wait_new(r"window main loaded http://localhost:%d/[\s\S]*window main loaded http://localhost:%d/"
                 % (port, port), shell)
        if b"whiskly-update-a" not in page(port, "/" + chunk):
            fail("after the reload the app server still serves the embedded " + chunk)
        if page(port, "/ota-build.json") != changed["ota-build.json"]:
            fail("after the reload the app server serves another stamp")
        if state()["current"]["id"] != update_a or len(blobs()) != 2:
            fail("the store after applying: %r, blobs %r" % (state(), blobs()))
        end(shell)

        # 3. The next launch serves the update, and its page confirms the boot.
        shell, port = start()
        if b"whiskly-update-a" not in page(port, "/" + chunk):
            fail("a relaunch did not serve the applied update")
        wait_state(lambda s: s["current"] and s["current"]["id"] == update_a and s["boot_attempts"] == 0,
                   "the updated page confirming its boot")
        end(shell)

        # 4. A rollback directive brings the embedded bundle back at the next page start.
        run(SERVER, "publish-rollback", "--runtime-version", RUNTIME, "--data", DATA)
        shell, port = start()
        wait_new(r"\[ota\] server rollback directive", shell)
        wait_new(r"window main loaded http://localhost:%d/[\s\S]*window main loaded http://localhost:%d/"
                 % (port, port), shell)
        if page(port, "/" + chunk) != bundle[chunk] or page(port, "/ota-build.json") != bundle["ota-build.json"]:
            fail("after the rollback the app server still serves the update")
        wait_state(lambda s: s["current"] is None and s["pending"] is None, "no update after the rollback")
        if blobs():
            fail("the rolled-back update's blobs stayed: %r" % blobs())

        # 5. A bundle whose page never confirms its boot: the running page takes it, and it is
        # served on the next two launches; the third is back on the embedded bundle.
        broken = {"index.html": b"<!doctype html><meta charset=utf-8><title>Whiskly</title>"
                                b"<p>whiskly-update-b never confirms</p>",
                  "ota-build.json": newer_stamp(2)}
        # Published with no shell running: the embedded page above may still be asking.
        end(shell)
        publish(write_bundle("update-b", broken))
        shell, port = start()
        update_b = wait_new(r"\[ota\] staged (\S+) \(2 files, 2 downloaded\)", shell).group(1)
        wait_new(r"window main loaded http://localhost:%d/[\s\S]*window main loaded http://localhost:%d/"
                 % (port, port), shell)
        end(shell)
        for launch in (1, 2):
            shell, port = start()
            wait_new(r"window main loaded http://localhost:%d/" % port, shell)
            if page(port) != broken["index.html"]:
                fail("launch %d did not serve the unconfirmed bundle" % launch)
            saved = state()
            if saved["current"]["id"] != update_b or saved["boot_attempts"] != launch:
                fail("launch %d: the store holds %r" % (launch, saved))
            end(shell)
        # The embedded page on launch 3 asks the service again at once; held still, it cannot
        # offer the same bundle back before the store and the pages are looked at.
        service.send_signal(signal.SIGSTOP)
        try:
            shell, port = start()
            wait_new(r"\[ota\] boot loop guard tripped; back to the embedded build", shell)
            saved = state()
            if saved["current"] is not None or saved["boot_attempts"] != 0:
                fail("launch 3: the store holds %r" % saved)
            if blobs():
                fail("launch 3: the dropped bundle's blobs stayed: %r" % blobs())
            if page(port) != embedded_index or page(port, "/" + chunk) != bundle[chunk]:
                fail("launch 3 did not serve the embedded bundle")
        finally:
            service.send_signal(signal.SIGCONT)
        end(shell)
        service.terminate()
        service.wait(timeout=10)
        print("ok")
    '''))
    return code, out, err


def test_a_signed_newer_build_replaces_the_shell_which_comes_back_on_the_same_port_and_data():
    # The shell with the test pages as build 4, installed in a folder of its own; the same
    # program as build 5 is packaged and signed as scripts/package-release does it, and
    # published to a release host on the port both were built to ask.
    fixture_4 = os.environ["WHISKLY_RELEASE_FIXTURE_BINARY"]
    tests_dir = os.path.dirname(os.path.abspath(fixture_4))
    os.environ.update(
        RELEASE_FIXTURE_4=os.path.abspath(fixture_4),
        RELEASE_FIXTURE_5=os.path.join(tests_dir, "whiskly_release_fixture_5"),
        RELEASE_SERVER=os.path.abspath(os.environ["WHISKLY_SERVER_BINARY"]),
        RELEASE_INFO=os.path.join(tests_dir, "whiskly_release_fixture.json"),
        PACKAGE_RELEASE=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package-release"),
    )
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        import atexit, shutil, socket, uuid
        SERVER = os.environ["RELEASE_SERVER"]
        with open(os.environ["RELEASE_INFO"]) as f:
            info = json.load(f)
        PORT = info["port"]
        WORK = os.path.join(os.environ["HOME"], "release-work")
        DATA = os.path.join(WORK, "service-data")
        APP = os.path.join(os.environ["HOME"], "apps", "whiskly")
        os.makedirs(os.path.dirname(APP))
        os.makedirs(WORK)
        shutil.copy(os.environ["RELEASE_FIXTURE_4"], APP)
        os.chmod(APP, 0o755)
        with open(os.environ["RELEASE_FIXTURE_4"], "rb") as f:
            build_4 = f.read()
        with open(os.environ["RELEASE_FIXTURE_5"], "rb") as f:
            build_5 = f.read()

        def run(*args, env=None):
            done = subprocess.run(list(args), capture_output=True, text=True, timeout=120, env=env)
            if done.returncode != 0:
                fail("%r ended with %s: %s%s" % (args, done.returncode, done.stdout, done.stderr))
            return done.stdout

        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            fail("another program listens on port %d, which the fixture asks for releases" % PORT)
        except OSError:
            pass
        service_log = open(os.path.join(WORK, "service.log"), "w")
        service = subprocess.Popen([SERVER, "serve", "--listen", "127.0.0.1:%d" % PORT, "--data", DATA],
                                   stdout=service_log, stderr=subprocess.STDOUT)
        atexit.register(lambda: (service.kill(), service.wait()))
        deadline = time.monotonic() + 30
        while True:
            if service.poll() is not None:
                fail("the service ended: " + open(service_log.name).read())
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    fail("the service never listened on %d" % PORT)
                time.sleep(0.05)

        # Build 5, packaged and signed for 1.0.3+5 with the test release key.
        env = dict(os.environ, RELEASE_KEY=info["key"])
        package, signature = run(os.environ["PACKAGE_RELEASE"], "1.0.3+5", os.environ["RELEASE_FIXTURE_5"],
                                 os.path.join(WORK, "out"), env=env).split()
        with open(package, "rb") as f:
            good = f.read()
        tampered = os.path.join(WORK, "tampered.tar.gz")
        with open(tampered, "wb") as f:
            f.write(good[:len(good) // 2] + bytes([good[len(good) // 2] ^ 1]) + good[len(good) // 2 + 1:])

        def publish(path):
            run(SERVER, "publish-release", path, "--version", "1.0.3+5", "--signature", signature,
                "--data", DATA)

        def installed():
            with open(APP, "rb") as f:
                return f.read()

        kept = "kept-" + uuid.uuid4().hex
        shell = launch_fixture(APP)
        loaded = wait_report(lambda r: r["kind"] == "loaded", description="of the page loading")
        if loaded["build"] != 4:
            fail("the installed fixture says it is build %r" % loaded["build"])
        wait_report(lambda r: r["kind"] == "listening", description="of the page listening")
        port = int(re.match(r"http://localhost:(\d+)/", loaded["href"]).group(1))

        def update_page(query):
            with reports_lock:
                reports.clear()
            menu("app:goto:http://localhost:%d/native-update.html?%s" % (port, query))
            return wait_report(lambda r: r["kind"] == "native-page", description="of the update page")

        if update_page("put=" + kept)["stored"] != kept:
            fail("the page did not store its value")

        # 1. A tampered package: found, refused at the download, and nothing is replaced.
        publish(tampered)
        update_page("run=1")
        check = wait_report(lambda r: r["kind"] == "native-check", description="of the check")
        if check.get("ok") != 5:
            fail("the check answered %r" % check)
        download = wait_report(lambda r: r["kind"] == "native-download", description="of the download")
        if download.get("error") != "the package signature does not match the package":
            fail("the tampered package's download answered %r" % download)
        if installed() != build_4:
            fail("a refused package changed the installed file")

        # 2. The signed package: downloaded with progress, installed, and the shell restarts as
        # build 5 in the same process, on the same port, with the page's stored data.
        publish(package)
        update_page("run=1")
        download = wait_report(lambda r: r["kind"] == "native-download", description="of the download")
        if "error" in download or download["progress"] < 1:
            fail("the signed package's download answered %r" % download)
        deadline = time.monotonic() + 90
        while True:
            again = latest("loaded")
            if again:
                break
            if time.monotonic() > deadline:
                with open(LOG) as f:
                    other_output[:] = other_output[-10:] + f.read().splitlines()[-10:]
                fail("the shell never came back after the install")
            time.sleep(0.05)
        if again["build"] != 5:
            fail("after the restart the page says build %r" % again["build"])
        if not again["href"].startswith("http://localhost:%d/" % port):
            fail("the restarted shell serves at %s, not on port %d" % (again["href"], port))
        if shell.poll() is not None:
            fail("the shell's process ended instead of becoming the new build")
        if installed() != build_5:
            fail("the installed file is not build 5")
        if [name for name in os.listdir(os.path.dirname(APP)) if name != "whiskly"]:
            fail("files stayed beside the executable: %r" % os.listdir(os.path.dirname(APP)))
        with reports_lock:
            install = [r for r in reports if r["kind"] == "native-install"]
        if install:
            fail("the install answered the page instead of restarting: %r" % install)
        wait_report(lambda r: r["kind"] == "listening", description="of the restarted page listening")
        if update_page("")["stored"] != kept:
            fail("after the restart the page reads another stored value")
        subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, "native-update-restarted.png")])
        # One instance: a second launch hands over to the restarted one.
        second = subprocess.Popen([APP], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if second.wait(timeout=30) != 0:
            fail("a second launch after the restart failed: %s" % second.stdout.read())
        quit_and_expect_exit_zero(shell)
        with open(LOG) as f:
            text = f.read()
        if "[shell] the app server moved" in text:
            fail("the log says the app server moved")
        if "[native-update] download failed: the package signature does not match the package" not in text:
            fail("the refused download was not logged")
        print("ok")
    '''))
    return code, out, err


def test_the_real_web_app_finds_and_downloads_a_newer_build_by_itself():
    # The real web app as build 4, installed in a folder of its own, asks the release host on its
    # own schedule (10 s after its start) and downloads build 5's package, which verifies: no
    # failure is logged and the installed file stays as it is until the user restarts.
    app_4 = os.environ["WHISKLY_RELEASE_APP_BINARY"]
    tests_dir = os.path.dirname(os.path.abspath(app_4))
    os.environ.update(
        RELEASE_APP_4=os.path.abspath(app_4),
        RELEASE_APP_5=os.path.join(tests_dir, "whiskly_release_app_5"),
        RELEASE_SERVER=os.path.abspath(os.environ["WHISKLY_SERVER_BINARY"]),
        RELEASE_INFO=os.path.join(tests_dir, "whiskly_release_fixture.json"),
        PACKAGE_RELEASE=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package-release"),
    )
    code, out, err = in_virtual_session(SESSION_HELPERS + textwrap.dedent(r'''
        import atexit, json, shutil, socket
        SERVER = os.environ["RELEASE_SERVER"]
        with open(os.environ["RELEASE_INFO"]) as f:
            info = json.load(f)
        PORT = info["port"]
        WORK = os.path.join(os.environ["HOME"], "release-work")
        DATA = os.path.join(WORK, "service-data")
        APP = os.path.join(os.environ["HOME"], "apps", "whiskly")
        os.makedirs(os.path.dirname(APP))
        os.makedirs(WORK)
        shutil.copy(os.environ["RELEASE_APP_4"], APP)
        os.chmod(APP, 0o755)
        with open(os.environ["RELEASE_APP_5"], "rb") as f:
            build_5 = f.read()

        def run(*args, env=None):
            done = subprocess.run(list(args), capture_output=True, text=True, timeout=120, env=env)
            if done.returncode != 0:
                fail("%r ended with %s: %s%s" % (args, done.returncode, done.stdout, done.stderr))
            return done.stdout

        service_log = open(os.path.join(WORK, "service.log"), "w")
        service = subprocess.Popen([SERVER, "serve", "--listen", "127.0.0.1:%d" % PORT, "--data", DATA],
                                   stdout=service_log, stderr=subprocess.STDOUT)
        atexit.register(lambda: (service.kill(), service.wait()))
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                break
            except OSError:
                if service.poll() is not None or time.monotonic() > deadline:
                    fail("the service never listened on %d: %s" % (PORT, open(service_log.name).read()))
                time.sleep(0.05)
        env = dict(os.environ, RELEASE_KEY=info["key"])
        package, signature = run(os.environ["PACKAGE_RELEASE"], "1.0.3+5", os.environ["RELEASE_APP_5"],
                                 os.path.join(WORK, "out"), env=env).split()
        run(SERVER, "publish-release", package, "--version", "1.0.3+5", "--signature", signature, "--data", DATA)

        def shot(name):
            subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, name)])

        shell = subprocess.Popen([APP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        # The first check comes 10 s after the page starts; the download follows at once.
        deadline = time.monotonic() + 60
        while True:
            with open(service_log.name) as f:
                fetched = "whiskly-1.0.3+5-linux-x86_64.tar.gz" in f.read()
            if fetched:
                break
            if time.monotonic() > deadline or shell.poll() is not None:
                fail("the page never downloaded the package: " + open(service_log.name).read()[-2000:])
            time.sleep(0.2)
        wait_for_log(r"\[native-update\] downloaded 1\.0\.3\+5 \(\d+ bytes\), signature verified",
                     process=shell)
        with open(APP, "rb") as f:
            unchanged = f.read()
        with open(os.environ["RELEASE_APP_4"], "rb") as f:
            if unchanged != f.read():
                fail("the installed file changed before any restart was asked for")
        with open(LOG) as f:
            text = f.read()
        if "[native-update] check failed" in text or "[native-update] download failed" in text:
            fail("the native updater logged a failure: " + text[-1500:])
        shot("native-update-found.png")
        stop(shell)
        print("ok")
    '''))
    return code, out, err


def test_a_hidden_start_waits_in_the_tray_and_a_second_launch_shows_it():
    # How a login starts it ("Open at login" writes --hidden): the page loads, no window shows,
    # and launching it again from the menu brings the window, whose class matches the menu entry.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        quitter = subprocess.run([BINARY, "--quit"], capture_output=True, text=True, timeout=30)
        if quitter.returncode != 0:
            fail("--quit with nothing running should do nothing and succeed: %r" % quitter.stderr)

        shell = subprocess.Popen([BINARY, "--hidden"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True)
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        wait_for_log(r"\[shell\] started in the tray with the main window hidden", process=shell)
        if visible_main_windows():
            fail("a hidden start showed the main window")

        second = launch()
        if second.wait(timeout=30) != 0:
            fail("the second launch failed: %s" % second.stdout.read())
        deadline = time.monotonic() + 10
        while not visible_main_windows():
            if time.monotonic() > deadline:
                fail("a second launch did not show the hidden window")
            time.sleep(0.05)
        wm_class = x11("xprop", "-id", main_window_id(), "WM_CLASS")
        if wm_class.split("=", 1)[1].strip() != '"%s", "%s"' % (APP_ID, APP_ID):
            fail("the window's class should be the application id: %r" % wm_class)

        # The menu entry's Quit action.
        quitter = subprocess.run([BINARY, "--quit"], capture_output=True, text=True, timeout=30)
        if quitter.returncode != 0:
            fail("--quit failed: %r" % quitter.stderr)
        try:
            code = shell.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("--quit did not end the running shell")
        if code != 0:
            fail("--quit ended the shell with exit code %s" % code)

        refused = subprocess.run([BINARY, "--hide"], capture_output=True, text=True, timeout=30)
        if refused.returncode != 2 or "--hidden" not in refused.stderr:
            fail("an unknown option should be refused with what is accepted: %r" % (refused,))
        print("ok")
    ''').replace("APP_ID", repr(APP_ID)))
    return code, out, err


def test_open_at_login_writes_its_entry_keeps_it_across_a_restart_and_starts_hidden():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        ENTRY = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.lantor.whiskly.desktop.desktop")

        def relaunch():
            # Reports of the run before must not pass for this one's.
            with reports_lock:
                reports.clear()
            shell = launch_fixture()
            wait_report(lambda r: r["kind"] == "listening", description="of the page loading")
            return shell

        def switch(setting):
            # Each visit of the page is one call; its report is the newest of its kind.
            with reports_lock:
                reports[:] = [r for r in reports if r.get("kind") != "autostart"]
            menu("app:goto:/autostart.html" + ("?set=" + setting if setting else ""))
            return wait_report(lambda r: r["kind"] == "autostart", description="of Open at login")

        shell = relaunch()
        answer = switch("on")
        if answer.get("enabled") is not True:
            fail("switching on should read back as on: %r" % answer)
        with open(ENTRY) as f:
            entry = f.read()
        exec_line = [line for line in entry.splitlines() if line.startswith("Exec=")]
        if exec_line != ["Exec=%s --hidden" % os.path.realpath(FIXTURE)]:
            fail("the entry should start this executable hidden: %r" % exec_line)
        quit_and_expect_exit_zero(shell)

        # A new run reads the same setting back.
        shell = relaunch()
        answer = switch(None)
        if answer.get("enabled") is not True:
            fail("Open at login did not survive a restart: %r" % answer)
        quit_and_expect_exit_zero(shell)

        # What the session does at login: run the entry's command. No window shows.
        shell = subprocess.Popen(exec_line[0][len("Exec="):].split(), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        wait_for_log(r"started in the tray with the main window hidden", process=shell)
        if visible_main_windows():
            fail("the login start showed the main window")
        quit_and_expect_exit_zero(shell)

        shell = relaunch()
        answer = switch("off")
        if answer.get("enabled") is not False or os.path.exists(ENTRY):
            fail("switching off should remove the entry: %r" % answer)
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


WIDGET_HELPERS = textwrap.dedent(r'''
    CONFIG = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.lantor.whiskly.desktop")

    def placed(window_id):
        info = x11("xwininfo", "-id", window_id)
        number = lambda name: int(re.search(name + r": +(-?\d+)", info).group(1))
        return (number("Absolute upper-left X"), number("Absolute upper-left Y"),
                number("Width"), number("Height"))

    def widgets(sizes):
        """The visible widget windows by kind, told apart from the main window by their size."""
        found = {}
        for window_id in visible_main_windows():
            x, y, width, height = placed(window_id)
            for kind, size in sizes.items():
                if (width, height) == size:
                    found[kind] = (window_id, x, y)
        return found

    def ask(identifier, report_kind, **expected):
        # The page hears the menu once its subscription is registered, so the ask is repeated.
        before = len([r for r in reports if r.get("kind") == report_kind])
        deadline = time.monotonic() + 30
        while True:
            try:
                menu("app:" + identifier)
            except subprocess.CalledProcessError:
                pass  # the application is not on the session bus yet
            time.sleep(0.3)
            with reports_lock:
                seen = [r for r in reports if r.get("kind") == report_kind]
            if len(seen) > before and all(seen[-1].get(k) == v for k, v in expected.items()):
                return seen[-1]
            if time.monotonic() > deadline:
                fail("the probe page never answered %s" % identifier)

    def start_probe():
        shell = launch_fixture(PROBE)
        wait_report(lambda r: r["kind"] == "loaded", description="of the probe page loading")
        return shell

    def saved_positions():
        try:
            with open(os.path.join(CONFIG, "desktop-widgets.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None
''')


def test_desktop_widgets_sit_below_every_window_and_come_back_where_they_were_dragged():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + WIDGET_HELPERS + textwrap.dedent(r'''
        SIZES = {"cat": (170, 170), "today": (344, 170)}
        shell = start_probe()
        ask("widgets:on", "widgets", on=True)
        shown = wait_for("the two widgets did not open: %r" % visible_main_windows(),
                         lambda: len(widgets(SIZES)) == 2 and widgets(SIZES))
        wait_for_log(r"window widget-cat loaded http://localhost:\d+/desktop-widget.html\?kind=cat")
        wait_for_log(r"window widget-today loaded http://localhost:\d+/desktop-widget.html\?kind=today")
        if (shown["cat"][1:], shown["today"][1:]) != ((1726, 48), (1366, 48)):
            fail("the widgets should open at (1726, 48) and (1366, 48): %r" % shown)

        for kind, (window_id, _, _) in shown.items():
            if x11("xprop", "-id", window_id, "WM_NAME").split("=", 1)[1].strip() != '"Whiskly"':
                fail("a widget's title should be Whiskly")
            state = x11("xprop", "-id", window_id, "_NET_WM_STATE")
            for flag in ("BELOW", "STICKY", "SKIP_TASKBAR", "SKIP_PAGER"):
                if "_NET_WM_STATE_" + flag not in state:
                    fail("the %s widget's _NET_WM_STATE lacks %s: %r" % (kind, flag, state))
            desktop = x11("xprop", "-id", window_id, "_NET_WM_DESKTOP")
            if not re.search(r"= (4294967295|0xffffffff)", desktop, re.I):
                fail("the %s widget should be on every desktop: %r" % (kind, desktop))
            motif = x11("xprop", "-id", window_id, "_MOTIF_WM_HINTS")
            fields = [int(v, 0) for v in re.findall(r"0x[0-9a-f]+|\d+", motif.split("=", 1)[1])]
            if not (fields[0] & 2) or fields[2] != 0:
                fail("the %s widget should ask for no decorations: %r" % (kind, motif))
            hints = x11("xprop", "-id", window_id, "WM_HINTS")
            if "Client accepts input or input focus: False" not in hints:
                fail("the %s widget should not take the focus: %r" % (kind, hints))
        # The cards are painted, and with no compositor to blend their corners the windows are
        # cut to the cards' rounded shape, so no black corners show on the desktop.
        def pixel(x, y):
            return x11("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "txt:-").splitlines()[-1]
        for x, y in ((1811, 133), (1538, 133)):
            wait_for("a card was not painted: %r" % pixel(x, y), lambda: "#000000" not in pixel(x, y))
        for kind, (window_id, _, _) in shown.items():
            if "No window shape defined" in x11("xwininfo", "-shape", "-id", window_id):
                fail("the %s widget's window is not cut to its card" % kind)
        x11("import", "-window", "root", os.path.join(OUTPUT, "widgets-1920.png"))

        # A drag with the pointer moves the small card; the shell writes its place soon after.
        cat_id, x, y = shown["cat"]
        x11("xdotool", "mousemove", str(x + 85), str(y + 85), "mousedown", "1")
        for step in range(1, 21):
            x11("xdotool", "mousemove", str(x + 85 - 10 * step), str(y + 85 + 12 * step))
            time.sleep(0.02)
        x11("xdotool", "mouseup", "1")
        moved = wait_for("the drag did not move the card: %r" % (placed(cat_id),),
                         lambda: placed(cat_id)[:2] != (x, y) and placed(cat_id))
        if moved[0] > x - 100 or moved[1] < y + 100:
            fail("the card should follow the pointer down and to the left: %r from %r" % (moved, (x, y)))
        dropped = {"x": moved[0], "y": moved[1]}
        wait_for("the new place was not saved: %r" % saved_positions(),
                 lambda: (saved_positions() or {}).get("cat") == dropped, 10)

        # A click on "Up next" with the main window hidden brings it back and hands its page the link.
        menu("close-to-bar")
        wait_for("the main window did not hide", lambda: len(visible_main_windows()) == 2, 10)
        today_id, tx, ty = shown["today"]
        x11("xdotool", "mousemove", str(tx + 60), str(ty + 120), "click", "1")
        link = wait_report(lambda r: r["kind"] == "widget-link", description="of the widget's link")
        if link["link"] != "whiskly://habits?highlight=walk":
            fail("the main page should get the card's link as it was: %r" % link)
        wait_for("the main window did not come back", lambda: len(visible_main_windows()) == 3, 10)

        ask("widgets:off", "widgets", on=False)
        wait_for("[] should close both widgets", lambda: not widgets(SIZES), 10)
        quit_and_expect_exit_zero(shell)

        # After a restart the small card opens where it was dropped, the other at its default.
        shell = start_probe()
        ask("widgets:on", "widgets", on=True)
        again = wait_for("the widgets did not open again", lambda: len(widgets(SIZES)) == 2 and widgets(SIZES))
        if (again["cat"][1:], again["today"][1:]) != ((dropped["x"], dropped["y"]), (1366, 48)):
            fail("after a restart the card should be back at %r: %r" % (dropped, again))
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''))
    return code, out, err


def test_desktop_widgets_at_scale_two_open_at_the_top_right_in_physical_pixels():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + WIDGET_HELPERS + textwrap.dedent(r'''
        os.environ["GDK_SCALE"] = "2"
        SIZES = {"cat": (340, 340), "today": (688, 340)}
        shell = start_probe()
        ask("widgets:on", "widgets", on=True)
        shown = wait_for("the two widgets did not open: %r" % visible_main_windows(),
                         lambda: len(widgets(SIZES)) == 2 and widgets(SIZES))
        wait_for_log(r"window widget-today loaded")
        if (shown["cat"][1:], shown["today"][1:]) != ((2492, 96), (1772, 96)):
            fail("at scale 2 the widgets should open at (2492, 96) and (1772, 96): %r" % shown)
        time.sleep(1)
        x11("import", "-window", "root", "-crop", "1200x500+1680+0", os.path.join(OUTPUT, "widgets-scale-2.png"))
        quit_and_expect_exit_zero(shell)
        print("ok")
    '''), screen="2880x1800x24")
    return code, out, err


def test_desktop_widgets_stay_below_a_raised_window_and_on_every_workspace_under_a_window_manager():
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + WIDGET_HELPERS + textwrap.dedent(r'''
        manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the window manager did not start",
                 lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x11("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        SIZES = {"cat": (170, 170), "today": (344, 170)}
        shell = start_probe()
        ask("widgets:on", "widgets", on=True)
        shown = wait_for("the two widgets did not open: %r" % visible_main_windows(),
                         lambda: len(widgets(SIZES)) == 2 and widgets(SIZES))
        wait_for_log(r"window widget-today loaded")
        main_id = [w for w in visible_main_windows() if w not in {v[0] for v in shown.values()}][0]
        x11("xdotool", "windowactivate", "--sync", main_id)
        def stacking():
            line = x11("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
            return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", line)]
        order = wait_for("the managed windows are not all listed", lambda: len(stacking()) >= 3 and stacking())
        for kind, (window_id, _, _) in shown.items():
            if order.index(int(window_id)) > order.index(int(main_id)):
                fail("the %s widget is above the raised main window: %r" % (kind, order))
        x11("import", "-window", "root", os.path.join(OUTPUT, "widgets-openbox.png"))

        x11("xdotool", "set_desktop", "1")
        wait_for("the workspace did not change", lambda: x11("xdotool", "get_desktop").strip() == "1", 10)
        time.sleep(0.5)
        for kind, (window_id, _, _) in shown.items():
            if "IsViewable" not in x11("xwininfo", "-id", window_id):
                fail("the %s widget left the screen with the workspace" % kind)
        if "IsViewable" in x11("xwininfo", "-id", main_id):
            fail("the main window should have stayed on its own workspace")
        quit_and_expect_exit_zero(shell)
        manager.terminate()
        print("ok")
    '''))
    return code, out, err


def test_a_furnished_home_shows_its_room_and_the_cat_in_the_real_shell():
    # The real app past first run with a furnished room seeded into its store: Home paints the
    # room on its canvas (moss walls, the pieces chosen, the keepsakes on the shelf) with the cat
    # over it, and the window's screenshot shows it.
    code, out, err = in_virtual_session(SESSION_HELPERS + FIXTURE_HELPERS + textwrap.dedent(r'''
        PIECES = ["sofa@cloud", "rug@kilim", "art@cat", "poster@oak", "side_lamp@paper", "view@sea",
                  "curtains@sage", "cat_bed@basket", "wall@moss"]
        FOUND = "2026-03-01T09:00:00.000Z"

        shell = launch()
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        wait_for("the page never stored its first entry", lambda: read_entry(port, "__meta"), 60)
        quit_and_expect_exit_zero(shell)
        write_entries(port, {
            "onboarding": {"completed": True, "completedAt": FOUND},
            "inventory": {"items": {piece: {"count": 1, "acquiredAt": FOUND} for piece in PIECES}},
            "room.choices": dict(piece.split("@") for piece in PIECES),
            "milestones": {"claimed": {k: FOUND for k in ["first_habit", "habits_10", "days_7", "days_30", "first_purchase"]}},
        })

        shell = launch()
        wait_for_log(r"app server on port %d" % port, process=shell)
        window = wait_for("no main window appeared", lambda: visible_main_windows(), 60)[0]

        # The room's moss walls fill the top of the room once its canvas is composed: wait for
        # that colour in the window rather than for a fixed time.
        os.makedirs(OUTPUT, exist_ok=True)
        shot = os.path.join(OUTPUT, "home-furnished.png")
        moss = (0x7f, 0x8f, 0x86)
        def shows_moss():
            subprocess.run(["import", "-window", window, shot], check=True)
            histogram = x11("convert", shot, "-format", "%c", "histogram:info:")
            for line in histogram.splitlines():
                found = re.search(r"^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
                if found and int(found.group(1)) > 2000 and \
                        all(abs(int(found.group(i + 2)) - moss[i]) <= 3 for i in range(3)):
                    return True
            return False
        wait_for("the furnished room with its moss walls never showed", shows_moss, 60)
        if shell.poll() is not None:
            fail("the shell ended while showing the room")
        stop(shell)
        print("ok")
    '''))
    return code, out, err


def main():
    tests = [(name, fn) for name, fn in globals().items() if name.startswith("test_")]
    selected = sys.argv[2:] if len(sys.argv) > 2 else None
    passed = failed = 0
    for name, fn in tests:
        if selected and name not in selected:
            continue
        began = time.monotonic()
        try:
            code, out, err = fn()
        except Exception:
            code, out, err = 1, traceback.format_exc(), ""
        elapsed = time.monotonic() - began
        if code == 0:
            passed += 1
            print(f"PASS {name} ({elapsed:.1f}s)")
        else:
            failed += 1
            print(f"FAIL {name} ({elapsed:.1f}s)\n{out}\n{err[-4000:]}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
