#!/usr/bin/env python3
"""The search list of the real window, scrolled the way a player scrolls it, measured from outside.

Nothing runs inside the application: the real `build/src/tundrel` shows its window on a private
Xvfb display, against the fake BeatSaver (`build/tools/fake_beatsaver`), its data in a temporary
XDG_* tree (and HOME). xdotool sends real X input: wheel notches (button 5) over the list and
drag strokes (button 1 held while the pointer moves). Everything the figures come from is read
from outside:

- rows: the maps the list has received. A relay of this script stands between the application
  and the fake's API (everything on 127.0.0.1) and counts the maps of each answer of the most
  played list; with no difficulty filter (a fresh data folder has none) this is the window's own
  "показано N";
- interface CPU: the on-CPU time of the application's main thread, the interface thread
  (/proc/PID/task/PID/schedstat, nanoseconds; utime+stime of /proc/PID/task/PID/stat says the
  same in 10 ms ticks and is printed as a cross-check);
- resident memory: VmRSS of /proc/PID/status, once the window is quiet at each mark.

A page is the stretch from the answer that brought 20 more rows to the next answer: making those
rows, and scrolling a page's distance over them until the list asks for the next page. The driver
holds its input while a page is being asked for, so the list never sits at its end waiting.

Anchors, same run, same window: the same input over rows already made (back at the top, then down
again the median distance of a new page per page, stopping short of the end), and the window left
alone (its CPU per second, and over the wall time of a median page). Same run, another window: the
same input on build/bench/bench_bare_scroll, the list's scroll container over flat bands and nothing
else, which is the toolkit's own cost of that input (X events, scrolling, painting the uncovered
band, the flush), once painted as Qt asks and once at most once a frame, as the window paints.

Needs the Debian packages xdotool and xvfb; Python 3 standard library only. Everything it starts
runs in process groups of their own that are killed at the end, also on Ctrl-C or a failure; the
temporary tree is removed.

    python3 bench/window_scroll.py [--rows 200,1000,5000] [--drag-rows 200,1000] [--size 1280x720]
"""

import argparse
import http.client
import http.server
import json
import math
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE_ROWS = 20
# Answers of these paths fill the search list.
LIST_PATHS = re.compile(r"^/(search/text/(\d+)|maps/latest)$")
HOP_HEADERS = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "upgrade",
               "host", "accept-encoding", "content-length", "trailer"}
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    """A step could not be done; the message says which and why."""


def say(text=""):
    print(text, flush=True)


# ---------------------------------------------------------------- /proc


