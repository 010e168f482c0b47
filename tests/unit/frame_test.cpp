#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>

#include "display/console.h"
#include "terminal/colour256.h"
#include "terminal/frame.h"
#include "tests/test_pc/test_host.h"

namespace {

// A small terminal that understands exactly what the frame writer may send: CUP, SGR with
// 38/48;2 and 38/48;5 colours, DECTCEM, DECSCUSR, synchronized update and UTF-8 glyphs.
struct MiniTerminal {
  FrameCell cells[kColumns * kRows];
  int row = 0, column = 0;
  CellColour fg{}, bg{};
  bool cursorVisible = true;
  int shape = 0;
  bool inSync = false;

  MiniTerminal() {
    for (auto& c : cells) c = {U'?', {{1, 2, 3}, 0}, {{4, 5, 6}, 0}};
  }

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        ASSERT_LT(j, bytes.size());
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
        continue;
      }
      char32_t cp;
      int n;
      if (b < 0x80) { cp = b; n = 1; }
      else if (b < 0xE0) { cp = b & 0x1F; n = 2; }
      else if (b < 0xF0) { cp = b & 0x0F; n = 3; }
      else { cp = b & 0x07; n = 4; }
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      i += static_cast<size_t>(n);
      ASSERT_LT(column, kColumns) << "glyph written past column 80";
      cells[row * kColumns + column] = {cp, fg, bg};
      ++column;
    }
  }

  void Csi(const std::string& params, char final) {
    std::vector<int> p;
    std::string priv;
    size_t k = 0;
    if (k < params.size() && params[k] == '?') { priv = "?"; ++k; }
    int v = -1;
    std::string inter;
    for (; k < params.size(); ++k) {
      char c = params[k];
      if (isdigit(static_cast<unsigned char>(c))) v = (v < 0 ? 0 : v * 10) + (c - '0');
      else if (c == ';') { p.push_back(v < 0 ? 0 : v); v = -1; }
      else inter += c;
    }
    p.push_back(v < 0 ? 0 : v);
    if (final == 'H') {
      row = (p[0] ? p[0] : 1) - 1;
      column = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
    } else if (final == 'm') {
      for (size_t a = 0; a < p.size();) {
        int which = p[a];
        if (which != 38 && which != 48) {
          ADD_FAILURE() << "unexpected SGR " << which;
          return;
        }
        Rgb c;
        if (p[a + 1] == 2) {
          c = {uint8_t(p[a + 2]), uint8_t(p[a + 3]), uint8_t(p[a + 4])};
          a += 5;
        } else {
          c = Xterm256Rgb(uint8_t(p[a + 2]));
          a += 3;
        }
        (which == 38 ? fg : bg) = CellColour{c, 0};
      }
    } else if (final == 'h' || final == 'l') {
      bool on = final == 'h';
      if (priv == "?" && p[0] == 25) cursorVisible = on;
      if (priv == "?" && p[0] == 2026) inSync = on;
    } else if (final == 'q' && inter == " ") {
      shape = p[0];
    } else {
      ADD_FAILURE() << "unexpected sequence CSI " << params << final;
    }
  }
};

// Colours that cannot be seen in a cell don't have to match.
void ExpectShows(const MiniTerminal& t, const Frame& f) {
  for (int i = 0; i < kColumns * kRows; ++i) {
    const FrameCell& want = f.cells[i];
    const FrameCell& got = t.cells[i];
    ASSERT_EQ(got.glyph, want.glyph) << "cell " << i;
    if (want.glyph != U' ' && want.glyph != U'\x00A0') {
      ASSERT_EQ(got.fg, want.fg) << "cell " << i;
    }
    if (want.glyph != U'\x2588') {
      ASSERT_EQ(got.bg, want.bg) << "cell " << i;
    }
  }
  EXPECT_EQ(t.row, f.cursorRow);
  EXPECT_EQ(t.column, f.cursorColumn);
  EXPECT_EQ(t.cursorVisible, f.cursor != CursorLook::kHidden);
  EXPECT_FALSE(t.inSync);
}

// Every cell carries the frame's colours, visible or not.
void ExpectHoldsExactly(const MiniTerminal& t, const Frame& f) {
  for (int i = 0; i < kColumns * kRows; ++i) {
    ASSERT_EQ(t.cells[i], f.cells[i]) << "cell " << i;
  }
}

struct FrameTest : ::testing::Test {
  TestHost host;
  MiniTerminal term;
  TerminalPen pen;
  Frame a, b;
  void SetUp() override { StartTestPc(host); }
};

