"""The program's screens against what the console holds (/dev/vcsa1) and what it shows (a
screenshot): which cells to sample and whether they show their VGA colours."""
import os
import sys
from dataclasses import dataclass, field

# tests/support/typical_run.py, shared with the rest of the real-terminal harness
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import typical_run  # noqa: E402
from typical_run import COLUMNS, ROWS  # noqa: E402

VGA = ((0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF))

# Any channel this far off is another colour; it covers the 6-bit VGA DAC, whose 0xAA is 168 or
# 170 depending on how it is widened.
TOLERANCE = 8

BLANKS = (0x00, 0x20, 0xFF)
FULL, UPPER, LOWER, LEFT, RIGHT = 0xDB, 0xDF, 0xDC, 0xDD, 0xDE


def appearance(glyph, attr):
    """What a cell looks like, so that cells drawn differently but alike compare equal: a blank's
    foreground does not show, a full block is its foreground, a half block of one colour is a
    solid cell. ("solid", c), ("split", upper or left, lower or right, "v" or "h"), or the cell."""
    fg, bg = attr & 0x0F, attr >> 4
    if glyph in BLANKS:
        return ("solid", bg)
    if glyph == FULL:
        return ("solid", fg)
    halves = {UPPER: (fg, bg, "v"), LOWER: (bg, fg, "v"), LEFT: (fg, bg, "h"), RIGHT: (bg, fg, "h")}
    if glyph in halves:
        first, second, way = halves[glyph]
        return ("solid", first) if first == second else ("split", first, second, way)
    return (glyph, attr)


def sample_points(look):
    """Where a cell of this appearance shows one colour: (colour, x, y) as fractions of it."""
    if look[0] == "solid":
        return ((look[1], 0.5, 0.5),)
    if look[0] == "split":
        _, first, second, way = look
        if way == "v":
            return ((first, 0.5, 0.25), (second, 0.5, 0.75))
        return ((first, 0.25, 0.5), (second, 0.75, 0.5))
    return ()


def as_colours(palette):
    """48 palette bytes as 16 (r, g, b)."""
    return tuple(tuple(palette[3 * i:3 * i + 3]) for i in range(16))


def colours_of(screen):
    """The colour indices a picture shows."""
    shown = set()
    for glyph, attr in screen:
        look = appearance(glyph, attr)
        shown.update([i for i, _, _ in sample_points(look)] if look[0] in ("solid", "split")
                     else [attr & 0x0F, attr >> 4])
    return shown


def at_full_colour(palette, indices):
    """True when the live palette has these entries at their VGA colours: their fade has ended.
    Exact: the probe widens the DAC's 6 bits back to these values."""
    return all(palette[3 * i:3 * i + 3] == bytes(VGA[i]) for i in indices)


def load_screen(path):
    """A screen file: 80x25 (character, attribute) pairs, attribute = bg * 16 + fg."""
    data = open(path, "rb").read()
    if len(data) != 2 * COLUMNS * ROWS:
        raise ValueError(f"{path}: {len(data)} bytes, not a screen")
    return [(data[i], data[i + 1]) for i in range(0, len(data), 2)]


@dataclass
class Console:
    """/dev/vcsa1: the size, the cursor and every cell as (glyph, attribute)."""
    rows: int
    cols: int
    cursor: tuple  # (column, row)
    cells: list
    raw: bytes = b""

    def cell(self, col, row):
        return self.cells[row * self.cols + col]

    def text(self, col, row, length):
        return bytes(self.cell(c, row)[0] for c in range(col, col + length)).decode("latin-1")


def parse_vcsa(data):
    rows, cols, x, y = data[0], data[1], data[2], data[3]
    body = data[4:4 + 2 * rows * cols]
    if len(body) != 2 * rows * cols:
        raise ValueError("short /dev/vcsa1 read")
    return Console(rows, cols, (x, y), [(body[i], body[i + 1]) for i in range(0, len(body), 2)], data)


def scrolled(console, screen, most=3):
    """(lines the picture has scrolled up, share of its visible cells the console holds)."""
    best = (0, 0.0)
    for shift in range(most + 1):
        same = total = 0
        for row in range(shift, min(ROWS, console.rows + shift)):
            for col in range(COLUMNS):
                total += 1
                same += appearance(*console.cell(col, row - shift)) == appearance(*screen[row * COLUMNS + col])
        if total and same / total > best[1]:
            best = (shift, same / total)
    return best


