"""Drives the built game on a private virtual display, as a player would.

Usage:

    from harness import Game
    with Game("/path/to/build/emberwild", cwd="/path/to/repo") as game:
        game.wait_for("Buffer initialised")      # the first frame has been drawn
        game.tap("w", hold=0.5)                  # xdotool keydown, wait, keyup
        image = game.screenshot()                # Image: width, height, pixel(x, y) -> (r, g, b)
        image.save_png("/tmp/shot.png")
        print(game.output())                     # standard output so far
        code = game.quit()                       # Esc, then the exit code (None: still running)

Game(..., env={...}) adds variables to the game's environment (ALSOFT_DRIVERS is "null"
unless given); cwd is the folder the game runs in and reads data/ from, so a test may run it
in a copy of the data with files changed or missing. Each Game starts an Xvfb of its own
(1280 x 1024 x 24) and stops it, and the game, when the block ends. Key names are xdotool's
("w", "Escape", "space", "grave", "F12", "Return"). Needs Xvfb, xdotool and xwd.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import zlib


class Image:
    """Pixels of a screenshot, rows from the top, three bytes (r, g, b) a pixel."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def pixels(self, step=1):
        for y in range(0, self.height, step):
            for x in range(0, self.width, step):
                yield self.pixel(x, y)

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def read_xwd(data):
    """An Image of an xwd dump of a 24- or 32-bit TrueColor window."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    colours = fields[19]
    offset = header_size + colours * 12
    if bits_per_pixel not in (24, 32):
        raise ValueError("xwd: %d bits per pixel" % bits_per_pixel)
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rgb = bytearray(width * height * 3)
    if step == 4 and byte_order == 0 and tuple(masks) == (0xFF0000, 0xFF00, 0xFF):
        # The usual layout, bytes b g r x: sliced whole rows at a time.
        for y in range(height):
            row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * 4]
            out = y * width * 3
            rgb[out:out + width * 3:3] = row[2::4]
            rgb[out + 1:out + width * 3:3] = row[1::4]
            rgb[out + 2:out + width * 3:3] = row[0::4]
        return Image(width, height, bytes(rgb))
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        if step == 4:
            values = struct.unpack(order + "%dI" % width, row)
        else:
            values = [int.from_bytes(row[i:i + 3], "little" if byte_order == 0 else "big")
                      for i in range(0, len(row), 3)]
        out = y * width * 3
        for v in values:
            rgb[out] = (v & masks[0]) >> shifts[0]
            rgb[out + 1] = (v & masks[1]) >> shifts[1]
            rgb[out + 2] = (v & masks[2]) >> shifts[2]
            out += 3
    return Image(width, height, bytes(rgb))


class Game:
    def __init__(self, executable, cwd, env=None, args=(), screen="1280x1024x24"):
        self.executable = os.path.abspath(executable)
        self.cwd = cwd
        self._output = bytearray()
        self._lock = threading.Lock()
        self._xvfb = None
        self.process = None
        self.display = self._start_display(screen)
        environment = dict(os.environ)
        environment.setdefault("ALSOFT_DRIVERS", "null")
        environment.update(env or {})
        environment["DISPLAY"] = self.display
        # The steps run and frames drawn, which the game writes after each frame.
        self._progress = os.path.join(self._scratch(), "progress")
        environment["ENGINE_PROGRESS_FILE"] = self._progress
        self._env = environment
        self.process = subprocess.Popen([self.executable, *args], cwd=cwd, env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.started = time.monotonic()

    def _scratch(self):
        self._scratch_dir = tempfile.mkdtemp(prefix="emberwild-start-")
        return self._scratch_dir

    def progress(self):
        """(steps run, frames drawn) so far; (0, 0) before the first frame."""
        try:
            with open(self._progress) as f:
                steps, frames = (int(v) for v in f.read().split())
            return steps, frames
        except (OSError, ValueError):
            return 0, 0

    def frame_seconds(self, frames=3, timeout=30):
        """The wall time of one frame, measured over a few frames."""
        start, first = time.monotonic(), self.progress()[1]
        while self.progress()[1] < first + frames and time.monotonic() - start < timeout:
            time.sleep(0.005)
        return (time.monotonic() - start) / frames

    def _start_display(self, screen):
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                                       "-nolisten", "tcp", "-ardelay", "3600000"], pass_fds=(write_end,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        return ":" + number.decode().strip()

    def _read(self):
        for chunk in iter(lambda: self.process.stdout.read1(4096), b""):
            with self._lock:
                self._output += chunk

    def output(self):
        """Standard output (and errors) so far."""
        with self._lock:
            return self._output.decode("utf-8", "replace")

    def wait_for(self, text, timeout=30):
        """True once the output holds text; False after timeout or when the game ended."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.output():
                return True
            if self.process.poll() is not None:
                return text in self.output()
            time.sleep(0.05)
        return False

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self._env, capture_output=True, text=True,
                              timeout=10).stdout

    def window(self):
        """The game's window id, or None before it is mapped."""
        found = self.xdotool("search", "--onlyvisible", "--class", "basegame").split()
        return found[0] if found else None

    def focus(self):
        window = self.window()
        if window:
            self.xdotool("windowfocus", "--sync", window)
        return window

    def key_down(self, key):
        self.focus()
        self.xdotool("keydown", key)

    def key_up(self, key):
        self.xdotool("keyup", key)

    def tap(self, key, hold=0.1):
        """Holds the key for hold seconds (at least a few of the game's 60 steps)."""
        self.key_down(key)
        time.sleep(hold)
        self.key_up(key)

    def screenshot(self, path=None):
        """The game's window (the whole screen before it is mapped) as an Image; also saved as
        a PNG when a path is given."""
        window = self.window()
        target = ["-id", window] if window else ["-root"]
        data = subprocess.run(["xwd", "-silent", *target], env=self._env, capture_output=True,
                              timeout=20, check=True).stdout
        image = read_xwd(data)
        if path:
            image.save_png(path)
        return image

    def wait_exit(self, timeout):
        """The exit code, or None when the game is still running after timeout seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def quit(self, timeout=2):
        """Presses Esc and returns the exit code, or None when the game did not end in time."""
        self.tap("Escape")
        return self.wait_exit(timeout)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self._xvfb and self._xvfb.poll() is None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
        if self.process:
            self._reader.join(2)
        shutil.rmtree(getattr(self, "_scratch_dir", ""), ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
