"""Whiskly benchmarks: the shell measured side by side with a yardstick.

1. The app server against nginx serving the same files of dist-web/, with wrk
   on loopback (keep-alive), one and 32 connections, interleaved rounds.
2. The shell against a minimal WebKitGTK host showing the same page (same
   bytes over HTTP on loopback): start-up to the page's load event, and the
   proportional set size of each program with its WebKit helper processes.
3. The service (whiskly-server on SQLite, loopback): pairing round trips per
   second, then channel pushes per second with many joined sockets, with
   p50/p99 latency as the client saw it and as the service timed it (from
   reading a push to writing its answer, a histogram the service logs when it
   stops), and the service's resident memory per socket. Then two service
   nodes on one throwaway PostgreSQL: an event's way from node A to node B.
4. The shell's idle CPU while a focus session runs: with the window closed to
   the menu bar (only the session's boundary timers may run), beside the same
   hidden window with no session; and in view, where the session's clock
   ticks once a second, beside the same window with no session.
   Then the welcome screen and Home at rest, in view and hidden, beside the
   minimal host showing the first page.
   Then Home with a furnished room: its PSS in view and its CPU over a minute
   with the window hidden.
5. The tray item: the CPU of the fixture shell counting down in a stand-in
   tray host with its window hidden, beside the same without a countdown; and
   the shell's resident memory after 1 000 and after 3 000 menu changes.
5b. The desktop widgets: the PSS and CPU of the real app with both widgets
   shown and its main window hidden, beside the same with none.
6. A web-bundle update with one file changed: the bytes on the wire and the
   time of the check plus download, then the app server serving that file
   from its blob against nginx.

Machines running this are noisy, so only ratios measured within one run mean
anything; both sides are always measured in the same run, alternated.

Runs inside one virtual display (bench/run wraps it in xvfb-run). Every
program instance gets a fresh home and its own session bus, because the shell
is single-instance per session bus and keeps state in its home.
"""

import argparse
import contextlib
import http.client
import json
import os
import resource
import re
import select
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

APP_ID = "com.lantor.whiskly.desktop"
LOAD_TIMEOUT = 90.0       # seconds; a cold first WebKit start can be slow
PROCESS_STOP_GRACE = 5.0  # seconds between SIGTERM and SIGKILL
IDLE_BEFORE_MEMORY = 10.0  # seconds after the load event
IDLE_SETTLE = 2.0          # seconds after the load before idle CPU is counted
QUIET_WAIT = 20.0          # seconds to wait for other programs' WebKit processes to end

FOCUS_IDLE_SECONDS = 8.0    # seconds of idle CPU counted per focus case, after IDLE_SETTLE
FOCUS_SESSION_MINUTES = 25  # long enough to outlast the measurement by far
FOCUS_BENCH_SOUND = "rain-242889"  # a bundled ambient sound, looping over the measurement

GOAL_HTTP_32 = 0.8
# The service's own share of a push (read to answer written), 1000 sockets.
GOAL_SERVICE_PUSH_P99_MS = 10.0
# A hidden window with a session may cost at most this much more CPU (share of
# a core) than one without: the session's own timers wait for its boundaries.
GOAL_FOCUS_HIDDEN_EXTRA = 0.005
GOAL_STARTUP = 1.2
GOAL_MEMORY = 1.15


class BenchError(Exception):
    """Something that makes a measurement impossible (not a missed goal)."""


