// Cost of the frame in which every cell changes colour: one fade step over a full screen.
// Reports CPU time per frame and the frame's size against a lower bound: the glyphs' UTF-8
// bytes, one shortest SGR per run of cells with equal colours, one cursor move per row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/console.h"
#include "platform/cp437.h"
#include "platform/frame.h"
#include "platform/testing/test_host.h"

namespace {

const char* const kScreens[] = {"05-menu", "06-ansi", "07-ascii", "08-hires", "12-literature",
                                "13-music", "14-coding", "15-internet", "03-title"};

bool LoadScreen(const std::string& name) {
  std::ifstream in(std::string(VARN_SCREENS_DIR) + "/" + name + ".bin", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < static_cast<size_t>(kScreenBytes)) return false;
  std::copy(bytes.begin(), bytes.begin() + kScreenBytes, pc.screen);
  return true;
}

// The DAC as it stands after `step` steps of a fade-out from the standard palette.
void FadeDac(const uint8_t start[256][3], int step) {
  for (int i = 0; i < 128; ++i) {
    for (int c = 0; c < 3; ++c) pc.dac[i][c] = static_cast<uint8_t>(start[i][c] > step ? start[i][c] - step : 0);
  }
}

std::size_t SgrLength(bool fg, bool bg, const FrameCell& cell) {
  auto colour = [](Rgb c) {
    return 5 + std::to_string(c.r).size() + std::to_string(c.g).size() + std::to_string(c.b).size() + 2;
  };
  if (!fg && !bg) return 0;
  std::size_t n = 3;  // ESC [ ... m
  if (fg) n += colour(cell.fg.rgb);
  if (bg) n += colour(cell.bg.rgb);
  if (fg && bg) n += 1;
  return n;
}

std::size_t LowerBound(const Frame& f) {
  std::size_t bytes = 0;
  char utf8[4];
  for (int row = 0; row < kRows; ++row) {
    bytes += 3 + std::to_string(row + 1).size();  // ESC [ r H
    for (int column = 0; column < kColumns; ++column) {
      const FrameCell& cell = f.cells[row * kColumns + column];
      bytes += static_cast<std::size_t>(EncodeUtf8(cell.glyph, utf8));
      bool first = row == 0 && column == 0;
      const FrameCell& before = first ? cell : f.cells[row * kColumns + column - 1];
      bool newRun = first || !(before.fg == cell.fg) || !(before.bg == cell.bg);
      if (newRun) bytes += SgrLength(first || !(before.fg == cell.fg), first || !(before.bg == cell.bg), cell);
    }
  }
  return bytes;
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
  std::size_t bound[2];
  for (int k = 0; k < 2; ++k) {
    FadeDac(start, 10 + k);
    BuildFrame(pc, frames[k]);
    bound[k] = LowerBound(frames[k]);
  }
  TerminalPen pen;
  std::string out;
  std::size_t bytes = 0, bounds = 0, counted = 0;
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
      bounds += bound[k];
      ++counted;
    }
    ++step;
  }
  if (counted) {
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(counted);
    state.counters["bound/frame"] = static_cast<double>(bounds) / static_cast<double>(counted);
    state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(bounds);
  }
}
BENCHMARK(BM_FadeStepFrame)->DenseRange(0, std::size(kScreens) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