def close(a, b):
    return all(abs(x - y) <= TOLERANCE for x, y in zip(a, b))


def hex_colour(rgb):
    return "%02x%02x%02x" % tuple(rgb)


@dataclass
class ColourSample:
    """What the screenshot shows for the cells of one VGA colour index."""
    index: int
    cells: int = 0
    wrong: int = 0
    seen: dict = field(default_factory=dict)  # shown colour -> how many cells

    def most_seen(self):
        return max(self.seen.items(), key=lambda item: item[1])[0]


@dataclass
class Picture:
    shown: float  # share of the picture's cells the console holds
    shift: int
    samples: dict  # colour index -> ColourSample
    colours: tuple = VGA  # what each index should show
    also: tuple = None  # what it may show instead

    def ok(self):
        return self.shown >= 0.9 and self.samples and all(s.wrong == 0 for s in self.samples.values())

    def summary(self):
        """Each colour's most common shown value, '!' where some cell showed another."""
        parts = []
        for index in sorted(self.samples):
            s = self.samples[index]
            mark = "" if s.wrong == 0 else f"!{s.wrong}/{s.cells}"
            parts.append(f"{index}:{hex_colour(s.most_seen())}{mark}")
        return " ".join(parts)

    def describe(self):
        if self.shown < 0.9:
            return f"the console holds only {self.shown:.0%} of the picture"
        wrong = [f"colour {i} ({hex_colour(self.colours[i])}"
                 + (f" or {hex_colour(self.also[i])}" if self.also else "") + ") shown as {hex_colour(s.most_seen())} in "
                 f"{s.wrong} of {s.cells} cells" for i, s in sorted(self.samples.items()) if s.wrong]
        return "; ".join(wrong) or "every sampled cell in its VGA colour"


def cell_colours(look, image, at, cw, ch, colours):
    """(colour index, the colour shown) for a cell: at the points of one colour of a blank or a
    block, and for a letter or a shade its foreground, found among the cell's pixels (the
    colour closest to it) since the glyph's shape is the font's."""
    x0, y0 = at[0] * cw, at[1] * ch
    if x0 + cw > image.width or y0 + ch > image.height:
        return []
    if look[0] in ("solid", "split"):
        return [(index, image.pixel(x0 + int(fx * cw), y0 + int(fy * ch)))
                for index, fx, fy in sample_points(look)]
    fg, bg = look[1] & 0x0F, look[1] >> 4
    if colours[fg] == colours[bg]:
        return []
    pixels = {image.pixel(x, y) for y in range(y0, y0 + ch) for x in range(x0, x0 + cw)}
    nearest = min(pixels, key=lambda rgb: max(abs(a - b) for a, b in zip(rgb, colours[fg])))
    return [(fg, nearest)]


def sample(console, screen, image, colours=VGA, also=None):
    """Every cell the console holds as the picture has it, in the screenshot, against the
    colours each index should show (or, given `also`, may show instead)."""
    shift, shown = scrolled(console, screen)
    cw = image.full_width // console.cols
    ch = image.full_height // console.rows
    samples = {}
    for row in range(shift, ROWS):
        for col in range(COLUMNS):
            look = appearance(*screen[row * COLUMNS + col])
            at = (col, row - shift)
            if appearance(*console.cell(*at)) != look or at == console.cursor:
                continue
            for index, rgb in cell_colours(look, image, at, cw, ch, colours):
                s = samples.setdefault(index, ColourSample(index))
                s.cells += 1
                s.wrong += not (close(rgb, colours[index]) or also and close(rgb, also[index]))
                s.seen[rgb] = s.seen.get(rgb, 0) + 1
    return Picture(shown, shift, samples, colours, also)


def cursor_cell(console, image):
    """The pixels of the cell under the cursor, to see it blink."""
    col, row = console.cursor
    cw = image.full_width // console.cols
    ch = image.full_height // console.rows
    return tuple(image.rows[y][3 * col * cw:3 * (col + 1) * cw] for y in range(row * ch, (row + 1) * ch))
