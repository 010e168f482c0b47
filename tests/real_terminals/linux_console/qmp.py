"""QEMU's monitor protocol over a unix socket: keys and screenshots."""
import json
import socket
import time


class QmpError(Exception):
    pass


# Characters the harness types, as QEMU key codes (US layout, the kernel's default keymap).
_NAMED = {" ": "spc", "\r": "ret", "-": "minus", ".": "dot", ",": "comma", "/": "slash",
          ";": "semicolon", "=": "equal", "'": "apostrophe", "$": ("shift", "4"),
          "?": ("shift", "slash"), ">": ("shift", "dot"), "_": ("shift", "minus")}


def keys_of(char):
    """The QEMU key codes pressed together to type char."""
    if char in _NAMED:
        named = _NAMED[char]
        return list(named) if isinstance(named, tuple) else [named]
    if char.isascii() and (char.islower() or char.isdigit()):
        return [char]
    if char.isascii() and char.isupper():
        return ["shift", char.lower()]
    raise ValueError(f"no key for {char!r}")


class Qmp:
    def __init__(self, path, deadline):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise QmpError(f"no QMP socket at {path}")
                time.sleep(0.05)
        self.buf = b""
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise QmpError("QEMU closed the monitor")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = self._read()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise QmpError(f"{name}: {reply['error'].get('desc')}")
            # anything else is an event

    def press(self, *codes, hold_ms=30):
        """One chord: the keys go down together and come up after hold_ms."""
        self.command("send-key", keys=[{"type": "qcode", "data": c} for c in codes],
                     **{"hold-time": hold_ms})

    def type(self, text):
        for char in text:
            self.press(*keys_of(char))

    def screendump(self, path):
        self.command("screendump", filename=path, format="png")

    def quit(self):
        try:
            self.command("quit")
        except (QmpError, OSError):
            pass
