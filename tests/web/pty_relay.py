#!/usr/bin/env python3
"""Runs a program in a pseudo-terminal the size of its screen: what comes on standard input is
typed into it, what it writes comes out on standard output, and the relay exits with the
program's exit code (128 + N after signal N).

    pty_relay.py PROGRAM [ARGS...]
"""
import errno
import fcntl
import os
import pty
import select
import struct
import sys
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from typical_run import COLUMNS, ROWS  # noqa: E402


def main():
    pid, master = pty.fork()
    if pid == 0:
        # Sized before the program can ask.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.execv(sys.argv[1], sys.argv[1:])
    sources = [master, 0]
    while True:
        ready, _, _ = select.select(sources, [], [])
        if 0 in ready:
            data = os.read(0, 4096)
            if data:
                os.write(master, data)
            else:
                sources.remove(0)  # nothing more to type; the program runs on
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""
            if not data:
                break
            os.write(1, data)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()
