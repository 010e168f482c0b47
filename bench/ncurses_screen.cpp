#include "bench/ncurses_screen.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"

// Last: curses defines many short macros.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

struct NcursesScreen {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
};

NcursesScreen* StartNcurses(int outFd, const char* term, std::string& error) {
  std::setlocale(LC_ALL, "C.UTF-8");
  unsetenv("LINES");
  unsetenv("COLUMNS");
  auto* s = new NcursesScreen;
  s->out = fdopen(dup(outFd), "w");
  s->in = fdopen(dup(outFd), "r");
  s->screen = newterm(term, s->out, s->in);
  if (!s->screen) {
    error = std::string("ncurses has no terminal type ") + term + " (Debian: ncurses-term)";
    return nullptr;
  }
  set_term(s->screen);
  start_color();
  if (COLORS < 0x1000000) {
    error = std::string(term) + " is no direct-colour terminal type for ncurses";
    return nullptr;
  }
  curs_set(0);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  return s;
}

void DrawWithNcurses(NcursesScreen* s, const Pc& p) {
  set_term(s->screen);
  int colour[16];
  for (uint8_t c = 0; c < 16; ++c) {
    Rgb rgb = TextColourRgb(p, c);
    colour[c] = rgb.r << 16 | rgb.g << 8 | rgb.b;  // a direct colour is its RGB value
  }
  int pairOf[128];
  for (int& pair : pairOf) pair = -1;
  cchar_t row[kColumns];
  for (int r = 0; r < kRows; ++r) {
    for (int column = 0; column < kColumns; ++column) {
      const uint8_t* cell = &p.screen[(r * kColumns + column) * 2];
      const int attribute = cell[1] & 0x7F;
      int& pair = pairOf[attribute];
      if (pair < 0) pair = alloc_pair(colour[attribute & 0x0F], colour[attribute >> 4]);
      wchar_t glyph[2] = {static_cast<wchar_t>(kCp437ToUnicode[cell[0]]), 0};
      setcchar(&row[column], glyph, A_NORMAL, 0, &pair);
    }
    mvwadd_wchnstr(stdscr, r, 0, row, kColumns);
  }
  wnoutrefresh(stdscr);
  doupdate();
}
