"""One emulator started with the probe inside: the handshakes through the record folder, the cell
grid, screenshots polled until a condition holds, and the records the probe leaves."""
import os
import signal
import subprocess
import time

import picture
from screens import COLUMNS, ROWS

# Generous: kitty and alacritty draw in software, and a 2-core machine runs the rows side by side.
START_LIMIT = 90.0
STEP_LIMIT = 45.0
POLL = 0.05


class Failure(Exception):
    def __init__(self, check, detail):
        super().__init__("%s: %s" % (check, detail))
        self.check, self.detail = check, detail


def read_record(path):
    """key value lines; 'palette N value' lines into a dict."""
    record = {"palette": {}}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "palette":
                n, _, v = value.partition(" ")
                record["palette"][int(n)] = v
            else:
                record[key] = value
    return record


class Session:
    def __init__(self, row, display, env, home, folder, probe_argv, tag):
        self.row, self.display, self.folder = row, display, folder
        self.tag, self.home = tag, home
        os.makedirs(folder, exist_ok=True)
        self.log = open(os.path.join(folder, "emulator.log"), "wb")
        self.proc = subprocess.Popen(row.argv(probe_argv, home, tag), env=env, cwd=home, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.grid = None
        self.shots = {}

    # ---- the probe's files ----
    def path(self, name):
        return os.path.join(self.folder, name)

    def mark(self, name):
        with open(self.path(name), "w"):
            pass

    def await_file(self, name, check, limit=STEP_LIMIT):
        end = time.monotonic() + limit
        while not os.path.exists(self.path(name)):
            if os.path.exists(self.path("failed")):
                raise Failure(check, "the probe failed: " + open(self.path("failed")).read().strip())
            if self.proc.poll() is not None and not os.path.exists(self.path(name)):
                raise Failure(check, "the emulator ended (code %s) before the probe wrote %s; see %s"
                              % (self.proc.returncode, name, self.log.name))
            if time.monotonic() > end:
                raise Failure(check, "no %s from the probe within %.0f s" % (name, limit))
            time.sleep(POLL)

    # ---- pictures ----
    def shot(self):
        return self.display.shot()

    def cells(self, shot, cells):
        return picture.colours(shot, self.grid, cells)

    def region(self, shot):
        """The picture's cells as bytes, or the whole screen before the grid is known."""
        if not self.grid:
            return shot.data
        g = self.grid
        left, right = int(g.left), int(g.left + COLUMNS * g.width)
        rows = []
        for y in range(int(g.top), int(g.top + ROWS * g.height)):
            at = shot.offset + y * shot.stride
            rows.append(shot.data[at + shot.step * left:at + shot.step * right])
        return b"".join(rows)

    def wakeups(self):
        """How often the program has woken: it sleeps while it waits for a key, and wakes at every
        step of a fade, even where the emulator shows none of it (Konsole)."""
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        return int(line.split()[1])
        except (OSError, AttributeError, ValueError):
            pass
        return None

    def cells_apart(self, a, b, enough=2):
        """In how many cells two pictures of region() differ, counted up to `enough`."""
        if a is None or b is None or len(a) != len(b):
            return enough
        if a == b:
            return 0
        g = self.grid
        if not g:
            return enough
        line = len(a) // (int(g.top + ROWS * g.height) - int(g.top))
        step = line // (int(g.left + COLUMNS * g.width) - int(g.left))
        bounds = [(int(c * g.width) * step, int((c + 1) * g.width) * step) for c in range(COLUMNS)]
        apart = set()
        for y, at in enumerate(range(0, len(a), line)):
            ra, rb = a[at:at + line], b[at:at + line]
            if ra == rb:
                continue
            row = int(y / g.height)
            for column, (x0, x1) in enumerate(bounds):
                if ra[x0:x1] != rb[x0:x1]:
                    apart.add((row, column))
                    if len(apart) >= enough:
                        return enough
        return len(apart)

    def settled(self, check, limit=STEP_LIMIT, differs_from=None, quiet=4, idle=False):
        """Polls until `quiet` pictures in a row agree (and, if given, differ from the picture
        `differs_from`; with `idle`, while the program slept throughout); returns (shot, picture).
        With `idle` one cell may differ, as the program sleeping shows that nothing but the
        emulator changes the picture: a cursor the program asked to blink (the PC's own does)
        blinks in the emulators that honour it, Konsole's every half second, which slow
        screenshots would otherwise never see stand still."""
        end = time.monotonic() + limit
        last, same, woken = None, 0, None
        blink = 1 if idle else 0
        while time.monotonic() < end:
            shot = self.shot()
            now = self.region(shot)
            wakeups = self.wakeups() if idle else None
            same = same + 1 if self.cells_apart(now, last) <= blink and wakeups == woken else 0
            last, woken = now, wakeups
            if same >= quiet - 1 and (differs_from is None or self.cells_apart(now, differs_from) > blink):
                return shot, now
            time.sleep(POLL)
        raise Failure(check, "the picture never settled%s within %.0f s"
                      % ("" if differs_from is None else " on something new", limit))

    def row_colours(self, shot, row):
        """The colours in a row of cells, every pixel: one colour for a line with nothing on it.
        The first cell, where the prompt starts, is the shell's: the program leaves it in the
        terminal's own colours so that every emulator's cursor shows there."""
        g = self.grid
        top, bottom = int(g.top + (row - 1) * g.height), int(g.top + row * g.height)
        left, right = int(g.left + g.width + 1), int(g.left + 80 * g.width)
        seen = set()
        for y in range(top, min(bottom, shot.height)):
            at = shot.offset + y * shot.stride
            line = shot.data[at + shot.step * left:at + shot.step * right]
            seen.update(line[i:i + 3] for i in range(0, len(line), shot.step))
        return len(seen)

    def keep(self, name, shot):
        """Kept under the build folder, for the failure message and for a person to look at."""
        self.shots[name] = shot
        shot.save_png(self.path(name + ".png"))

    # ---- the start ----
    def start(self):
        self.await_file("blank", "start", START_LIMIT)
        blank, _ = self.settled("start")
        self.mark("blank-seen")
        self.await_file("calibrate", "start")
        end = time.monotonic() + STEP_LIMIT
        while True:
            marked = self.shot()
            grid = picture.find_grid(blank, marked)
            if grid and 5 <= grid.width <= 40 and 8 <= grid.height <= 60:
                break
            if time.monotonic() > end:
                self.keep("calibration", marked)
                raise Failure("start", "the two marked cells never showed (grid %s)" % grid)
            time.sleep(POLL)
        self.grid = grid
        self.mark("calibrated")
        if not self.display.focus():
            raise Failure("start", "the emulator's window never took the keyboard focus")
        self.await_file("pid", "start")
        self.before = read_record(self.path("before.txt"))
        self.pid = int(open(self.path("pid")).read())

    def finish(self, check):
        """The records after the program, and whether the cursor shows: a picture of the cursor's
        cell as left, against one after the probe hides the cursor."""
        self.await_file("after.txt", check, STEP_LIMIT)
        self.after = read_record(self.path("after.txt"))
        row, column = (int(x) for x in self.after["cursor"].split())
        self.cursor_shown = None
        self.line_colours = None
        if 1 <= column <= COLUMNS and row >= 1:
            # Every pixel of the cell and half a cell around it: an unfocused window draws only the
            # cursor's outline, and some emulators draw it a pixel or two off the cell. Between
            # the two pictures nothing but the cursor changes.
            g = self.grid
            x0, y0 = g.left + (column - 1.5) * g.width, g.top + (row - 1.5) * g.height
            points = [(px, py) for px in range(max(0, int(x0)), int(x0 + 2 * g.width))
                      for py in range(max(0, int(y0)), int(y0 + 2 * g.height))]
            shown = []
            end = time.monotonic() + 3.0  # a blinking cursor lit, a slow emulator drawn
            while time.monotonic() < end:
                s = self.shot()
                shown.append([s.pixel(px, py) for px, py in points])
                time.sleep(0.1)
            self.keep("after", s)
            self.mark("seen-shown")
            self.await_file("hidden", check)
            hidden, _ = self.settled(check)
            plain = [hidden.pixel(px, py) for px, py in points]
            self.cursor_shown = any(p != plain for p in shown)
            self.keep("after-cursor-hidden", hidden)
            self.line_colours = self.row_colours(hidden, row)
        else:
            self.mark("seen-shown")
        self.mark("quit")

    def close(self, env):
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
        if self.row.stop:
            subprocess.run(self.row.stop(self.home, self.tag), env=env, capture_output=True, timeout=30)
        self.log.close()
