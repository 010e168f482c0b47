"""What is done in the emulator between the probe's start and its end: the intro watched, then a
whole run typed, or Ctrl-C or SIGTERM in the middle of a fade. Each returns what it saw."""
import os
import signal
import time

import picture
from screens import typical_run
from session import Failure, STEP_LIMIT, POLL

# The division list is drawn over the menu's backdrop here (columns 59-76, rows 5-20).
def _menu_list(column, row):
    return 59 <= column <= 76 and 5 <= row <= 20


# The highlighted entry's leading and trailing blanks.
ANSI_BLANKS = typical_run.blanks("ansi")
CODING_BLANKS = typical_run.blanks("coding")


def _bluish(c):
    return c[2] >= c[0] + 60 and c[2] >= c[1] + 60


class Intro:
    """The title and the menu as they fade in, and the frames between them."""

    def __init__(self, screens):
        self.title = screens["03-title.bin"].samples()
        self.menu = screens["05-menu.bin"].samples(_menu_list)
        self.highlight = None

    def wait_for(self, s, name, samples, limit=STEP_LIMIT, frames=None):
        """Polls until the screen is up, in whatever colours, and holds still."""
        end = time.monotonic() + limit
        last, same = None, 0
        while time.monotonic() < end:
            shot = s.shot()
            observed = s.cells(shot, [(c, r) for c, r, _ in samples])
            ok, seen = picture.layout_match(observed, samples)
            if frames is not None:
                frames.append(observed)
            same = same + 1 if ok and observed == last else 0
            if same >= 2:
                return shot, seen
            last = observed if ok else None
            time.sleep(POLL)
        s.keep("never-" + name, s.shot())
        raise Failure(name, "the %s never showed still within %.0f s; never-%s.png shows what did"
                      % (name, limit, name))


def _mid_fade(s, intro, result, frames_title, frames_menu):
    """Frames caught while the title faded out and the menu in. A stale cell keeps its colour in
    every frame; a frame caught while the emulator was half-way through repainting does not, so
    most frames, not all, must fit one step of the fade."""
    path = result["path"]
    mid, uneven, example = 0, 0, ""
    for frames, samples in ((frames_title, intro.title), (frames_menu, intro.menu)):
        for observed in frames:
            is_mid, uniform, detail = picture.fade_check(observed, samples, path)
            if is_mid:
                mid += 1
                if not uniform:
                    uneven += 1
                    example = example or detail
    if mid == 0:
        return False, "no frame caught mid-fade: the colours jumped (%d frames seen)" % (
            len(frames_title) + len(frames_menu))
    if uneven * 2 > mid:
        return False, "%d of %d frames mid-fade dimmed unevenly: %s" % (uneven, mid, example)
    return True, "%d frames mid-fade, %d of them each one step of the fade%s" % (
        mid, mid - uneven, "" if not example else " (one off: %s)" % example)


def watch_intro(s, intro, result, until_fade=False):
    """The title, then (unless stopping at the fade) the menu; records colours and paths."""
    title_shot, title_seen = intro.wait_for(s, "title", intro.title)
    s.keep("title", title_shot)
    path, wrong = picture.colour_path(title_seen)
    result["path"] = path
    result["title"] = (path, wrong, picture.hexes(title_seen))
    if until_fade:
        # The first frame that is no longer the title as it stood: the fade has begun.
        still = s.cells(title_shot, [(c, r) for c, r, _ in intro.title])
        end = time.monotonic() + STEP_LIMIT
        while time.monotonic() < end:
            shot = s.shot()
            if picture.changed_cells(s.cells(shot, [(c, r) for c, r, _ in intro.title]), still) > 20:
                return shot
            time.sleep(0.01)
        raise Failure("fade", "the title never began to fade within %.0f s" % STEP_LIMIT)
    # The fade out of the title and into the menu: every frame polled, as fast as they come, and
    # the one nearest half-way kept as a picture.
    title_cells = [(c, r) for c, r, _ in intro.title]
    menu_cells = [(c, r) for c, r, _ in intro.menu]
    still = s.cells(title_shot, title_cells)
    title_frames, menu_frames = [], []
    best, best_shot, last_menu = 1.0, None, None
    end = time.monotonic() + STEP_LIMIT
    while time.monotonic() < end:
        shot = s.shot()
        on_title = s.cells(shot, title_cells)
        on_menu = s.cells(shot, menu_cells)
        if picture.layout_match(on_menu, intro.menu)[0]:
            if on_menu == last_menu:
                break
            menu_frames.append(on_menu)
            last_menu = on_menu
            frame, samples = on_menu, intro.menu
        elif on_title != still and picture.layout_match(on_title, intro.title)[0]:
            title_frames.append(on_title)
            frame, samples = on_title, intro.title
        else:
            continue
        lit = [f for f in picture.dimming(frame, samples, path) if f is not None]
        m = picture.median(lit)
        if m is not None and abs(m - 0.5) < best:
            best, best_shot = abs(m - 0.5), shot
    if best_shot is not None:
        s.keep("mid-fade", best_shot)
    menu_shot, menu_seen = intro.wait_for(s, "menu", intro.menu, frames=menu_frames)
    s.keep("menu", menu_shot)
    path, wrong = picture.colour_path(menu_seen)
    result["menu"] = (path, wrong, picture.hexes(menu_seen))
    result["fade"] = _mid_fade(s, intro, result, title_frames, menu_frames)
    return menu_shot


