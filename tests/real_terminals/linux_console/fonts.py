"""Console fonts in the VM: the one the runs use, which has every glyph the pictures are drawn
with, and one of Debian's console-setup fonts, which lacks some. What a font holds is read back
from the kernel (GIO_UNIMAP through console_probe), not taken from its file."""
import os
from dataclasses import dataclass

import screens

GLYPH_FONT = "default8x16.psf.gz"
LACKING_FONT = "Lat15-Fixed16.psf.gz"
FONT_PACKAGES = {GLYPH_FONT: "console-data", LACKING_FONT: "console-setup-linux"}

# The shades and blocks of the pictures, in the order the program names the missing ones.
PICTURE_GLYPHS = (0x2591, 0x2592, 0x2593, 0x2588, 0x2584, 0x2580)

NOTICE_START = "The console's font has no "
NOTICE_END = "Enter goes on as it is; Ctrl-C ends."


@dataclass
class Font:
    glyph_of: dict  # code point -> glyph
    codes_of: dict  # glyph -> code points

    def missing(self):
        return [c for c in PICTURE_GLYPHS if c not in self.glyph_of]

    def char(self, glyph):
        """The character a glyph stands for: its lowest code point (ASCII where it is one)."""
        codes = self.codes_of.get(glyph)
        return chr(min(codes)) if codes else "\ufffd"


def load(session, font):
    """Loads a font of the initramfs on tty1 and reads back the map the kernel now has."""
    session.vm.check(f"setfont -C /dev/tty1 /fonts/{font}")
    return read(session)


def read(session):
    session.vm.check("console_probe unimap /dev/tty1 > /share/unimap")
    glyph_of, codes_of = {}, {}
    with open(os.path.join(session.vm.share, "unimap")) as f:
        for line in f:
            code, glyph = (int(v, 16) for v in line.split())
            glyph_of.setdefault(code, glyph)
            codes_of.setdefault(glyph, set()).add(code)
    return Font(glyph_of, codes_of)


def names(codes):
    return ", ".join(f"U+{c:04X}" for c in codes)


def screen_text(console, font=None):
    """What tty1 says, its rows joined by single blanks as the program wraps its notices; each
    glyph read through the font's map (ASCII stands at its own place in both fonts here)."""
    def row(r):
        cells = range(r * console.cols, (r + 1) * console.cols)
        return "".join(font.char(console.cells[i][0]) if font else chr(console.cells[i][0])
                       for i in cells).rstrip()
    return " ".join(t for t in (row(r) for r in range(console.rows)) if t)


def notice_shown(console, font=None):
    return NOTICE_START in screen_text(console, font)


def holds(console, screen, font):
    """The share of a picture's cells tty1 holds in place under this font: a cell whose
    character the font has, as the picture has it (or alike, as screens.appearance says); one it
    lacks, as the font's replacement glyph (U+FFFD) in the picture's colours."""
    replacement = font.glyph_of.get(0xFFFD)
    same = 0
    for i, (byte, attr) in enumerate(screen):
        glyph, held_attr = console.cell(i % screens.COLUMNS, i // screens.COLUMNS)
        held = {chr(code).encode("cp437", "ignore") for code in font.codes_of.get(glyph, ())}
        alike = any(screens.appearance(b[0], held_attr) == screens.appearance(byte, attr)
                    for b in held if b)
        lacked = ord(bytes([byte]).decode("cp437")) not in font.glyph_of and byte not in screens.BLANKS
        same += alike or lacked and glyph == replacement and held_attr == attr
    return same / len(screen)