TEST_F(FrameTest, RandomChangesShowTheFrame) {
  std::mt19937 rng(7);
  BuildFrame(pc, a);
  std::string out;
  EncodeFrame(nullptr, a, ColourMode::kTrueColour, pen, out);
  term.Feed(out);
  ExpectShows(term, a);
  Frame held;
  ForgetFrame(held);
  out.clear();
  EncodeFrame(&held, a, ColourMode::kTrueColour, pen, out);
  term.Feed(out);
  for (int round = 0; round < 200; ++round) {
    int changes = static_cast<int>(rng() % 300);
    for (int k = 0; k < changes; ++k) {
      int cell = static_cast<int>(rng() % (kColumns * kRows));
      pc.screen[cell * 2] = static_cast<uint8_t>(rng() % 4 == 0 ? 219 : rng() % 256);
      pc.screen[cell * 2 + 1] = static_cast<uint8_t>(rng() % 128);
    }
    if (round % 10 == 0) pc.dac[rng() % 64][rng() % 3] = static_cast<uint8_t>(rng() % 64);
    pc.cursorColumn = static_cast<uint8_t>(rng() % kColumns);
    pc.cursorRow = static_cast<uint8_t>(rng() % kRows);
    pc.cursorStart = rng() % 3 == 0 ? 0x20 : 6;
    BuildFrame(pc, b);
    out.clear();
    EncodeFrame(&held, b, ColourMode::kTrueColour, pen, out,
                round % 25 == 24 ? FrameDetail::kExact : FrameDetail::kVisible);
    term.Feed(out);
    ASSERT_NO_FATAL_FAILURE(ExpectShows(term, b)) << "round " << round;
    if (round % 25 == 24) {
      ASSERT_NO_FATAL_FAILURE(ExpectHoldsExactly(term, b)) << "round " << round;
    }
  }
}

// The cursor shows the shape of the PC's scan lines: the BIOS underline (lines 6-7, the forms'
// and the initials prompt's) as an underline, DECSCUSR 3; one from the top as a block, 1.
TEST_F(FrameTest, CursorShapeFollowsTheScanLines) {
  struct Row {
    uint8_t start, end;
    bool visible;
    int shape;  // DECSCUSR's, none sent for a hidden cursor
  } rows[] = {
      {6, 7, true, 3}, {0, 7, true, 1}, {0, 13, true, 1}, {0x20, 0, false, 0}, {7, 6, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "scan lines " << int{row.start} << "-" << int{row.end});
    MiniTerminal t;
    TerminalPen fresh;
    SetCursorShape(row.start, row.end);
    BuildFrame(pc, a);
    std::string out;
    EncodeFrame(nullptr, a, ColourMode::kTrueColour, fresh, out);
    t.Feed(out);
    EXPECT_EQ(t.cursorVisible, row.visible);
    EXPECT_EQ(t.shape, row.shape);
  }
}

// The frame before the terminal is given back leaves no cell with a colour the emulated screen
// does not have: a blank drawn after a magenta letter carried the magenta on, and a terminal
// draws the shell's cursor in it.
TEST_F(FrameTest, ExactFrameColoursEveryCell) {
  MoveCursor(1, 1);
  SetForeground(13);
  WriteText("funk");
  SetForeground(7);
  WriteText("    ");
  BuildFrame(pc, a);
  Frame held;
  ForgetFrame(held);
  std::string out;
  EncodeFrame(&held, a, ColourMode::kTrueColour, pen, out);
  term.Feed(out);
  ASSERT_NO_FATAL_FAILURE(ExpectShows(term, a));
  EXPECT_EQ(term.cells[5].fg.rgb, (Rgb{255, 85, 255})) << "the blank after funk kept the magenta";

  out.clear();
  EncodeFrame(&held, a, ColourMode::kTrueColour, pen, out);
  EXPECT_EQ(out, "") << "nothing visible changed";
  EncodeFrame(&held, a, ColourMode::kTrueColour, pen, out, FrameDetail::kExact);
  term.Feed(out);
  ASSERT_NO_FATAL_FAILURE(ExpectHoldsExactly(term, a));
  out.clear();
  EncodeFrame(&held, a, ColourMode::kTrueColour, pen, out, FrameDetail::kExact);
  EXPECT_EQ(out, "") << "the held frame records what the terminal got";
}

