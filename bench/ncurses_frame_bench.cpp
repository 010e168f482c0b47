// The same fade frames sent into a pseudo-terminal two ways, like for like: by the program's
// frame writer and by ncurses, with the same colours in the same form, both frames in a
// synchronized update.
//   24-bit:  the program's 38;2;r;g;b against ncurses on xterm-direct2 (38:2:r:g:b, as long).
//   256:     the nearest xterm-256 colours, both on xterm-256color (38;5;n).
//   palette: the cells in the 16 indexed colours and a fade step as palette changes only: the
//            program's OSC 4 against ncurses' init_extended_color on xterm-256color (its initc,
//            OSC 4 too).
// The frames alternate between steps 10 and 11 of a fade over the menu backdrop and each form
// screen, so every cell that shows a colour changes. CPU per frame is the sending thread's, user
// and kernel, from screen memory and DAC to the bytes written into the pty (frame_bench has the
// program's own part alone; link_bench the program's whole process); bytes per frame are those
// read back at the master side, where libvterm shows them so that a frame drawn wrong is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/fade_screens.h"
#include "bench/ncurses_screen.h"
#include "bench/pty_sink.h"
#include "terminal/frame.h"
#include "tests/test_pc/test_host.h"

namespace {

enum class Writer { kVarngen, kNcurses };
const char* Name(Writer w) { return w == Writer::kVarngen ? "varngen" : "ncurses"; }

struct Style {
  const char* name;
  ColourMode mode;   // the program's
  const char* term;  // ncurses'
  NcursesColours colours;
  ColourMode expected;  // the colours the terminal should show, as this mode builds them
};
const Style kStyles[] = {
    {"24-bit", ColourMode::kTrueColour, "xterm-direct2", NcursesColours::kDirect,
     ColourMode::kTrueColour},
    {"256", ColourMode::kXterm256, "xterm-256color", NcursesColours::kXterm256,
     ColourMode::kXterm256},
    {"palette", ColourMode::kXtermPalette, "xterm-256color", NcursesColours::kPalette,
     ColourMode::kTrueColour},
};

struct Terminals {
  PtySink varngen, ncurses;
  NcursesScreen* curses = nullptr;
  std::string error;
  // The program's writer between frames, as the terminal host keeps it.
  Frame frames[2];
  int shown = 0;
  bool shownValid = false;
  TerminalPen pen;
  std::string out;
};

Terminals& Shared(int style) {
  static Terminals* all = [] {
    auto* t = new Terminals[std::size(kStyles)];
    for (std::size_t i = 0; i < std::size(kStyles); ++i) {
      Terminals& s = t[i];
      if (!s.varngen.Open()) {
        s.error = s.varngen.error();
      } else if (!s.ncurses.Open()) {
        s.error = s.ncurses.error();
      } else {
        s.curses = StartNcurses(s.ncurses.slave(), kStyles[i].term, kStyles[i].colours, s.error);
      }
    }
    return t;
  }();
  return all[style];
}

void SendVarngen(Terminals& t, ColourMode mode) {
  Frame& next = t.frames[1 - t.shown];
  BuildFrame(pc, next, mode);
  t.out.clear();
  EncodeFrame(t.shownValid ? &t.frames[t.shown] : nullptr, next, mode, t.pen, t.out);
  WriteAllTo(t.varngen.slave(), t.out.data(), t.out.size());
  t.shown = 1 - t.shown;
  t.shownValid = true;
}

void BM_FadeFrameToPty(benchmark::State& state, Writer writer, int style, int screen) {
  Terminals& t = Shared(style);
  if (!t.error.empty()) {
    state.SkipWithError(t.error.c_str());
    return;
  }
  TestHost host;
  StartTestPc(host);
  if (!LoadScreen(kFadedScreens[screen])) {
    state.SkipWithError("screen file missing");
    return;
  }
  uint8_t start[256][3];
  std::copy(&pc.dac[0][0], &pc.dac[0][0] + 768, &start[0][0]);
  PtySink& sink = writer == Writer::kVarngen ? t.varngen : t.ncurses;
  auto send = [&] {
    if (writer == Writer::kVarngen) {
      SendVarngen(t, kStyles[style].mode);
    } else {
      DrawWithNcurses(t.curses, pc);
    }
  };
  // Two frames untimed, so that the terminal already shows this screen at step 11.
  for (int k = 0; k < 2; ++k) {
    FadeDac(start, 10 + k);
    send();
  }
  const std::size_t before = sink.Drained();
  int step = 0;
  for (auto _ : state) {
    FadeDac(start, 10 + (step & 1));
    send();
    ++step;
  }
  const std::size_t after = sink.Drained();
  Frame last;
  BuildFrame(pc, last, kStyles[style].expected);
  state.counters["bytes/frame"] =
      static_cast<double>(after - before) / static_cast<double>(state.iterations());
  state.counters["wrong cells"] = sink.WrongCells(last);
}

std::string Key(Writer w, int style, const std::string& screen) {
  return std::string("fade_frame_to_pty/") + kStyles[style].name + "/" + Name(w) + "/" + screen;
}

// Keeps every repetition and prints one comparison per screen and style at the end.
class ComparisonReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::printf("%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      Figures& f = figures_[run.run_name.function_name];
      f.cpu.push_back(run.GetAdjustedCPUTime());
      f.bytes = run.counters.at("bytes/frame").value;
      f.wrong = std::max(f.wrong, static_cast<int>(run.counters.at("wrong cells").value));
    }
  }

  void PrintSummary() const {
    std::printf(
        "\nFade frame sent into a pty, every visible colour changed: program's writer vs ncurses, "
        "like for like\n");
    std::printf(
        "CPU us per frame with the pty write, median (worst) of the repetitions; ratios are "
        "ncurses / program.\n");
    for (int style = 0; style < static_cast<int>(std::size(kStyles)); ++style) {
      std::printf("\n%s (ncurses on %s)\n", kStyles[style].name, kStyles[style].term);
      std::printf("%-14s %7s %7s %5s | %14s %15s %5s | %s\n", "screen", "bytes", "ncurses", "ratio",
                  "CPU us", "ncurses", "ratio", "wrong cells");
      for (const char* screen : kFadedScreens) {
        auto v = figures_.find(Key(Writer::kVarngen, style, screen));
        auto n = figures_.find(Key(Writer::kNcurses, style, screen));
        if (v == figures_.end() || n == figures_.end()) continue;
        const Figures& a = v->second;
        const Figures& b = n->second;
        const double am = Median(a.cpu), bm = Median(b.cpu);
        std::printf("%-14s %7.0f %7.0f %5.2f | %6.1f (%5.1f) %7.1f (%5.1f) %5.2f | %d / %d\n",
                    screen, a.bytes, b.bytes, b.bytes / a.bytes, am, Worst(a.cpu), bm, Worst(b.cpu),
                    bm / am, a.wrong, b.wrong);
      }
    }
  }

 private:
  struct Figures {
    std::vector<double> cpu;
    double bytes = 0;
    int wrong = 0;
  };
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  static double Worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  }
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int style = 0; style < static_cast<int>(std::size(kStyles)); ++style) {
    for (int screen = 0; screen < static_cast<int>(std::size(kFadedScreens)); ++screen) {
      for (Writer writer : {Writer::kVarngen, Writer::kNcurses}) {
        benchmark::RegisterBenchmark(
            Key(writer, style, kFadedScreens[screen]).c_str(),
            [=](benchmark::State& state) { BM_FadeFrameToPty(state, writer, style, screen); })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)
            ->MinTime(0.2);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  ComparisonReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
}
