"""The program's screens as shipped (resources/screens/*.bin, char and attribute per cell), the
VGA colours, the nearest xterm 256 colours, and the cells whose colour a screenshot shows plainly."""
import os
import sys

# tests/support/typical_run.py, shared with the rest of the real-terminal harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import typical_run  # noqa: E402
from typical_run import COLUMNS, ROWS, SCREEN_BYTES  # noqa: E402,F401

VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xaa), (0x00, 0xaa, 0x00), (0x00, 0xaa, 0xaa),
       (0xaa, 0x00, 0x00), (0xaa, 0x00, 0xaa), (0xaa, 0x55, 0x00), (0xaa, 0xaa, 0xaa),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xff), (0x55, 0xff, 0x55), (0x55, 0xff, 0xff),
       (0xff, 0x55, 0x55), (0xff, 0x55, 0xff), (0xff, 0xff, 0x55), (0xff, 0xff, 0xff)]
NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey", "dark grey",
         "light blue", "light green", "light cyan", "light red", "light magenta", "yellow", "white"]

_CUBE = [0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff]


def xterm256_rgb(index):
    if index >= 232:
        v = 8 + (index - 232) * 10
        return (v, v, v)
    i = index - 16
    return (_CUBE[i // 36], _CUBE[(i // 6) % 6], _CUBE[i % 6])


def nearest256(c):
    """As platform/colour256.cpp picks it."""
    def step(v):
        return 0 if v < 48 else 1 if v < 114 else (v - 35) // 40
    cube = 16 + 36 * step(c[0]) + 6 * step(c[1]) + step(c[2])
    cube_rgb = xterm256_rgb(cube)
    if cube_rgb == tuple(c):
        return cube
    average = sum(c) // 3
    grey = 232 + max(0, 23 if average > 238 else (average - 3) // 10)

    def dist(a, b):
        return sum((x - y) ** 2 for x, y in zip(a, b))
    return grey if dist(xterm256_rgb(grey), c) < dist(cube_rgb, c) else cube


VGA256 = [xterm256_rgb(nearest256(c)) for c in VGA]

FULL_BLOCK = 0xDB


class Screen:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != SCREEN_BYTES:
            raise ValueError("%s: %d bytes, want %d" % (path, len(data), SCREEN_BYTES))
        self.name = os.path.basename(path)
        self.cells = [(data[2 * i], data[2 * i + 1]) for i in range(COLUMNS * ROWS)]

    def samples(self, skip=lambda column, row: False):
        """(column, row, VGA index) of cells wholly one colour: blanks show the background, full
        blocks the foreground. Columns and rows count from 1."""
        out = []
        for i, (char, attr) in enumerate(self.cells):
            column, row = i % COLUMNS + 1, i // COLUMNS + 1
            if skip(column, row):
                continue
            if char in (0x00, 0x20, 0xFF):
                out.append((column, row, (attr >> 4) & 7))
            elif char == FULL_BLOCK:
                out.append((column, row, attr & 15))
        return out


def load(screens_dir, name):
    return Screen(os.path.join(screens_dir, name))
