#!/usr/bin/env python3
"""The built program in a pseudo-terminal of 80x25: a scripted session's keys in, every byte the
program writes to the terminal out, and the application file it leaves. Used by
scripts/compare-sessions to compare the tty host's bytes between two builds.

usage: pty_session.py PROGRAM OUTPUT_FILE TERM COLORTERM SESSION [answer]

With `answer` the terminal answers as one with a palette does: palette entry 0 at once, and every
status query.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import time

UP, DOWN, F1 = "\x1b[A", "\x1b[B", "\x1bOP"


def lines(n, stem):
    return [stem + chr(ord("a") + k) + "\r" for k in range(n)]


# Keys typed ahead all at once: the program reads them as it waits, so what it draws does not
# depend on when they come. A break comes only once the program has gone quiet.
SESSIONS = {
    "yes": [F1, "typed on help\r", UP, "\r"] + lines(3, "generic ") + ["x", DOWN, "Y"]
    + lines(8, "bbs ") + lines(8, "ansi ")
    + sum(([DOWN, "\r"] + lines(8, "division %d " % d) for d in range(1, 7)), [])
    + [DOWN, UP, F1, "\r", "\x1b", "jd\x08x\r", "\r"],
    "no": [DOWN, DOWN, "\r"] + lines(3, "g") + ["n"] + lines(8, "hires ") + ["H", "\x1b", "abc\r", "\r"],
    "break": ["\r", "half", None, "\x03"],
}


class Answers:
    """Answers the queries in what the program wrote so far, each once."""

    def __init__(self, fd, on):
        self.fd, self.on, self.seen = fd, on, 0

    def __call__(self, out):
        if not self.on:
            return
        while True:
            status = out.find(b"\x1b[5n", self.seen)
            palette = out.find(b"\x1b]4;0;?", self.seen)
            hits = [h for h in (status, palette) if h >= 0]
            if not hits:
                return
            at = min(hits)
            if at == palette:
                os.write(self.fd, b"\x1b]4;0;rgb:0000/0000/0000\x1b\\")
                self.seen = at + 8
            else:
                os.write(self.fd, b"\x1b[0n")
                self.seen = at + 4


def read_until_quiet(fd, out, quiet, limit, answer):
    """Reads until nothing came for `quiet` seconds or the program ended; False at the end."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return True
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        out.extend(chunk)
        answer(out)
    raise SystemExit("pty_session: no quiet within %d s" % limit)


def main():
    program, output, term, colorterm, session = sys.argv[1:6]
    answering = sys.argv[6:] == ["answer"]
    with tempfile.TemporaryDirectory() as work:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            env = {"PATH": "/usr/bin:/bin", "TERM": term, "HOME": work}
            if colorterm:
                env["COLORTERM"] = colorterm
            os.execve(program, [program], env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        out = bytearray()
        answer = Answers(fd, answering)
        # The first frame means the terminal is raw: keys typed from here are keys.
        deadline = time.monotonic() + 20
        while b"\x1b[5n" not in out and time.monotonic() < deadline:
            if select.select([fd], [], [], 1)[0]:
                out.extend(os.read(fd, 65536))
                answer(out)
        alive = True
        for key in SESSIONS[session]:
            if key is None:
                alive = read_until_quiet(fd, out, 3.0, 120, answer)
                continue
            os.write(fd, key.encode("latin-1"))
        # Until the program ends; one that waits for a key for good is ended.
        for _ in range(6):
            if not alive:
                break
            alive = read_until_quiet(fd, out, 5.0, 300, answer)
        if alive:
            os.kill(pid, 9)
        _, status = os.waitpid(pid, 0)
        with open(output, "wb") as f:
            f.write(out)
            f.write(b"\nSTATUS %d\n" % status)
            for name in sorted(os.listdir(work)):
                with open(os.path.join(work, name), "rb") as g:
                    f.write(b"FILE " + name.encode() + b"\n" + g.read())


if __name__ == "__main__":
    main()
