// End-to-end figures of the built program: start-up, intro, fades, keys and peak memory, timed in
// a pseudo-terminal read by libvterm, and the same whole run again through tmux.
//
//   run_bench [--runs=N] [--tmux-runs=N] [--startups=N] [--details=1] [--program=PATH]
//   run_bench --startup-of=PROGRAM...  (start-up alone, of other builds)
//
// Each figure is the median and the worst of its samples over all runs. A fade is timed from its
// first frame to the first frame of what follows it, less any fixed wait in between, so its
// figure holds everything the terminal shows of it; its target is 64 x the step delay.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/options.h"
#include "bench/whole_run.h"
#include "tests/e2e/pty_terminal.h"

namespace {

constexpr const char* kTmux = "/usr/bin/tmux";

struct Row {
  std::string figure;
  std::vector<double> samples;
  const char* unit;  // "ms", "x" (a ratio), "MiB"
  double target;     // at most; 0: no target
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRows(const std::vector<Row>& rows) {
  std::printf("%-58s %10s %10s %10s %7s  %s\n", "figure", "median", "worst", "target", "samples", "verdict");
  for (const Row& row : rows) {
    if (row.samples.empty()) {
      std::printf("%-58s %10s %10s %10s %7d\n", row.figure.c_str(), "-", "-", "-", 0);
      continue;
    }
    const double median = Median(row.samples);
    const double worst = *std::max_element(row.samples.begin(), row.samples.end());
    const int digits = std::string_view(row.unit) == "x" ? 3 : 2;
    char target[32] = "-";
    if (row.target > 0) std::snprintf(target, sizeof target, "%.*f %s", digits, row.target, row.unit);
    const char* verdict = row.target <= 0        ? ""
                          : worst <= row.target  ? "met"
                          : median <= row.target ? "worst missed"
                                                 : "MISSED";
    std::printf("%-58s %8.*f %s %8.*f %s %10s %7zu  %s\n", row.figure.c_str(), digits, median, row.unit, digits, worst,
                row.unit, target, row.samples.size(), verdict);
  }
}

// The rows of a set of whole runs; `prefix` names the way they were shown, `targets` whether the
// targets other than the fades' apply, `scale` goes under the menu moves.
std::vector<Row> RowsOf(const std::vector<RunFigures>& runs, const std::string& prefix, bool targets,
                        const std::vector<Row>& scale) {
  std::vector<Row> rows;
  auto target = [&](double t) { return targets ? t : 0.0; };
  Row intro{prefix + "intro: start to the menu, / 9.04 s", {}, "x", target(1.02)};
  for (const RunFigures& r : runs) {
    if (r.failure.empty()) intro.samples.push_back(r.introMs / 9040.0);
  }
  rows.push_back(intro);
  for (int delay : {10, 15, 25, 30}) {
    // Fades have their target through tmux as well.
    Row fade{prefix + "fade at " + std::to_string(delay) + " ms: measured / (64 x " + std::to_string(delay) + " ms)",
             {},
             "x",
             1.02};
    for (const RunFigures& r : runs) {
      for (const FadeFigure& f : r.fades) {
        if (f.delayMs == delay) fade.samples.push_back(f.Ratio());
      }
    }
    rows.push_back(fade);
  }
  Row move{prefix + "menu move: key written to the screen read back", {}, "ms", target(2.0)};
  Row escape{prefix + "lone Escape at the menu: to its fade-out's frame", {}, "ms", target(25.0)};
  Row field{prefix + "lone Escape in a field: to the field blanked", {}, "ms", target(25.0)};
  Row memory{prefix + "peak resident size of a whole run", {}, "MiB", target(4.0)};
  for (const RunFigures& r : runs) {
    move.samples.insert(move.samples.end(), r.menuMoveMs.begin(), r.menuMoveMs.end());
    escape.samples.insert(escape.samples.end(), r.menuEscapeMs.begin(), r.menuEscapeMs.end());
    field.samples.insert(field.samples.end(), r.fieldEscapeMs.begin(), r.fieldEscapeMs.end());
    if (r.peakRssKiB) memory.samples.push_back(static_cast<double>(*r.peakRssKiB) / 1024.0);
  }
  rows.push_back(move);
  rows.insert(rows.end(), scale.begin(), scale.end());
  rows.push_back(escape);
  rows.push_back(field);
  if (!memory.samples.empty()) rows.push_back(memory);
  return rows;
}

// Every fade and key time of every run, for --details.
void PrintDetails(const std::vector<RunFigures>& runs, const char* how) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunFigures& r = runs[i];
    std::printf("\nrun %zu %s: start-up %.2f ms, intro %.1f ms\n", i + 1, how, r.startupMs, r.introMs);
    for (const FadeFigure& f : r.fades) {
      std::printf("  fade at %2d ms, %-16s %8.1f ms  %.4f\n", f.delayMs, f.what.c_str(), f.measuredMs, f.Ratio());
    }
    auto list = [](const char* name, const std::vector<double>& v) {
      std::printf("  %s:", name);
      for (double ms : v) std::printf(" %.2f", ms);
      std::printf("\n");
    };
    list("menu moves, ms", r.menuMoveMs);
    list("Escape at the menu, ms", r.menuEscapeMs);
    list("Escape in a field, ms", r.fieldEscapeMs);
  }
}

