"""One Xvfb per emulator, its screenshots (xwd, read here) and keys sent with xdotool (XTEST)."""
import os
import struct
import subprocess
import time


class Shot:
    """A screenshot of the whole screen, as xwd wrote it."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, _, _, _, self.width, self.height = fields[:6]
        self.lsb = fields[7] == 0
        self.bpp = fields[11]
        self.stride = fields[12]
        ncolours = fields[19]
        self.data = data
        self.offset = header_size + 12 * ncolours
        if self.bpp not in (24, 32):
            raise ValueError("xwd: %d bits per pixel, want 24 or 32" % self.bpp)
        self.step = self.bpp // 8

    def pixel(self, x, y):
        at = self.offset + y * self.stride + self.step * x
        b = self.data[at:at + self.step]
        if self.lsb:
            return (b[2], b[1], b[0])
        return (b[1], b[2], b[3]) if self.step == 4 else (b[0], b[1], b[2])

    def save_png(self, path):
        raw = path + ".xwd"
        with open(raw, "wb") as f:
            f.write(self.data)
        subprocess.run(["convert", "xwd:" + raw, path], check=False, stderr=subprocess.DEVNULL)
        os.unlink(raw)


class Display:
    def __init__(self, log_dir):
        read_fd, write_fd = os.pipe()
        self.log = open(os.path.join(log_dir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not start (see %s)" % self.log.name)
        self.name = ":" + number.decode().strip()

    def env(self):
        return {"DISPLAY": self.name}

    def run(self, *argv, check=False):
        return subprocess.run(list(argv), env={**os.environ, "DISPLAY": self.name}, capture_output=True,
                              text=True, check=check, timeout=30)

    def shot(self):
        out = subprocess.run(["xwd", "-root", "-silent"], env={**os.environ, "DISPLAY": self.name},
                             capture_output=True, timeout=30)
        return Shot(out.stdout)

    def windows(self):
        """The mapped top-level windows."""
        out = self.run("xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--name", "")
        return [w for w in out.stdout.split()]

    def focus(self, limit=60.0):
        """Gives the emulator's window the keyboard; True once X says it has it."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            for w in self.windows():
                self.run("xdotool", "windowfocus", w)
                self.run("xdotool", "mousemove", "--window", w, "20", "20")
                focused = self.run("xdotool", "getwindowfocus").stdout.strip()
                if focused == w or self.run("xdotool", "getwindowfocus", "-f").stdout.strip() == w:
                    return True
            time.sleep(0.1)
        return False

    def key(self, *names):
        self.run("xdotool", "key", "--delay", "30", *names)

    def type(self, text):
        # Line ends as Return keys: xdotool types "\r" as nothing useful everywhere.
        for i, part in enumerate(text.split("\r")):
            if part:
                self.run("xdotool", "type", "--delay", "30", "--", part)
            if i < text.count("\r"):
                self.key("Return")

    def close(self):
        try:
            os.killpg(self.proc.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
        self.log.close()
