"""The emulators run, one row each: how to start one at 80x30 cells in DejaVu Sans Mono 12 with
a command, and which Debian packages it needs."""
import os
import shlex

FONT = "DejaVu Sans Mono"
COLUMNS, ROWS = 80, 30


class Row:
    def __init__(self, name, packages, binaries, argv, env=None, setup=None, stop=None, shows=""):
        self.name = name
        self.packages = packages      # Debian packages, for the skip message
        self.binaries = binaries      # what must be on PATH
        self.argv = argv              # (probe argv, home, tag) -> emulator argv
        self.env = env or {}          # set for the emulator; None removes
        self.setup = setup            # (home) -> None: configuration files
        self.stop = stop              # (home, tag) -> argv that ends a server left behind
        self.shows = shows            # the colour path the program should take in it


def xterm(term, inner=lambda probe, home, tag: probe):
    def argv(probe, home, tag):
        return ["xterm", "-geometry", "%dx%d" % (COLUMNS, ROWS), "-fa", FONT, "-fs", "12", "-tn", term,
                "-xrm", "XTerm*cursorBlink: false", "-e"] + inner(probe, home, tag)
    return argv


def colorterm_inside(probe, home, tag):
    return ["env", "COLORTERM=truecolor"] + probe


def tmux_inside(probe, home, tag):
    return ["tmux", "-L", tag, "-f", "/dev/null", "start-server", ";", "set-option", "-g", "status", "off",
            ";", "new-session", "-x", str(COLUMNS), "-y", str(ROWS)] + probe


def screen_inside(probe, home, tag):
    return ["screen", "-ln", "-c", "/dev/null", "-S", tag] + probe


# The line the man page gives for a terminal that says TERM=xterm: without it screen maps the
# 256 colours to the terminal's 16 themeable ones, which the program cannot prevent.
SCREENRC_FOR_XTERM = "termcapinfo xterm* 'Co#256:AB=\\E[48;5;%dm:AF=\\E[38;5;%dm'\n"


def screen_inside_as_documented(probe, home, tag):
    rc = os.path.join(home, "screenrc")
    with open(rc, "w") as f:
        f.write(SCREENRC_FOR_XTERM)
    return ["screen", "-ln", "-c", rc, "-S", tag] + probe


def urxvt(probe, home, tag):
    return ["urxvt", "-geometry", "%dx%d" % (COLUMNS, ROWS), "-fn", "xft:%s:size=12" % FONT, "-e"] + probe


def st(probe, home, tag):
    return ["st", "-g", "%dx%d" % (COLUMNS, ROWS), "-f", "%s:size=12" % FONT, "-e"] + probe


def mlterm_setup(home):
    os.makedirs(os.path.join(home, ".mlterm"), exist_ok=True)
    with open(os.path.join(home, ".mlterm", "aafont"), "w") as f:
        f.write("DEFAULT=%s 12\nISO10646_UCS4_1=%s 12\n" % (FONT, FONT))


def mlterm(probe, home, tag):
    return ["mlterm", "-g", "%dx%d" % (COLUMNS, ROWS), "-w", "12", "--type=xft", "-e"] + probe


def sakura(probe, home, tag):
    return ["sakura", "-c", str(COLUMNS), "-r", str(ROWS), "-f", FONT + " 12", "-x", shlex.join(probe)]


def kitty(probe, home, tag):
    options = ["font_family=" + FONT, "font_size=12", "remember_window_size=no",
               "initial_window_width=%dc" % COLUMNS, "initial_window_height=%dc" % ROWS,
               "cursor_blink_interval=0", "window_padding_width=0", "placement_strategy=top-left",
               "confirm_os_window_close=0", "shell_integration=disabled", "allow_remote_control=no"]
    argv = ["kitty", "--config", "NONE"]
    for o in options:
        argv += ["-o", o]
    return argv + probe