def log(message):
    print(f"[bench] {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Processes: everything started here is registered, and cleanup ends it and
# every descendant it spawned (WebKit helpers, bus-activated services).

def stat_fields(path):
    """The fields of a /proc stat file after the command name, or None when
    the process or thread is gone. The command name may contain spaces and
    parentheses; the fields after the last ")" are fixed."""
    try:
        with open(path, "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()


def cpu_ticks(fields):
    """User plus system time of a stat file's fields, in clock ticks."""
    return int(fields[11]) + int(fields[12])


def all_ppids():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        rest = stat_fields(f"/proc/{entry}/stat")
        if rest is not None and len(rest) >= 2:
            table[int(entry)] = int(rest[1])
    return table


def descendants(pid):
    table = all_ppids()
    children = {}
    for child, parent in table.items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode("utf-8", "replace")
        return state[state.rfind(")") + 2:].split()[0] != "Z"
    except OSError:
        return False


class Processes:
    def __init__(self):
        self.started = []  # Popen objects, in start order

    def start(self, argv, **kwargs):
        # A session of its own, so the group id names this tree and nothing else.
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def stop(self, process):
        """Ends `process` and every descendant it has, bounded in time."""
        tree = [process.pid] + descendants(process.pid)
        for sig, grace in ((signal.SIGTERM, PROCESS_STOP_GRACE), (signal.SIGKILL, 2.0)):
            for pid in reversed(tree):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                os.killpg(process.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                process.poll()
                if not any(alive(pid) for pid in tree):
                    break
                time.sleep(0.02)
            else:
                continue
            break
        try:
            process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        if process in self.started:
            self.started.remove(process)

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)


PROCS = Processes()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


# ---------------------------------------------------------------------------
# Sessions: a throwaway home with its own XDG directories and session bus.

class Session:
    counter = 0

    def __init__(self, work):
        Session.counter += 1
        self.home = os.path.join(work, f"home-{Session.counter}")
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.update(
            HOME=self.home,
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_STATE_HOME=os.path.join(self.home, "state"),
            XDG_CACHE_HOME=os.path.join(self.home, "cache"),
            XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
        )
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.bus = None
        self.program = None

    def start_bus(self):
        # The bus is up before the clock starts, so that neither program's
        # start-up includes the bus daemon's.
        self.bus = PROCS.start(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = read_line(self.bus.stdout, 10.0)
        if not line or not line.startswith(b"unix:"):
            raise BenchError("dbus-daemon did not print its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line.decode().strip()

    def close(self):
        if self.program is not None:
            PROCS.stop(self.program)
            self.program = None
        if self.bus is not None:
            PROCS.stop(self.bus)
            self.bus = None
        shutil.rmtree(self.home, ignore_errors=True)


def read_line(stream, timeout):
    """One line from a pipe, or None when none arrives within `timeout`."""
    fd = stream.fileno()
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return None
        chunk = os.read(fd, 4096)
        if not chunk:
            return data or None
        data += chunk
    return data


SHELL_PORT = re.compile(rb"\[shell\] starting \S+ \S+ with the app server on port (\d+)")
SHELL_LOADED = re.compile(rb"\[shell\] window main loaded (\S+)")


def start_shell(session, binary):
    """Starts the shell; returns (start stamp, load stamp, port)."""
    if session.bus is None:
        session.start_bus()
    log_dir = os.path.join(session.env["XDG_STATE_HOME"], APP_ID)
    log_path = os.path.join(log_dir, "whiskly.log")
    out = open(os.path.join(session.home, "shell-output.txt"), "wb")
    started = time.monotonic()
    session.program = PROCS.start([binary], env=session.env, stdout=out, stderr=subprocess.STDOUT)
    out.close()
    # Polled at 1 ms: the stat costs next to nothing and bounds how late the
    # load line can be seen.
    port = None
    size = -1
    deadline = started + LOAD_TIMEOUT
    while time.monotonic() < deadline:
        try:
            now_size = os.stat(log_path).st_size
        except FileNotFoundError:
            now_size = -1
        if now_size != size:
            seen = time.monotonic()
            size = now_size
            with open(log_path, "rb") as f:
                text = f.read()
            if port is None and (m := SHELL_PORT.search(text)):
                port = int(m.group(1))
            if SHELL_LOADED.search(text):
                if port is None:
                    raise BenchError("the shell logged a load but no app server port")
                return started, seen, port
        if session.program.poll() is not None:
            raise BenchError(f"the shell exited ({session.program.returncode}) before its page loaded; "
                             f"see its output in {session.home}")
        time.sleep(0.001)
    raise BenchError("the shell's page did not load within %d s" % LOAD_TIMEOUT)


def start_minimal(session, binary, url):
    """Starts the minimal host; returns (start stamp, load stamp)."""
    session.start_bus()
    err = open(os.path.join(session.home, "minimal-stderr.txt"), "wb")
    started = time.monotonic()
    session.program = PROCS.start([binary, url], env=session.env, stdout=subprocess.PIPE, stderr=err)
    err.close()
    line = read_line(session.program.stdout, LOAD_TIMEOUT)
    if not line or not line.startswith(b"loaded "):
        raise BenchError("the minimal host's page did not load within %d s" % LOAD_TIMEOUT)
    # CLOCK_MONOTONIC in C and time.monotonic() here are the same clock.
    return started, float(line.split()[1])


# ---------------------------------------------------------------------------
# Memory

def memory_kib(pid):
    """(PSS, RSS) of one process in KiB, from smaps_rollup."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Pss", "Rss"):
                    found[key] = int(value.split()[0])
    except OSError:
        pass
    return found.get("Pss", 0), found.get("Rss", 0)


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_seconds(pid, with_descendants):
    """User plus system CPU time used so far by `pid` (and its descendants)."""
    ticks = 0
    for p in [pid] + (descendants(pid) if with_descendants else []):
        rest = stat_fields(f"/proc/{p}/stat")
        if rest is not None:
            ticks += cpu_ticks(rest)
    return ticks / os.sysconf("SC_CLK_TCK")


def thread_ticks(pid):
    """CPU clock ticks used so far by each thread of `pid`."""
    ticks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tids:
        rest = stat_fields(f"/proc/{pid}/task/{tid}/stat")
        if rest is not None:
            ticks[int(tid)] = cpu_ticks(rest)
    return ticks


def find_server_thread(pid, busy_url):
    """The thread of the shell that answers HTTP: the one whose CPU use grows
    most under load compared with an equally long idle spell. The main thread
    renders the page and must not count as serving."""
    idle_start = thread_ticks(pid)
    time.sleep(1.0)
    idle_end = thread_ticks(pid)
    wrk(busy_url, 1, 4, 1)
    busy_end = thread_ticks(pid)

    def growth(tid):
        idle = idle_end.get(tid, 0) - idle_start.get(tid, 0)
        busy = busy_end.get(tid, 0) - idle_end.get(tid, 0)
        return busy - idle
    return max(busy_end, key=growth) if busy_end else None


def thread_cpu_seconds(pid, tid):
    rest = stat_fields(f"/proc/{pid}/task/{tid}/stat")
    if rest is None:
        return 0.0
    return cpu_ticks(rest) / os.sysconf("SC_CLK_TCK")


def tree_memory(pid):
    """PSS and RSS of `pid` and all its descendants, in MB, with a
    per-process PSS breakdown."""
    parts, rss = [], 0
    for p in [pid] + descendants(pid):
        pss_k, rss_k = memory_kib(p)
        parts.append((process_name(p), pss_k))
        rss += rss_k
    return sum(k for _, k in parts) / 1024.0, rss / 1024.0, parts


def foreign_webkit_processes(own):
    """WebKit processes on the machine outside `own`'s tree. They share
    library pages with ours and so lower our PSS: worth a note."""
    mine = {own, *descendants(own)}
    return sum(1 for pid in all_ppids()
               if pid not in mine and process_name(pid).startswith("WebKit") and alive(pid))


def quiet_tree_memory(pid):
    """`tree_memory` of `pid` taken at a quiet moment: other programs' WebKit
    processes (tests of other work on the same machine) take a share of the
    library pages and would make our PSS look smaller, so wait a bounded time
    for them to end. Also returns how many were still there."""
    quiet_by = time.monotonic() + QUIET_WAIT
    while (foreign := foreign_webkit_processes(pid)) and time.monotonic() < quiet_by:
        time.sleep(0.2)
    return (*tree_memory(pid), foreign)


def idle_cpu_share(pid, seconds):
    """The share of a core `pid` and its descendants use over `seconds`,
    counted once the program has had IDLE_SETTLE to settle."""
    time.sleep(IDLE_SETTLE)
    before = cpu_seconds(pid, True)
    time.sleep(seconds)
    return (cpu_seconds(pid, True) - before) / seconds


# ---------------------------------------------------------------------------
# HTTP

def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def dist_files(dist):
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            files.append("/" + os.path.relpath(full, dist).replace(os.sep, "/"))
    return sorted(files)


REFERENCE_PATTERNS = [
    re.compile(r"""(?:src|href)\s*=\s*["']([^"'#?]+)"""),              # HTML
    re.compile(r"""url\(\s*["']?([^"')#?]+)"""),                      # CSS
    re.compile(r"""["'`]((?:\.{0,2}/)?assets/[^"'`?#\s]+)"""),         # scripts
]
CAPTURE_LIMIT_FILES = 2000
CAPTURE_LIMIT_BYTES = 256 * 1024 * 1024
CAPTURE_LIMIT_SECONDS = 60.0


def references(text, path):
    base = "http://bundle" + path
    for pattern in REFERENCE_PATTERNS:
        for ref in pattern.findall(text):
            url = urllib.parse.urlsplit(urllib.parse.urljoin(base, ref.strip()))
            if url.scheme == "http" and url.netloc == "bundle" and url.path:
                yield url.path


def capture_bundle(port, dist, dest):
    """Copies what the app server serves into `dest`: the index page, every
    file it references (followed through HTML, CSS and scripts), and every
    name dist/ holds. The shell answers unknown paths with the index page, so
    such answers are not files. Returns {path: media type}."""
    status, _, index_body = fetch(port, "/index.html")
    if status != 200:
        raise BenchError(f"the app server answered /index.html with {status}")
    queue = ["/index.html"] + dist_files(dist)
    seen, media, total = set(queue), {}, 0
    deadline = time.monotonic() + CAPTURE_LIMIT_SECONDS
    while queue:
        if len(media) >= CAPTURE_LIMIT_FILES or total >= CAPTURE_LIMIT_BYTES or time.monotonic() > deadline:
            raise BenchError("the app server's bundle is larger than the capture allows")
        path = queue.pop(0)
        status, headers, body = fetch(port, urllib.parse.quote(path))
        if status != 200 or (path != "/index.html" and body == index_body and not path.endswith(".html")):
            continue
        target = os.path.normpath(os.path.join(dest, path.lstrip("/")))
        if not target.startswith(dest + os.sep):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(body)
        total += len(body)
        media[path] = headers.get("Content-Type", "")
        kind = media[path]
        if kind.startswith("text/") or "javascript" in kind or "json" in kind or "svg" in kind:
            for ref in references(body.decode("utf-8", "replace"), path):
                if ref not in seen:
                    seen.add(ref)
                    queue.append(ref)
    return media


def compare_trees(captured, dist, dest):
    """Paths whose bytes differ between the capture and dist/, or that only
    one of them has."""
    differing = []
    for path in sorted(set(captured) | set(dist_files(dist))):
        try:
            with open(dist + path, "rb") as a, open(dest + path, "rb") as b:
                if a.read() == b.read():
                    continue
        except OSError:
            pass
        differing.append(path)
    return differing


def media_types_by_extension(captured):
    types = {}
    for path, media in sorted(captured.items()):
        ext = os.path.splitext(path)[1].lstrip(".").lower()
        if media and ext and ext not in types:
            types[ext] = media
    return types


def nginx_config(work, port, dist, types):
    lines = []
    for ext, media in sorted(types.items()):
        # A media type with parameters needs quoting in nginx's syntax.
        lines.append(f'        "{media}" {ext};')
    types_block = "\n".join(lines)
    user = "user nobody nogroup;\n" if os.geteuid() == 0 else ""
    temp = os.path.join(work, "nginx-temp")
    os.makedirs(temp, exist_ok=True)
    os.chmod(temp, 0o777)
    return f"""{user}worker_processes 1;
daemon off;
master_process on;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
    # The media types the app server gives, so both send the same headers.
    types {{
{types_block}
    }}
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 65;
    # The app server never closes a keep-alive connection; nginx's default
    # of 1000 requests would make wrk reconnect.
    keepalive_requests 100000000;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        server_name localhost;
        root {dist};
        location / {{
            add_header Cache-Control no-cache;
            # The app server's lookup order, ending on the index page.
            try_files $uri $uri.html $uri/index.html /index.html;
        }}
    }}
}}
"""


def start_nginx(work, dist, types):
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_config(work, port, dist, types))
    err = open(os.path.join(work, "nginx-stderr.txt"), "wb")
    process = PROCS.start(["nginx", "-p", work, "-c", conf, "-e", os.path.join(work, "nginx-error.log")],
                          stdout=err, stderr=subprocess.STDOUT)
    err.close()
    if not wait_for_port(port, 10.0) or process.poll() is not None:
        detail = ""
        for name in ("nginx-stderr.txt", "nginx-error.log"):
            try:
                with open(os.path.join(work, name)) as f:
                    detail += f.read()
            except OSError:
                pass
        raise BenchError("nginx did not start: " + detail.strip())
    return process, port


WRK_RATE = re.compile(r"Requests/sec:\s+([\d.]+)")
WRK_NON2XX = re.compile(r"Non-2xx or 3xx responses:\s+(\d+)")
WRK_ERRORS = re.compile(r"Socket errors:(.*)")


def wrk(url, threads, connections, seconds):
    """(requests per second, problems seen, wrk's own CPU seconds)."""
    argv = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "5s", url]
    # wrk is the only child reaped during the run, so the children's usage
    # grows by wrk's alone.
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 30)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    client_cpu = (after.ru_utime + after.ru_stime) - (usage.ru_utime + usage.ru_stime)
    match = WRK_RATE.search(done.stdout)
    if done.returncode != 0 or not match:
        raise BenchError(f"wrk failed on {url}: {done.stdout}{done.stderr}")
    problems = []
    if m := WRK_NON2XX.search(done.stdout):
        problems.append(f"{m.group(1)} non-2xx")
    if m := WRK_ERRORS.search(done.stdout):
        problems.append("socket errors" + m.group(1))
    return float(match.group(1)), problems, client_cpu


# ---------------------------------------------------------------------------
# The benchmark parts

def verdict(ok):
    return "ok" if ok else "goal missed"


def bench_http(args, results):
    dist = os.path.realpath(args.dist_web)
    index = "/index.html"

    session = Session(args.work)
    try:
        log("starting the shell for its app server")
        _, _, app_port = start_shell(session, args.shell)
        # nginx must serve exactly the bytes the shell serves. They are those
        # of dist-web/ when the shell was built from it; when another build
        # has replaced dist-web/ since, nginx serves a copy of the shell's.
        capture = os.path.join(args.work, "captured-bundle")
        captured = capture_bundle(app_port, dist, capture)
        log(f"captured the app server's {len(captured)} files")
        differing = compare_trees(captured, dist, capture)
        results["mismatched"] = differing
        results["compared_files"] = len(set(captured) | set(dist_files(dist)))
        root = dist if not differing else capture
        results["nginx_root"] = root
        if differing:
            log("dist-web/ differs from the shell's bundle (" + ", ".join(differing[:5])
                + "); nginx serves the shell's bytes from " + capture)
        scripts = [(os.path.getsize(root + p), p) for p in captured
                   if p.startswith("/assets/") and p.endswith(".js")]
        if not scripts:
            raise BenchError("the shell's bundle has no JavaScript file under /assets")
        size, largest = max(scripts)
        paths = [(index, os.path.getsize(root + index)), (largest, size)]

        nginx, nginx_port = start_nginx(args.work, root, media_types_by_extension(captured))
        results["nginx"] = (nginx, nginx_port)
        app_pid = session.program.pid
        server_tid = find_server_thread(app_pid, f"http://127.0.0.1:{app_port}{index}")

        def server_cpu(side):
            # The app server's own thread; nginx's master and worker.
            if side == "app":
                return thread_cpu_seconds(app_pid, server_tid)
            return cpu_seconds(nginx.pid, True)
        for path in captured:
            status, _, body = fetch(nginx_port, urllib.parse.quote(path))
            with open(root + path, "rb") as f:
                if status != 200 or body != f.read():
                    raise BenchError(f"nginx does not serve {path} as it is on disk")

        cases = [(1, 1), (min(4, args.wrk_threads), 32)]
        rows = []
        for path, size in paths:
            for threads, connections in cases:
                sides = {"app": f"http://127.0.0.1:{app_port}{path}",
                         "nginx": f"http://127.0.0.1:{nginx_port}{path}"}
                # A short unmeasured run each warms caches and connection
                # paths, then rounds alternate which side goes first.
                for url in sides.values():
                    wrk(url, threads, connections, 1)
                rates = {"app": [], "nginx": []}
                # Server CPU time per request: steadier than the rate on a
                # busy machine, and it shows whether a server was saturated.
                cpu = {"app": [], "nginx": []}
                problems = set()
                for r in range(args.http_rounds):
                    order = ["app", "nginx"] if r % 2 == 0 else ["nginx", "app"]
                    for side in order:
                        before = server_cpu(side)
                        rate, issues, client = wrk(sides[side], threads, connections, args.http_seconds)
                        used = server_cpu(side) - before
                        seconds = args.http_seconds
                        rates[side].append(rate)
                        cpu[side].append((used / max(rate * seconds, 1.0) * 1e6, used / seconds,
                                          client / seconds))
                        problems.update(f"{side}: {i}" for i in issues)
                app = statistics.median(rates["app"])
                ngx = statistics.median(rates["nginx"])
                # Each round's two runs sit next to each other in time, so the
                # median of the per-round ratios cancels slow drifts of the
                # machine's load better than a ratio of medians.
                ratio = statistics.median(a / n for a, n in zip(rates["app"], rates["nginx"]))
                row = dict(path=path, size=size, threads=threads, connections=connections,
                           app=app, nginx=ngx, ratio=ratio, problems=sorted(problems),
                           raw=rates,
                           app_us=statistics.median(c[0] for c in cpu["app"]),
                           nginx_us=statistics.median(c[0] for c in cpu["nginx"]),
                           app_load=statistics.median(c[1] for c in cpu["app"]),
                           nginx_load=statistics.median(c[1] for c in cpu["nginx"]),
                           app_client=statistics.median(c[2] for c in cpu["app"]),
                           nginx_client=statistics.median(c[2] for c in cpu["nginx"]))
                rows.append(row)
                log(f"{path} c{connections}: app {app:.0f}/s nginx {ngx:.0f}/s ratio {ratio:.2f}, "
                    f"CPU us/req app {row['app_us']:.0f} nginx {row['nginx_us']:.0f} "
                    f"(app {[round(x) for x in rates['app']]}, nginx {[round(x) for x in rates['nginx']]})")
        results["http"] = rows
    finally:
        session.close()


def bench_host(args, results):
    nginx_port = results["nginx"][1]
    # "localhost", as the shell's own window uses, so both resolve the same way.
    url = f"http://localhost:{nginx_port}/"
    kinds = ["shell", "minimal"]
    samples = {k: {"startup": [], "pss": [], "rss": [], "parts": [], "foreign": [], "idle_cpu": []} for k in kinds}

    def one(kind, counted):
        session = Session(args.work)
        try:
            if kind == "shell":
                started, loaded, _ = start_shell(session, args.shell)
            else:
                started, loaded = start_minimal(session, args.minimal, url)
            startup = loaded - started
            if not counted:
                log(f"warm-up {kind}: {startup * 1000:.0f} ms")
                return
            # The CPU the idle program keeps using (page timers, animation,
            # painting) over the second part of the idle spell.
            idle_cpu = idle_cpu_share(session.program.pid, IDLE_BEFORE_MEMORY - IDLE_SETTLE)
            if session.program.poll() is not None:
                raise BenchError(f"the {kind} program exited while idle")
            pss, rss, parts, foreign = quiet_tree_memory(session.program.pid)
            samples[kind]["startup"].append(startup)
            samples[kind]["pss"].append(pss)
            samples[kind]["rss"].append(rss)
            samples[kind]["parts"].append(parts)
            samples[kind]["foreign"].append(foreign)
            samples[kind]["idle_cpu"].append(idle_cpu)
            log(f"{kind}: load after {startup * 1000:.0f} ms, idle CPU {idle_cpu:.0%}, PSS {pss:.1f} MB (RSS {rss:.1f}) "
                + " ".join(f"{n}={k / 1024:.1f}" for n, k in parts)
                + (f"; {foreign} other WebKit processes on the machine" if foreign else ""))
        finally:
            session.close()

    # One unmeasured start each, so that neither side pays alone for the
    # first reads of WebKit's libraries and caches.
    for kind in kinds:
        one(kind, counted=False)
    for r in range(args.host_runs):
        order = kinds if r % 2 == 0 else list(reversed(kinds))
        for kind in order:
            one(kind, counted=True)
    results["host"] = samples
    results["host_url"] = url
    # A file the page asks for that nginx lacks would make the minimal
    # host's page lighter than the shell's; nginx logs each such miss.
    try:
        with open(os.path.join(args.work, "nginx-error.log"), errors="replace") as f:
            results["nginx_misses"] = sorted({m.group(1) for m in re.finditer(r'open\(\) "([^"]+)" failed', f.read())})
    except OSError:
        results["nginx_misses"] = []


def storage_path(session, port):
    """The web view's local storage file of the app server's origin."""
    return os.path.join(session.env["XDG_DATA_HOME"], APP_ID, "webkit", "localstorage",
                        f"http_localhost_{port}.localstorage")


def stored_entry(session, port, key):
    """One entry of the app's store (values are UTF-16 JSON), or None."""
    try:
        with sqlite3.connect(storage_path(session, port), timeout=5) as db:
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", ("whiskly\\" + key,)).fetchone()
    except sqlite3.Error:
        return None
    return None if row is None else json.loads(bytes(row[0]).decode("utf-16-le"))


def app_menu(session, identifier):
    """Activates an entry of the shell's application menu, as a click would."""
    subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID,
                    "--object-path", "/" + APP_ID.replace(".", "/"), "--method", "org.gtk.Actions.Activate",
                    "menu", f"[<'{identifier}'>]", "{}"],
                   env=session.env, check=True, capture_output=True, timeout=10)


