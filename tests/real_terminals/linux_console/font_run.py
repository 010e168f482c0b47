"""The program on a console font without the pictures' shades and half blocks: before the first
picture it names the missing glyphs and the setfont lines that load a font with them, and waits;
Enter goes on to the title, and Ctrl-C there ends it with the console given back. The font the
other runs use is loaded again at the end."""
import os

import fonts
import runs
import screens
from runs import Row

LABEL = "font lacking glyphs"


class NoNotice(Exception):
    pass


# tty1's settings as the program is given them and as it leaves them, written by the shell
# itself: at its prompt the shell's line editing holds settings of its own.
COMMAND = "stty -g > /share/tty-before; varngen; s=$?; stty -g > /share/tty-after; echo $s > /share/rc\r"


def tty_modes(session, name):
    with open(os.path.join(session.vm.share, name)) as f:
        return f.read().strip()


def lit_as_text(session, console, font):
    """The screenshot of the notice: every row with text shows pixels off the background in its
    text, every other row none (the cursor's cell aside)."""
    image, path = session.screenshot("font-notice", console)
    cw, ch = image.full_width // console.cols, image.full_height // console.rows
    background = runs.THEME[0]
    cols, rows = min(console.cols, image.width // cw), min(console.rows, image.height // ch)

    def lit(row, first, last):
        return any(not screens.close(image.pixel(x, y), background)
                   for y in range(row * ch, (row + 1) * ch) for x in range(first * cw, last * cw))

    wrong = []
    for row in range(rows):
        text = "".join(font.char(console.cell(c, row)[0]) for c in range(cols)).rstrip()
        blank_to = console.cursor[0] if console.cursor[1] == row else cols
        if text and not lit(row, 0, len(text)) or not text and lit(row, 0, blank_to):
            wrong.append(row + 1)
    return not wrong, os.path.basename(path), wrong


def font_notice_run(session, files, rows):
    font = fonts.load(session, fonts.LACKING_FONT)
    missing = font.missing()
    rows.append(Row(f"{LABEL}: loaded", bool(missing) and 0xFFFD in font.glyph_of,
                    f"{fonts.LACKING_FONT} on tty1, read back: no {fonts.names(missing) or 'glyph missing'}"))
    try:
        session.vm.check("rm -f /share/tty-before /share/tty-after")
        baseline = runs.start(session, COMMAND)
        console, palette = session.wait(lambda c, p: fonts.NOTICE_END in fonts.screen_text(c, font) or
                                        fonts.holds(c, files.title, font) >= 0.99,
                                        "the font notice or the title")
        text = fonts.screen_text(console, font)
        if fonts.NOTICE_END not in text:
            _, shot = session.screenshot("font-no-notice", console)
            rows.append(Row(f"{LABEL}: notice names them", False,
                            f"no notice: the title came first ({os.path.basename(shot)})"))
            raise NoNotice("the program went on to the title with glyphs missing")
        named = (text.startswith(f"{fonts.NOTICE_START}{fonts.names(missing)}, which") and
                 "setfont with no argument" in text and "setfont default8x16" in text and
                 text.endswith(fonts.NOTICE_END))
        rows.append(Row(f"{LABEL}: notice names them", named, repr(text)))
        share = fonts.holds(console, files.title, font)
        lit, shot, wrong = lit_as_text(session, console, font)
        rows.append(Row(f"{LABEL}: notice before any picture", share < 0.9 and palette == baseline and lit,
                        f"tty1 holds {share:.0%} of the title, the palette is "
                        + ("still the theme" if palette == baseline else runs.palette_text(palette))
                        + (f"; {shot} shows the notice's text" if lit else
                           f"; {shot} does not show it as tty1 holds it on rows {wrong}")))
        session.type("\r")
        colours = screens.colours_of(files.title)
        console, _ = session.wait(lambda c, p: fonts.holds(c, files.title, font) >= 0.99 and
                                  screens.at_full_colour(p, colours), "the title after Enter")
        _, shot = session.screenshot("font-title", console)
        rows.append(Row(f"{LABEL}: Enter goes on to the title", True,
                        f"tty1 holds {fonts.holds(console, files.title, font):.0%} of it (the missing "
                        f"glyphs as U+FFFD), its colours faded in ({os.path.basename(shot)})"))
        session.press("ctrl", "c")
        status = runs.ended(session)
        rows.append(Row(f"{LABEL}: Ctrl-C exit status", status == 255, f"{status}, expected 255"))
        console, palette = session.wait(
            lambda c, p: c.cursor[0] >= 2 and c.text(c.cursor[0] - 2, c.cursor[1], 2) == "# ",
            "the shell's prompt")
        modes, after = tty_modes(session, "tty-before"), tty_modes(session, "tty-after")
        rows.append(Row(f"{LABEL}: console given back", palette == baseline and after == modes,
                        ("the palette is the theme again" if palette == baseline else
                         f"palette left as {runs.palette_text(palette)}")
                        + (f"; tty1's settings as it found them ({after})" if after == modes else
                           f"; tty1's settings left as {after}, found as {modes}")))
        rows.append(runs.cursor_row(session, console, LABEL))
    finally:
        again = fonts.load(session, fonts.GLYPH_FONT)
        if again.missing():
            raise runs.Setup(f"{fonts.GLYPH_FONT} loaded again lacks {fonts.names(again.missing())}")


RUNS = (("font lacking glyphs", font_notice_run),)
