"""The three runs of the program on tty1 and their checks: a whole typical run, Ctrl-C in a fade
and SIGTERM in a fade. Each check adds one row (check, ok, detail, colours sampled) as it is made,
so a run cut short keeps the rows it got."""
import os
import time
from dataclasses import dataclass

import fonts
import screens
from screens import typical_run
from session import Timeout

# Where the menu draws its entries: (text with its blanks, column, row).
ANSI_ENTRY = typical_run.entry("ansi")
CODING_ENTRY = typical_run.entry("coding")
HIGHLIGHT_FG, HIGHLIGHT_BG = 14, 1  # yellow on blue

# The texts waited for and the answers typed: tests/fixtures/typical-run.txt, which writes
# typical-run.app.
INITIALS_PROMPT, WHERE_TO_SEND = typical_run.INITIALS_PROMPT, typical_run.WHERE_TO_SEND
HANDLE, REAL_NAME, VOICE = typical_run.HANDLE, typical_run.REAL_NAME, typical_run.VOICE
BBS, ANSI, CODING = typical_run.BBS, typical_run.ANSI, typical_run.CODING
INITIALS = typical_run.INITIALS

COMMAND = "varngen; echo $? > /share/rc\r"


@dataclass
class Row:
    check: str
    ok: bool
    detail: str
    colours: str = ""


class Setup(Exception):
    """The VM is not as a run needs it."""


class FontNotice(Exception):
    """The program said the console's font lacks glyphs where the font has them all."""


def title_first(session, title, font=None):
    """Waits for the title, failing at once if the font notice comes before it."""
    console, _ = session.wait(lambda c, p: fonts.notice_shown(c, font) or holds(c, title) >= 0.99,
                              "the title or a font notice")
    if fonts.notice_shown(console, font):
        raise FontNotice(fonts.screen_text(console, font))


def text(console, column, row, length):
    """Text at a 1-based position, as the program and its end-to-end tests write positions."""
    return console.text(column - 1, row - 1, length)


def cursor(console):
    return console.cursor[0] + 1, console.cursor[1] + 1