def main_window_visible(session):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Whiskly$"],
                           env=session.env, capture_output=True, text=True, timeout=10)
    return bool(found.stdout.split())


def close_main_window(session, what=None):
    """Closes the main window from the app menu and waits until it is hidden;
    without xdotool there is nothing to look with, and it does not wait."""
    app_menu(session, "close-window")
    if shutil.which("xdotool") is None:
        return
    deadline = time.monotonic() + 10
    while main_window_visible(session):
        if time.monotonic() > deadline:
            raise BenchError("closing the window did not hide it" + (f" ({what})" if what else ""))
        time.sleep(0.05)


def start_shell_with_store(session, binary, entries):
    """Starts the shell once so that its page creates the store, quits it,
    writes `entries` into the store, and starts it again; returns the port."""
    _, _, port = start_shell(session, binary)
    deadline = time.monotonic() + LOAD_TIMEOUT
    while stored_entry(session, port, "__meta") is None:
        if time.monotonic() > deadline:
            raise BenchError("the shell's page never wrote its store")
        time.sleep(0.1)
    app_menu(session, "quit")
    try:
        session.program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise BenchError("Quit did not end the shell")
    PROCS.stop(session.program)
    session.program = None
    with sqlite3.connect(storage_path(session, port), timeout=5) as db:
        for key, value in entries.items():
            db.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)",
                       ("whiskly\\" + key, json.dumps(value).encode("utf-16-le")))
    # A fresh bus and log, so that the second start is timed and seen like the first.
    PROCS.stop(session.bus)
    session.bus = None
    os.remove(os.path.join(session.env["XDG_STATE_HOME"], APP_ID, "whiskly.log"))
    _, _, again = start_shell(session, binary)
    if again != port:
        raise BenchError(f"the app server moved from port {port} to {again}, and the store with it")
    return port


def bench_focus(args, results):
    """Idle CPU of the shell while a focus session runs, hidden and in view."""
    first_run = {"completed": True, "completedAt": "2026-01-01T09:00:00.000Z"}
    cases = [
        # name, a session?, hidden?, an ambient sound chosen?
        ("hidden, no session", False, True, False),
        ("hidden, session running", True, True, False),
        ("hidden, session with rain", True, True, True),
        ("in view, no session", False, False, False),
        ("in view, session running", True, False, False),
    ]
    samples = {name: [] for name, _, _, _ in cases}
    has_xdotool = shutil.which("xdotool") is not None

    def one(name, with_session, hidden, with_sound):
        session = Session(args.work)
        try:
            entries = {"onboarding": first_run}
            if with_session:
                entries["focus.current"] = {
                    "id": "f-bench-1", "startedAt": int(time.time() * 1000),
                    "plannedMinutes": FOCUS_SESSION_MINUTES, "status": "running", "endedAt": None}
            if with_sound:
                # A restored session brings its sound back by itself: the app's windows
                # may start sound without a click.
                entries["focus.sound"] = {"soundId": FOCUS_BENCH_SOUND, "volume": 0.7}
            port = start_shell_with_store(session, args.shell, entries)
            if hidden:
                close_main_window(session)
            cpu = idle_cpu_share(session.program.pid, FOCUS_IDLE_SECONDS)
            if session.program.poll() is not None:
                raise BenchError(f"the shell exited while idle ({name})")
            if with_session and (stored_entry(session, port, "focus.current") or {}).get("id") != "f-bench-1":
                raise BenchError(f"the seeded session was not running at the end ({name})")
            samples[name].append(cpu)
            log(f"focus, {name}: idle CPU {cpu:.1%}")
        finally:
            session.close()

    for r in range(args.focus_runs):
        order = cases if r % 2 == 0 else list(reversed(cases))
        for name, with_session, hidden, with_sound in order:
            one(name, with_session, hidden, with_sound)
    results["focus"] = samples
    results["focus_checked_hidden"] = has_xdotool


# ---------------------------------------------------------------------------
# The first screens at rest: what the welcome screen and Home cost with nobody
# touching them, in view and closed to the menu bar, beside the minimal host
# showing the same first page.

