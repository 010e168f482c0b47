#!/usr/bin/env python3
"""The table of every console kind that has run: check by kind, pass or FAIL, from the
results.json each kind leaves in its folder. Usage: report.py BUILD/real_terminals/linux_console"""
import json
import os
import sys

from kinds import KINDS


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/real_terminals/linux_console"
    results = {}
    for kind in KINDS:
        path = os.path.join(folder, kind.name, "results.json")
        if os.path.exists(path):
            with open(path) as f:
                results[kind.name] = json.load(f)
    if not results:
        print(f"no results under {folder}")
        return 1
    checks = []
    for result in results.values():
        for row in result["rows"]:
            if row["check"] not in checks:
                checks.append(row["check"])
    names = list(results)
    width = max(len(c) for c in checks)
    print(f"| {'check':{width}} | " + " | ".join(f"{n:7}" for n in names) + " |")
    print(f"|{'-' * (width + 2)}|" + "|".join("-" * 9 for _ in names) + "|")
    for check in checks:
        cells = []
        for n in names:
            row = next((r for r in results[n]["rows"] if r["check"] == check), None)
            cells.append("-" if row is None else "pass" if row["ok"] else "FAIL")
        print(f"| {check:{width}} | " + " | ".join(f"{c:7}" for c in cells) + " |")
    print()
    for n in names:
        print(f"{n}: {results[n]['seconds']} s")
        for row in results[n]["rows"]:
            if row["colours"]:
                print(f"  {row['check']}: {row['colours']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