void ReportFailures(const std::vector<RunFigures>& runs, const char* how) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].failure.empty()) std::printf("run %zu %s failed: %s\n", i + 1, how, runs[i].failure.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = Option(argc, argv, "runs", 5);
  const int tmuxRuns = Option(argc, argv, "tmux-runs", 3);
  const int startups = Option(argc, argv, "startups", 50);
  const std::string program = TextOption(argc, argv, "program", VARNGEN_PATH);

  // Start-up, and for scale the same for a program that only prints: what starting any process
  // costs on this machine.
  auto startupRow = [&](const std::string& figure, std::vector<std::string> command, double target) {
    Row row{figure, {}, "ms", target};
    for (int i = 0; i < startups; ++i) {
      e2e::PtyOptions options;
      options.argv = command;
      if (auto ms = TimeStartup(options)) row.samples.push_back(*ms);
    }
    return row;
  };
  std::vector<Row> rows;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).substr(0, 13) == "--startup-of=") {
      rows.push_back(startupRow(std::string("start-up of ") + (argv[i] + 13), {argv[i] + 13}, 0));
    }
  }
  if (!rows.empty()) {
    PrintRows(rows);
    return 0;
  }
  rows.push_back(startupRow("start-up: start to the first frame", {program}, 5.0));
  rows.push_back(startupRow("  for scale: /bin/echo, start to its output", {"/bin/echo", "x"}, 0));

  std::vector<RunFigures> direct;
  for (int i = 0; i < runs; ++i) {
    e2e::TempDir dir;
    RunSetup setup;
    setup.peakRssFile = dir.file("peak-rss");
    setup.options.argv = {PEAK_RSS_PATH, setup.peakRssFile, program};
    setup.options.workingDirectory = dir.path();
    direct.push_back(PlayWholeRun(setup));
    std::fprintf(stderr, "run %d of %d in a pty: %s\n", i + 1, runs, direct.back().failure.empty() ? "done" : "failed");
  }
  const Row echo{"  for scale: a key through the pty and back by cat", TimeEchoes(100), "ms", 0};
  std::vector<Row> directRows = RowsOf(direct, "", true, {echo});
  rows.insert(rows.end(), directRows.begin(), directRows.end());

  std::vector<RunFigures> throughTmux;
  const bool haveTmux = std::filesystem::exists(kTmux);
  for (int i = 0; haveTmux && i < tmuxRuns; ++i) {
    e2e::TempDir dir;
    const std::string server = "varnbench" + std::to_string(getpid()) + "-" + std::to_string(i);
    RunSetup setup;
    // The pane is 80x25 above tmux's status line; colours go on to libvterm as 24-bit.
    setup.options.argv = {kTmux,
                          "-u",
                          "-T",
                          "RGB",
                          "-L",
                          server,
                          "-f",
                          "/dev/null",
                          "new-session",
                          "-e",
                          "COLORTERM=truecolor",
                          program,
                          ";",
                          "set",
                          "-g",
                          "status-interval",
                          "0",
                          ";",
                          "set",
                          "-s",
                          "escape-time",
                          "0"};
    setup.options.rows = 26;
    setup.options.workingDirectory = dir.path();
    throughTmux.push_back(PlayWholeRun(setup));
    std::string stop = std::string(kTmux) + " -L " + server + " kill-server 2>/dev/null";
    if (std::system(stop.c_str()) < 0) std::perror("tmux kill-server");
    std::fprintf(stderr, "run %d of %d through tmux: %s\n", i + 1, tmuxRuns,
                 throughTmux.back().failure.empty() ? "done" : "failed");
  }
  if (haveTmux && tmuxRuns > 0) {
    std::vector<Row> tmuxRows = RowsOf(throughTmux, "tmux: ", false, {});
    rows.insert(rows.end(), tmuxRows.begin(), tmuxRows.end());
  }

  std::printf("\nEnd to end: %s in an 80x25 pty read by libvterm; whole runs: %d, through tmux: %d%s\n",
              program.c_str(), runs, haveTmux ? tmuxRuns : 0, haveTmux ? "" : " (no tmux found)");
  std::printf(
      "Worst: the largest sample. Fades: first frame to the first frame of what follows, less fixed waits.\n\n");
  PrintRows(rows);
  if (Option(argc, argv, "details", 0)) {
    PrintDetails(direct, "in a pty");
    PrintDetails(throughTmux, "through tmux");
  }
  ReportFailures(direct, "in a pty");
  ReportFailures(throughTmux, "through tmux");
  return 0;
}