SCREEN_IDLE_SECONDS = 8.0  # counted per case, after IDLE_SETTLE
# Shares of one core for the shell with its WebKit processes.
GOAL_SCREEN_SHOWN = 0.02
GOAL_SCREEN_HIDDEN = 0.005
SCREEN_CASES = [
    # name, seeded as past the welcome screen?, hidden?
    ("welcome, in view", False, False),
    ("welcome, hidden", False, True),
    ("home, in view", True, False),
    ("home, hidden", True, True),
]


def bench_screens(args, results):
    """Idle CPU of the welcome screen and Home, shown and hidden, and of the
    minimal host on the same page."""
    first_run = {"completed": True, "completedAt": "2026-01-01T09:00:00.000Z"}
    url = f"http://localhost:{results['nginx'][1]}/"
    names = [name for name, _, _ in SCREEN_CASES] + ["minimal host, welcome"]
    samples = {name: [] for name in names}
    has_xdotool = shutil.which("xdotool") is not None

    def one(name):
        session = Session(args.work)
        try:
            if name.startswith("minimal"):
                start_minimal(session, args.minimal, url)
            else:
                _, home, hidden = next(c for c in SCREEN_CASES if c[0] == name)
                if home:
                    start_shell_with_store(session, args.shell, {"onboarding": first_run})
                else:
                    start_shell(session, args.shell)
                if hidden:
                    close_main_window(session, name)
            cpu = idle_cpu_share(session.program.pid, args.screen_seconds)
            if session.program.poll() is not None:
                raise BenchError(f"the program exited while idle ({name})")
            samples[name].append(cpu)
            log(f"screens, {name}: idle CPU {cpu:.1%}")
        finally:
            session.close()

    for r in range(args.screen_runs):
        for name in (names if r % 2 == 0 else list(reversed(names))):
            one(name)
    results["screens"] = samples
    results["screens_checked_hidden"] = has_xdotool


# ---------------------------------------------------------------------------
# Home with the living cat: the user's way in (the welcome screen's Continue,
# pressed with xdotool), then the cat on screen for a minute and the window
# closed to the menu bar for a minute, beside the minimal host idle on the
# same first page, and the memory of the shell on Home.

CAT_SECONDS = 60.0


def press_continue(session, port):
    """Presses the welcome screen's Continue from the keyboard, as a user
    would, and waits until the page has stored first run as complete."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Whiskly$"],
                           env=session.env, capture_output=True, text=True, timeout=30)
    windows = found.stdout.split()
    if not windows:
        raise BenchError("no visible Whiskly window to press Continue in")
    window = windows[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session.env, capture_output=True, timeout=10)
    # Continue is the gate's one control; each Tab moves the focus on by one
    # in case something focusable comes before it.
    for _ in range(6):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "Return"], env=session.env,
                       check=True, capture_output=True, timeout=10)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if (stored_entry(session, port, "onboarding") or {}).get("completed"):
                return
            time.sleep(0.1)
    raise BenchError("pressing Continue on the welcome screen did not complete first run")


def bench_cat(args, results):
    """Idle CPU of Home with the living cat, in view and hidden, its memory,
    and the minimal host on the welcome page for scale."""
    if shutil.which("xdotool") is None:
        raise BenchError("xdotool is missing: it presses the welcome screen's Continue")
    seconds = args.cat_seconds
    found = {}
    session = Session(args.work)
    try:
        _, _, port = start_shell(session, args.shell)
        press_continue(session, port)
        pid = session.program.pid
        found["shown"] = idle_cpu_share(pid, seconds)
        found["pss"], found["rss"], found["parts"], _ = quiet_tree_memory(pid)
        log(f"cat, Home in view: idle CPU {found['shown']:.1%}, PSS {found['pss']:.1f} MB")
        close_main_window(session, "cat")
        found["hidden"] = idle_cpu_share(pid, seconds)
        if session.program.poll() is not None:
            raise BenchError("the shell exited while idle on Home")
        log(f"cat, Home hidden: idle CPU {found['hidden']:.1%}")
    finally:
        session.close()
    session = Session(args.work)
    try:
        start_minimal(session, args.minimal, f"http://localhost:{results['nginx'][1]}/")
        found["minimal"] = idle_cpu_share(session.program.pid, seconds)
        found["minimal_pss"] = tree_memory(session.program.pid)[0]
        log(f"cat, minimal host on the welcome page: idle CPU {found['minimal']:.1%}")
    finally:
        session.close()
    results["cat"] = found


# ---------------------------------------------------------------------------
# Home with a furnished room: the real app past first run with eight pieces
# placed, the moss walls and five keepsakes on the shelf, its memory in view and
# its CPU with the window closed to the menu bar.

ROOM_PIECES = ["sofa@cloud", "rug@kilim", "art@cat", "poster@oak", "side_lamp@paper", "view@sea",
               "curtains@sage", "cat_bed@basket", "wall@moss"]
ROOM_KEEPSAKES = ["first_habit", "habits_10", "days_7", "days_30", "first_purchase"]
GOAL_ROOM_EXTRA_PSS_MB = 25.0


def furnished_room_entries():
    """The store of a user past first run whose room is furnished."""
    found = "2026-03-01T09:00:00.000Z"
    return {
        "onboarding": {"completed": True, "completedAt": "2026-01-01T09:00:00.000Z"},
        "inventory": {"items": {piece: {"count": 1, "acquiredAt": found} for piece in ROOM_PIECES}},
        "room.choices": dict(piece.split("@") for piece in ROOM_PIECES),
        "milestones": {"claimed": {keepsake: found for keepsake in ROOM_KEEPSAKES}},
    }


def bench_room(args, results):
    """The memory of Home with a furnished room, in view, and its CPU hidden."""
    seconds = args.cat_seconds
    found = {}
    session = Session(args.work)
    try:
        start_shell_with_store(session, args.shell, furnished_room_entries())
        pid = session.program.pid
        time.sleep(IDLE_SETTLE)
        found["pss"], found["rss"], found["parts"], _ = quiet_tree_memory(pid)
        log(f"room, furnished Home in view: PSS {found['pss']:.1f} MB")
        close_main_window(session, "room")
        found["hidden"] = idle_cpu_share(pid, seconds)
        if session.program.poll() is not None:
            raise BenchError("the shell exited while idle on a furnished Home")
        log(f"room, furnished Home hidden: idle CPU {found['hidden']:.1%}")
    finally:
        session.close()
    results["room"] = found


# ---------------------------------------------------------------------------
# The tray: the fixture shell counting down beside a stand-in tray host, with
# its window closed to the menu bar, as a focus session runs while the user
# works elsewhere.

TRAY_SECONDS = 60.0
# A label signal per second; fewer means the countdown did not run throughout,
# and the CPU counted is not that of a countdown.
TRAY_MIN_LABELS = 55
GOAL_TRAY_CPU = 0.005             # share of a core: the shell and its children
GOAL_TRAY_GROWTH_MIB = 2.0        # RSS added by the last 2 000 of 3 000 entry changes
TRAY_CHURN = (1000, 3000)
FIXTURE_REPORT = re.compile(rb"FIXTURE (\{.*\})")


class TrayHost:
    """The tray host stand-in (shell/tests/gui/sni_host); counts the label signals."""

    def __init__(self, session, binary):
        self.process = PROCS.start([binary], env=session.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.labels = 0
        self.ready = threading.Event()
        self.registered = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.ready.wait(10):
            raise BenchError("the tray host did not get the tray watcher's name")

    def read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            if event.get("event") == "ready":
                self.ready.set()
            elif event.get("event") == "registered":
                self.registered.set()
            elif event.get("member") == "XAyatanaNewLabel":
                self.labels += 1


def page_report(session, match, timeout, what):
    """The first report of the fixture's pages (on the shell's console) that matches."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(session.home, "shell-output.txt"), "rb") as f:
                text = f.read()
        except OSError:
            text = b""
        for found in FIXTURE_REPORT.finditer(text):
            report = json.loads(found.group(1))
            if match(report):
                return report
        if session.program.poll() is not None:
            raise BenchError(f"the fixture shell exited while waiting for {what}")
        time.sleep(0.1)
    raise BenchError(f"no page report of {what} within {timeout:.0f} s")


def start_tray_fixture(args, mode):
    """The fixture shell on tray-bench.html in `mode`, its window hidden, a tray
    host registered with it. Returns the session and the host."""
    session = Session(args.work)
    try:
        session.env["WHISKLY_CONSOLE"] = "1"  # the pages report on the console
        session.start_bus()
        host = TrayHost(session, args.sni_host)
        start_shell(session, args.fixture)
        if not host.registered.wait(30):
            raise BenchError("the shell's tray item never registered with the tray host")
        page_report(session, lambda r: r.get("kind") == "listening", 30, "the first page listening")
        app_menu(session, "app:goto:/tray-bench.html?mode=" + mode)
        page_report(session, lambda r: r.get("kind") == "bench-ready", 30, "the bench page starting")
        close_main_window(session)
        return session, host
    except BaseException:
        session.close()
        raise


def bench_tray(args, results):
    tray = {}
    for mode in ("countdown", "idle"):
        session, host = start_tray_fixture(args, mode)
        try:
            time.sleep(IDLE_SETTLE)
            labels_before = host.labels
            cpu_before = cpu_seconds(session.program.pid, True)
            began = time.monotonic()
            time.sleep(TRAY_SECONDS)
            cpu = cpu_seconds(session.program.pid, True) - cpu_before
            elapsed = time.monotonic() - began
            labels = host.labels - labels_before
            if session.program.poll() is not None:
                raise BenchError(f"the fixture shell exited while its tray was measured ({mode})")
            if mode == "countdown" and labels < TRAY_MIN_LABELS:
                raise BenchError(f"only {labels} label signals in {elapsed:.0f} s: the countdown did not "
                                 "run, so its CPU went unmeasured")
            tray[mode] = {"cpu": cpu / elapsed, "labels": labels}
            log(f"tray, {mode}: CPU {cpu / elapsed:.2%} of a core, {labels} label signals in {elapsed:.0f} s")
        finally:
            PROCS.stop(host.process)
            session.close()

    session, host = start_tray_fixture(args, "churn")
    try:
        rss, done = {}, 0
        for total in TRAY_CHURN:
            app_menu(session, f"app:churn:{total - done}")
            page_report(session, lambda r: r.get("kind") == "churned" and r.get("total") == total, 600,
                        f"{total} entry changes")
            done = total
            time.sleep(IDLE_SETTLE)  # let the menu's export on the bus settle
            rss[total] = memory_kib(session.program.pid)[1]
            log(f"tray: RSS of the shell after {total} entry changes {rss[total] / 1024:.1f} MB")
        tray["rss"] = rss
    finally:
        PROCS.stop(host.process)
        session.close()
    results["tray"] = tray


