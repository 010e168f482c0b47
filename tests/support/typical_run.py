"""The typical run and the texts and places the tests wait for, as tests/fixtures/typical-run.txt
holds them for the tests of every language, and the size of the screen they are read from.
The real-terminal harness puts tests/support on its path to import this."""
import os
from collections import namedtuple

# The screen: 80 x 25 cells, two bytes each in a picture file.
COLUMNS, ROWS = 80, 25
SCREEN_BYTES = COLUMNS * ROWS * 2

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "typical-run.txt")

# A menu entry: its text with the leading and trailing blank, the column of the leading blank.
MenuEntry = namedtuple("MenuEntry", "text column row")


def _values(path):
    """Each name's values in the file's order, from its "name = value" lines."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            equals = line.find(" =")
            if equals < 0:
                raise ValueError('%s: no " =" in "%s"' % (path, line))
            value = line[equals + 2:]
            values.setdefault(line[:equals], []).append(value[1:] if value.startswith(" ") else value)
    return values


_VALUES = _values(FIXTURE)
MENU = [MenuEntry(" %s " % word, int(column), int(row))
        for word, column, row in (entry.split(" ") for entry in _VALUES["menu"])]
INITIALS_PROMPT, = _VALUES["initials prompt"]
WHERE_TO_SEND, = _VALUES["where to send"]
INITIALS, = _VALUES["initials"]
HANDLE, = _VALUES["handle"]
REAL_NAME, = _VALUES["real name"]
VOICE, = _VALUES["voice number"]
BBS, ANSI, CODING = (tuple(_VALUES[name]) for name in ("bbs", "ansi", "coding"))


def entry(word):
    """The menu's entry of a division by its word: "ansi", "coding", ..."""
    return next(e for e in MENU if e.text == " %s " % word)


def blanks(word):
    """The (column, row) of an entry's leading and trailing blank."""
    e = entry(word)
    return [(e.column, e.row), (e.column + len(e.text) - 1, e.row)]
