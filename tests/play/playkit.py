"""Drives the built game on a private X server with real key presses: starts Xvfb and the
game in a working folder, sends keys with xdotool, reads the game's standard output as it
comes, takes screenshots (through Xlib) and records what OpenAL Soft's wave backend
played. Also builds working folders from the repository's data with files replaced.

Every wait on the game counts its steps (60 a second of game time), read from the file the
game writes after each frame (ENGINE_PROGRESS_FILE): "hold W for 0.5 s" holds it for 30 of
the game's steps, and a screenshot after a wait shows a frame drawn after those steps, on a
machine of any speed. Wall-clock limits only catch a game that stopped making progress."""

import array
import ctypes
import ctypes.util
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import wave
import zlib

GAME = os.environ.get("EMBERWILD", "")
PROJECT_DIR = os.environ.get("PROJECT_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# Where screenshots of a run are kept for a look after a failure.
OUTPUT_DIR = os.environ.get("PLAY_OUTPUT", os.path.join(tempfile.gettempdir(), "emberwild-play"))
# Sanitizer builds run slower: every wall-clock limit grows by this factor.
SLOW = float(os.environ.get("PLAY_SLOW", "1"))
# The game's fixed steps a second.
STEPS_PER_SECOND = 60
# How long a game may go without drawing a frame before a wait gives up on it.
STALL_SECONDS = 60
# The X server's auto-repeat delay: longer than any test.
NO_REPEAT_MS = 3600 * 1000


def wait(seconds):
    """A wall-clock pause, for what has no game to count on."""
    time.sleep(seconds * SLOW)


def steps_of(seconds):
    return max(1, round(seconds * STEPS_PER_SECOND))


# Working folders


class WorkDir:
    """A temporary working folder holding a copy of the repository's data/."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"emberwild-{name}-")
        self.data = os.path.join(self.path, "data")
        shutil.copytree(os.path.join(PROJECT_DIR, "data"), self.data)

    def write(self, relative, content):
        path = os.path.join(self.data, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def read(self, relative):
        with open(os.path.join(self.data, relative)) as f:
            return f.read()

    def remove(self, relative):
        os.remove(os.path.join(self.data, relative))

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def png(width, height, rgba, level=6):
    """A PNG of RGBA8 pixels (a bytes-like of width * height * 4), rows top first."""
    raw = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))


def solid_png(rgb, size=16):
    return png(size, size, bytes(rgb + (255,)) * (size * size))


def tone_wav(frequency, seconds, volume=0.6, rate=44100):
    """A mono 16-bit WAV: a sine (frequency 0: silence)."""
    import math
    n = int(seconds * rate)
    samples = array.array("h", (int(volume * 32767 * math.sin(2 * math.pi * frequency * i / rate)) if frequency
                                else 0 for i in range(n)))
    body = samples.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 1, 1, rate, rate * 2, 2,
                         16, b"data", len(body))
    return header + body


# Screenshots


class Image:
    """Pixels of 4 bytes, rows top first, with the red, green and blue bytes at offsets."""

    def __init__(self, width, height, data, offsets=(2, 1, 0), origin=(0, 0)):
        self.width, self.height, self.data = width, height, data
        self.ro, self.go, self.bo = offsets
        # Where the image's first pixel lies on the screen: boxes and centroids are in
        # screen coordinates.
        self.x0, self.y0 = origin

    def pixel(self, x, y):
        i = ((y - self.y0) * self.width + x - self.x0) * 4
        return self.data[i + self.ro], self.data[i + self.go], self.data[i + self.bo]

    def pixels(self, box=None, step=2):
        """(x, y, r, g, b) over a box (x0, y0, x1, y1) of the screen, every step-th pixel each way."""
        x0, y0, x1, y1 = box or (self.x0, self.y0, self.x0 + self.width, self.y0 + self.height)
        x0, y0 = max(x0, self.x0), max(y0, self.y0)
        x1, y1 = min(x1, self.x0 + self.width), min(y1, self.y0 + self.height)
        data, ro, go, bo = self.data, self.ro, self.go, self.bo
        for y in range(y0, y1, step):
            row = (y - self.y0) * self.width * 4
            for x in range(x0, x1, step):
                i = row + (x - self.x0) * 4
                yield x, y, data[i + ro], data[i + go], data[i + bo]

    def find(self, test, box=None, step=2):
        """The count of pixels for which test(r, g, b) holds and their centroid (None without)."""
        n = sx = sy = 0
        for x, y, r, g, b in self.pixels(box, step):
            if test(r, g, b):
                n += 1
                sx += x
                sy += y
        return n, ((sx / n, sy / n) if n else None)

    def difference(self, other, box=None, step=2):
        """The mean absolute channel difference over a box, 0 to 255."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        total = count = 0
        a, b = self.data, other.data
        for y in range(y0, y1, step):
            row = y * self.width * 4
            for x in range(x0, x1, step):
                i = row + x * 4
                total += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2])
                count += 3
        return total / max(count, 1)

    def distinct_colours(self, box=None, step=4):
        return len({(r >> 3, g >> 3, b >> 3) for _, _, r, g, b in self.pixels(box, step)})

    def save(self, path):
        n = self.width * self.height
        rgba = bytearray(n * 4)
        rgba[0::4] = self.data[self.ro::4]
        rgba[1::4] = self.data[self.go::4]
        rgba[2::4] = self.data[self.bo::4]
        rgba[3::4] = b"\xff" * n
        with open(path, "wb") as f:
            f.write(png(self.width, self.height, rgba, level=1))


