#include "terminal/frame.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "terminal/colour256.h"
#include "pc/cp437.h"

void BuildFrame(const Pc& p, Frame& frame, ColourMode mode) {
  Rgb now[16];
  for (uint8_t c = 0; c < 16; ++c) now[c] = TextColourRgb(p, c);
  BuildFrameInColours(p, frame, mode, now);
}

const Rgb (&StandardTextColours())[16] {
  struct TextColours {
    Rgb of[16];
  };
  static const TextColours standard = [] {
    static Pc p;
    LoadStandardPalette(p);
    TextColours t{};
    for (uint8_t c = 0; c < 16; ++c) t.of[c] = TextColourRgb(p, c);
    return t;
  }();
  return standard.of;
}

void BuildFrameInColours(const Pc& p, Frame& frame, ColourMode mode, const Rgb (&text)[16]) {
  CellColour colours[16];
  for (uint8_t c = 0; c < 16; ++c) {
    frame.palette[c] = text[c];
    switch (mode) {
      case ColourMode::kTrueColour: colours[c] = {frame.palette[c], 0}; break;
      // Steps that land on the same 256-colour entry then make no change to send.
      case ColourMode::kXterm256: colours[c] = {Xterm256Rgb(NearestXterm256(frame.palette[c])), 0}; break;
      case ColourMode::kLinuxConsole:
      case ColourMode::kXtermPalette: colours[c] = {Rgb{0, 0, 0}, c}; break;
    }
  }
  for (int i = 0; i < kColumns * kRows; ++i) {
    uint8_t ch = p.screen[i * 2];
    uint8_t attribute = p.screen[i * 2 + 1];
    frame.cells[i] = {kCp437ToUnicode[ch], colours[attribute & 0x0F], colours[(attribute >> 4) & 0x07]};
  }
  frame.cursorColumn = p.cursorColumn;
  frame.cursorRow = p.cursorRow;
  if (CursorHidden(p) || p.cursorStart > p.cursorEnd) {
    frame.cursor = CursorLook::kHidden;
  } else {
    frame.cursor = p.cursorStart >= 5 ? CursorLook::kUnderline : CursorLook::kBlock;
  }
}

