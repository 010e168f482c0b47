"""Reading cells off a screenshot: the cell grid found from two marked cells, a screen told by
its layout whatever the colours, which colours it came in, and how evenly a fade dims it."""
from collections import Counter

from screens import COLUMNS, ROWS, VGA, VGA256, NAMES, nearest256, xterm256_rgb


class Grid:
    def __init__(self, left, top, width, height):
        self.left, self.top, self.width, self.height = left, top, width, height

    def centre(self, column, row):
        return (int(self.left + (column - 0.5) * self.width), int(self.top + (row - 0.5) * self.height))

    def __repr__(self):
        return "cells %.2fx%.2f px from (%d,%d)" % (self.width, self.height, self.left, self.top)


def find_grid(blank, marked):
    """Cells (1,1) and (COLUMNS,ROWS) drawn in reverse video: the box around what changed."""
    xs, ys = [], []
    for y in range(0, marked.height):
        row_at = y * marked.stride
        a = blank.data[blank.offset + row_at: blank.offset + row_at + marked.step * marked.width]
        b = marked.data[marked.offset + row_at: marked.offset + row_at + marked.step * marked.width]
        if a == b:
            continue
        ys.append(y)
        for x in range(marked.width):
            k = marked.step * x
            if a[k:k + 3] != b[k:k + 3]:
                xs.append(x)
    if not xs:
        return None
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    return Grid(left, top, (right - left + 1) / COLUMNS, (bottom - top + 1) / ROWS)


def colours(shot, grid, cells):
    return [shot.pixel(*grid.centre(column, row)) for column, row in cells]


def all_cells():
    return [(c, r) for r in range(1, 26) for c in range(1, 81)]


def changed_cells(a, b):
    return sum(1 for x, y in zip(a, b) if x != y)


def layout_match(observed, samples):
    """Whether cells of one VGA colour show one colour each, distinct from each other: the screen
    is up, in whatever colours. Returns (bool, {VGA index: colour seen})."""
    by_class = {}
    for (_, _, index), colour in zip(samples, observed):
        by_class.setdefault(index, []).append(colour)
    seen, matched = {}, 0
    for index, cols in by_class.items():
        colour, count = Counter(cols).most_common(1)[0]
        seen[index] = colour
        matched += count
    distinct = len(set(seen.values())) == len(seen)
    return matched >= 0.97 * len(samples) and distinct, seen


def close(a, b, tolerance=2):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def colour_path(seen):
    """'exact' (VGA colours: the palette or 24-bit colour), '256' (the nearest xterm colours) or
    'other', with the cells that fit neither."""
    if all(close(c, VGA[i]) for i, c in seen.items()):
        return "exact", []
    if all(close(c, VGA256[i]) for i, c in seen.items()):
        return "256", []
    wrong = ["%s as #%02x%02x%02x" % ((NAMES[i],) + c) for i, c in sorted(seen.items())
             if not close(c, VGA[i]) and not close(c, VGA256[i])]
    return "other", wrong


def hexes(seen):
    return " ".join("%s=#%02x%02x%02x" % ((NAMES[i],) + c) for i, c in sorted(seen.items()))


def dimming(observed, samples, path):
    """How far each cell is dimmed against its full colour; None for black cells."""
    full = VGA256 if path == "256" else VGA
    out = []
    for (_, _, index), colour in zip(samples, observed):
        total = sum(full[index])
        out.append(None if total == 0 else sum(colour) / total)
    return out


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if v else None


def _expand6(v):
    return (v << 2) | (v >> 4)


def faded(index, step, out, path):
    """VGA colour `index` after `step` of the 64 steps of a DAC fade: each gun one step of 63
    towards black (out) or up from black to its own level (in), as the program fades."""
    guns = [c >> 2 for c in VGA[index]]
    guns = [max(0, g - step) for g in guns] if out else [min(g, step) for g in guns]
    rgb = tuple(_expand6(g) for g in guns)
    return xterm256_rgb(nearest256(rgb)) if path == "256" else rgb


def fade_check(observed, samples, path):
    """A frame caught in a fade: the step of the fade that fits it best, and the cells that fit no
    single step (a stale colour). Returns (is_mid_fade, uniform, detail)."""
    by_class = {}
    for (column, row, index), colour in zip(samples, observed):
        by_class.setdefault(index, Counter())[colour] += 1
    best = None
    for out in (True, False):
        for step in range(1, 63):
            wrong = sum(n for index, seen in by_class.items() for colour, n in seen.items()
                        if not close(colour, faded(index, step, out, path)))
            if best is None or wrong < best[0]:
                best = (wrong, step, out)
    wrong, step, out = best
    lit = [i for i in by_class if VGA[i] != (0, 0, 0)]
    full = all(close(faded(i, step, out, path), faded(i, 0 if out else 63, out, path)) for i in lit)
    dark = all(faded(i, step, out, path) == (0, 0, 0) for i in lit)
    if not lit or full or dark or wrong > len(samples) // 2:
        return False, False, ""
    detail = "step %d of 64 fading %s" % (step, "out" if out else "in")
    if wrong:
        for (column, row, index), colour in zip(samples, observed):
            if not close(colour, faded(index, step, out, path)):
                detail += "; %d cells fit no step, e.g. %s at %d,%d shows #%02x%02x%02x, want #%02x%02x%02x" % (
                    (wrong, NAMES[index], column, row) + colour + faded(index, step, out, path))
                break
    return True, wrong == 0, detail