// Blanking around the picture costs the same in a huge window as in a large one.
TEST(ClearOutside, BoundedForAnyWindow) {
  struct {
    int rows, columns;
    std::size_t atMost;
  } cases[] = {{25, 80, 64}, {25, 81, 400}, {50, 132, 8000}, {150, 400, 70000},
               {5000, 5000, 70000}, {65535, 65535, 70000}};
  for (auto c : cases) {
    std::string out;
    AppendClearOutside(c.rows, c.columns, ColourMode::kTrueColour, out);
    EXPECT_LE(out.size(), c.atMost) << c.columns << "x" << c.rows;
  }
  std::string out;
  AppendClearOutside(30, 90, ColourMode::kTrueColour, out);
  // Rows 1..25 from column 81, rows 26..30 whole: spaces only, in black.
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 25 * 10 + 5 * 90);
  EXPECT_NE(out.find("\x1b[48;2;0;0;0m"), std::string::npos);
}

TEST_F(FrameTest, NothingChangedWritesNothing) {
  BuildFrame(pc, a);
  std::string out;
  EncodeFrame(nullptr, a, ColourMode::kTrueColour, pen, out);
  out.clear();
  BuildFrame(pc, b);
  EncodeFrame(&a, b, ColourMode::kTrueColour, pen, out);
  EXPECT_EQ(out, "");
}

TEST_F(FrameTest, OneChangedCellSentAlone) {
  BuildFrame(pc, a);
  std::string out;
  EncodeFrame(nullptr, a, ColourMode::kTrueColour, pen, out);
  pc.screen[(2 * kColumns + 9) * 2] = 0xDB;  // a full block at (10, 3)
  pc.screen[(2 * kColumns + 9) * 2 + 1] = 0x0E;
  BuildFrame(pc, b);
  out.clear();
  EncodeFrame(&a, b, ColourMode::kTrueColour, pen, out);
  // The cursor was visible (underline), so it is hidden while drawing and shown again.
  EXPECT_EQ(out, "\x1b[?2026h\x1b[?25l\x1b[3;10H\x1b[38;2;255;255;85m\xe2\x96\x88\x1b[H\x1b[?25h\x1b[?2026l");
}

TEST_F(FrameTest, DacChangeRecoloursItsCells) {
  BuildFrame(pc, a);
  pc.dac[7][0] = 63;  // light grey's red gun up
  BuildFrame(pc, b);
  EXPECT_EQ(b.cells[0].fg.rgb, (Rgb{255, 170, 170}));
  EXPECT_EQ(b.cells[0].bg.rgb, (Rgb{0, 0, 0}));
  pc.paletteRegister[7] = 20;  // now through the brown entry
  BuildFrame(pc, b);
  EXPECT_EQ(b.cells[0].fg.rgb, (Rgb{170, 85, 0}));
}

TEST_F(FrameTest, Xterm256UsesCubeAndGreys) {
  for (int i = 0; i < kScreenBytes; i += 2) pc.screen[i] = 'A';
  BuildFrame(pc, a);
  std::string out;
  EncodeFrame(nullptr, a, ColourMode::kXterm256, pen, out);
  EXPECT_NE(out.find("\x1b[38;5;248;48;5;16m"), std::string::npos) << out.substr(0, 60);
  EXPECT_EQ(out.find("38;2;"), std::string::npos);
}

TEST(Colour256, NearestColours) {
  struct {
    Rgb in;
    uint8_t want;
  } cases[] = {
      {{0, 0, 0}, 16},      {{255, 255, 255}, 231}, {{0x5f, 0x87, 0xaf}, 67},
      {{170, 170, 170}, 248}, {{85, 85, 85}, 240},  {{170, 85, 0}, 130},
      {{255, 85, 85}, 203},
      {{223, 223, 52}, 185},  // yellow eight steps into a fade out
  };
  for (auto c : cases) EXPECT_EQ(NearestXterm256(c.in), c.want) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
}

}  // namespace

