#!/usr/bin/env python3
"""One console kind: boots the VM, proves the console is the kind it claims, plays the runs and
prints their table. Exit 0 when every check passes, 1 when one fails, 77 when something the VM
needs is not installed (1 under CI=1, where a skip is a failure)."""
import argparse
import json
import os
import shutil
import sys
import time
from types import SimpleNamespace

import font_run
import initramfs
import runs
import screens
from kinds import kind_named
from session import Session
from vm import Vm

SKIP = 77


def skip(message):
    if os.environ.get("CI") == "1":
        print(f"FAIL (CI=1, no skipping): {message}")
        sys.exit(1)
    print(f"SKIP: {message}")
    sys.exit(SKIP)


def prove_console(vm, kind):
    """The console driver tty1 is bound to, read from /sys, and the framebuffer's name and depth."""
    bound = vm.check("for v in /sys/class/vtconsole/vtcon*; do "
                     "[ \"$(cat $v/bind)\" = 1 ] && cat $v/name; done; true")
    fb = vm.run("cat /sys/class/graphics/fb0/name /sys/class/graphics/fb0/bits_per_pixel "
                "/sys/class/graphics/fb0/virtual_size")
    fb_lines = fb[1].split() if fb[0] == 0 else []
    ok = kind.driver in bound and (fb_lines[:1] == [kind.fb_name] if kind.fb_name else fb[0] != 0)
    seen = bound.strip().replace("\n", ", ") + (
        f"; fb0 {fb_lines[0]}, {fb_lines[1]} bits, {fb_lines[2]}" if len(fb_lines) == 3 else "; no fb0")
    return runs.Row("console is the kind", ok, seen)


def table(kind, rows):
    width = max(len(r.check) for r in rows)
    lines = [f"{'kind':7} | {'check':{width}} | result | detail"]
    for r in rows:
        lines.append(f"{kind:7} | {r.check:{width}} | {'pass' if r.ok else 'FAIL':6} | {r.detail}")
        if r.colours:
            lines.append(f"{'':7} | {'':{width}} |        | colours sampled: {r.colours}")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kind", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--screens", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--out", required=True, help="this kind's folder for logs and screenshots")
    p.add_argument("--cache", required=True, help="where the initramfs is kept")
    args = p.parse_args()
    kind = kind_named(args.kind)

    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 not found (Debian: qemu-system-x86)")
    try:
        kernel, initrd = initramfs.build(args.program, args.probe, args.cache)
    except initramfs.Missing as missing:
        skip(str(missing))
    files = SimpleNamespace(
        title=screens.load_screen(os.path.join(args.screens, "03-title.bin")),
        menu=screens.load_screen(os.path.join(args.screens, "05-menu.bin")),
        ansi=screens.load_screen(os.path.join(args.screens, "06-ansi.bin")),
        final=screens.load_screen(os.path.join(args.screens, "11-final.bin")),
        expected=open(args.fixture, "rb").read())

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    began = time.monotonic()
    try:
        vm = Vm(kind, kernel, initrd, args.out)
    except Exception as failure:
        log = os.path.join(args.out, "kernel.log")
        tail = open(log, errors="replace").read()[-2000:] if os.path.exists(log) else ""
        print(f"{tail}\nFAIL: {kind.name}: boot: {type(failure).__name__}: {failure} (logs in {args.out})")
        return 1
    booted = time.monotonic() - began
    rows = []
    try:
        rows.append(prove_console(vm, kind))
        if rows[0].ok:
            session = Session(vm, kind)
            for name, run in runs.RUNS + font_run.RUNS:
                try:
                    run(session, files, rows)
                except Exception as failure:  # a step never came: the rest of the run is lost
                    rows.append(runs.Row(f"{name}: finished", False, f"{type(failure).__name__}: {failure}"))
                    try:
                        vm.run("kill -KILL $(pidof varngen) 2>/dev/null; stty sane < /dev/tty1")
                    except Exception:  # the guest is gone: the next runs say so themselves
                        pass
    finally:
        vm.close()
    took = time.monotonic() - began

    print(table(kind.name, rows))
    print(f"{kind.name}: booted in {booted:.1f} s, all runs in {took:.1f} s; "
          f"logs and screenshots in {args.out}")
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"kind": kind.name, "seconds": round(took, 1),
                   "rows": [r.__dict__ for r in rows]}, f, indent=1)
    failed = [r.check for r in rows if not r.ok]
    if failed:
        print(f"FAIL: {kind.name}: " + "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