namespace {

// The frame's bytes go into one fixed buffer: no allocation or growth checks per cell. Its size is
// the worst frame's, added up from the longest piece each step can append (below), so it cannot
// overflow. The appenders run once per cell and are forced inline: calls cost more than their work.
struct Sink {
  char* p;
  void operator+=(char c) { *p++ = c; }
  void operator+=(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void append(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};
// The longest piece of each kind a frame appends.
constexpr std::size_t kLongestMove = sizeof "\x1b[25;80H" - 1;
constexpr std::size_t kLongestGlyph = 3;  // every CP437 glyph lies below U+10000
constexpr std::size_t kLongestSkippedRewrite = 4;  // cells rewritten instead of a move
constexpr std::size_t kLongestSgr = sizeof "\x1b[38;2;255;255;255;48;2;255;255;255m" - 1;
constexpr std::size_t kLongestCell = (kLongestMove > kLongestSkippedRewrite * kLongestGlyph
                                          ? kLongestMove
                                          : kLongestSkippedRewrite * kLongestGlyph) +
                                     kLongestSgr + kLongestGlyph;
constexpr std::size_t kLongestPalette = 16 * (sizeof "\x1b]4;15;rgb:aa/bb/cc\x1b\\" - 1);
constexpr std::size_t kLongestFraming = sizeof "\x1b[?2026h\x1b[?25l" - 1 + kLongestMove +
                                        sizeof "\x1b[3 q\x1b[?25h\x1b[?2026l" - 1;
// One spare byte: a colour component is copied four bytes at a time.
constexpr std::size_t kFrameBufferBytes =
    std::size_t{kColumns} * kRows * kLongestCell + kLongestPalette + kLongestFraming + 1;

// Cells whose foreground or background cannot be seen, so that colour need not be sent.
bool ForegroundShows(char32_t g) { return g != U' ' && g != U'\x00A0'; }
bool BackgroundShows(char32_t g) { return g != U'\x2588'; }

void AppendNumber(Sink& out, unsigned v) {
  char digits[10];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

// Colour components are written for every recoloured cell: their digits come from a table.
struct Digits {
  char text[4];
  uint8_t length;
};
constexpr auto kComponentDigits = [] {
  std::array<Digits, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    Digits& d = table[v];
    if (v >= 100) d.text[d.length++] = static_cast<char>('0' + v / 100);
    if (v >= 10) d.text[d.length++] = static_cast<char>('0' + v / 10 % 10);
    d.text[d.length++] = static_cast<char>('0' + v % 10);
  }
  return table;
}();

[[gnu::always_inline]] inline void AppendComponent(Sink& out, uint8_t v) {
  const Digits& d = kComponentDigits[v];
  std::memcpy(out.p, d.text, 4);  // fixed size: no call; the spare byte is overwritten next
  out.p += d.length;
}

[[gnu::always_inline]] inline void AppendGlyph(Sink& out, char32_t c) { out.p += EncodeUtf8(c, out.p); }

// VGA text colours 0..7 are black, blue, green, cyan, red, magenta, brown, grey; the console's
// SGR colours run black, red, green, yellow, blue, magenta, cyan, white.
constexpr char kConsoleColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

[[gnu::always_inline]] inline void AppendColour(Sink& out, bool background, CellColour colour,
                                                ColourMode mode) {
  const Rgb c = colour.rgb;
  if (mode == ColourMode::kXtermPalette) {
    const uint8_t number = colour.console;
    // Backgrounds are 0..7; the bright foregrounds are the palette's entries 8..15 (SGR 90..97).
    out += background ? '4' : number >= 8 ? '9' : '3';
    out += kConsoleColour[number & 7];
    return;
  }
  if (mode == ColourMode::kLinuxConsole) {
    const uint8_t number = colour.console;
    if (background) {
      out += '4';
    } else {
      out += number >= 8 ? "1;3" : "22;3";  // the bright half through the bold attribute
    }
    out += kConsoleColour[number & 7];
    return;
  }
  out += background ? "48;" : "38;";
  if (mode == ColourMode::kTrueColour) {
    out += "2;";
    AppendComponent(out, c.r);
    out += ';';
    AppendComponent(out, c.g);
    out += ';';
    AppendComponent(out, c.b);
  } else {
    out += "5;";
    AppendComponent(out, NearestXterm256(c));
  }
}

// Sets the pen for one cell, sending only the colours that differ and show (exact: that differ).
[[gnu::always_inline]] inline void SetPen(const FrameCell& cell, ColourMode mode, TerminalPen& pen, Sink& out,
                                          bool exact) {
  bool sendFg = (exact || ForegroundShows(cell.glyph)) && (!pen.known || !(pen.fg == cell.fg));
  bool sendBg = (exact || BackgroundShows(cell.glyph)) && (!pen.known || !(pen.bg == cell.bg));
  if (!pen.known) sendFg = sendBg = true;
  if (!sendFg && !sendBg) return;
  out += "\x1b[";
  if (sendFg) AppendColour(out, false, cell.fg, mode);
  if (sendFg && sendBg) out += ';';
  if (sendBg) AppendColour(out, true, cell.bg, mode);
  out += 'm';
  if (sendFg) pen.fg = cell.fg;
  if (sendBg) pen.bg = cell.bg;
  pen.known = true;
}

// Whether the terminal's cell already shows what the next frame's cell shows.
bool LooksSame(const FrameCell& held, const FrameCell& next, bool exact) {
  if (exact) return held == next;
  return held.glyph == next.glyph && (!ForegroundShows(next.glyph) || held.fg == next.fg) &&
         (!BackgroundShows(next.glyph) || held.bg == next.bg);
}

void MoveTo(int column, int row, Sink& out) {
  if (column == 0 && row == 0) {
    out += "\x1b[H";
    return;
  }
  out += "\x1b[";
  AppendNumber(out, static_cast<unsigned>(row + 1));
  if (column > 0) {
    out += ';';
    AppendNumber(out, static_cast<unsigned>(column + 1));
  }
  out += 'H';
}

// Whether a cell left unchanged can be written again at no colour cost, cheaper than a move.
bool FreeToRewrite(const FrameCell& cell, const TerminalPen& pen, bool exact) {
  return pen.known && ((!exact && !ForegroundShows(cell.glyph)) || cell.fg == pen.fg) &&
         ((!exact && !BackgroundShows(cell.glyph)) || cell.bg == pen.bg);
}


// Never a CP437 glyph: a held cell marked unknown matches nothing.
constexpr char32_t kUnknownGlyph = 0xFFFF;

// The part of a window around the picture that is blanked with spaces (a 4K screen in a small
// font is about 380x110); a window reported larger is erased instead, at a cost that does not
// grow with it.
constexpr int kSpacedColumns = 400;
constexpr int kSpacedRows = 150;

// The terminal's palette entry for each text colour: the ANSI order, bright ones 8 above.
uint8_t PaletteEntry(uint8_t colour) { return static_cast<uint8_t>((kConsoleColour[colour & 7] - '0') + (colour & 8)); }

// The text colours some cell of the frame shows.
uint16_t ColoursInUse(const Frame& frame) {
  uint16_t used = 0;
  for (const FrameCell& cell : frame.cells) {
    if (ForegroundShows(cell.glyph)) used = static_cast<uint16_t>(used | 1u << cell.fg.console);
    if (BackgroundShows(cell.glyph)) used = static_cast<uint16_t>(used | 1u << cell.bg.console);
  }
  return used;
}

// Sets the palette entries in use whose colour changed: OSC 4 ; n ; rgb:rr/gg/bb ST (xterm), or
// OSC P and a hex digit and rrggbb (the Linux console). Returns the text colours it set.
uint16_t AppendPalette(const Frame* held, const Frame& next, ColourMode mode, TerminalPen& pen, Sink& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint16_t used = ColoursInUse(next);
  uint16_t set = 0;
  if (!held) pen.paletteKnown = 0;
  for (uint8_t c = 0; c < 16; ++c) {
    const uint16_t bit = static_cast<uint16_t>(1u << c);
    const bool same = held && held->palette[c] == next.palette[c];
    if (!(used & bit)) {
      // Not set while no cell shows it; once its colour moves on, the terminal's entry is stale.
      if (!same) pen.paletteKnown = static_cast<uint16_t>(pen.paletteKnown & ~bit);
      continue;
    }
    if ((pen.paletteKnown & bit) && same) continue;
    pen.paletteKnown = static_cast<uint16_t>(pen.paletteKnown | bit);
    set = static_cast<uint16_t>(set | bit);
    const Rgb rgb = next.palette[c];
    if (mode == ColourMode::kLinuxConsole) {
      out += "\x1b]P";
      out += kHex[PaletteEntry(c)];
      for (uint8_t v : {rgb.r, rgb.g, rgb.b}) {
        out += kHex[v >> 4];
        out += kHex[v & 15];
      }
      continue;
    }
    out += "\x1b]4;";
    AppendNumber(out, PaletteEntry(c));
    out += ";rgb:";
    const uint8_t guns[3] = {rgb.r, rgb.g, rgb.b};
    for (int g = 0; g < 3; ++g) {
      out += kHex[guns[g] >> 4];
      out += kHex[guns[g] & 15];
      if (g < 2) out += '/';
    }
    out += "\x1b\\";  // ST: the string's end
  }
  return set;
}

// Marks the held cells that show one of the given text colours as unknown, so they are drawn again.
void ForgetCellsIn(Frame& held, uint16_t colours) {
  for (FrameCell& cell : held.cells) {
    const bool fg = ForegroundShows(cell.glyph) && (colours >> cell.fg.console & 1u);
    const bool bg = BackgroundShows(cell.glyph) && (colours >> cell.bg.console & 1u);
    if (fg || bg) cell.glyph = kUnknownGlyph;
  }
}

}  // namespace

void ForgetFrame(Frame& held) {
  for (FrameCell& cell : held.cells) cell.glyph = kUnknownGlyph;
}

void EncodeFrame(Frame* held, const Frame& next, ColourMode mode, TerminalPen& pen,
                 std::string& bytes, FrameDetail detail) {
  static char buffer[kFrameBufferBytes];
  const bool exact = detail == FrameDetail::kExact;
  Sink out{buffer};
  out += "\x1b[?2026h";
  const char* header = out.p;
  if (UsesPalette(mode)) {
    const uint16_t set = AppendPalette(held, next, mode, pen, out);
    if (held) std::memcpy(held->palette, next.palette, sizeof held->palette);
    if (held && set && mode == ColourMode::kLinuxConsole) ForgetCellsIn(*held, set);
  }
  bool cursorHiddenForDrawing = false;
  // What the terminal's cell now holds: the glyph with the colours the pen really gave it.
  auto record = [&](int i, char32_t glyph) {
    if (held) held->cells[i] = {glyph, pen.fg, pen.bg};
  };

  for (int row = 0; row < kRows; ++row) {
    int at = -1;  // terminal cursor column within this row, -1 when unknown
    for (int column = 0; column < kColumns; ++column) {
      const int i = row * kColumns + column;
      const FrameCell& cell = next.cells[i];
      if (held && LooksSame(held->cells[i], cell, exact)) continue;
      if (!cursorHiddenForDrawing && pen.cursorKnown && pen.cursor != CursorLook::kHidden) {
        out += "\x1b[?25l";
        cursorHiddenForDrawing = true;
      }
      if (at >= 0 && at < column && static_cast<std::size_t>(column - at) <= kLongestSkippedRewrite) {
        bool cheap = true;
        for (int c = at; c < column && cheap; ++c) cheap = FreeToRewrite(next.cells[row * kColumns + c], pen, exact);
        if (cheap) {
          for (int c = at; c < column; ++c) {
            AppendGlyph(out, next.cells[row * kColumns + c].glyph);
            record(row * kColumns + c, next.cells[row * kColumns + c].glyph);
          }
          at = column;
        }
      }
      if (at != column) MoveTo(column, row, out);
      SetPen(cell, mode, pen, out, exact);
      AppendGlyph(out, cell.glyph);
      record(i, cell.glyph);
      at = column + 1 < kColumns ? column + 1 : -1;  // after column 80 the wrap state is unknown
    }
  }

  bool drew = out.p != header;
  bool cursorChanged = !held || !pen.cursorKnown || pen.cursor != next.cursor ||
                       held->cursorColumn != next.cursorColumn || held->cursorRow != next.cursorRow;
  if (held) {
    held->cursorColumn = next.cursorColumn;
    held->cursorRow = next.cursorRow;
    held->cursor = next.cursor;
  }
  if (!drew && !cursorChanged) return;
  MoveTo(next.cursorColumn, next.cursorRow, out);
  if (next.cursor == CursorLook::kHidden) {
    bool alreadyHidden = cursorHiddenForDrawing || (pen.cursorKnown && pen.cursor == CursorLook::kHidden);
    if (!alreadyHidden) out += "\x1b[?25l";
  } else {
    // The Linux console has no DECSCUSR; its cursor is an underline already.
    if ((!pen.cursorKnown || pen.cursor != next.cursor) && mode != ColourMode::kLinuxConsole) {
      out += next.cursor == CursorLook::kUnderline ? "\x1b[3 q" : "\x1b[1 q";
    }
    if (!pen.cursorKnown || pen.cursor == CursorLook::kHidden || cursorHiddenForDrawing) out += "\x1b[?25h";
  }
  pen.cursor = next.cursor;
  pen.cursorKnown = true;
  out += "\x1b[?2026l";
  bytes.append(buffer, static_cast<std::size_t>(out.p - buffer));
}

void AppendClearOutside(int rows, int columns, ColourMode mode, std::string& out) {
  out += "\x1b[0m\x1b[H\x1b[2J";
  switch (mode) {
    case ColourMode::kTrueColour: out += "\x1b[48;2;0;0;0m"; break;
    case ColourMode::kXterm256: out += "\x1b[48;5;16m"; break;
    case ColourMode::kLinuxConsole: out += "\x1b]P0000000\x1b[40m"; break;
    case ColourMode::kXtermPalette: out += "\x1b]4;0;rgb:00/00/00\x1b\\\x1b[40m"; break;
  }
  // Spaces, so that no terminal's own background shows, where the window is of a size a screen
  // can hold; past that, erasing in the black background (most terminals erase in it).
  const int spacedRows = rows < kSpacedRows ? rows : kSpacedRows;
  const int spacedColumns = columns < kSpacedColumns ? columns : kSpacedColumns;
  char move[24];
  for (int row = 0; row < spacedRows; ++row) {
    int from = row < kRows ? kColumns : 0;
    if (from >= columns) continue;
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, from + 1);
    out += move;
    if (spacedColumns > from) out.append(static_cast<size_t>(spacedColumns - from), ' ');
    if (columns > spacedColumns) out += "\x1b[K";
  }
  if (rows > spacedRows) {
    std::snprintf(move, sizeof move, "\x1b[%d;1H\x1b[J", spacedRows + 1);
    out += move;
  }
}