class Screen:
    """Reads the root window's pixels through Xlib (one connection, so that a screenshot
    costs little on a busy machine)."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(Screen.XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def grab(self, box=None):
        x0, y0, x1, y1 = box or (0, 0, 1280, 1024)
        ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
        pointer = self.x11.XGetImage(self.display, self.root, x0, y0, x1 - x0, y1 - y0, ALL_PLANES, ZPIXMAP)
        if not pointer:
            raise RuntimeError("XGetImage failed")
        image = pointer.contents
        if image.bits_per_pixel != 32:
            raise RuntimeError(f"{image.bits_per_pixel} bits per pixel")
        stride = image.bytes_per_line
        raw = ctypes.string_at(image.data, stride * image.height)
        if stride != image.width * 4:
            raw = b"".join(raw[y * stride:y * stride + image.width * 4] for y in range(image.height))
        # Red in the high byte of a 32-bit pixel: B, G, R, X in memory when little-endian.
        high_red = image.red_mask == 0xFF0000
        offsets = (2, 1, 0) if (image.byte_order == 0) == high_red else (1, 2, 3)
        result = Image(image.width, image.height, raw, offsets, (x0, y0))
        self.x11.XFree(image.data)
        self.x11.XFree(pointer)
        return result

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


# What the wave backend wrote


def read_wave_samples(path):
    """Mono 16-bit samples of a WAV the wave backend wrote; its sizes may be unwritten when the
    device was never closed, so the data runs to the end of the file."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    if at < 0:
        return array.array("h")
    body = data[at + 8:]
    body = body[:len(body) // 2 * 2]
    return array.array("h", body)


def goertzel(samples, start, length, frequency, rate=44100):
    """The amplitude (0 to about 1) of a frequency in samples[start:start + length]."""
    import math
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for i in range(start, min(start + length, len(samples))):
        s0 = samples[i] / 32768.0 + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0)) / max(length, 1)