def menu_waits(s, intro, menu_shot, hold=3.0):
    """Nothing pressed: the menu stays as it is, ansi highlighted, for `hold` seconds."""
    blanks = s.cells(menu_shot, ANSI_BLANKS)
    if not all(_bluish(c) for c in blanks) or blanks[0] != blanks[1]:
        return False, "ansi is not highlighted when the menu shows (%s)" % blanks
    intro.highlight = blanks[0]
    cells = [(c, r) for c, r, _ in intro.menu] + ANSI_BLANKS
    first = s.cells(menu_shot, cells)
    end = time.monotonic() + hold
    while time.monotonic() < end:
        shot = s.shot()
        now = s.cells(shot, cells)
        if picture.changed_cells(now, first) > 1:
            s.keep("menu-left", shot)
            return False, "the menu changed with no key pressed (menu-left.png)"
        time.sleep(0.1)
    return True, "held %.0f s" % hold


# The typical run's keys (tests/fixtures/typical-run.txt, which writes typical-run.app), one step
# at a time: each step's keys, then the picture settles on something new.
ANSWERS = {
    "initials": typical_run.INITIALS, "handle": typical_run.HANDLE, "real": typical_run.REAL_NAME,
    "voice": typical_run.VOICE, "bbs": typical_run.BBS, "ansi": typical_run.ANSI, "coding": typical_run.CODING,
}


def _lines(answers):
    return "".join(a + "\r" for a in answers)


def whole_run(s, intro, menu_shot):
    a = ANSWERS
    steps = [
        ("the ansi form", lambda: s.display.key("Return")),
        ("the BBS question", lambda: s.display.type(a["handle"] + "\r" + a["real"] + "\r" + a["voice"] + "\r")),
        ("the BBS questions", lambda: s.display.type("y")),
        ("the ansi questions", lambda: s.display.type(_lines(a["bbs"]))),
        ("the menu after the ansi form", lambda: s.display.type(_lines(a["ansi"]))),
        ("coding highlighted", lambda: s.display.key(*["Down"] * 5)),
        ("the coding form", lambda: s.display.key("Return")),
        ("the menu after the coding form", lambda: s.display.type(_lines(a["coding"]))),
        ("the initials prompt", lambda: s.display.key("Escape")),
        ("the initials typed", lambda: s.display.type(a["initials"])),
        ("the screen that says where to send the file", lambda: s.display.key("Return")),
        ("the end", lambda: s.display.key("Return")),
    ]
    _, before = s.settled("whole run")
    for what, send in steps:
        send()
        if what == "the end":
            break
        try:
            _, before = s.settled("whole run", differs_from=before, idle=True)
        except Failure as f:
            s.keep("stuck", s.shot())
            raise Failure("whole run", "never saw %s (stuck.png): %s" % (what, f.detail))
        if what == "coding highlighted":
            blanks = s.cells(s.shot(), CODING_BLANKS)
            if any(c != intro.highlight for c in blanks):
                s.keep("stuck", s.shot())
                raise Failure("whole run", "coding is not highlighted after five Downs (stuck.png); keys typed "
                              "once the picture stood still were lost, as when a fade runs unseen")
    s.await_file("after.txt", "whole run")


def ctrl_c(s, intro, result):
    watch_intro(s, intro, result, until_fade=True)
    s.display.key("ctrl+c")
    s.keep("at-break", s.shot())


def sigterm(s, intro, result):
    watch_intro(s, intro, result, until_fade=True)
    os.kill(s.pid, signal.SIGTERM)
    s.keep("at-sigterm", s.shot())