def holds(console, screen):
    """The share of the picture's cells tty1 holds in place."""
    same = sum(screens.appearance(*console.cell(i % screens.COLUMNS, i // screens.COLUMNS)) ==
               screens.appearance(*screen[i]) for i in range(len(screen)))
    return same / len(screen)


def highlighted(console, entry):
    entry_text, col, row = entry
    return (console.text(col - 1, row - 1, len(entry_text)) == entry_text and
            console.cell(col, row - 1)[1] & 0x0F == HIGHLIGHT_FG and
            console.cell(col - 1, row - 1)[1] >> 4 == HIGHLIGHT_BG)


def at_prompts(console):
    return text(console, 2, 17, 21) == "Previous affiliations" and cursor(console) == (43, 17)


def at_initials(console):
    return text(console, 3, 3, len(INITIALS_PROMPT)) == INITIALS_PROMPT and cursor(console) == (46, 3)


def lines(answers):
    return "".join(a + "\r" for a in answers)


def palette_text(palette):
    return " ".join(f"{i}:{palette[3 * i:3 * i + 3].hex()}" for i in range(16))


def picture_of(console):
    """The console's own top-left 80x25 cells, as a picture to hold the screenshot against."""
    return [console.cell(i % screens.COLUMNS, i // screens.COLUMNS)
            for i in range(screens.COLUMNS * screens.ROWS)]


def faded_in(session, screen, name, shown_share, extra=lambda console: True, hold=10):
    """The picture once its fade has ended (tty1 holds it, the live palette has the colours it
    shows at their VGA values; the program fades only those), sampled from screenshots until
    every sampled cell shows its colour or `hold` seconds pass or the picture goes."""
    if screen is None:  # drawn by the program itself: what tty1 holds is the picture
        console, _ = session.wait(lambda c, p: extra(c) and
                                  screens.at_full_colour(p, screens.colours_of(picture_of(c))),
                                  f"the {name} faded in")
        screen = picture_of(console)
    held = lambda c: holds(c, screen) >= shown_share and extra(c)
    colours = screens.colours_of(screen)
    console, _ = session.wait(lambda c, p: held(c) and screens.at_full_colour(p, colours),
                              f"the {name} faded in")
    deadline = time.monotonic() + hold
    while True:
        image, path = session.screenshot(name, console)
        picture = screens.sample(console, screen, image)
        picture.shown = max(picture.shown, shown_share)  # cells the program writes over it
        if picture.ok():
            return Row(f"{name} after its fade", True, os.path.basename(path), picture.summary())
        console, _ = session.state()
        if time.monotonic() > deadline or not held(console):
            return Row(f"{name} after its fade", False,
                       f"{picture.describe()} ({os.path.basename(path)})", picture.summary())


# A user's own console colours, set as setvtrgb sets them (the console's defaults): every entry
# off its VGA value, so a program that writes VGA colours at exit instead of giving the console
# back its own shows up.
THEME = tuple(tuple(v + 0x22 if v < 0x80 else v - 0x22 for v in rgb) for rgb in screens.VGA)
THEME_FILE = "/etc/theme.vtrgb"


# The console's colour numbers (ESC [ 3n m, setvtrgb) are ANSI's; the hardware's are VGA's.
ANSI_TO_VGA = (0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15)


def theme_file():
    """THEME as setvtrgb reads it: for each of red, green, blue a line of 16 decimal values in
    the console's colour order."""
    ordered = [THEME[ANSI_TO_VGA[i]] for i in range(16)]
    return "".join(",".join(str(rgb[c]) for rgb in ordered) + "\n" for c in range(3)).encode()


def start(session, command=COMMAND):
    """A clean tty1 in the user's theme, then the program started from its shell."""
    session.vm.check(f"rm -f /share/rc /work/jd-varn.app; setvtrgb {THEME_FILE} && "
                     "printf '\\033]R\\033[0m\\033[H\\033[2J' > /dev/tty1")
    _, palette = session.state()
    if not all(screens.close(a, b) for a, b in zip(screens.as_colours(palette), THEME)):
        raise Setup(f"the console's palette before the run is not the theme: {palette_text(palette)}")
    session.type(command)
    return palette


def ended(session, limit=60):
    """The program's exit status, once the shell has written it."""
    deadline = time.monotonic() + limit
    while True:
        status, out = session.vm.run("cat /share/rc 2>/dev/null")
        if status == 0 and out.strip():
            return int(out.strip())
        if time.monotonic() > deadline:
            raise Timeout(f"the program did not end within {limit} s")


def after_exit(session, baseline, screen, name, expected_status, label, rows):
    """The console the program leaves: its exit status, the palette as it was before, the
    picture in its VGA colours, the shell's prompt on a line below the picture, the cursor on."""
    status = ended(session)
    rows.append(Row(f"{label}: exit status", status == expected_status,
                    f"{status}, expected {expected_status}"))
    console, palette = session.wait(
        lambda c, p: c.cursor[0] >= 2 and c.text(c.cursor[0] - 2, c.cursor[1], 2) == "# ",
        "the shell's prompt")
    rows.append(Row(f"{label}: palette as before", palette == baseline,
                    "the live colour map is the theme it was before the run" if palette == baseline
                    else f"left as {palette_text(palette)}"))
    # The picture stands in the console's own colours again where the hardware palette recolours
    # it (vgacon); fbcon keeps cells as drawn, so there the VGA colours the program drew in are
    # as good. Black or dim cells are neither.
    image, path = session.screenshot(f"{label}-left", console)
    picture = screens.sample(console, screen, image, screens.as_colours(baseline), screens.VGA)
    rows.append(Row(f"{label}: {name} left in colour", picture.ok(),
                    f"{picture.describe()} ({os.path.basename(path)})", picture.summary()))
    first = console.cursor[1] + picture.shift  # the picture's row the prompt is on
    drawn = [r for r in range(first, screens.ROWS) if not blank_row(screen, r)]
    rows.append(Row(f"{label}: shell below the picture", not drawn,
                    f"prompt on row {console.cursor[1] + 1}, picture scrolled up {picture.shift}"
                    + (f"; the picture's rows {', '.join(str(r + 1) for r in drawn)} are under it"
                       if drawn else "; nothing of the picture on or below its line")))
    rows.append(cursor_row(session, console, label))


def blank_row(screen, row):
    """A picture row of black blanks only: a shell line there covers nothing."""
    return all(screens.appearance(*cell) == ("solid", 0)
               for cell in screen[row * screens.COLUMNS:(row + 1) * screens.COLUMNS])


def cursor_row(session, console, label, limit=4):
    """The cursor seen as the user sees it: the console's cursor blinks (fbcon's by its timer,
    vgacon's in QEMU's VGA), so it is on when the cell under it changes between screenshots while
    nothing else is written. Screenshots are taken until two differ, within `limit` seconds."""
    deadline = time.monotonic() + limit
    looks = {}
    while True:
        image, path = session.screenshot(f"{label}-cursor", console)
        cell = screens.cursor_cell(console, image)
        looks.setdefault(cell, os.path.basename(path))
        if len(looks) > 1:
            return Row(f"{label}: cursor shown", True,
                       f"blinking at {cursor(console)}: {' and '.join(looks.values())} differ there")
        if time.monotonic() > deadline:
            return Row(f"{label}: cursor shown", False,
                       f"the cell at {cursor(console)} stayed the same in every screenshot over {limit} s")


def typical_run(session, files, rows):
    """The whole run of tests/fixtures/typical-run.app, with the colour checks on the way."""
    font = fonts.read(session)
    baseline = start(session)
    title_first(session, files.title, font)
    rows.append(Row("font with the glyphs: no notice", not font.missing(),
                    f"tty1's font has {fonts.names(fonts.PICTURE_GLYPHS)}; the title came first"
                    if not font.missing() else f"tty1's font lacks {fonts.names(font.missing())}"))
    rows.append(faded_in(session, files.title, "title", 0.99))
    rows.append(faded_in(session, files.menu, "menu", 0.9,
                         lambda c: highlighted(c, ANSI_ENTRY)))
    session.type("\r")
    rows.append(faded_in(session, files.ansi, "ansi form", 0.8,
                         lambda c: text(c, 2, 13, 13) == "Handle       " and cursor(c) == (17, 13)))
    steps = [
        (f"{HANDLE}\r{REAL_NAME}\r{VOICE}\r", lambda c: cursor(c) == (60, 15), "the BBS question"),
        ("y", lambda c: text(c, 2, 17, 8) == "BBS name" and cursor(c) == (34, 17), "the BBS questions"),
        (lines(BBS), at_prompts, "the ansi questions"),
        (lines(ANSI), lambda c: highlighted(c, ANSI_ENTRY), "the menu after the ansi form"),
        (None, lambda c: highlighted(c, CODING_ENTRY), "coding highlighted"),
        ("\r", at_prompts, "the coding form"),
        (lines(CODING), lambda c: highlighted(c, CODING_ENTRY), "the menu after the coding form"),
        ("esc", at_initials, "the initials prompt"),
        (INITIALS, lambda c: cursor(c) == (46 + len(INITIALS), 3), "the initials typed"),
        ("\r", lambda c: text(c, 9, 2, len(WHERE_TO_SEND)) == WHERE_TO_SEND,
         "the screen that says where to send the file"),
    ]
    for keys, shown, what in steps:
        if keys is None:
            for _ in range(5):
                session.press("down")
        elif keys == "esc":
            session.press("esc")
        else:
            session.type(keys)
        session.wait(lambda c, p: shown(c), what)
        if shown is at_initials:
            rows.append(faded_in(session, None, "initials prompt", 0.99, at_initials))
    session.type("\r")
    after_exit(session, baseline, files.final, "final screen", 0, "exit", rows)
    status, _ = session.vm.run("cp /work/jd-varn.app /share/jd-varn.app")
    path = os.path.join(session.vm.share, "jd-varn.app")
    got = open(path, "rb").read() if status == 0 else None
    same = got == files.expected
    rows.append(Row("file of the whole run", same,
                       "jd-varn.app byte for byte tests/fixtures/typical-run.app" if same else
                       "no jd-varn.app written" if got is None else
                       f"jd-varn.app differs from the fixture: {first_difference(got, files.expected)}"))


def first_difference(got, expected):
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return (f"{len(got)} bytes against {len(expected)}, first difference at byte {at}: "
            f"{got[at:at + 20]!r} against {expected[at:at + 20]!r}")


def mid_fade(palette, colours):
    """Some colour of the picture on its way up, not all of them black."""
    entries = [palette[3 * i:3 * i + 3] for i in sorted(colours)]
    return not screens.at_full_colour(palette, colours) and any(any(e) for e in entries)


def interrupted_run(session, files, label, interrupt, expected_status, rows):
    """The program stopped while the title fades in; then what it left."""
    baseline = start(session)
    colours = screens.colours_of(files.title)
    console, palette = session.wait(lambda c, p: fonts.notice_shown(c) or
                                    holds(c, files.title) >= 0.99 and mid_fade(p, colours),
                                    "the title in the middle of its fade")
    if fonts.notice_shown(console):
        raise FontNotice(fonts.screen_text(console))
    interrupt(session)
    rows.append(Row(f"{label}: in a fade", True, f"palette when stopped: {palette_text(palette)}"))
    after_exit(session, baseline, files.title, "title", expected_status, label, rows)


def ctrl_c(session):
    session.press("ctrl", "c")


def sigterm(session):
    session.vm.check("kill -TERM $(pidof varngen)")


# Every run, in the order they share one VM: (name, the run).
RUNS = (
    ("whole run", typical_run),
    ("Ctrl-C in a fade", lambda s, f, rows: interrupted_run(s, f, "Ctrl-C in a fade", ctrl_c, 255, rows)),
    ("SIGTERM in a fade",
     lambda s, f, rows: interrupted_run(s, f, "SIGTERM in a fade", sigterm, 128 + 15, rows)),
)