namespace {

TEST_F(FrameTest, Xterm256SameColourSendsNothing) {
  std::string out;
  BuildFrame(pc, a, ColourMode::kXterm256);
  EncodeFrame(nullptr, a, ColourMode::kXterm256, pen, out);
  pc.dac[7][0] = 41;  // light grey one unit darker in red: still colour 248
  BuildFrame(pc, b, ColourMode::kXterm256);
  out.clear();
  EncodeFrame(&a, b, ColourMode::kXterm256, pen, out);
  EXPECT_EQ(out, "");
}

TEST_F(FrameTest, LinuxConsoleFadesByPalette) {
  MoveCursor(1, 1);
  SetForeground(14);
  SetBackground(1);
  WriteText("Hi");
  std::string out;
  BuildFrame(pc, a, ColourMode::kLinuxConsole);
  EncodeFrame(nullptr, a, ColourMode::kLinuxConsole, pen, out);
  // All 16 entries loaded, in the console's order: VGA blue (1) is console entry 4, yellow (14)
  // is bright brown, console entry 11.
  EXPECT_NE(out.find("\x1b]P40000aa"), std::string::npos);
  EXPECT_NE(out.find("\x1b]Pbffff55"), std::string::npos);
  EXPECT_NE(out.find("\x1b[1;33;44mHi"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.find("38;2"), std::string::npos);

  // A fade step: the palette entries change, and with them the cells they colour are drawn again
  // (the framebuffer console recolours only cells drawn after the change), after the palette.
  for (auto& entry : pc.dac) {
    for (auto& v : entry) v = v > 0 ? static_cast<uint8_t>(v - 1) : 0;
  }
  BuildFrame(pc, b, ColourMode::kLinuxConsole);
  out.clear();
  EncodeFrame(&a, b, ColourMode::kLinuxConsole, pen, out);
  const auto palette = out.find("\x1b]P");
  ASSERT_NE(palette, std::string::npos);
  EXPECT_GT(out.find("Hi"), palette) << out.substr(0, 300);
  EXPECT_NE(out.find("Hi"), std::string::npos);
}

// The Linux console shows the bright half of the colours through bold: a dark colour after a
// bright one turns bold off, or it shows bright too.
TEST_F(FrameTest, LinuxConsoleBoldOnlyForTheBrightColours) {
  struct Letter {
    char letter;
    uint8_t colour;  // VGA text colour
    int sgr;         // the console's colour, 0..7
    bool bold;
  } letters[] = {
      {'Y', 14, 3, true}, {'g', 7, 7, false}, {'W', 15, 7, true}, {'d', 8, 0, true}, {'b', 1, 4, false},
  };
  MoveCursor(1, 1);
  for (const Letter& l : letters) {
    SetForeground(l.colour);
    WriteChar(l.letter);
  }
  BuildFrame(pc, a, ColourMode::kLinuxConsole);
  std::string out;
  EncodeFrame(nullptr, a, ColourMode::kLinuxConsole, pen, out);
  // What the console does with it: SGR 0 and 22 end bold, 1 starts it, 30-37 the colour.
  bool bold = false;
  int colour = 7;
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size() && next < std::size(letters);) {
    if (out[i] == '\x1b' && out.compare(i, 3, "\x1b]P") == 0) {
      i += 3 + 7;
    } else if (out[i] == '\x1b' && out.compare(i, 3, "\x1b]R") == 0) {
      i += 3;
    } else if (out[i] == '\x1b') {
      std::size_t end = i + 2;
      while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7e)) ++end;
      if (out[end] == 'm' && out[i + 2] != '?') {
        std::string params = out.substr(i + 2, end - i - 2);
        for (std::size_t from = 0; from <= params.size();) {
          std::size_t semi = params.find(';', from);
          if (semi == std::string::npos) semi = params.size();
          const int v = std::atoi(params.substr(from, semi - from).c_str());
          if (v == 0 || v == 22) bold = false;
          if (v == 1) bold = true;
          if (v >= 30 && v <= 37) colour = v - 30;
          from = semi + 1;
        }
      }
      i = end + 1;
    } else {
      if (out[i] == letters[next].letter) {
        const Letter& l = letters[next++];
        EXPECT_EQ(colour, l.sgr) << l.letter;
        EXPECT_EQ(bold, l.bold) << l.letter << " in VGA colour " << int{l.colour};
      }
      ++i;
    }
  }
  EXPECT_EQ(next, std::size(letters)) << "letters not all seen";
}

TEST_F(FrameTest, LinuxConsoleDrawsAgainOnlyTheCellsOfAChangedColour) {
  MoveCursor(1, 1);
  SetForeground(14);
  SetBackground(1);
  WriteText("Hi");
  MoveCursor(1, 3);
  SetForeground(10);
  SetBackground(0);
  WriteText("Lo");
  std::string out;
  Frame held;
  ForgetFrame(held);
  BuildFrame(pc, a, ColourMode::kLinuxConsole);
  EncodeFrame(&held, a, ColourMode::kLinuxConsole, pen, out);
  // Yellow alone is dimmed.
  uint8_t* yellow = pc.dac[pc.paletteRegister[14]];
  for (int g = 0; g < 3; ++g) yellow[g] = static_cast<uint8_t>(yellow[g] / 2);
  BuildFrame(pc, b, ColourMode::kLinuxConsole);
  out.clear();
  EncodeFrame(&held, b, ColourMode::kLinuxConsole, pen, out);
  EXPECT_NE(out.find("\x1b]Pb"), std::string::npos);
  EXPECT_NE(out.find("Hi"), std::string::npos);
  EXPECT_EQ(out.find("Lo"), std::string::npos);
  // Nothing changed: nothing is sent.
  out.clear();
  EncodeFrame(&held, b, ColourMode::kLinuxConsole, pen, out);
  EXPECT_EQ(out, "");
}

}  // namespace