def thread_cpu_ns(pid, tid=None):
    """On-CPU nanoseconds of one thread (the main thread by default)."""
    tid = pid if tid is None else tid
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return thread_ticks(pid, tid) * (1_000_000_000 // CLK_TCK)


def thread_ticks(pid, tid=None):
    """utime+stime of one thread, in clock ticks."""
    tid = pid if tid is None else tid
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return 0


def process_ticks(pid):
    """utime+stime of the whole process (all threads, also ended ones), in clock ticks."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return 0


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return -1


def has_schedstat(pid):
    return os.path.exists(f"/proc/{pid}/task/{pid}/schedstat")


# ---------------------------------------------------------------- children


class Children:
    """Processes started in session (and so process group) of their own, all killed at the end."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, env, log_path, **extra):
        log = open(log_path, "wb")
        try:
            child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True, **extra)
        finally:
            log.close()
        self.started.append((name, child))
        return child

    def stop(self, child):
        if child.poll() is None:
            try:
                os.killpg(child.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        # Whatever of its group is still there (it may have started helpers).
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        self.started = [(n, c) for n, c in self.started if c is not child]

    def stop_all(self):
        for _, child in reversed(list(self.started)):
            self.stop(child)


def on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


# ---------------------------------------------------------------- the relay


class Relay:
    """An HTTP relay on 127.0.0.1 in front of the fake's API that counts the rows the list receives."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.app_pid = None
        self.lock = threading.Condition()
        self.in_flight = 0          # list pages asked for and not yet answered
        self.requests = {}          # kind -> list pages asked for
        self.rows = {}              # kind -> rows of its current list
        self.answers = []           # (monotonic time, kind, page, docs, rows after, interface CPU ns)
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                self.upstream = None

            def finish(self):
                if self.upstream:
                    self.upstream.close()
                super().finish()

            def do_GET(self):
                self._relay()

            def do_POST(self):
                self._relay()

            def do_HEAD(self):
                self._relay()

            def do_PUT(self):
                self._relay()

            def do_DELETE(self):
                self._relay()

            def _relay(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else None
                url = urllib.parse.urlsplit(self.path)
                kind, page = relay.classify(url)
                if kind:
                    relay.asked(kind, page)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
                headers["Host"] = f"127.0.0.1:{relay.upstream_port}"
                headers["Accept-Encoding"] = "identity"
                try:
                    answer = self._upstream_call(self.command, self.path, body, headers)
                except OSError:
                    if kind:
                        relay.answered(kind, page, None)
                    self.send_error(502)
                    return
                status, reason, answer_headers, payload = answer
                docs = None
                if kind and status == 200:
                    try:
                        document = json.loads(payload)
                        docs = document if isinstance(document, list) else document.get("docs", [])
                        docs = len(docs) if isinstance(docs, list) else 0
                    except ValueError:
                        docs = 0
                if kind:
                    relay.answered(kind, page, docs)
                self.send_response_only(status, reason)
                for key, value in answer_headers:
                    if key.lower() not in HOP_HEADERS:
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            def _upstream_call(self, method, path, body, headers):
                for attempt in (0, 1):
                    if self.upstream is None:
                        self.upstream = http.client.HTTPConnection("127.0.0.1", relay.upstream_port, timeout=60)
                    try:
                        self.upstream.request(method, path, body=body, headers=headers)
                        reply = self.upstream.getresponse()
                        return reply.status, reply.reason, reply.getheaders(), reply.read()
                    except (OSError, http.client.HTTPException):
                        self.upstream.close()
                        self.upstream = None
                        if attempt:
                            raise OSError("the fake BeatSaver did not answer")
                raise OSError("unreachable")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, name="relay", daemon=True)
        self.thread.start()

    @staticmethod
    def classify(url):
        match = LIST_PATHS.match(url.path)
        if not match:
            return None, None
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if match.group(2) is None:
            # The newest maps go on from the upload time of the last one: the first page has none.
            return "latest", 1 if query.get("before", [""])[0] else 0
        order = query.get("order", [""])[0]
        text = query.get("q", [""])[0]
        kind = "popular" if order == "Rating" and not text.strip() else "search"
        return kind, int(match.group(2))

    def asked(self, kind, page):
        with self.lock:
            self.in_flight += 1
            self.requests[kind] = self.requests.get(kind, 0) + 1
            if page == 0:
                self.rows[kind] = 0
            self.lock.notify_all()

    def answered(self, kind, page, docs):
        cpu = thread_cpu_ns(self.app_pid) if self.app_pid else 0
        with self.lock:
            self.in_flight -= 1
            if docs is not None:
                self.rows[kind] = self.rows.get(kind, 0) + docs
                self.answers.append((time.monotonic(), kind, page, docs, self.rows[kind], cpu))
            self.lock.notify_all()

    def snapshot(self):
        with self.lock:
            return self.in_flight, dict(self.requests), dict(self.rows), len(self.answers)

    def answers_of(self, kind):
        with self.lock:
            return [a for a in self.answers if a[1] == kind]

    def wait(self, predicate, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- X input


class Display:
    """The Xvfb screen: X input through xdotool, its picture read from the framebuffer file Xvfb keeps."""

    def __init__(self, number, width, height, framebuffer):
        self.number = number
        self.width = width
        self.height = height
        self.framebuffer = framebuffer
        self.env = dict(os.environ, DISPLAY=f":{number}")

    def xdotool(self, *args, timeout=60):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return result.returncode, result.stdout.decode(errors="replace")

    def pixels(self):
        """The screen as rows of (r, g, b) tuples, from the XWD file of `Xvfb -fbdir`."""
        with open(self.framebuffer, "rb") as f:
            data = f.read()
        fields = struct.unpack(">25I", data[:100])
        header, width, height, byte_order, bpp, stride, colours = (fields[0], fields[4], fields[5], fields[7],
                                                                    fields[11], fields[12], fields[19])
        if bpp != 32:
            raise Failure(f"the framebuffer has {bpp} bits per pixel; 32 expected")
        start = header + colours * 12
        screen = []
        for y in range(height):
            line = data[start + y * stride:start + y * stride + width * 4]
            if byte_order == 0:  # LSBFirst: B, G, R, X
                screen.append(list(zip(line[2::4], line[1::4], line[0::4])))
            else:
                screen.append(list(zip(line[1::4], line[2::4], line[3::4])))
        return screen

    def shot(self, path):
        """The screen as a PNG file."""
        screen = self.pixels()
        raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in screen)

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(screen[0]), len(screen), 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def accent_boxes(screen, top_share=0.5):
    """Boxes of the window's accent colour (the active tab, the primary buttons, the active mode) in its upper part.

    The accent is the commonest strongly coloured, light colour there (shades within a few steps of it
    count); the boxes are runs of it at least 30 px long (letters breaking them for less than 16 px) stacked on
    consecutive lines."""
    limit = int(len(screen) * top_share)
    counts = {}
    for row in screen[:limit:2]:
        for pixel in row[::2]:
            if max(pixel) - min(pixel) > 100 and max(pixel) > 150:
                counts[pixel] = counts.get(pixel, 0) + 1
    if not counts:
        return []
    accent = max(counts, key=counts.get)

    def near(pixel):
        return all(abs(a - b) <= 6 for a, b in zip(pixel, accent))

    boxes = []  # [x0, x1, y0, y1]
    for y, row in enumerate(screen[:limit]):
        x = 0
        width = len(row)
        while x < width:
            if not near(row[x]):
                x += 1
                continue
            end = x
            while end < width and near(row[end]):
                end += 1
                # The caption's letters break the fill for a few pixels at a time.
                if end < width and not near(row[end]):
                    ahead = next((i for i in range(end, min(width, end + 16)) if near(row[i])), None)
                    end = ahead if ahead is not None else end
            if end - x >= 30:
                for box in boxes:
                    if box[3] in (y - 1, y) and box[0] < end and x < box[1]:
                        box[0], box[1], box[3] = min(box[0], x), max(box[1], end), y
                        break
                else:
                    boxes.append([x, end, y, y])
            x = end
    return [b for b in boxes if b[3] - b[2] >= 20]


class Wheel:
    """Wheel turns: `notches` clicks of button 5 each frame, `turn_frames` frames a turn, then a pause."""

    unit = "notch"
    units = "notches"

    def __init__(self, display, x, y, notches, frame_ms, turn_frames, turn_gap_ms):
        self.display, self.x, self.y = display, x, y
        self.notches, self.frame, self.turn_frames, self.gap = notches, frame_ms / 1000, turn_frames, turn_gap_ms / 1000
        self.frames = 0

    def describe(self):
        rate = self.notches * self.turn_frames / (self.turn_frames * self.frame + self.gap)
        return (f"wheel: {self.notches} notches (button 5) per {self.frame * 1000:.0f} ms frame, turns of "
                f"{self.turn_frames} frames with {self.gap * 1000:.0f} ms between turns (≈{rate:.0f} notches/s), "
                f"pointer at ({self.x}, {self.y})")

    def aim(self):
        self.display.xdotool("mousemove", self.x, self.y)

    def step(self):
        start = time.monotonic()
        self.display.xdotool("click", "--repeat", self.notches, "--delay", 2, 5)
        self.frames += 1
        pause = self.frame - (time.monotonic() - start)
        if self.frames % self.turn_frames == 0:
            pause += self.gap
        if pause > 0:
            time.sleep(pause)
        return self.notches


class Drag:
    """Drag strokes: press, move up `step` px a frame over `length` px, hold still, release, pause."""

    unit = "stroke"
    units = "strokes"

    def __init__(self, display, x, y_from, y_to, step, frame_ms, hold_ms, gap_ms):
        self.display, self.x, self.y_from, self.y_to = display, x, y_from, y_to
        self.step_px, self.frame, self.hold, self.gap = step, frame_ms / 1000, hold_ms / 1000, gap_ms / 1000

    @property
    def length(self):
        return self.y_from - self.y_to

    def describe(self):
        return (f"drag: strokes of {self.length} px up at x={self.x} (press at y={self.y_from}, {self.step_px} px per "
                f"{self.frame * 1000:.0f} ms frame = {self.step_px / self.frame / 1000:.1f} px/ms), held still "
                f"{self.hold * 1000:.0f} ms before the release so that no glide follows, {self.gap * 1000:.0f} ms "
                f"between strokes")

    def aim(self):
        self.display.xdotool("mousemove", self.x, self.y_from)

    def step(self):
        args = ["mousemove", self.x, self.y_from, "mousedown", 1]
        y = self.y_from
        while y > self.y_to:
            y = max(self.y_to, y - self.step_px)
            args += ["sleep", f"{self.frame:.3f}", "mousemove", self.x, y]
        # Still, but for a pixel's tremble: the release speed falls to nothing.
        held = 0.0
        wobble = 1
        while held < self.hold:
            args += ["sleep", f"{self.frame:.3f}", "mousemove", self.x, y + wobble]
            wobble = 1 - wobble
            held += self.frame
        args += ["mousemove", self.x, y, "mouseup", 1, "sleep", f"{self.gap:.3f}"]
        code, _ = self.display.xdotool(*args)
        if code != 0:
            raise Failure("xdotool could not send a drag stroke")
        return 1


# ---------------------------------------------------------------- one case


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


class Session:
    """One application window against the relay, from start to stop."""

    def __init__(self, args, children, display, relay, tree, name):
        self.args, self.children, self.display, self.relay = args, children, display, relay
        self.name = name
        self.folder = os.path.join(tree, name)
        for sub in ("data", "config", "cache", "runtime", "home"):
            os.makedirs(os.path.join(self.folder, sub), mode=0o700, exist_ok=True)
        self.app = None
        self.pid = None
        self.window = None
        self.excluded = []          # (t0, t1, cpu ns) stretches that belong to no page
        self.kind = "latest"        # the list measured, as the relay names it
        self.program = "tundrel"

    # -- start

    def environment(self):
        env = dict(os.environ)
        for key in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "TUNDREL_SMOKE", "TUNDREL_SMOKE_ROWS", "TUNDREL_SMOKE_WHEEL",
                    "TUNDREL_SMOKE_MARK", "TUNDREL_SMOKE_IDLE", "TUNDREL_DEBUG_SCROLL", "PULSE_SERVER"):
            env.pop(key, None)
        env.update({
            "DISPLAY": f":{self.display.number}",
            "QT_QPA_PLATFORM": "xcb",
            "HOME": os.path.join(self.folder, "home"),
            "XDG_DATA_HOME": os.path.join(self.folder, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "XDG_CACHE_HOME": os.path.join(self.folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.folder, "runtime"),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
        })
        return env

    def place_window(self):
        d = self.display
        d.xdotool("windowmove", self.window, 0, 0)
        d.xdotool("windowsize", self.window, d.width, d.height)
        d.xdotool("mousemove", d.width // 2, d.height // 2)
        d.xdotool("windowfocus", self.window)

    def start(self):
        env = self.environment()
        binary = os.path.join(self.args.build, "src", "tundrel")
        self.log = os.path.join(self.folder, "tundrel.log")
        self.app = self.children.start("tundrel", [binary, "--endpoint",
                                                   f"beatsaver-api=http://127.0.0.1:{self.relay.port}"],
                                       env, self.log)
        self.pid = self.app.pid
        self.relay.app_pid = self.pid
        self.window = self._find_window()
        self.place_window()
        if not self.relay.wait(lambda: self.relay.rows.get("latest", 0) > 0, 60):
            raise Failure(self._with_log("the window asked for no newest maps within 60 s"))
        self.quiet()

    def _find_window(self):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.app.poll() is not None:
                raise Failure(self._with_log(f"{self.program} ended at start with code {self.app.returncode}"))
            code, out = self.display.xdotool("search", "--onlyvisible", "--pid", self.pid, "--name", ".")
            found = out.split()
            if code == 0 and found:
                return found[-1]
            time.sleep(0.2)
        raise Failure(self._with_log(f"no window of {self.program} appeared within 60 s"))

    def _with_log(self, text):
        try:
            with open(self.log, errors="replace") as f:
                tail = f.readlines()[-15:]
        except OSError:
            tail = []
        return text + ("\n  its output ends with:\n    " + "    ".join(tail) if tail else "")

    def alive(self):
        if self.app.poll() is not None:
            raise Failure(self._with_log(f"{self.program} ended with code {self.app.returncode}"))

    def quiet(self, least_s=0.6, timeout_s=20.0):
        """Waits until the whole process (covers are decoded on workers) is idle for a while."""
        time.sleep(least_s)
        end = time.monotonic() + timeout_s
        calm = 0
        last = process_ticks(self.pid)
        while time.monotonic() < end:
            time.sleep(0.2)
            self.alive()
            now = process_ticks(self.pid)
            calm = calm + 1 if now - last <= max(1, CLK_TCK // 50) else 0
            last = now
            if calm >= 3:
                return True
        return False

    def pause(self, seconds=None, settle=False):
        """A stretch that belongs to no page: its interface CPU is taken out of the page it falls in."""
        t0, c0 = time.monotonic(), thread_cpu_ns(self.pid)
        calm = self.quiet() if settle else (time.sleep(seconds) or True)
        self.excluded.append((t0, time.monotonic(), thread_cpu_ns(self.pid) - c0))
        return calm

    # -- the most played maps

    def open_popular(self):
        """Presses «Популярные», found on the screen, and waits for its first page.

        The active mode («Свежие карты» at start) is the lowest box of the accent colour on the screen
        above the list (the active tab and «Найти» stand higher; the rows' «Скачать» repeat at one place and
        are left out); «Популярные» is the next button on its right. The relay confirms the press: the list of
        the most played maps is asked for. Without that the window goes on with the newest maps, the same
        rows paged by upload time, and says so."""
        before = self.relay.requests.get("popular", 0)
        boxes = [b for b in accent_boxes(self.display.pixels(), 1.0) if b[3] - b[2] <= self.display.height // 8]
        # A button of every row («Скачать») stands at the same place in each: not a control of the head.
        alone = [b for b in boxes
                 if not any(o is not b and abs(o[0] - b[0]) <= 2 and abs(o[1] - b[1]) <= 2 for o in boxes)]
        if alone:
            x0, x1, y0, y1 = max(alone, key=lambda b: b[3])
            x, y = x1 + (y1 - y0), (y0 + y1) // 2
            self.display.xdotool("mousemove", x, y, "click", 1)
            if self.relay.wait(lambda: self.relay.requests.get("popular", 0) > before, 3):
                self.kind = "popular"
                if not self.relay.wait(lambda: self.rows() > 0 and self.relay.in_flight == 0, 60):
                    raise Failure("the first page of the most played maps did not come")
                self.quiet()
                return f"the most played maps, «Популярные» pressed at ({x}, {y})"
        self.kind = "latest"
        return ("the newest maps («Свежие карты», the same rows): «Популярные» was not found on the screen "
                f"(accent boxes {alone})")

    def rows(self):
        return self.relay.rows.get(self.kind, 0)

    def wait_page(self, timeout=60):
        if not self.relay.wait(lambda: self.relay.in_flight == 0, timeout):
            raise Failure(f"a page of the list was not answered within {timeout} s")

    # -- idle

    def idle(self, seconds):
        self.quiet()
        t0, c0, k0 = time.monotonic(), thread_cpu_ns(self.pid), thread_ticks(self.pid)
        time.sleep(seconds)
        t1, c1, k1 = time.monotonic(), thread_cpu_ns(self.pid), thread_ticks(self.pid)
        return (c1 - c0) / 1e6 / (t1 - t0)

    # -- new pages

    def page_through(self, mover, marks, on_mark):
        """Scrolls on with `mover` until the list holds the last mark; returns the pages and the steps."""
        steps = []                      # (time, units)
        start_answers = len(self.relay.answers_of(self.kind))
        progress = time.monotonic()
        seen_rows = self.rows()
        pending = sorted(marks)
        mover.aim()
        while pending:
            self.wait_page()
            rows = self.rows()
            if rows != seen_rows:
                seen_rows, progress = rows, time.monotonic()
            if rows >= pending[0]:
                on_mark(pending.pop(0), rows)
                continue
            if time.monotonic() - progress > self.args.stuck:
                raise Failure(f"the list stopped growing at {rows} rows: no new page in {self.args.stuck} s of "
                              f"{mover.units} (does the pointer stand over the list? see --at)")
            self.alive()
            units = mover.step()
            steps.append((time.monotonic(), units))
        answers = self.relay.answers_of(self.kind)[max(1, start_answers):]
        return self._pages(answers, steps)

    def _pages(self, answers, steps):
        pages = []
        for before, after in zip(answers, answers[1:]):
            t0, t1 = before[0], after[0]
            cpu = after[5] - before[5]
            wall = t1 - t0
            for e0, e1, e_cpu in self.excluded:
                if t0 <= e0 < t1:
                    cpu -= e_cpu
                    wall -= e1 - e0
            units = sum(u for t, u in steps if t0 < t <= t1)
            pages.append({"rows": before[4], "cpu_ms": cpu / 1e6, "wall_s": wall, "units": units})
        return pages

    # -- rows already made

    def to_top(self, notches):
        """Fast wheel turns up (button 4) until the list must stand at its top."""
        self.display.xdotool("mousemove", self.display.width // 2, int(self.display.height * self.args.at[1]))
        left = notches
        while left > 0:
            burst = min(left, 500)
            self.display.xdotool("click", "--repeat", burst, "--delay", 1, 4, timeout=120)
            left -= burst
        self.quiet()

    def over_made_rows(self, mover, units_per_page, pages):
        """The same input over rows already made: interface CPU per page of distance."""
        asked_before = self.relay.requests.get(self.kind, 0) if self.relay else 0
        mover.aim()
        self.quiet()
        done, results = 0.0, []
        t0, c0 = time.monotonic(), thread_cpu_ns(self.pid)
        for page in range(1, pages + 1):
            while done < units_per_page * page - 1e-9:
                self.alive()
                done += mover.step()
            t1, c1 = time.monotonic(), thread_cpu_ns(self.pid)
            results.append({"cpu_ms": (c1 - c0) / 1e6, "wall_s": t1 - t0})
            t0, c0 = t1, c1
        asked = self.relay.requests.get(self.kind, 0) - asked_before if self.relay else 0
        return results, asked

    def stop(self):
        if self.app:
            self.children.stop(self.app)
            self.app = None


class BareSession(Session):
    """bench_bare_scroll on the same display: the list's scroll container over flat bands, nothing else."""

    def __init__(self, args, children, display, tree, name, paced):
        super().__init__(args, children, display, None, tree, name)
        self.program = "bench_bare_scroll"
        self.paced = paced

    @staticmethod
    def binary(args):
        return os.path.join(args.build, "bench", "bench_bare_scroll")

    def start(self):
        self.log = os.path.join(self.folder, "bare.log")
        argv = [self.binary(self.args), "--rows", "20000"] + (["--paced"] if self.paced else [])
        self.app = self.children.start(self.program, argv, self.environment(), self.log)
        self.pid = self.app.pid
        self.window = self._find_window()
        self.place_window()
        self.quiet()


def run_bare(args, children, display, tree, name, mover, units_per_page, pages, results):
    """The same input on a bare scroll area: what the toolkit costs for it with no rows to make or paint."""
    if not os.access(BareSession.binary(args), os.X_OK):
        say(f"    a bare scroll area: {BareSession.binary(args)} is missing (build the bench programs)")
        return
    for paced in (False, True):
        session = BareSession(args, children, display, tree, f"bare-{name}-{'paced' if paced else 'free'}", paced)
        try:
            session.start()
            anchor, _ = session.over_made_rows(mover, units_per_page, pages)
        finally:
            session.stop()
        cpu = [a["cpu_ms"] for a in anchor]
        how = "painted at most once a frame, as the window is" if paced else "painted as Qt asks"
        say(f"    a bare scroll area (bench_bare_scroll: the same container over flat bands, no rows; {how}), the same "
            f"input: median {statistics.median(cpu):.1f} ms, 90th percentile {percentile(cpu, 0.9):.1f} ms per "
            f"{units_per_page:g} {mover.units} over {len(cpu)} pages (≈ {statistics.median(cpu) / units_per_page:.2f} ms "
            f"a {mover.unit})")
        results[name]["anchor_bare_paced_ms" if paced else "anchor_bare_ms"] = {
            "median": statistics.median(cpu), "p90": percentile(cpu, 0.9), "pages": len(cpu)}


# ---------------------------------------------------------------- reporting


def band_table(pages, rss_at, marks, unit):
    lines = []
    lower = 0
    for mark in marks:
        inside = [p for p in pages if lower < p["rows"] <= mark]
        rss = rss_at.get(mark)
        rss_text = f"{rss / 1024:7.1f} MB" if rss else "      –"
        if inside:
            cpu = [p["cpu_ms"] for p in inside]
            lines.append(f"    {lower + 1:>5}..{mark:<5} {len(inside):>5}  {statistics.median(cpu):8.1f} "
                         f"{percentile(cpu, 0.9):8.1f} {max(cpu):8.1f}  {statistics.median(p['wall_s'] for p in inside):6.2f} s"
                         f"  {statistics.median(p['units'] for p in inside):6.0f}   {rss_text}")
        else:
            lines.append(f"    {lower + 1:>5}..{mark:<5}     0         –        –        –       –        –   {rss_text}")
        lower = mark
    head = (f"    {'rows':<12} {'pages':>5}  {'median':>8} {'p90':>8} {'max':>8}  {'wall':>8}  {unit:>7}   "
            f"VmRSS at the mark")
    return [head] + lines


def run_case(args, children, display, relay, tree, name, mover, marks, anchor_pages, results):
    say(f"\n== case {name}: {mover.describe()}")
    session = Session(args, children, display, relay, tree, name)
    try:
        t_start = time.monotonic()
        session.start()
        if args.shots:
            display.shot(os.path.join(args.shots, f"{name}-0-newest.png"))
        how = session.open_popular() if args.list == "popular" else "the newest maps, as the window opens"
        if args.shots:
            display.shot(os.path.join(args.shots, f"{name}-1-start.png"))
        say(f"  window {session.window} of pid {session.pid}; list: {how}; first page {session.rows()} rows")
        idle_first = session.idle(args.idle)
        k0, c0 = thread_ticks(session.pid), thread_cpu_ns(session.pid)
        rss_at, hwm_at = {}, {}

        def on_mark(mark, rows):
            calm = session.pause(settle=True)
            rss_at[mark] = status_kb(session.pid, "VmRSS")
            hwm_at[mark] = status_kb(session.pid, "VmHWM")
            say(f"  mark {mark}: {rows} rows, VmRSS {rss_at[mark] / 1024:.1f} MB, VmHWM {hwm_at[mark] / 1024:.1f} MB"
                f"{'' if calm else ' (the window was still busy after 20 s)'}")
            if args.shots:
                display.shot(os.path.join(args.shots, f"{name}-2-{mark}.png"))

        t_pass = time.monotonic()
        pages = session.page_through(mover, marks, on_mark)
        pass_s = time.monotonic() - t_pass
        k1, c1 = thread_ticks(session.pid), thread_cpu_ns(session.pid)
        idle_long = session.idle(args.idle)
        if not pages:
            raise Failure("no whole page was measured")
        units_per_page = statistics.median(p["units"] for p in pages)
        total_units = sum(p["units"] for p in pages) + units_per_page
        loaded_pages = session.rows() // PAGE_ROWS
        # Short of the end by three pages, so that the list never asks for more.
        again = max(0, min(anchor_pages, loaded_pages - 4))
        notches_up = int(total_units * 1.3) + 100 if mover.unit == "notch" else \
            int(total_units * mover.length / 20) + 100
        session.to_top(notches_up)
        anchor, asked = session.over_made_rows(mover, units_per_page, again) if again else ([], 0)
        if args.shots:
            display.shot(os.path.join(args.shots, f"{name}-3-again.png"))
        hwm_end = status_kb(session.pid, "VmHWM")
        case_s = time.monotonic() - t_start
    finally:
        session.stop()

    cpu_all = [p["cpu_ms"] for p in pages]
    wall_page = statistics.median(p["wall_s"] for p in pages)
    say(f"  {len(pages)} pages of {PAGE_ROWS} new rows measured up to {session.rows()} rows in {pass_s:.0f} s "
        f"(the case took {case_s:.0f} s); a page took {units_per_page:g} {mover.units} (median, "
        f"{min(p['units'] for p in pages)}..{max(p['units'] for p in pages)})"
        + (f" = {units_per_page * mover.length:.0f} px, one row ≈ {units_per_page * mover.length / PAGE_ROWS:.0f} px"
           if mover.unit == "stroke" else ""))
    say("  interface-thread CPU per page of 20 new rows (making them and scrolling over them), ms:")
    for line in band_table(pages, rss_at, marks, mover.units):
        say(line)
    say(f"    all pages: median {statistics.median(cpu_all):.1f} ms, 90th percentile {percentile(cpu_all, 0.9):.1f} ms"
        f" (goal ≤ 15 ms, no growth with length); ≈ {statistics.median(cpu_all) / units_per_page:.2f} ms a {mover.unit}")
    if len(rss_at) >= 2:
        low, high = min(rss_at), max(rss_at)
        say(f"    VmRSS {high} rows − {low} rows: {(rss_at[high] - rss_at[low]) / 1024:+.1f} MB (goal within 20 MB); "
            f"VmHWM at the end {hwm_end / 1024:.1f} MB")
    say(f"    cross-check, utime+stime over the pass: {(k1 - k0) * 1000 / CLK_TCK:.0f} ms, schedstat "
        f"{(c1 - c0) / 1e6:.0f} ms")
    say("  anchors, same run, same window:")
    if anchor:
        a_cpu = [a["cpu_ms"] for a in anchor]
        say(f"    the same {mover.units} over rows already made (wheel back to the top, then down "
            f"{units_per_page:g} {mover.units} a page over rows 1..{again * PAGE_ROWS}): median "
            f"{statistics.median(a_cpu):.1f} ms, 90th percentile {percentile(a_cpu, 0.9):.1f} ms per page over "
            f"{len(anchor)} pages (≈ {statistics.median(a_cpu) / units_per_page:.2f} ms a {mover.unit}), "
            f"{statistics.median(a['wall_s'] for a in anchor):.2f} s a page"
            + (f" — the list asked for {asked} page(s) meanwhile: it was not at its top" if asked else ""))
    else:
        a_cpu = []
        say("    the same input over rows already made: too few rows for it")
    say(f"    the window left alone: {idle_first:.2f} ms/s with the first page, {idle_long:.2f} ms/s with "
        f"{session.rows()} rows, = {idle_long * wall_page:.1f} ms over the {wall_page:.2f} s of a median page")
    results[name] = {
        "input": mover.describe(), "units_per_page": units_per_page, "rows": session.rows(),
        "pages": pages, "rss_kb": rss_at, "hwm_kb": hwm_at, "hwm_end_kb": hwm_end,
        "cpu_page_ms": {"median": statistics.median(cpu_all), "p90": percentile(cpu_all, 0.9)},
        "anchor_made_rows_ms": {"median": statistics.median(a_cpu) if a_cpu else None,
                                "p90": percentile(a_cpu, 0.9) if a_cpu else None, "pages": len(a_cpu),
                                "pages_asked": asked},
        "idle_ms_per_s": {"first_page": idle_first, "long_list": idle_long},
    }


# ---------------------------------------------------------------- main


def start_xvfb(children, tree, width, height):
    reader, writer = os.pipe()
    try:
        xvfb = children.start("Xvfb", ["Xvfb", "-displayfd", str(writer), "-screen", "0", f"{width}x{height}x24",
                                       "-fbdir", tree, "-nolisten", "tcp", "-noreset"],
                              dict(os.environ), os.path.join(tree, "xvfb.log"), pass_fds=(writer,))
    finally:
        os.close(writer)
    text = b""
    end = time.monotonic() + 30
    with os.fdopen(reader, "rb", buffering=0) as pipe:
        os.set_blocking(pipe.fileno(), False)
        while not text.endswith(b"\n") and time.monotonic() < end:
            if xvfb.poll() is not None:
                break
            try:
                chunk = pipe.read(16)
            except BlockingIOError:
                chunk = None
            if chunk:
                text += chunk
            else:
                time.sleep(0.05)
    if not text.strip().isdigit():
        raise Failure("Xvfb did not start (see its log: " + os.path.join(tree, "xvfb.log") + ")")
    return Display(int(text), width, height, os.path.join(tree, "Xvfb_screen0"))


def start_fake(children, args, tree):
    fake_binary = os.path.join(args.build, "tools", "fake_beatsaver", "fake_beatsaver")
    argv = [fake_binary, "--port", "0", "--maps", str(args.maps)]
    if args.cover_side:
        argv += ["--cover-side", str(args.cover_side)]
    log = os.path.join(tree, "fake_beatsaver.log")
    fake = children.start("fake_beatsaver", argv, dict(os.environ), log)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        with open(log, errors="replace") as f:
            match = re.search(r"FAKE_BEATSAVER_READY port=(\d+)", f.read())
        if match:
            return int(match.group(1))
        if fake.poll() is not None:
            break
        time.sleep(0.1)
    raise Failure("the fake BeatSaver did not start (see " + log + ")")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="the build folder (default: build)")
    parser.add_argument("--size", default="1280x720", help="the screen and window size, WxH (default 1280x720)")
    parser.add_argument("--rows", default="200,1000,5000", help="marks of the wheel case, rows (default 200,1000,5000)")
    parser.add_argument("--drag-rows", default="200,1000",
                        help="marks of the drag case, rows (default 200,1000; 0 leaves the case out)")
    parser.add_argument("--maps", type=int, default=0, help="maps in the fake's catalogue (default: the last mark + 400)")
    parser.add_argument("--cover-side", type=int, default=0, help="side of the fake's covers in px (default: the fake's)")
    parser.add_argument("--list", choices=("popular", "latest"), default="popular",
                        help="the most played maps (default; «Популярные» is pressed) or the newest, as it opens")
    parser.add_argument("--at", default="0.45,0.72",
                        help="where the wheel turns, as fractions of the window's width and height (default 0.45,0.72)")
    parser.add_argument("--notches", type=int, default=3, help="wheel notches per frame (default 3)")
    parser.add_argument("--frame-ms", type=float, default=16, help="frame of the input, ms (default 16)")
    parser.add_argument("--turn-frames", type=int, default=8, help="frames of one wheel turn (default 8)")
    parser.add_argument("--turn-gap-ms", type=float, default=40, help="pause between wheel turns, ms (default 40)")
    parser.add_argument("--stroke", default="0.86,0.36",
                        help="a drag stroke from and to, as fractions of the window's height (default 0.86,0.36)")
    parser.add_argument("--stroke-step", type=int, default=32, help="px the pointer moves per frame in a drag (default 32)")
    parser.add_argument("--anchor-pages", type=int, default=50,
                        help="pages of the anchor over rows already made, wheel case (default 50)")
    parser.add_argument("--drag-anchor-pages", type=int, default=10,
                        help="pages of the anchor over rows already made, drag case (default 10)")
    parser.add_argument("--idle", type=float, default=8, help="seconds of each idle anchor (default 8)")
    parser.add_argument("--stuck", type=float, default=30, help="seconds without a new page before giving up (30)")
    parser.add_argument("--shots", default="", help="a folder for screenshots at each stage (needs imagemagick)")
    parser.add_argument("--json", default="", help="also write the figures to this file")
    args = parser.parse_args()

    def marks(text):
        values = sorted({int(v) for v in text.split(",") if v.strip()} - {0})
        if any(v < PAGE_ROWS * 2 for v in values):
            parser.error("marks must be at least 40 rows")
        return values

    try:
        args.rows = marks(args.rows)
        args.drag_rows = marks(args.drag_rows)
        args.width, args.height = (int(v) for v in args.size.lower().split("x"))
        args.at = tuple(float(v) for v in args.at.split(","))
        args.stroke = tuple(float(v) for v in args.stroke.split(","))
        if len(args.at) != 2 or len(args.stroke) != 2 or not all(0 < v < 1 for v in args.at + args.stroke):
            raise ValueError
    except ValueError:
        parser.error("bad --rows, --drag-rows, --size, --at or --stroke")
    if not args.rows and not args.drag_rows:
        parser.error("nothing to measure")
    if args.stroke[0] <= args.stroke[1]:
        parser.error("a stroke goes up: --stroke FROM,TO with FROM below TO (FROM > TO)")
    last = max(args.rows + args.drag_rows)
    args.maps = args.maps or last + 400
    if args.maps < last + 4 * PAGE_ROWS:
        parser.error(f"--maps must exceed the last mark by at least {4 * PAGE_ROWS}")
    args.build = os.path.abspath(args.build)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    return args