SERVICE_TIMES = re.compile(r"\[socket\] pushes from read to answer written: count (\d+), p50 ([\d.]+) ms, "
                           r"p99 ([\d.]+) ms, max ([\d.]+) ms; up to µs: (.*)")


def service_times(log_path):
    """The push timings the service logged when it stopped, or None."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = SERVICE_TIMES.search(line)
            if found:
                buckets = [tuple(int(n) for n in entry.split()) for entry in found.group(5).split(",")]
                return {"count": int(found.group(1)), "p50_ms": float(found.group(2)),
                        "p99_ms": float(found.group(3)), "max_ms": float(found.group(4)), "buckets": buckets}
    return None


def service_settings(args, data):
    """Fresh settings in `data` with the rate limits lifted: the bench is one
    client address doing the work of many users."""
    os.makedirs(data, exist_ok=True)
    config = os.path.join(data, "config.json")
    subprocess.run([args.server, "init-config", config], check=True, capture_output=True, timeout=30)
    with open(config) as f:
        settings = json.load(f)
    settings["rateLimits"] = False
    with open(config, "w") as f:
        json.dump(settings, f)
    return config, settings


def start_service(args, data, config, log_path, database=None):
    """A `serve` on a free port, its standard error in `log_path`; returns (process, port)."""
    port = free_port()
    argv = [args.server, "serve", "--listen", f"127.0.0.1:{port}", "--data", data, "--config", config,
            "--web", args.dist_web]
    if database:
        argv += ["--database", database]
    with open(log_path, "wb") as log_file:
        server = PROCS.start(argv, stdout=subprocess.DEVNULL, stderr=log_file)
    if not wait_for_port(port, 30):
        raise BenchError("whiskly-server did not start listening in 30 s")
    return server, port


def bench_service(args, results):
    """Runs the service with its rate limits lifted and drives it with service_load."""
    data = os.path.join(args.work, "service")
    config, settings = service_settings(args, data)
    log_path = os.path.join(args.work, "service.log")
    server, port = start_service(args, data, config, log_path)
    log(f"service: {args.pairings} pairing round trips, then {args.sockets} sockets x {args.pushes} pushes "
        f"from {args.load_threads} client threads")
    done = subprocess.run([args.service_load, "--port", str(port), "--secret", settings["signingSecret"],
                           "--label", settings["signingLabel"], "--server-pid", str(server.pid),
                           "--pairings", str(args.pairings), "--concurrency", str(args.concurrency),
                           "--sockets", str(args.sockets), "--pushes", str(args.pushes),
                           "--threads", str(args.load_threads)],
                          capture_output=True, text=True, timeout=600)
    # Stopped with SIGTERM, the service logs its own timings on the way out.
    PROCS.stop(server)
    if done.returncode != 0:
        raise BenchError(f"service_load failed: {done.stderr.strip()}")
    results["service"] = json.loads(done.stdout)
    results["service"]["service_side"] = service_times(log_path)
    if results["service"]["service_side"] is None:
        raise BenchError("the service logged no push timings when it stopped")


@contextlib.contextmanager
def throwaway_postgres(args):
    """The URL of a throwaway PostgreSQL cluster (server/tests/with-postgres),
    which lives while the block runs."""
    with_postgres = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "tests",
                                 "with-postgres")
    url_file = os.path.join(args.work, "postgres.url")
    if os.path.exists(url_file):
        os.remove(url_file)
    # The cluster lives as long as this shell waits on its standard input.
    keeper = PROCS.start([with_postgres, "sh", "-c", 'printf %s "$WHISKLY_TEST_DATABASE" > "$0"; read _',
                          url_file], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not (os.path.exists(url_file) and os.path.getsize(url_file) > 0):
            if keeper.poll() is not None or time.monotonic() > deadline:
                raise BenchError("the throwaway PostgreSQL did not start")
            time.sleep(0.1)
        with open(url_file) as f:
            yield f.read()
    finally:
        keeper.stdin.close()
        try:
            keeper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        PROCS.stop(keeper)


def bench_fanout(args, results):
    """Two service nodes on one throwaway PostgreSQL (server/tests/with-postgres):
    sign-outs through node A, each timed until node B's socket hears of it."""
    with throwaway_postgres(args) as database:
        config, settings = service_settings(args, os.path.join(args.work, "node-settings"))
        nodes = []
        for name in ("a", "b"):
            data = os.path.join(args.work, "node-" + name)
            os.makedirs(data, exist_ok=True)
            nodes.append(start_service(args, data, config, os.path.join(args.work, f"node-{name}.log"),
                                       database))
        log(f"service: {args.fanouts} events from node A to node B on PostgreSQL")
        done = subprocess.run([args.service_load, "--port", str(nodes[0][1]), "--fanout-port", str(nodes[1][1]),
                               "--secret", settings["signingSecret"], "--label", settings["signingLabel"],
                               "--fanouts", str(args.fanouts)],
                              capture_output=True, text=True, timeout=600)
        for server, _ in nodes:
            PROCS.stop(server)
        if done.returncode != 0:
            raise BenchError(f"service_load (fan-out) failed: {done.stderr.strip()}")
        results["fanout"] = json.loads(done.stdout)["fanout"]


def bench_sync(args, results):
    """The habit sync on SQLite and on a throwaway PostgreSQL: for each number
    of users, each with two devices taking turns with 25-tick batches, the ops
    applied per second and the time from an answer to the other device's
    delta, and a full join of 8 habits with 416 days (service_load --sync-users);
    then as many users again on one socket each, with the wallet's rounds and purchases."""
    users = [int(n) for n in args.sync_users.split(",") if n.strip()]

    def measure(name, database=None):
        data = os.path.join(args.work, "sync-" + name)
        config, settings = service_settings(args, data)
        server, port = start_service(args, data, config, os.path.join(args.work, f"sync-{name}.log"), database)
        try:
            for n in users:
                log(f"service: habit sync on {name}, {n} users x 2 devices x {args.sync_batches} batches each")
                done = subprocess.run([args.service_load, "--port", str(port), "--secret", settings["signingSecret"],
                                       "--label", settings["signingLabel"], "--sync-users", str(n),
                                       "--sync-batches", str(args.sync_batches), "--threads", str(args.load_threads)],
                                      capture_output=True, text=True, timeout=900)
                if done.returncode != 0:
                    raise BenchError(f"service_load (sync) failed: {done.stderr.strip()}")
                results.setdefault("sync", []).append({"database": name, **json.loads(done.stdout)["sync"]})
        finally:
            PROCS.stop(server)

    measure("SQLite")
    with throwaway_postgres(args) as database:
        measure("PostgreSQL", database)


# ---------------------------------------------------------------------------
# Web-bundle updates

class CountingRelay:
    """A TCP relay on `listen_port` to the service on `target_port` that counts
    the bytes each way and stamps the first connection, so a check plus
    download is measured as the shell's own traffic."""

    def __init__(self, listen_port, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.sent = 0       # shell to service
        self.received = 0   # service to shell
        self.connections = 0
        self.first = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(("127.0.0.1", listen_port))
        except OSError as error:
            self.listener.close()
            raise BenchError(f"port {listen_port}, which the update fixture asks, is taken: {error}")
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def reset(self):
        with self.lock:
            self.sent = self.received = self.connections = 0
            self.first = None

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                if self.first is None:
                    self.first = time.monotonic()
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self.pump, args=(client, upstream, "sent"), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, "received"), daemon=True).start()

    def pump(self, source, sink, counter):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
                with self.lock:
                    setattr(self, counter, getattr(self, counter) + len(data))
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            source.close()

    def close(self):
        self.listener.close()


OTA_STAGED = re.compile(rb"\[ota\] staged (\S+) \((\d+) files, (\d+) downloaded\)")


def wait_shell_log(session, pattern, since, timeout):
    """The first match of `pattern` in the shell's log after byte `since`, and when it was seen."""
    path = os.path.join(session.env["XDG_STATE_HOME"], APP_ID, "whiskly.log")
    deadline = time.monotonic() + timeout
    size = -1
    while time.monotonic() < deadline:
        try:
            now_size = os.stat(path).st_size
        except FileNotFoundError:
            now_size = -1
        if now_size != size:
            seen = time.monotonic()
            size = now_size
            with open(path, "rb") as f:
                text = f.read()[since:]
            if m := pattern.search(text):
                return m, seen
        if session.program is not None and session.program.poll() is not None:
            raise BenchError(f"the shell exited ({session.program.returncode}); see {session.home}")
        time.sleep(0.001)
    raise BenchError(f"the shell never logged {pattern.pattern!r} within {timeout:.0f} s")


def shell_log_size(session):
    try:
        return os.stat(os.path.join(session.env["XDG_STATE_HOME"], APP_ID, "whiskly.log")).st_size
    except FileNotFoundError:
        return 0


