// The frames the program sends, against the fewest bytes that show the same change.
//
// First a table: for each screen and colour mode, the bytes of a frame over the visible-change
// bound, the cells whose visible colour or glyph changes with one shortest SGR per change of
// colour, one shortest cursor move per run of changed cells, the palette entries that changed
// where the terminal's palette holds the colours, and the synchronized update around it all
// (and the cursor put back where it shows). A blank's foreground and a full block's background
// cannot be seen, so they are not charged. Then Google Benchmark times building and encoding the
// frame of one fade step, in which every cell that shows a colour changes, over each picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "record/application_record.h"
#include "bench/fade_screens.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "forms/division_menu.h"
#include "terminal/colour256.h"
#include "pc/cp437.h"
#include "terminal/frame.h"
#include "tests/support/typical_run.h"
#include "tests/test_pc/test_host.h"

namespace {

const char* const kScreens[] = {"05-menu",  "06-ansi",   "07-ascii",    "08-hires", "12-literature",
                                "13-music", "14-coding", "15-internet", "03-title"};

std::size_t Digits(unsigned n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

bool ShowsForeground(char32_t glyph) { return glyph != U' ' && glyph != U'\x00A0'; }
bool ShowsBackground(char32_t glyph) { return glyph != U'\x2588'; }

// One colour's parameter in the shortest SGR the mode allows.
std::size_t ColourParameter(const CellColour& c, bool background, ColourMode mode) {
  switch (mode) {
    case ColourMode::kTrueColour:
      return 5 + Digits(c.rgb.r) + 1 + Digits(c.rgb.g) + 1 + Digits(c.rgb.b);
    case ColourMode::kXterm256:
      return 5 + Digits(NearestXterm256(c.rgb));
    default:
      return background && c.console >= 8 ? 3 : 2;  // 3x, 9x, 4x (10x for a bright background)
  }
}

// The shortest move from where the cursor is (column `at` of the same row, -1 unknown) to column.
std::size_t MoveCost(int at, int column, int row) {
  const std::size_t cup =
      column == 0 ? 3 + (row == 0 ? 0 : Digits(row + 1)) : 4 + Digits(row + 1) + Digits(column + 1);
  if (at < 0 || at > column) return cup;
  const std::size_t cuf = 3 + (column - at == 1 ? 0 : Digits(static_cast<unsigned>(column - at)));
  return std::min(cup, cuf);
}

// The fewest bytes that take the terminal from `held` to what `next` shows, see above.
std::size_t VisibleChangeBound(const Frame& held, const Frame& next, ColourMode mode,
                               const TerminalPen& start) {
  std::size_t bytes = 0;
  if (UsesPalette(mode)) {
    // Entry changes of the colours that some cell shows.
    bool used[16] = {};
    for (const FrameCell& cell : next.cells) {
      if (ShowsForeground(cell.glyph)) used[cell.fg.console & 15] = true;
      if (ShowsBackground(cell.glyph)) used[cell.bg.console & 15] = true;
    }
    for (int c = 0; c < 16; ++c) {
      if (!used[c] || held.palette[c] == next.palette[c]) continue;
      bytes += mode == ColourMode::kLinuxConsole
                   ? 10
                   : 4 + Digits(c) + 5 + 8 + 1;  // OSC 4;n;rgb:rr/gg/bb BEL
    }
  }
  bool penKnown = start.known;
  CellColour fg = start.fg, bg = start.bg;
  bool drew = false;
  for (int row = 0; row < kRows; ++row) {
    int at = -1;
    for (int column = 0; column < kColumns; ++column) {
      const FrameCell& was = held.cells[row * kColumns + column];
      const FrameCell& cell = next.cells[row * kColumns + column];
      const bool showsFg = ShowsForeground(cell.glyph), showsBg = ShowsBackground(cell.glyph);
      const bool changed = was.glyph != cell.glyph || (showsFg && !(was.fg == cell.fg)) ||
                           (showsBg && !(was.bg == cell.bg));
      if (!changed) continue;
      drew = true;
      if (at != column) bytes += MoveCost(at, column, row);
      const bool setFg = showsFg && (!penKnown || !(fg == cell.fg));
      const bool setBg = showsBg && (!penKnown || !(bg == cell.bg));
      if (setFg || setBg) {
        bytes += 3 + (setFg && setBg ? 1 : 0);  // ESC [ m, and the ; between two colours
        if (setFg) bytes += ColourParameter(cell.fg, false, mode);
        if (setBg) bytes += ColourParameter(cell.bg, true, mode);
        if (!penKnown) {
          // An unknown pen is known once both colours are set; one colour set leaves it unknown.
          penKnown = setFg && setBg;
        }
        if (setFg) fg = cell.fg;
        if (setBg) bg = cell.bg;
      }
      char utf8[4];
      bytes += static_cast<std::size_t>(EncodeUtf8(cell.glyph, utf8));
      at = column + 1 < kColumns ? column + 1 : -1;
    }
  }
  const bool cursorMoved =
      next.cursor != held.cursor ||
      (next.cursor != CursorLook::kHidden &&
       (next.cursorColumn != held.cursorColumn || next.cursorRow != held.cursorRow));
  if (bytes == 0 && !cursorMoved) return 0;
  bytes += 16;  // CSI ?2026h ... CSI ?2026l
  if (next.cursor != CursorLook::kHidden && (drew || cursorMoved)) {
    bytes += MoveCost(-1, next.cursorColumn, next.cursorRow);
  }
  if (next.cursor != held.cursor) bytes += 6;  // CSI ?25h or l
  return bytes;
}

// A change of the screen the program makes: the frame before it and the frame after.
struct Change {
  std::string name;
  std::function<void()> before, after;
};

std::vector<Change> Changes(const uint8_t (&dac)[256][3]) {
  std::vector<Change> changes;
  for (const char* name : kScreens) {
    changes.push_back({std::string("fade step: ") + name,
                       [=, &dac] {
                         LoadScreen(name);
                         FadeDac(dac, 10);
                       },
                       [&dac] { FadeDac(dac, 11); }});
  }
  changes.push_back({"fade step: blank screen",
                     [&dac] {
                       SetBackground(0);
                       ClearScreen();
                       HideCursor();
                       FadeDac(dac, 10);
                     },
                     [&dac] { FadeDac(dac, 11); }});
  auto promptScreen = [] {
    SetBackground(0);
    ClearScreen();
    MoveCursor(3, 3);
    SetForeground(7);
    WriteText(TheTypicalRun().initialsPrompt);
    SetForeground(14);
    WriteText(" : ");
  };
  changes.push_back({"fade step: initials prompt",
                     [=, &dac] {
                       promptScreen();
                       HideCursor();
                       FadeDac(dac, 10);
                     },
                     [&dac] { FadeDac(dac, 11); }});
  changes.push_back({"fade step: Done.",
                     [&dac] {
                       SetBackground(0);
                       ClearScreen();
                       MoveCursor(3, 3);
                       SetForeground(15);
                       WriteText("Processing application output file.");
                       MoveCursor(3, 5);
                       SetForeground(8);
                       WriteText("Done.");
                       HideCursor();
                       FadeDac(dac, 10);
                     },
                     [&dac] { FadeDac(dac, 11); }});
  changes.push_back({"initials typed: b",
                     [=, &dac] {
                       std::copy(&dac[0][0], &dac[0][0] + 768, &pc.dac[0][0]);
                       promptScreen();
                       ShowCursor();
                       SetForeground(15);
                     },
                     [] { WriteText("b"); }});
  changes.push_back({"menu: Down",
                     [&dac] {
                       std::copy(&dac[0][0], &dac[0][0] + 768, &pc.dac[0][0]);
                       LoadScreen("05-menu");
                       HideCursor();
                       record.selectedDivision = 1;
                       HighlightSelection();
                     },
                     [] { MoveSelectionDown(); }});
  return changes;
}

struct Measured {
  std::size_t bytes, bound;
};

// The change's frame as the terminal writer sends it after the screen before it is shown.
Measured Measure(const Change& change, ColourMode mode) {
  change.before();
  Frame held;
  BuildFrame(pc, held, mode);
  TerminalPen pen;
  std::string out;
  EncodeFrame(nullptr, held, mode, pen, out);  // the whole screen drawn, as the terminal holds it
  Frame next;
  change.after();
  BuildFrame(pc, next, mode);
  const Frame shown = held;
  const TerminalPen penBefore = pen;
  out.clear();
  EncodeFrame(&held, next, mode, pen, out);
  return {out.size(), VisibleChangeBound(shown, next, mode, penBefore)};
}

void PrintBoundTable() {
  TestHost host;
  StartTestPc(host);
  uint8_t dac[256][3];
  std::copy(&pc.dac[0][0], &pc.dac[0][0] + 768, &dac[0][0]);
  struct ModeName {
    ColourMode mode;
    const char* name;
  };
  const ModeName modes[] = {{ColourMode::kTrueColour, "24-bit"},
                            {ColourMode::kXterm256, "256-colour"},
                            {ColourMode::kXtermPalette, "palette (OSC 4)"}};
  std::printf(
      "Frame bytes / visible-change bound (at most 1.1; 0 bytes where nothing visible changes)\n");
  std::printf("%-28s", "change");
  for (const ModeName& m : modes) std::printf(" | %-24s", m.name);
  std::printf("\n%-28s", "");
  for (std::size_t i = 0; i < std::size(modes); ++i)
    std::printf(" | %7s %7s %8s", "bytes", "bound", "ratio");
  std::printf("\n");
  double worst = 0;
  for (const Change& change : Changes(dac)) {
    std::printf("%-28s", change.name.c_str());
    for (const ModeName& m : modes) {
      const Measured f = Measure(change, m.mode);
      if (f.bound == 0) {
        std::printf(" | %7zu %7zu %8s", f.bytes, f.bound, f.bytes == 0 ? "0 bytes" : "OVER 0");
        if (f.bytes > 0) worst = 1e9;
        continue;
      }
      const double ratio = static_cast<double>(f.bytes) / static_cast<double>(f.bound);
      worst = std::max(worst, ratio);
      std::printf(" | %7zu %7zu %8.3f", f.bytes, f.bound, ratio);
    }
    std::printf("\n");
  }
  std::printf("worst ratio: %s\n\n",
              worst >= 1e9 ? "bytes where nothing visible changes" : std::to_string(worst).c_str());
}

void BM_FadeStepFrame(benchmark::State& state) {
  TestHost host;
  StartTestPc(host);
  const std::string name = kScreens[state.range(0)];
  if (!LoadScreen(name)) {
    state.SkipWithError(("no screen " + name).c_str());
    return;
  }
  state.SetLabel(name);
  uint8_t start[256][3];
  std::copy(&pc.dac[0][0], &pc.dac[0][0] + 768, &start[0][0]);
  Frame frames[2];
  for (int k = 0; k < 2; ++k) {
    FadeDac(start, 10 + k);
    BuildFrame(pc, frames[k]);
  }
  TerminalPen pen;
  std::string out;
  std::size_t bytes = 0, counted = 0;
  int step = 0;
  for (auto _ : state) {
    // Alternate between two neighbouring fade steps so that every cell changes colour.
    const int k = step & 1;
    FadeDac(start, 10 + k);
    BuildFrame(pc, frames[k]);
    out.clear();
    EncodeFrame(&frames[1 - k], frames[k], ColourMode::kTrueColour, pen, out);
    benchmark::DoNotOptimize(out.data());
    if (step > 1) {
      bytes += out.size();
      ++counted;
    }
    ++step;
  }
  if (counted)
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(counted);
}
BENCHMARK(BM_FadeStepFrame)->DenseRange(0, std::size(kScreens) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrintBoundTable();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