def alacritty(probe, home, tag):
    options = ["window.dimensions.columns=%d" % COLUMNS, "window.dimensions.lines=%d" % ROWS,
               "font.size=12", "font.normal.family=" + FONT, "cursor.blinking=Never"]
    argv = ["alacritty", "--config-file", "/dev/null"]
    for o in options:
        argv += ["-o", o]
    return argv + ["-e"] + probe


def konsole_setup(home):
    share = os.path.join(home, ".local", "share", "konsole")
    config = os.path.join(home, ".config")
    os.makedirs(share, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(share, "Probe.profile"), "w") as f:
        f.write("[Appearance]\nFont=%s,12,-1,5,50,0,0,0,0,0\n\n[General]\nName=Probe\nParent=FALLBACK/\n"
                "TerminalColumns=%d\nTerminalRows=%d\n\n[Scrolling]\nScrollBarPosition=2\n\n"
                "[Cursor Options]\nCursorShape=0\n" % (FONT, COLUMNS, ROWS))
    with open(os.path.join(config, "konsolerc"), "w") as f:
        f.write("[Desktop Entry]\nDefaultProfile=Probe.profile\n\n[KonsoleWindow]\nShowMenuBarByDefault=false\n"
                "[MainWindow]\nMenuBar=Disabled\nToolBarsMovable=Disabled\n[TabBar]\nTabBarVisibility=AlwaysHideTabBar\n")


def konsole(probe, home, tag):
    return ["konsole", "--nofork", "--separate", "--hide-menubar", "--hide-tabbar", "--notransparency",
            "--profile", "Probe", "-e"] + probe


ROWS_RUN = [
    Row("xterm", ["xterm"], ["xterm"], xterm("xterm-256color"), {"COLORTERM": None}, shows="exact"),
    # xterm takes COLORTERM out of its children's environment: set inside, as a shell's rc file would.
    Row("xterm-truecolor", ["xterm"], ["xterm"], xterm("xterm-256color", colorterm_inside), {"COLORTERM": None},
        shows="exact"),
    Row("urxvt", ["rxvt-unicode"], ["urxvt"], urxvt, {"COLORTERM": None}, shows="exact"),
    Row("st", ["stterm"], ["st"], st, {"COLORTERM": None}, shows="exact"),
    Row("mlterm", ["mlterm"], ["mlterm"], mlterm, {"COLORTERM": None}, setup=mlterm_setup, shows="exact"),
    Row("sakura", ["sakura"], ["sakura"], sakura, {"COLORTERM": None}, shows="exact"),
    Row("kitty", ["kitty"], ["kitty"], kitty, {"COLORTERM": None, "LIBGL_ALWAYS_SOFTWARE": "1"}, shows="exact"),
    Row("alacritty", ["alacritty"], ["alacritty"], alacritty,
        {"COLORTERM": None, "LIBGL_ALWAYS_SOFTWARE": "1", "WINIT_X11_SCALE_FACTOR": "1"}, shows="exact"),
    Row("konsole", ["konsole"], ["konsole"], konsole, {"COLORTERM": None, "QT_QPA_PLATFORM": "xcb"},
        setup=konsole_setup, shows="exact"),
    Row("tmux-in-xterm", ["tmux", "xterm"], ["tmux", "xterm"], xterm("xterm-256color", tmux_inside),
        {"COLORTERM": None}, stop=lambda home, tag: ["tmux", "-L", tag, "kill-server"], shows="256"),
    # TERM=xterm outside, as Debian's xterm says, with the man page's ~/.screenrc line.
    Row("screen-in-xterm", ["screen", "xterm"], ["screen", "xterm"], xterm("xterm", screen_inside_as_documented),
        {"COLORTERM": None}, stop=lambda home, tag: ["screen", "-S", tag, "-X", "quit"], shows="256"),
    Row("screen-in-xterm-256color", ["screen", "xterm"], ["screen", "xterm"],
        xterm("xterm-256color", screen_inside), {"COLORTERM": None},
        stop=lambda home, tag: ["screen", "-S", tag, "-X", "quit"], shows="256"),
]


def by_name(name):
    for row in ROWS_RUN:
        if row.name == name:
            return row
    return None