def check_tools(args):
    missing = [package for tool, package in (("xdotool", "xdotool"), ("Xvfb", "xvfb")) if not shutil.which(tool)]
    if missing:
        say("window_scroll: missing " + ", ".join(missing) + "; install with:\n"
            "    sudo apt-get install -y " + " ".join(missing))
        sys.exit(2)
    for path in (os.path.join(args.build, "src", "tundrel"),
                 os.path.join(args.build, "tools", "fake_beatsaver", "fake_beatsaver")):
        if not os.access(path, os.X_OK):
            say(f"window_scroll: {path} is missing: build the project first")
            sys.exit(2)


def main():
    args = parse_args()
    check_tools(args)
    # Also SIGINT: a run started in the background of a script has it ignored, and Ctrl-C must still clean up.
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_signal)
    children = Children()
    relay = None
    tree = tempfile.mkdtemp(prefix="window_scroll.")
    results = {}
    code = 0
    try:
        display = start_xvfb(children, tree, args.width, args.height)
        fake_port = start_fake(children, args, tree)
        relay = Relay(fake_port)
        say(f"window_scroll: the real tundrel window on Xvfb :{display.number} at {args.width}×{args.height}, "
            f"driven by xdotool, measured from /proc; fake BeatSaver with {args.maps} maps behind a counting relay, "
            f"all on 127.0.0.1; data in {tree} (removed at the end)")
        say("  rows = maps the list received (the window's «показано N»); interface CPU = on-CPU time of the main "
            f"thread ({'schedstat, ns' if has_schedstat(os.getpid()) else 'utime+stime, 10 ms ticks'}); a page = from "
            "the answer that brought 20 more rows to the next answer")
        x = int(args.width * args.at[0])
        frame = args.frame_ms
        if args.rows:
            wheel = Wheel(display, x, int(args.height * args.at[1]), args.notches, frame, args.turn_frames,
                          args.turn_gap_ms)
            run_case(args, children, display, relay, tree, "wheel", wheel, args.rows, args.anchor_pages, results)
            run_bare(args, children, display, tree, "wheel", wheel, results["wheel"]["units_per_page"],
                     max(1, results["wheel"]["anchor_made_rows_ms"]["pages"]), results)
        if args.drag_rows:
            drag = Drag(display, x, int(args.height * args.stroke[0]), int(args.height * args.stroke[1]),
                        args.stroke_step, frame, 96, 40)
            run_case(args, children, display, relay, tree, "drag", drag, args.drag_rows, args.drag_anchor_pages,
                     results)
            run_bare(args, children, display, tree, "drag", drag, results["drag"]["units_per_page"],
                     max(1, results["drag"]["anchor_made_rows_ms"]["pages"]), results)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
    except Failure as failure:
        say(f"window_scroll: {failure}")
        code = 1
    except KeyboardInterrupt:
        say("window_scroll: interrupted; stopping what it started")
        code = 130
    finally:
        children.stop_all()
        if relay:
            relay.close()
        shutil.rmtree(tree, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
