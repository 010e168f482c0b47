/*
 * Draws the emulated PC's text screen through ncurses onto a descriptor the caller supplies.
 * StartNcurses has to succeed first, since its result holds the ncurses screen and the colour form
 * that DrawWithNcurses works with. A draw turns the 16 text colours into terminal colours, maps
 * attributes to colour pairs, fills stdscr row by row and leaves ncurses to send the differences.
 */
#include "bench/ncurses_screen.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "terminal/colour256.h"
#include "pc/cp437.h"

// Last: curses defines many short macros.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

struct NcursesScreen {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int fd = -1;
  NcursesColours colours;
};

namespace {

// The terminal's palette entry for a text colour: ANSI order, the bright ones 8 above.
int PaletteEntry(int colour) {
  // Swaps the red and blue bits: colour 9 has low bits 1, giving 4, and adding 8 makes 12.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[colour & 7] + (colour & 8);
}

// ncurses' 0..1000 scale, rounded up so that its initc gives back the same 8-bit value.
int Thousandths(uint8_t v) { return (v * 1000 + 254) / 255; }

}  // namespace

NcursesScreen* StartNcurses(int outFd, const char* term, NcursesColours colours,
                            std::string& error) {
  std::setlocale(LC_ALL, "C.UTF-8");
  // ncurses would take these variables over the size the terminal itself reports.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  auto* s = new NcursesScreen;
  s->fd = outFd;
  s->colours = colours;
  // Each stream owns a duplicate, so outFd itself stays free for the direct writes in
  // DrawWithNcurses.
  s->out = fdopen(dup(outFd), "w");
  s->in = fdopen(dup(outFd), "r");
  s->screen = newterm(term, s->out, s->in);
  if (!s->screen) {
    error = std::string("ncurses has no terminal type ") + term + " (Debian: ncurses-term)";
    return nullptr;
  }
  set_term(s->screen);
  start_color();
  if (colours == NcursesColours::kDirect && COLORS < 0x1000000) {
    error = std::string(term) + " is no direct-colour terminal type for ncurses";
    return nullptr;
  }
  if (colours == NcursesColours::kPalette && !can_change_color()) {
    error = std::string(term) + ": ncurses cannot change its colours";
    return nullptr;
  }
  curs_set(0);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  return s;
}

void DrawWithNcurses(NcursesScreen* s, const Pc& p) {
  set_term(s->screen);
  // ncurses' own buffer is empty between frames, so these land around all of the frame.
  (void)!::write(s->fd, "\x1b[?2026h", 8);
  int colour[16];
  for (uint8_t c = 0; c < 16; ++c) {
    const Rgb rgb = TextColourRgb(p, c);
    switch (s->colours) {
      case NcursesColours::kDirect:
        colour[c] = rgb.r << 16 | rgb.g << 8 | rgb.b;
        break;  // its RGB value
      case NcursesColours::kXterm256:
        colour[c] = NearestXterm256(rgb);
        break;
      case NcursesColours::kPalette:
        colour[c] = PaletteEntry(c);
        init_extended_color(colour[c], Thousandths(rgb.r), Thousandths(rgb.g), Thousandths(rgb.b));
        break;
    }
  }
  // -1 marks an attribute not yet met in this frame. Across frames alloc_pair returns the existing
  // pair when the same colours come back.
  int pairOf[128];
  for (int& pair : pairOf) pair = -1;
  cchar_t row[kColumns];
  for (int r = 0; r < kRows; ++r) {
    for (int column = 0; column < kColumns; ++column) {
      const uint8_t* cell = &p.screen[(r * kColumns + column) * 2];
      // Bit 7 is dropped, leaving 128 values: 0x9E becomes 0x1E, colour 14 on colour 1.
      const int attribute = cell[1] & 0x7F;
      int& pair = pairOf[attribute];
      if (pair < 0) pair = alloc_pair(colour[attribute & 0x0F], colour[attribute >> 4]);
      wchar_t glyph[2] = {static_cast<wchar_t>(kCp437ToUnicode[cell[0]]), 0};
      // The pair number travels as an int through the last argument, which overrides the short one
      // before it.
      setcchar(&row[column], glyph, A_NORMAL, 0, &pair);
    }
    mvwadd_wchnstr(stdscr, r, 0, row, kColumns);
  }
  wnoutrefresh(stdscr);
  doupdate();
  (void)!::write(s->fd, "\x1b[?2026l", 8);
}