def tone_windows(samples, frequency, window=2205, threshold=0.05, rate=44100):
    """The start times (s) of windows where the tone sounds."""
    times = []
    for start in range(0, len(samples) - window, window):
        peak = max(abs(samples[start]), abs(samples[start + window // 2]), abs(samples[start + window - 1]),
                   max(samples[start:start + window]), -min(samples[start:start + window]))
        if peak < 300:
            continue
        if goertzel(samples, start, window, frequency, rate) > threshold:
            times.append(start / rate)
    return times


def wave_config(folder):
    """An OpenAL Soft configuration writing mono 16-bit 44.1 kHz to folder/out.wav."""
    out = os.path.join(folder, "out.wav")
    conf = os.path.join(folder, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\ndrivers=wave\nchannels=mono\nsample-type=int16\nfrequency=44100\n"
                "dither=false\noutput-limiter=false\nhrtf=false\n[wave]\nfile=" + out + "\n")
    return {"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave"}, out


# Where the characters are


class Places:
    """What the game writes to GAME_PLACES_FILE after each step: the step; the conversation,
    as the index of the other party among the level's objects (-1: none), the characters of
    its line shown, the line's length, the answers offered and the one selected; and each
    character, the player first."""

    class Character:
        def __init__(self, index, name, x, y, z, fx, fz, ai):
            self.index, self.name, self.ai = index, name, ai
            self.x, self.y, self.z, self.fx, self.fz = x, y, z, fx, fz

        def flat_distance(self, other):
            return math.hypot(other.x - self.x, other.z - self.z)

        def __repr__(self):
            return f"{self.name}#{self.index} ({self.x:.2f}, {self.y:.2f}, {self.z:.2f}) {self.ai}"

    def __init__(self, step, talk, characters):
        self.step = step
        self.talk, self.shown, self.length, self.answers, self.selected = talk
        self.characters = characters

    @staticmethod
    def parse(text):
        """Places of a whole file; None for one caught half written."""
        lines = text.splitlines()
        if len(lines) < 2:
            return None
        first, last = lines[0].split(), lines[-1].split()
        if len(first) != 8 or first[0] != "step" or last != ["end", first[1]]:
            return None
        characters = {}
        for line in lines[1:-1]:
            f = line.split()
            if len(f) != 8:
                return None
            characters[int(f[0])] = Places.Character(int(f[0]), f[1], *map(float, f[2:7]), f[7])
        return Places(int(first[1]), tuple(int(v) for v in first[3:8]), characters)

    @property
    def player(self):
        return self.characters[min(self.characters)]

    def named(self, name):
        """The characters of a type, in the level's order."""
        return [c for i, c in sorted(self.characters.items()) if c.name == name]

    def in_reach(self, index, margin=0.85):
        """Whether the character's centre lies within the player's reach: within 1 (times the
        margin) of the point 1 in front of the player."""
        me, it = self.player, self.characters[index]
        return math.dist((it.x, it.y, it.z), (me.x + me.fx, me.y, me.z + me.fz)) < margin


# The movement keys that walk the player towards each eighth of the compass, counter-clockwise
# from +x as seen from above (W walks towards -z, D towards +x).
HEADINGS = [("d",), ("d", "s"), ("s",), ("a", "s"), ("a",), ("a", "w"), ("w",), ("d", "w")]


def heading_of(dx, dz):
    return round(math.atan2(dz, dx) / (math.pi / 4)) % 8


def walk_up(game, index, seconds=40):
    """Walks the player up to the character of that index until it is within the player's
    reach, steering on the places the game reports after each step; a walk that makes no
    headway for a while steps aside first. The places once in reach."""
    held = ()

    def hold(keys):
        nonlocal held
        if keys == held:
            return
        with game.paused():
            up = [k for k in held if k not in keys]
            down = [k for k in keys if k not in held]
            if up:
                game.xdotool("keyup", "--delay", "0", *up)
            if down:
                game.xdotool("keydown", "--delay", "0", *down)
        held = keys

    end = game.deadline(seconds)
    best, best_step = math.inf, 0
    aside = 0
    try:
        while True:
            places = game.next_places()
            me, it = places.player, places.characters[index]
            dx, dz = it.x - me.x, it.z - me.z
            r = math.hypot(dx, dz)
            if end.passed():
                raise AssertionError(f"{game.name}: the player did not get to {it} from {me}")
            if places.step < aside:
                continue
            if r < 1.3:
                hold(())
                places = settle(game, index=index)
                if places.in_reach(index):
                    return places
                # Too close or turned away: back off and come again.
                hold(HEADINGS[(heading_of(dx, dz) + 4) % 8])
                aside = places.step + steps_of(0.4)
                best = math.inf
                continue
            heading = heading_of(dx, dz)
            if r < best - 0.2:
                best, best_step = r, places.step
            elif places.step - best_step > steps_of(1.5):
                # Held up by something in the way: sideways for a while.
                hold(HEADINGS[(heading + 2) % 8])
                aside = places.step + steps_of(0.6)
                best = math.inf
                continue
            hold(HEADINGS[heading])
    finally:
        hold(())


def settle(game, steps=10, seconds=5, index=None):
    """The places once the player, and the character of that index if one is given, have stood
    still for a few steps (one walking back to its place could leave the reach before E)."""
    end = game.deadline(seconds)
    last, still = game.next_places(), 0
    while still < steps and not end.passed():
        now = game.next_places()
        moved = now.player.flat_distance(last.player)
        if index is not None:
            moved = max(moved, now.characters[index].flat_distance(last.characters[index]))
        still = still + 1 if moved < 0.002 else 0
        last = now
    return last


# The game


class Game:
    """The game on a private X server, started in a working folder."""

    def __init__(self, workdir, env=None, name="game"):
        self.name = name
        self.workdir = workdir
        self.lines = []
        self.lock = threading.Lock()
        self.display = None
        self.server = None
        self.process = None
        self.window = None
        self.screen = None
        self._start_server()
        environment = dict(os.environ)
        environment.setdefault("ALSOFT_DRIVERS", "null")
        environment.update(env or {})
        environment["DISPLAY"] = self.display
        self.progress_file = os.path.join(workdir, ".progress")
        environment["ENGINE_PROGRESS_FILE"] = self.progress_file
        # Where the characters are and who talks, after each step (Places).
        self.places_file = os.path.join(workdir, ".places")
        environment["GAME_PLACES_FILE"] = self.places_file
        self.env = environment
        self.started = time.monotonic()
        # (wall time, frames) when the frame count last changed, and the one before.
        self.frame_seen = []
        self.process = subprocess.Popen([GAME], cwd=workdir, env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _start_server(self):
        read, write = os.pipe()
        # The server's auto-repeat counts wall time: a key held while a busy machine runs the
        # tools would repeat. A held key here never repeats, whatever the load.
        # What the server says goes to a file of the working folder, for server_report.
        self.server_log = os.path.join(self.workdir, ".xvfb.log")
        with open(self.server_log, "wb") as log:
            self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                            "-nolisten", "tcp", "-ardelay", str(NO_REPEAT_MS)], pass_fds=(write,),
                                           stdout=subprocess.DEVNULL, stderr=log)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def server_report(self):
        """The X server's display, whether it still runs and what it printed: for a game that
        found no window."""
        state = "running" if self.server.poll() is None else f"exited with {self.server.returncode}"
        try:
            with open(self.server_log, "rb") as f:
                said = f.read().decode("utf-8", "replace")
        except OSError:
            said = ""
        return f"Xvfb {self.display}: {state}\n{said}"

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    # Output

    def log(self):
        with self.lock:
            return "\n".join(self.lines)

    def mark(self):
        """A place in the output: later searches can start there."""
        with self.lock:
            return len(self.lines)

    def since(self, mark):
        with self.lock:
            return self.lines[mark:]

    def count(self, pattern, mark=0):
        regex = re.compile(pattern)
        return sum(1 for line in self.since(mark) if regex.search(line))

    def wait_for(self, pattern, timeout=20, mark=0, count=1):
        """Whether count lines after mark matched the pattern before the timeout."""
        end = time.monotonic() + timeout * SLOW
        while time.monotonic() < end:
            if self.count(pattern, mark) >= count:
                return True
            if self.process.poll() is not None:
                time.sleep(0.2)
                return self.count(pattern, mark) >= count
            time.sleep(0.05)
        return False

    def alive(self):
        return self.process.poll() is None

    # Progress

    class Paused:
        """Stops the game while the harness works (sends keys, reads the screen), so that
        what the harness does costs the game no steps however slow the machine."""

        def __init__(self, game):
            self.game = game

        def __enter__(self):
            if self.game.alive():
                os.kill(self.game.process.pid, signal.SIGSTOP)
            return self

        def __exit__(self, *exc):
            if self.game.process.poll() is None:
                os.kill(self.game.process.pid, signal.SIGCONT)

    def paused(self):
        return Game.Paused(self)

    def progress(self):
        """(steps run, frames drawn) so far; (0, 0) before the first frame."""
        try:
            with open(self.progress_file) as f:
                fields = f.read().split()
            steps, frames = int(fields[0]), int(fields[1])
        except (OSError, ValueError, IndexError):
            return 0, 0
        if not self.frame_seen or self.frame_seen[-1][1] != frames:
            self.frame_seen = (self.frame_seen + [(time.monotonic(), frames)])[-2:]
        return steps, frames

    def steps(self):
        return self.progress()[0]

    def wait_steps(self, count):
        """Waits until the game has run count more steps and drawn a frame after them. Fails
        the test when the game ends or draws nothing for STALL_SECONDS."""
        target = self.steps() + count
        last_frames, last_change = self.progress()[1], time.monotonic()
        while True:
            steps, frames = self.progress()
            if steps >= target:
                return steps
            if not self.alive():
                raise AssertionError(f"{self.name}: the game ended while a test waited on it")
            if frames != last_frames:
                last_frames, last_change = frames, time.monotonic()
            elif time.monotonic() - last_change > STALL_SECONDS * SLOW:
                raise AssertionError(f"{self.name}: no frame drawn for {STALL_SECONDS * SLOW:g} s")
            time.sleep(0.005)

    def wait(self, seconds):
        """Waits for seconds of game time."""
        return self.wait_steps(steps_of(seconds))

    def frame_seconds(self):
        """The wall time of a recent frame, as last seen (1/60 s before two frames were seen)."""
        if len(self.frame_seen) < 2 or self.frame_seen[1][1] <= self.frame_seen[0][1]:
            return 1 / STEPS_PER_SECOND
        (t0, f0), (t1, f1) = self.frame_seen
        return (t1 - t0) / (f1 - f0)

    class Deadline:
        def __init__(self, game, seconds):
            self.game, self.target = game, game.steps() + steps_of(seconds)
            self.stall = time.monotonic() + STALL_SECONDS * SLOW

        def passed(self):
            """Whether the game time is up (or the game stopped making progress)."""
            if not self.game.alive():
                return True
            return self.game.steps() >= self.target or time.monotonic() > self.stall

    def deadline(self, seconds):
        """Game time from now: deadline(3).passed() once the game has run three seconds of steps."""
        return Game.Deadline(self, seconds)

    # Input

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.decode()}")
        return result.stdout.decode()

    def wait_window(self, timeout=240):
        """Waits for the game's window, gives it the focus and waits for a drawn frame. Loading
        takes a while on a busy machine: the limit only catches a game that never gets there."""
        end = time.monotonic() + timeout * SLOW
        while time.monotonic() < end and self.alive():
            found = self.xdotool("search", "--onlyvisible", "--class", "basegame", check=False).split()
            if found:
                self.window = found[0]
                break
            time.sleep(0.1)
        if not self.window:
            return False
        self.xdotool("windowfocus", "--sync", self.window, check=False)
        # Two frames drawn, the second over what the first set up, and more than one colour.
        while time.monotonic() < end and self.alive():
            if self.progress()[1] >= 2 and self.screenshot().distinct_colours(step=16) > 8:
                return True
            time.sleep(0.1)
        return False

    def key(self, name, hold=0.15, after=0.1):
        """Presses and releases a key, held for hold seconds of game time, then waits after
        seconds of it."""
        with self.paused():
            self.xdotool("keydown", name)
        self.wait(hold)
        with self.paused():
            self.xdotool("keyup", name)
        if after:
            self.wait(after)

    def hold(self, names, seconds):
        """Holds several keys down together for seconds of game time; they go down and up in
        one go, so that no step sees one of them alone."""
        with self.paused():
            self.xdotool("keydown", "--delay", "0", *names)
        self.wait(seconds)
        with self.paused():
            self.xdotool("keyup", "--delay", "0", *names)

    def type(self, text):
        self.xdotool("type", "--delay", "120", text)

    # Looking

    def screenshot(self, save=None, box=None):
        """The screen, or a box (x0, y0, x1, y1) of it, which is quicker to read."""
        if not self.screen:
            self.screen = Screen(self.display)
        with self.paused():
            image = self.screen.grab(box)
        if save:
            os.makedirs(OUTPUT_DIR, exist_ok=True)
            image.save(os.path.join(OUTPUT_DIR, f"{self.name}-{save}.png"))
        return image

    # Places

    def places(self):
        """The characters and the conversation after the last step the game wrote (Places);
        None before the first."""
        end = time.monotonic() + STALL_SECONDS * SLOW
        while time.monotonic() < end:
            try:
                with open(self.places_file) as f:
                    text = f.read()
            except OSError:
                return None
            found = Places.parse(text)
            if found:
                return found
            # Caught while the game rewrote it.
            time.sleep(0.002)
        raise AssertionError(f"{self.name}: the places file stays unreadable")

    def next_places(self):
        """The places of a step after the one last seen. Fails the test when the game ends or
        runs no step for STALL_SECONDS."""
        last = self.places()
        seen = last.step if last else 0
        stall = time.monotonic() + STALL_SECONDS * SLOW
        while True:
            now = self.places()
            if now and now.step > seen:
                return now
            if not self.alive():
                raise AssertionError(f"{self.name}: the game ended while a test waited on it")
            if time.monotonic() > stall:
                raise AssertionError(f"{self.name}: no step run for {STALL_SECONDS * SLOW:g} s")
            time.sleep(0.002)

    # The process

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def threads(self):
        return len(os.listdir(f"/proc/{self.process.pid}/task"))

    def quit(self, timeout=2):
        """Esc; the exit code and the seconds it took (None when it did not end in time: the
        timeout's seconds, and the game's next few frames on a slow machine)."""
        self.progress()
        allowed = timeout * SLOW + 4 * self.frame_seconds()
        self.xdotool("keydown", "Escape")
        start = time.monotonic()
        self.xdotool("keyup", "Escape")
        try:
            code = self.process.wait(timeout=allowed)
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start
        return code, time.monotonic() - start

    def close(self):
        if self.screen:
            self.screen.close()
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)
            self.process.kill()
            self.process.wait()
        if self.server and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.reader.join(timeout=5)