def bench_ota(args, results):
    """A bundle with one file changed, published on the local service, fetched by the
    fixture shell at its next page start (bytes on the wire, time from the check's
    connection to the staged line); then the app server serving that file from its
    blob against nginx serving the same bytes."""
    tests_dir = os.path.dirname(os.path.abspath(args.ota_fixture))
    with open(os.path.join(tests_dir, "whiskly_ota_fixture.json")) as f:
        info = json.load(f)
    work = os.path.join(args.work, "ota")
    data = os.path.join(work, "service")
    os.makedirs(data, exist_ok=True)
    config = os.path.join(work, "config.json")
    subprocess.run([args.server, "init-config", config], check=True, capture_output=True, timeout=30)
    with open(config) as f:
        settings = json.load(f)
    settings["otaSigningKeyFile"] = os.path.join(tests_dir, "keys", "ota-private.pem")
    with open(config, "w") as f:
        json.dump(settings, f)
    service_port = free_port()
    server = PROCS.start([args.server, "serve", "--listen", f"127.0.0.1:{service_port}", "--data", data,
                          "--config", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(service_port, 30):
        raise BenchError("whiskly-server did not start listening in 30 s")
    relay = CountingRelay(info["port"], service_port)
    session = Session(args.work)
    try:
        log("update: the fixture shell on its embedded bundle, asking the local service")
        _, _, app_port = start_shell(session, args.ota_fixture)
        # Nothing is published yet: the page's check is answered "no-update".
        bundle_dir = os.path.join(work, "bundle")
        captured = capture_bundle(app_port, os.path.realpath(args.dist_web), bundle_dir)
        scripts = [(os.path.getsize(bundle_dir + p), p) for p in captured
                   if p.startswith("/assets/") and p.endswith(".js")]
        if not scripts or "/ota-build.json" not in captured:
            raise BenchError("the fixture's bundle has no script under /assets or no /ota-build.json")
        size, changed = max(scripts)
        with open(bundle_dir + changed, "ab") as f:
            f.write(b"\n/* changed for the update bench */\n")
        # The same build stamp: an update built at the same second is not older.
        subprocess.run([args.server, "publish-bundle", bundle_dir, "--runtime-version", info["runtimeVersion"],
                        "--data", data], check=True, capture_output=True, timeout=120)
        total = sum(os.path.getsize(bundle_dir + p) for p in captured)
        PROCS.stop(session.program)
        session.program = None

        relay.reset()
        since = shell_log_size(session)
        _, _, app_port = start_shell(session, args.ota_fixture)
        staged, seen = wait_shell_log(session, OTA_STAGED, since, LOAD_TIMEOUT)
        with relay.lock:
            began, sent, received, connections = relay.first, relay.sent, relay.received, relay.connections
        if began is None:
            raise BenchError("the shell staged an update without asking the service")
        results["ota_transfer"] = dict(
            files=int(staged.group(2)), downloaded=int(staged.group(3)), sent=sent, received=received,
            connections=connections, seconds=seen - began, bundle_bytes=total, changed=changed,
            changed_bytes=os.path.getsize(bundle_dir + changed))
        log(f"update: staged {int(staged.group(2))} files, {int(staged.group(3))} downloaded, "
            f"{received} bytes in, {sent} out, {(seen - began) * 1000:.0f} ms")
        # The page applies it and reloads; the changed script then comes from its blob.
        with open(bundle_dir + changed, "rb") as f:
            expected = f.read()
        deadline = time.monotonic() + 30
        while fetch(app_port, changed)[2] != expected:
            if time.monotonic() > deadline:
                raise BenchError("the app server never served the applied update's " + changed)
            time.sleep(0.05)

        nginx_work = os.path.join(work, "nginx")
        os.makedirs(nginx_work, exist_ok=True)
        nginx, nginx_port = start_nginx(nginx_work, bundle_dir, media_types_by_extension(captured))
        app_pid = session.program.pid
        server_tid = find_server_thread(app_pid, f"http://127.0.0.1:{app_port}{changed}")
        rows = []
        for threads, connections in [(1, 1), (min(4, args.wrk_threads), 32)]:
            sides = {"app": f"http://127.0.0.1:{app_port}{changed}",
                     "nginx": f"http://127.0.0.1:{nginx_port}{changed}"}
            for url in sides.values():
                wrk(url, threads, connections, 1)
            rates = {"app": [], "nginx": []}
            app_us = []
            problems = set()
            for r in range(args.http_rounds):
                for side in (["app", "nginx"] if r % 2 == 0 else ["nginx", "app"]):
                    before = thread_cpu_seconds(app_pid, server_tid) if side == "app" else 0.0
                    rate, issues, _ = wrk(sides[side], threads, connections, args.http_seconds)
                    rates[side].append(rate)
                    if side == "app":
                        used = thread_cpu_seconds(app_pid, server_tid) - before
                        app_us.append(used / max(rate * args.http_seconds, 1.0) * 1e6)
                    problems.update(f"{side}: {i}" for i in issues)
            rows.append(dict(path=changed, size=len(expected), connections=connections,
                             app=statistics.median(rates["app"]), nginx=statistics.median(rates["nginx"]),
                             ratio=statistics.median(a / n for a, n in zip(rates["app"], rates["nginx"])),
                             app_us=statistics.median(app_us), problems=sorted(problems)))
            log(f"update blob {changed} c{connections}: ratio {rows[-1]['ratio']:.2f}")
        PROCS.stop(nginx)
        results["ota_http"] = rows
    finally:
        relay.close()
        session.close()
        PROCS.stop(server)


# ---------------------------------------------------------------------------
# The desktop widgets: what the two cards add to the shell in memory, and what
# they cost in CPU while they sit on the desktop with the main window hidden.

WIDGET_SECONDS = 60.0  # CPU counted with both widgets shown, after IDLE_SETTLE
WIDGETS_LOADED = (re.compile(rb"window widget-cat loaded "), re.compile(rb"window widget-today loaded "))
# Share of one core that the two widgets may add to the shell with its WebKit
# processes: their pages only ask for the payload every 5 s and draw nothing new.
GOAL_WIDGETS_CPU = 0.005


def bench_widgets(args, results):
    """PSS and CPU (over `--widget-seconds`) of the shell and its WebKit
    processes with both widgets shown beside none: the real app, past first
    run, its main window hidden in both."""
    first_run = {"completed": True, "completedAt": "2026-01-01T09:00:00.000Z"}
    found = {}
    for name, on in (("no widgets", False), ("both widgets", True)):
        session = Session(args.work)
        try:
            start_shell_with_store(session, args.shell,
                                   {"onboarding": first_run, "desktop.widgets": {"cat": on, "today": on}})
            log_path = os.path.join(session.env["XDG_STATE_HOME"], APP_ID, "whiskly.log")
            deadline = time.monotonic() + LOAD_TIMEOUT
            while on:
                with open(log_path, "rb") as f:
                    text = f.read()
                if all(pattern.search(text) for pattern in WIDGETS_LOADED):
                    break
                if time.monotonic() > deadline:
                    raise BenchError("the two widgets' pages did not load")
                time.sleep(0.05)
            app_menu(session, "close-window")
            time.sleep(IDLE_BEFORE_MEMORY)
            pss, rss, parts = tree_memory(session.program.pid)
            web_processes = sum(1 for part, _ in parts if part.startswith("WebKitWebProces"))
            cpu_before = cpu_seconds(session.program.pid, True)
            time.sleep(args.widget_seconds)
            cpu = (cpu_seconds(session.program.pid, True) - cpu_before) / args.widget_seconds
            if session.program.poll() is not None:
                raise BenchError(f"the shell exited while it was measured ({name})")
            found[name] = {"pss": pss, "rss": rss, "web_processes": web_processes, "cpu": cpu, "parts": parts}
            log(f"widgets, {name}: PSS {pss:.1f} MB, RSS {rss:.1f} MB, {web_processes} web process(es), "
                f"CPU {cpu:.2%} of a core over {args.widget_seconds:.0f} s")
        finally:
            session.close()
    results["widgets"] = found


def print_table(args, results):
    out = []
    out.append("")
    out.append("Whiskly benchmarks (ratios are what counts: both sides measured in this run, alternated)")
    out.append("")
    http_rows = results.get("http", [])
    if http_rows:
        out.append("1. App server vs nginx (wrk on loopback, keep-alive, "
                   f"median of {args.http_rounds} x {args.http_seconds} s rounds)")
        out.append(f"   {'file':<32} {'bytes':>8} {'conns':>5} {'app req/s':>10} {'nginx req/s':>11} "
                   f"{'app/nginx':>9}  {'goal':<17} server CPU us/req (busy); wrk CPU")
        for row in http_rows:
            goal = ""
            if row["connections"] >= 32:
                goal = f">= {GOAL_HTTP_32}  {verdict(row['ratio'] >= GOAL_HTTP_32)}"
            name = row["path"] if len(row["path"]) <= 32 else "..." + row["path"][-29:]
            cpu = (f"app {row['app_us']:.0f} ({row['app_load']:.0%}), "
                   f"nginx {row['nginx_us']:.0f} ({row['nginx_load']:.0%}); "
                   f"{row['app_client']:.0%} / {row['nginx_client']:.0%}")
            out.append(f"   {name:<32} {row['size']:>8} {row['connections']:>5} {row['app']:>10.0f} "
                       f"{row['nginx']:>11.0f} {row['ratio']:>9.2f}  {goal:<17} {cpu}")
            if row["problems"]:
                out.append("      note: " + "; ".join(row["problems"]))
        mismatched = results.get("mismatched", [])
        if not mismatched:
            out.append(f"   nginx root: dist-web/; its {results['compared_files']} files are byte for byte "
                       "what the app server serves")
        else:
            out.append(f"   nginx root: a copy of the app server's files, because dist-web/ holds another build")
            out.append(f"   than the shell embeds (differs: {', '.join(mismatched[:4])}"
                       f"{' ...' if len(mismatched) > 4 else ''}); make bench rebuilds both together")
        out.append("")
    host = results.get("host")
    if host:
        runs = args.host_runs
        out.append(f"2. Shell vs minimal WebKitGTK host ({runs} run{'s' if runs != 1 else ''} each, "
                   "alternated, medians)")
        out.append("   page: the shell loads its own app server; the minimal host loads the same files")
        out.append(f"   (same bytes, same media types, Cache-Control: no-cache) from the nginx above at {results['host_url']},")
        out.append("   both HTTP on loopback. Start-up = process start to WEBKIT_LOAD_FINISHED of the main page;")
        out.append("   the shell's includes starting its app server. Memory = PSS of the program and all its")
        out.append(f"   WebKit processes, {IDLE_BEFORE_MEMORY:.0f} s after the load (RSS beside it for reference).")
        med = {k: {m: statistics.median(host[k][m]) for m in ("startup", "pss", "rss", "idle_cpu")}
               for k in host}
        s, m = med["shell"], med["minimal"]
        start_ratio = s["startup"] / m["startup"]
        pss_ratio = s["pss"] / m["pss"]
        out.append(f"   {'measure':<20} {'shell':>10} {'minimal':>10} {'shell/min':>9}  goal")
        out.append(f"   {'start-up (ms)':<20} {s['startup'] * 1000:>10.0f} {m['startup'] * 1000:>10.0f} "
                   f"{start_ratio:>9.2f}  <= {GOAL_STARTUP}  {verdict(start_ratio <= GOAL_STARTUP)}")
        out.append(f"   {'memory PSS (MB)':<20} {s['pss']:>10.1f} {m['pss']:>10.1f} {pss_ratio:>9.2f}  "
                   f"<= {GOAL_MEMORY}  {verdict(pss_ratio <= GOAL_MEMORY)}")
        out.append(f"   {'memory RSS (MB)':<20} {s['rss']:>10.1f} {m['rss']:>10.1f} {s['rss'] / m['rss']:>9.2f}")
        out.append(f"   {'idle CPU (% core)':<20} {s['idle_cpu'] * 100:>10.0f} {m['idle_cpu'] * 100:>10.0f}"
                   "            (program and WebKit processes, seconds 2-10 after the load)")
        for kind in ("shell", "minimal"):
            # Per process, so that a difference can be traced to the UI
            # process, the network process or the page's web process.
            by_name = {}
            for parts in host[kind]["parts"]:
                for name, kib in parts:
                    by_name.setdefault(name, []).append(kib / 1024)
            split = ", ".join(f"{n} {statistics.median(v):.1f}" for n, v in by_name.items())
            out.append(f"   {kind:<8} PSS by process (MB): {split}")
        for kind in ("shell", "minimal"):
            times = ", ".join(f"{t * 1000:.0f}" for t in host[kind]["startup"])
            mems = ", ".join(f"{x:.1f}" for x in host[kind]["pss"])
            out.append(f"   {kind:<8} runs: start-up (ms) {times}; PSS (MB) {mems}")
        misses = results.get("nginx_misses", [])
        if misses:
            out.append(f"   note: the page asked nginx for {len(misses)} files it does not have: {', '.join(misses[:3])}")
        shared = sum(1 for k in host for f in host[k]["foreign"] if f)
        if shared:
            out.append(f"   note: in {shared} of the memory samples other programs' WebKit processes were running;")
            out.append("   they share library pages and so lower those samples' PSS (RSS is unaffected).")
        out.append("")
    service = results.get("service")
    if service:
        pairing, pushes, memory = service["pairing"], service["pushes"], service["memory"]
        threads = pushes.get("client_threads", 1)
        out.append(f"3. Service on loopback (whiskly-server, SQLite; one client process, "
                   f"{threads} thread{'s' if threads != 1 else ''} for the sockets)")
        out.append(f"   {'measure':<34} {'per second':>10} {'p50 ms':>8} {'p99 ms':>8}")
        out.append(f"   {'pairing round trips (' + str(pairing['concurrency']) + ' at once)':<34} "
                   f"{pairing['per_second']:>10.0f} {pairing['p50_ms']:>8.2f} {pairing['p99_ms']:>8.2f}")
        out.append(f"   {'pushes, ' + str(pushes['sockets']) + ' sockets: client':<34} "
                   f"{pushes['per_second']:>10.0f} {pushes['p50_ms']:>8.2f} {pushes['p99_ms']:>8.2f}")
        side = service.get("service_side")
        if side:
            out.append(f"   {'  the same pushes: service side':<34} {'':>10} {side['p50_ms']:>8.2f} "
                       f"{side['p99_ms']:>8.2f}   goal p99 <= {GOAL_SERVICE_PUSH_P99_MS:.0f}  "
                       f"{verdict(side['p99_ms'] <= GOAL_SERVICE_PUSH_P99_MS)}")
        out.append("   a round trip: pair/start, lookup, approve, poll; a push: an op and its reply")
        out.append("   every socket keeps one push in flight, so the client's figure is about sockets / rate;")
        out.append("   the service side runs from reading a push to writing its answer (bucket bounds):")
        if side:
            total = max(1, side["count"])
            for upper, count in side["buckets"]:
                if count * 200 >= total:  # buckets of at least half a percent
                    bar = "#" * max(1, round(40 * count / total))
                    out.append(f"     <= {upper / 1000:>8.3f} ms {count:>7} {bar}")
        out.append(f"   memory: {memory['kib_per_socket']:.1f} KiB resident per joined socket "
                   f"({memory['rss_before_kib'] / 1024:.1f} MB before the sockets, "
                   f"{memory['rss_joined_kib'] / 1024:.1f} MB with all joined)")
        fanout = results.get("fanout")
        if fanout:
            out.append(f"   {'event, node A to B (PostgreSQL)':<34} {'':>10} {fanout['p50_ms']:>8.2f} "
                       f"{fanout['p99_ms']:>8.2f}   ({fanout['count']} sign-outs on A until B's socket heard)")
        out.append("")
    sync = results.get("sync")
    if sync:
        out.append("3b. Habit sync (users x 2 devices taking turns with 25-tick batches; convergence: from a batch's")
        out.append("   answer to the other device's delta; a full join: 8 habits x 416 days to a fresh device)")
        out.append(f"   {'database':<11} {'users':>5} {'ops/s':>8} {'batch p50/p99 ms':>18} "
                   f"{'converge p50/p99 ms':>20} {'full join p50 ms':>17}")
        for row in sync:
            batch, converge, join = row["batches"], row["convergence"], row["full_join"]
            out.append(f"   {row['database']:<11} {row['users']:>5} {row['ops_applied_per_second']:>8.0f} "
                       f"{batch['p50_ms']:>8.1f} /{batch['p99_ms']:>7.1f} "
                       f"{converge['p50_ms']:>9.1f} /{converge['p99_ms']:>8.1f} "
                       f"{join['p50_ms']:>9.1f} ({join['bytes'] // 1024} KiB)")
        if any("wallet_rounds" in row for row in sync):
            out.append("   wallet (as many users again, one socket each: rounds of earn, 3 claims and snapshot, then")
            out.append("   4 purchases; both per second over the wallet part's whole time)")
            out.append(f"   {'database':<11} {'users':>5} {'rounds/s':>9} {'round p50/p99 ms':>18} "
                       f"{'buys/s':>8} {'buy p50/p99 ms':>16} {'charged':>8}")
            for row in sync:
                if "wallet_rounds" not in row:
                    continue
                rounds, buys = row["wallet_rounds"], row["purchases"]
                out.append(f"   {row['database']:<11} {row['users']:>5} {rounds['per_second']:>9.0f} "
                           f"{rounds['p50_ms']:>8.1f} /{rounds['p99_ms']:>7.1f} {buys['per_second']:>8.0f} "
                           f"{buys['p50_ms']:>7.1f} /{buys['p99_ms']:>6.1f} {row['purchases_charged']:>8}")
        out.append("")
    focus = results.get("focus")
    if focus:
        runs = args.focus_runs
        out.append(f"4. Shell idle CPU during a focus session ({runs} run{'s' if runs != 1 else ''} each, "
                   f"alternated, medians; program and WebKit processes, {FOCUS_IDLE_SECONDS:.0f} s after "
                   f"{IDLE_SETTLE:.0f} s of settling)")
        out.append("   hidden = closed to the menu bar; the page then runs only the session's boundary timers.")
        if not results.get("focus_checked_hidden"):
            out.append("   note: xdotool is missing, so the window's hiding was not checked")
        med = {name: statistics.median(values) for name, values in focus.items()}
        for name, values in focus.items():
            runs_text = ", ".join(f"{v * 100:.1f}" for v in values)
            out.append(f"   {name:<28} {med[name] * 100:>6.1f} % of a core   (runs: {runs_text})")
        out.append("   with rain: the session's ambient sound plays through the web view's audio output.")
        extra = med["hidden, session running"] - med["hidden, no session"]
        out.append(f"   {'hidden: session - none':<28} {extra * 100:>+6.1f} points          "
                   f"goal <= +{GOAL_FOCUS_HIDDEN_EXTRA * 100:.1f}  {verdict(extra <= GOAL_FOCUS_HIDDEN_EXTRA)}")
        out.append("")
    screens = results.get("screens")
    if screens:
        runs = args.screen_runs
        out.append(f"4b. The first screens at rest ({runs} run{'s' if runs != 1 else ''} each, medians; program "
                   f"and WebKit processes, {args.screen_seconds:.0f} s after {IDLE_SETTLE:.0f} s of settling)")
        out.append("   home = a store seeded past the welcome screen; hidden = closed to the menu bar.")
        if not results.get("screens_checked_hidden"):
            out.append("   note: xdotool is missing, so the window's hiding was not checked")
        for name, values in screens.items():
            med = statistics.median(values)
            runs_text = ", ".join(f"{v * 100:.1f}" for v in values)
            if name.startswith("minimal"):
                goal = "(the yardstick)"
            else:
                limit = GOAL_SCREEN_HIDDEN if name.endswith("hidden") else GOAL_SCREEN_SHOWN
                goal = f"goal <= {limit * 100:.1f}  {verdict(med <= limit)}"
            out.append(f"   {name:<28} {med * 100:>6.1f} % of a core   {goal}   (runs: {runs_text})")
        out.append("")
    cat = results.get("cat")
    if cat:
        seconds = args.cat_seconds
        out.append(f"4c. Home with the living cat (reached through the welcome screen's Continue, pressed with "
                   f"xdotool; program and WebKit processes, {seconds:.0f} s each after {IDLE_SETTLE:.0f} s of settling)")
        out.append(f"   {'cat on screen':<28} {cat['shown'] * 100:>6.2f} % of a core   "
                   f"goal <= {GOAL_SCREEN_SHOWN * 100:.1f}  {verdict(cat['shown'] <= GOAL_SCREEN_SHOWN)}")
        out.append(f"   {'window hidden':<28} {cat['hidden'] * 100:>6.2f} % of a core   "
                   f"goal <= {GOAL_SCREEN_HIDDEN * 100:.1f}  {verdict(cat['hidden'] <= GOAL_SCREEN_HIDDEN)}")
        out.append(f"   {'minimal host, welcome page':<28} {cat['minimal'] * 100:>6.2f} % of a core   (the yardstick)")
        out.append(f"   {'PSS on Home':<28} {cat['pss']:>6.1f} MB (RSS {cat['rss']:.1f}; minimal host "
                   f"{cat['minimal_pss']:.1f} MB) " + " ".join(f"{n}={k / 1024:.1f}" for n, k in cat["parts"]))
        out.append("")
    room = results.get("room")
    if room:
        seconds = args.cat_seconds
        out.append(f"4d. Home with a furnished room (past first run, {len(ROOM_PIECES)} pieces placed, "
                   f"{len(ROOM_KEEPSAKES)} keepsakes on the shelf; CPU over {seconds:.0f} s hidden)")
        out.append(f"   {'window hidden':<28} {room['hidden'] * 100:>6.2f} % of a core   "
                   f"goal <= {GOAL_SCREEN_HIDDEN * 100:.1f}  {verdict(room['hidden'] <= GOAL_SCREEN_HIDDEN)}")
        extra = f"; {room['pss'] - cat['pss']:+.1f} MB beside 4c, goal <= +{GOAL_ROOM_EXTRA_PSS_MB:.0f}  " \
                f"{verdict(room['pss'] - cat['pss'] <= GOAL_ROOM_EXTRA_PSS_MB)}" if cat else ""
        out.append(f"   {'PSS on Home':<28} {room['pss']:>6.1f} MB (RSS {room['rss']:.1f}{extra}) "
                   + " ".join(f"{n}={k / 1024:.1f}" for n, k in room["parts"]))
        out.append("")
    tray = results.get("tray")
    if tray:
        out.append(f"5. Tray item (the fixture shell counting down, window closed to the menu bar, a tray host")
        out.append(f"   on the bus, the page resending every 10 s; CPU of the shell and its children over "
                   f"{TRAY_SECONDS:.0f} s)")
        counting, idle = tray["countdown"], tray["idle"]
        out.append(f"   {'counting down':<28} {counting['cpu'] * 100:>6.2f} % of a core   "
                   f"goal <= {GOAL_TRAY_CPU * 100:.1f}  {verdict(counting['cpu'] <= GOAL_TRAY_CPU)}"
                   f"   ({counting['labels']} label signals)")
        out.append(f"   {'no countdown':<28} {idle['cpu'] * 100:>6.2f} % of a core"
                   f"                  ({idle['labels']} label signals)")
        rss = tray.get("rss")
        if rss:
            first, last = TRAY_CHURN
            growth = (rss[last] - rss[first]) / 1024
            out.append(f"   {'RSS of the shell':<28} {rss[first] / 1024:.1f} MB after {first} entry changes, "
                       f"{rss[last] / 1024:.1f} MB after {last}")
            out.append(f"   {'the last ' + str(last - first) + ' add':<28} {growth:>6.2f} MiB"
                       f"           goal < {GOAL_TRAY_GROWTH_MIB:.0f}  {verdict(growth < GOAL_TRAY_GROWTH_MIB)}")
        out.append("")
    widgets = results.get("widgets")
    if widgets:
        none, both = widgets["no widgets"], widgets["both widgets"]
        out.append("5b. Desktop widgets (the real app past first run, main window hidden; the shell and its WebKit")
        out.append(f"   processes, {IDLE_BEFORE_MEMORY:.0f} s after the pages loaded)")
        out.append(f"   {'PSS, no widgets':<28} {none['pss']:>6.1f} MB   ({none['web_processes']} web process"
                   f"{'es' if none['web_processes'] != 1 else ''})")
        out.append(f"   {'PSS, both widgets':<28} {both['pss']:>6.1f} MB   ({both['web_processes']} web process"
                   f"{'es' if both['web_processes'] != 1 else ''})")
        out.append(f"   {'the two widgets add':<28} {both['pss'] - none['pss']:>6.1f} MB   "
                   + " ".join(f"{n}={k / 1024:.1f}" for n, k in both["parts"]))
        seconds = round(args.widget_seconds)
        out.append(f"   {'CPU, no widgets':<28} {none['cpu'] * 100:>6.2f} % of a core over {seconds} s")
        out.append(f"   {'CPU, both widgets':<28} {both['cpu'] * 100:>6.2f} % of a core over {seconds} s")
        extra = both["cpu"] - none["cpu"]
        out.append(f"   {'the two widgets add':<28} {extra * 100:>+6.2f} points          "
                   f"goal <= +{GOAL_WIDGETS_CPU * 100:.1f}  {verdict(extra <= GOAL_WIDGETS_CPU)}")
        out.append("")
    transfer = results.get("ota_transfer")
    if transfer:
        t = transfer
        out.append("6. Web-bundle update with one file changed (the fixture shell against the local service,")
        out.append("   through a counting relay; from the check's connection to the \"[ota] staged\" line)")
        out.append(f"   {t['files']} files in the bundle ({t['bundle_bytes']} bytes), {t['downloaded']} downloaded: "
                   f"{t['changed']} ({t['changed_bytes']} bytes)")
        out.append(f"   on the wire: {t['received']} bytes from the service, {t['sent']} to it, "
                   f"{t['connections']} connections; {t['seconds'] * 1000:.0f} ms for check plus download")
        out.append(f"   {t['received'] / max(t['bundle_bytes'], 1):.1%} of the bundle's bytes crossed the wire")
        for row in results.get("ota_http", []):
            goal = f">= {GOAL_HTTP_32}  {verdict(row['ratio'] >= GOAL_HTTP_32)}" if row["connections"] >= 32 else ""
            out.append(f"   served from its blob, c{row['connections']:<3} app {row['app']:>8.0f}/s, "
                       f"nginx {row['nginx']:>8.0f}/s, app/nginx {row['ratio']:.2f}  {goal}  "
                       f"(app CPU {row['app_us']:.0f} us/req)")
            if row["problems"]:
                out.append("      note: " + "; ".join(row["problems"]))
        out.append("")
    print("\n".join(out), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--dist-web", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--http-seconds", type=int, default=2)
    parser.add_argument("--http-rounds", type=int, default=5)
    parser.add_argument("--host-runs", type=int, default=5)
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--skip-host", action="store_true", help="no shell vs minimal host part")
    parser.add_argument("--focus-runs", type=int, default=3)
    parser.add_argument("--skip-focus", action="store_true", help="no focus session idle part")
    parser.add_argument("--screen-runs", type=int, default=1)
    parser.add_argument("--screen-seconds", type=float, default=SCREEN_IDLE_SECONDS,
                        help="seconds counted per first-screen case")
    parser.add_argument("--skip-screens", action="store_true", help="no first screens idle part")
    parser.add_argument("--cat-seconds", type=float, default=CAT_SECONDS,
                        help="seconds counted for Home with the cat, in view and hidden")
    parser.add_argument("--skip-cat", action="store_true", help="no Home with the cat part")
    parser.add_argument("--skip-room", action="store_true", help="no furnished Home part")
    parser.add_argument("--fixture", required=True, help="the shell with the GUI tests' fixture pages")
    parser.add_argument("--sni-host", required=True, help="the GUI tests' tray host stand-in")
    parser.add_argument("--skip-tray", action="store_true", help="no tray item part")
    parser.add_argument("--widget-seconds", type=float, default=WIDGET_SECONDS,
                        help="seconds of CPU counted with both desktop widgets shown")
    parser.add_argument("--skip-widgets", action="store_true", help="no desktop widgets part")
    parser.add_argument("--server", required=True, help="the whiskly-server executable")
    parser.add_argument("--service-load", required=True, help="the service load tool")
    parser.add_argument("--ota-fixture", required=True, help="the shell asking the local update service")
    parser.add_argument("--skip-ota", action="store_true", help="no web-bundle update part")
    parser.add_argument("--pairings", type=int, default=3000)
    parser.add_argument("--concurrency", type=int, default=16)
    parser.add_argument("--sockets", type=int, default=1000)
    parser.add_argument("--pushes", type=int, default=100)
    parser.add_argument("--load-threads", type=int, default=4, help="client threads driving the sockets")
    parser.add_argument("--fanouts", type=int, default=300)
    parser.add_argument("--skip-fanout", action="store_true", help="no node-to-node event part")
    parser.add_argument("--sync-users", default="10,100,1000", help="users of each habit sync run, comma-separated")
    parser.add_argument("--sync-batches", type=int, default=5, help="batches each device pushes per sync run")
    parser.add_argument("--skip-sync", action="store_true", help="no habit sync part")
    args = parser.parse_args()

    # bench/run ends this process through its pid file; SIGTERM then unwinds
    # through the cleanup below like an error would.
    def on_signal(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    results = {}
    code = 0
    try:
        bench_http(args, results)
        if not args.skip_host:
            bench_host(args, results)
        if not args.skip_focus:
            bench_focus(args, results)
        if not args.skip_screens:
            bench_screens(args, results)
        if not args.skip_cat:
            bench_cat(args, results)
        if not args.skip_room:
            bench_room(args, results)
        if not args.skip_tray:
            bench_tray(args, results)
        if not args.skip_widgets:
            bench_widgets(args, results)
        bench_service(args, results)
        if not args.skip_fanout:
            bench_fanout(args, results)
        if not args.skip_sync:
            bench_sync(args, results)
        if not args.skip_ota:
            bench_ota(args, results)
    except BenchError as error:
        log(f"could not measure: {error}")
        code = 1
    except (subprocess.TimeoutExpired, OSError) as error:
        log(f"could not measure: {error}")
        code = 1
    finally:
        PROCS.stop_all()
    print_table(args, results)
    return code


if __name__ == "__main__":
    sys.exit(main())
