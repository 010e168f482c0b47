#!/usr/bin/env python3
"""One emulator's row: under an Xvfb of its own, a whole run, Ctrl-C in a fade and SIGTERM in a
fade, each in a fresh window with the probe inside; prints the row and writes result.json.

  run_row.py ROW --program build/varngen --probe PROBE --screens resources/screens
             --fixture tests/fixtures/typical-run.app --out build/real_terminals

Exit 0 when every check passed, 1 when one failed, 77 when the emulator is not installed (under
CI=1 that is a failure too)."""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

import checks
import emulators
import scenarios
import screens
from display import Display
from session import Failure, Session

TOOLS = [("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("xwd", "x11-apps"), ("convert", "imagemagick")]
SKIP = 77


def in_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def missing_for(row):
    needed = TOOLS + list(zip(row.binaries, row.packages))
    return [(tool, pkg) for tool, pkg in needed if not shutil.which(tool)]


def emulator_env(row, display, home, sockets):
    os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8", "SHELL": "/bin/sh",
           "USER": "root", "LOGNAME": "root", "XDG_RUNTIME_DIR": os.path.join(home, "run"),
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "TMUX_TMPDIR": sockets,
           "SCREENDIR": sockets, "NO_AT_BRIDGE": "1"}
    env.update(display.env())
    for key, value in row.env.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def exit_checks(result, kind, s, expected_exit=None):
    before, after = s.before, s.after
    result["cells"]["%s:palette" % kind] = checks.palette(before, after)
    result["cells"]["%s:stray" % kind] = checks.stray(after)
    result["cells"]["%s:prompt" % kind] = checks.prompt(after, s.line_colours)
    result["cells"]["%s:cursor" % kind] = checks.cursor(s.cursor_shown, after)
    result["exits"][kind] = after.get("exit", "?")
    result["palette_back"][kind] = result["cells"]["%s:palette" % kind]["ok"]
    if expected_exit and after.get("exit") != expected_exit:
        result["cells"]["%s:palette" % kind]["detail"] += " (the program ended with %s, want %s)" % (
            after.get("exit"), expected_exit)


def fail_rest(result, kind, names, failure, where):
    for name in names:
        key = name if name in [c for c, _ in checks.COLUMNS] else "%s:%s" % (kind, name)
        if key not in result["cells"]:
            result["cells"][key] = checks.cell(False, "%s (%s)" % (failure, where))


def intro_cells(result, shows):
    """The colours after each fade-in and the fade, as far as they were seen."""
    for key in ("title", "menu"):
        if key in result and key not in result["cells"]:
            result["cells"][key] = checks.colours(result[key], shows)
    if "fade" in result and "fade" not in result["cells"]:
        result["cells"]["fade"] = checks.cell(*result["fade"])


def run_kind(kind, row, args, display, home, shows, intro, result):
    folder = os.path.join(args.out, row.name, kind)
    # Sockets' paths are limited to 108 bytes: tmux's and screen's go to a short folder of their own.
    tag = "v%d%s" % (os.getpid(), kind[0])
    sockets = tempfile.mkdtemp(prefix="varn-real-")
    probe = [args.probe, folder, args.program]
    env = emulator_env(row, display, home, sockets)
    s = Session(row, display, env, home, folder, probe, tag)
    own = {"normal": ["menu-waits", "title", "menu", "fade", "file"], "ctrl-c": [], "sigterm": []}[kind]
    try:
        s.start()
        result["term"] = (s.before.get("term", "?"), s.before.get("colorterm", "?"))
        result["size"] = s.before.get("size", "?")
        result["theme_taken"] = checks.theme_taken(s.before)
        if kind == "normal":
            menu_shot = scenarios.watch_intro(s, intro, result)
            intro_cells(result, shows)
            result["cells"]["menu-waits"] = checks.cell(*scenarios.menu_waits(s, intro, menu_shot))
            scenarios.whole_run(s, intro, menu_shot)
            written = os.path.join(folder, "run", "jd-varn.app")
            want = open(args.fixture, "rb").read()
            got = open(written, "rb").read() if os.path.exists(written) else None
            result["cells"]["file"] = checks.cell(got == want, "as the native pty run" if got == want else
                                                  "no jd-varn.app written" if got is None else
                                                  "differs from the native run's file (kept: %s)" % written)
            s.finish("normal exit")
            exit_checks(result, kind, s, "code 0")
        elif kind == "ctrl-c":
            scenarios.ctrl_c(s, intro, result)
            s.finish("Ctrl-C")
            exit_checks(result, kind, s, "code 255")
        else:
            scenarios.sigterm(s, intro, result)
            s.finish("SIGTERM")
            exit_checks(result, kind, s)
    except Failure as f:
        intro_cells(result, shows)
        fail_rest(result, kind, own + [c for c, _ in checks.PER_EXIT], "%s: %s" % (f.check, f.detail),
                  "pictures in %s" % folder)
        # The program may still be waiting; the records after it are still worth having.
        try:
            os.kill(s.pid, 15)
        except (AttributeError, ProcessLookupError):
            pass
        s.mark("seen-shown")
        s.mark("quit")
    finally:
        s.close(env)
        shutil.rmtree(sockets, ignore_errors=True)


def print_row(result):
    print("== %s (TERM=%s COLORTERM=%s, %s cells) ==" % ((result["row"],) + tuple(result.get("term", ("?", "?")))
                                                       + (result.get("size", "?"),)))
    for key, label in checks.COLUMNS:
        c = result["cells"].get(key, checks.cell(None, "not run"))
        mark = {True: "pass", False: "FAIL", None: "n/a"}[c["ok"]]
        print("  %-30s %-4s  %s" % (label, mark, c["detail"]))
    print("  colour path seen: %s; title: %s" % (result.get("path", "?"), result.get("title", ("?", [], "?"))[2]))
    print("  menu after its fade: %s" % result.get("menu", ("?", [], "?"))[2])
    print("  palette back exactly: %s" % ", ".join("%s %s" % (k, {True: "yes", False: "no", None: "n/a"}[v])
                                                for k, v in result["palette_back"].items()))
    print("  theme written with OSC 4 read back as written: %s" % ("yes" if result.get("theme_taken") else "no"))
    print("  exits: %s" % ", ".join("%s: %s" % kv for kv in result["exits"].items()))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("row")
    p.add_argument("--program", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--screens", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--only", choices=["normal", "ctrl-c", "sigterm"])
    args = p.parse_args()
    row = emulators.by_name(args.row)
    if row is None:
        print("no such row: %s" % args.row)
        return 2
    missing = missing_for(row)
    if missing:
        what = ", ".join("%s (Debian package %s)" % m for m in missing)
        print("%s %s: missing %s; `scripts/bootstrap real` installs them" % ("FAIL" if in_ci() else "SKIP", row.name, what))
        return 1 if in_ci() else SKIP

    folder = os.path.join(args.out, row.name)
    shutil.rmtree(folder, ignore_errors=True)
    home = os.path.join(folder, "home")
    os.makedirs(home)
    if row.setup:
        row.setup(home)
    shots = {n: screens.load(args.screens, n) for n in ("03-title.bin", "05-menu.bin")}
    intro = scenarios.Intro(shots)
    result = {"row": row.name, "cells": {}, "exits": {}, "palette_back": {}}
    started = time.monotonic()
    display = Display(folder)
    try:
        for kind in ("normal", "ctrl-c", "sigterm"):
            if args.only and kind != args.only:
                continue
            run_kind(kind, row, args, display, home, row.shows, intro, result)
    finally:
        display.close()
    result["seconds"] = round(time.monotonic() - started, 1)
    with open(os.path.join(folder, "result.json"), "w") as f:
        json.dump(result, f, indent=1)
    print_row(result)
    print("  took %.0f s; pictures and records in %s" % (result["seconds"], folder))
    failed = [label for key, label in checks.COLUMNS if result["cells"].get(key, {"ok": None})["ok"] is False]
    if failed:
        print("%s FAILED: %s" % (row.name, ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