namespace {

// Where the terminal has a palette, cells carry the 16 indexed colours and a fade step is the
// palette alone: 16 entries, some 340 bytes, whatever the picture.
TEST_F(FrameTest, PaletteFadeStepsSendOnlyThePalette) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    pc.screen[i] = static_cast<uint8_t>(0xB0 + i % 3);  // shades: both colours show
    pc.screen[i + 1] = static_cast<uint8_t>(i % 128);
  }
  pc.screen[1] = 0x1E;  // the first cell: yellow on blue
  std::string out;
  Frame held;
  ForgetFrame(held);
  BuildFrame(pc, a, ColourMode::kXtermPalette);
  EncodeFrame(&held, a, ColourMode::kXtermPalette, pen, out);
  EXPECT_NE(out.find("\x1b]4;4;rgb:00/00/aa\x1b\\"), std::string::npos) << "VGA blue is entry 4";
  EXPECT_NE(out.find("\x1b]4;11;rgb:ff/ff/55\x1b\\"), std::string::npos) << "yellow is bright brown, 11";
  EXPECT_EQ(out.find("38;2"), std::string::npos);
  EXPECT_NE(out.find("\x1b[93;44m"), std::string::npos) << "yellow, a bright foreground, on blue";
  for (auto& entry : pc.dac) {
    for (auto& v : entry) v = v > 0 ? static_cast<uint8_t>(v - 1) : 0;
  }
  BuildFrame(pc, b, ColourMode::kXtermPalette);
  out.clear();
  EncodeFrame(&held, b, ColourMode::kXtermPalette, pen, out);
  EXPECT_LE(out.size(), 400u);
  EXPECT_EQ(out.find('m'), std::string::npos) << "no cell drawn again";
  EXPECT_NE(out.find("\x1b]4;"), std::string::npos);
}

// A fade over a blank screen changes nothing a person can see: nothing is sent.
TEST_F(FrameTest, AFadeOverABlankScreenSendsNothing) {
  for (ColourMode mode : {ColourMode::kTrueColour, ColourMode::kXterm256}) {
    StartTestPc(host);
    std::string out;
    Frame held;
    ForgetFrame(held);
    BuildFrame(pc, a, mode);
    EncodeFrame(&held, a, mode, pen, out);
    for (int step = 0; step < 63; ++step) {
      for (auto& entry : pc.dac) {
        for (auto& v : entry) v = v > 0 ? static_cast<uint8_t>(v - 1) : 0;
      }
      BuildFrame(pc, b, mode);
      out.clear();
      EncodeFrame(&held, b, mode, pen, out);
      ASSERT_EQ(out, "") << "step " << step;
    }
  }
}

}  // namespace

namespace {

// Only the palette entries some cell shows are set; one that comes back into use after its
// colour moved on is set again.
TEST_F(FrameTest, PaletteSetsOnlyEntriesInUse) {
  MoveCursor(1, 1);
  SetForeground(14);
  SetBackground(1);
  WriteText("Hi");  // yellow on blue; the rest blank on black
  std::string out;
  Frame held;
  ForgetFrame(held);
  BuildFrame(pc, a, ColourMode::kXtermPalette);
  EncodeFrame(&held, a, ColourMode::kXtermPalette, pen, out);
  EXPECT_EQ(std::count(out.begin(), out.end(), ']'), 3) << "black, blue and yellow only: " << out;
  pc.dac[5][0] = 10;  // magenta, which no cell shows, moves
  BuildFrame(pc, b, ColourMode::kXtermPalette);
  out.clear();
  EncodeFrame(&held, b, ColourMode::kXtermPalette, pen, out);
  EXPECT_EQ(out, "");
  SetForeground(5);
  WriteText("m");
  BuildFrame(pc, b, ColourMode::kXtermPalette);
  out.clear();
  EncodeFrame(&held, b, ColourMode::kXtermPalette, pen, out);
  EXPECT_NE(out.find("\x1b]4;5;rgb:28/00/aa\x1b\\"), std::string::npos) << out;
}

}  // namespace
