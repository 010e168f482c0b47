"""The checks of one row, each a table cell: pass, FAIL or n/a, with what was seen."""

EXITS = [("normal", "normal exit"), ("ctrl-c", "Ctrl-C in a fade"), ("sigterm", "SIGTERM in a fade")]
PER_EXIT = [("palette", "palette back"), ("stray", "no stray bytes"), ("prompt", "prompt below"),
            ("cursor", "cursor visible")]
COLUMNS = ([("menu-waits", "menu waits"), ("title", "title colours"), ("menu", "menu colours"),
            ("fade", "even fade"), ("file", "same file")]
           + [("%s:%s" % (e, c), "%s: %s" % (e, label)) for e, _ in EXITS for c, label in PER_EXIT])


def cell(ok, detail):
    return {"ok": ok, "detail": detail}


def colours(seen, wanted):
    """seen: (path, wrong cells, hexes) from picture.colour_path."""
    path, wrong, hexes = seen
    if path == wanted:
        return cell(True, "%s: %s" % (path, hexes))
    if path == "other":
        return cell(False, "neither the VGA colours nor their nearest 256: " + "; ".join(wrong[:6]))
    return cell(False, "%s colours where %s was expected: %s" % (path, wanted, hexes))


def palette(before, after):
    b, a = before["palette"], after["palette"]
    if all(v == "none" for v in b.values()):
        return cell(None, "the terminal answers no palette query")
    changed = ["%d: %s -> %s" % (n, b[n], a.get(n, "none")) for n in sorted(b) if a.get(n) != b[n]]
    if changed:
        return cell(False, "%d entries changed: %s" % (len(changed), "; ".join(changed)))
    return cell(True, "all %d entries as before" % len(b))


def stray(after):
    bytes_left = after.get("stray", "")
    return cell(not bytes_left, "left at the prompt: %s" % bytes_left if bytes_left else "none")


def prompt(after, line_colours):
    """The shell's prompt goes where the cursor is: column 1 of a line with nothing on it."""
    row, column = (int(x) for x in after["cursor"].split())
    where = "row %d, column %d" % (row, column)
    if column != 1:
        return cell(False, "the shell's prompt would start at %s, behind other text" % where)
    if line_colours is None:
        return cell(False, "the shell's prompt would start at %s, outside the window" % where)
    if line_colours > 1:
        return cell(False, "the shell's prompt would start at %s, over the picture (%d colours on that line)"
                    % (where, line_colours))
    return cell(True, "the shell's prompt would start at %s, a blank line" % where)


def cursor(shown, after):
    mode = after.get("cursor-mode", "none")
    said = {"1": "set", "2": "reset"}.get(mode, "not answered")
    if shown is None:
        return cell(False, "cursor position unknown; DECRQM ?25 %s" % said)
    return cell(shown, "%s in the picture; DECRQM ?25 %s" % ("shows" if shown else "does not show", said))


def theme_taken(before):
    """Whether the theme's writes were read back as written (Konsole ignores them)."""
    wanted = {1: "rgb:1212/3434/5656", 4: "rgb:6565/4343/2121", 9: "rgb:9a9a/bcbc/dede",
              15: "rgb:eded/cbcb/a9a9", 100: "rgb:1313/5757/9b9b"}
    return all(before["palette"].get(n, "").lower() == v for n, v in wanted.items())
