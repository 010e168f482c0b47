// Whole runs of the built program through links of limited rate, read by libvterm: the pty read
// at 2 MB/s, 500 KB/s and 100 KB/s, and drained at once into a 256 KiB or 2 MiB buffer delivered
// at 100 KB/s, as ssh over a modest line does. The terminal answers status reports, then, in a
// second set of runs, palette queries too, each when the query reaches it.
//
//   link_bench [--runs=N] [--program=PATH] [--only=TEXT] [--answers=status|palette|both]
//              [--details=1]
//
// Per link: each fade as seen / (64 x its step delay); the steps of the fade that changed what
// the screen shows (a fade has 63); the lag at a fade's end (the frame that ends it reached the
// terminal so long after the program wrote it); Escape at the menu to the first frame of its
// fade-out; bytes and time of a whole run (start to the last byte delivered); the program's CPU
// time per frame, over the whole run (its rusage) and over each fade (its schedstat).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/options.h"
#include "bench/whole_run.h"

namespace {

constexpr double kKB = 1000;
constexpr std::size_t kKiB = 1024;

const Link kLinks[] = {
    {"local", 0, 0},
    {"pty read at 2 MB/s", 2000 * kKB, 0},
    {"pty read at 500 KB/s", 500 * kKB, 0},
    {"pty read at 100 KB/s", 100 * kKB, 0},
    {"256 KiB buffer, 100 KB/s", 100 * kKB, 256 * kKiB},
    {"2 MiB buffer, 100 KB/s", 100 * kKB, 2048 * kKiB},
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Max(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}
double Min(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

struct LinkRow {
  std::string link;
  std::vector<double> ratio, steps, lagMs, escapeMs, bytes, runS, cpuPerFrameUs, fadeCpuUs, answers;
  int failures = 0;
};

// The fades that show a picture changing: the intro's first fade-out crosses whatever the
// terminal showed before, blank here.
bool ShowsAPicture(const FadeFigure& f) { return f.what != "intro fade-out"; }

LinkRow RowOf(const std::string& link, const std::vector<RunFigures>& runs) {
  LinkRow row{link, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
  for (const RunFigures& r : runs) {
    if (!r.failure.empty()) {
      ++row.failures;
      continue;
    }
    for (const FadeFigure& f : r.fades) {
      row.ratio.push_back(f.Ratio());
      if (ShowsAPicture(f) && f.stepsShown >= 0)
        row.steps.push_back(static_cast<double>(f.stepsShown));
      if (f.lagMs >= 0) row.lagMs.push_back(f.lagMs);
      if (f.cpuPerFrameUs >= 0 && ShowsAPicture(f)) row.fadeCpuUs.push_back(f.cpuPerFrameUs);
    }
    row.escapeMs.insert(row.escapeMs.end(), r.menuEscapeMs.begin(), r.menuEscapeMs.end());
    row.bytes.push_back(static_cast<double>(r.bytes));
    row.runS.push_back(r.wholeRunMs / 1000.0);
    if (r.frames > 0) row.cpuPerFrameUs.push_back(r.cpuMs * 1000.0 / static_cast<double>(r.frames));
    row.answers.push_back(static_cast<double>(r.statusAnswers + r.paletteAnswers));
  }
  return row;
}

void PrintTable(const char* title, const std::vector<LinkRow>& rows) {
  std::printf("\n%s\n", title);
  std::printf("%-26s | %-15s | %-11s | %-17s | %-13s | %-8s | %-14s | %-13s | %s\n", "link",
              "fade/(64 x d)", "steps of 63", "lag at fade end", "Escape to fade", "MB/run",
              "whole run", "CPU us/frame", "answers/run");
  std::printf("%-26s | %-15s | %-11s | %-17s | %-13s | %-8s | %-14s | %-13s | %s\n", "",
              "median [max]", "med [min]", "median [max] ms", "median ms", "median", "s, / local",
              "run; fades", "");
  const double localS = rows.empty() ? NAN : Median(rows.front().runS);
  for (const LinkRow& r : rows) {
    const double runS = Median(r.runS);
    std::printf(
        "%-26s | %6.3f [%6.3f] | %4.0f [%3.0f] | %7.1f [%7.1f] | %6.1f [%5.1f] | %8.3f | %5.1f, "
        "%6.3f | %5.1f; %5.1f | %.0f%s\n",
        r.link.c_str(), Median(r.ratio), Max(r.ratio), Median(r.steps), Min(r.steps),
        Median(r.lagMs), Max(r.lagMs), Median(r.escapeMs), Max(r.escapeMs), Median(r.bytes) / 1e6,
        runS, runS / localS, Median(r.cpuPerFrameUs), Median(r.fadeCpuUs), Median(r.answers),
        r.failures ? (" (" + std::to_string(r.failures) + " runs failed)").c_str() : "");
  }
}

void PrintDetails(const std::string& link, const std::vector<RunFigures>& runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunFigures& r = runs[i];
    std::printf(
        "\n%s, run %zu: %.3f MB, %.2f s, %ld frames, CPU %.0f ms, answers %ld status, %ld "
        "palette\n",
        link.c_str(), i + 1, static_cast<double>(r.bytes) / 1e6, r.wholeRunMs / 1000, r.frames,
        r.cpuMs, r.statusAnswers, r.paletteAnswers);
    for (const FadeFigure& f : r.fades) {
      std::printf(
          "  fade at %2d ms, %-16s %8.1f ms  %.4f  steps %3ld of %3ld frames, %7.0f bytes/frame  "
          "lag %7.1f ms  "
          "CPU %6.1f us/frame\n",
          f.delayMs, f.what.c_str(), f.measuredMs, f.Ratio(), f.stepsShown, f.frames,
          f.frames > 0 ? static_cast<double>(f.bytes) / static_cast<double>(f.frames) : 0.0,
          f.lagMs, f.cpuPerFrameUs);
    }
    if (!r.failure.empty()) std::printf("  failed: %s\n", r.failure.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::atoi(TextOption(argc, argv, "runs", "2").c_str());
  const std::string program = TextOption(argc, argv, "program", VARNGEN_PATH);
  const std::string only = TextOption(argc, argv, "only", "");
  const std::string which = TextOption(argc, argv, "answers", "both");
  const bool details = TextOption(argc, argv, "details", "0") != "0";

  struct AnswerSet {
    const char* title;
    e2e::Personality answers;
  };
  std::vector<AnswerSet> sets;
  if (which != "palette")
    sets.push_back({"The terminal answers status reports, has no palette", e2e::Personality::kStatus});
  if (which != "status")
    sets.push_back({"The terminal answers status reports and palette queries", e2e::Personality::kXterm});

  std::printf("Whole runs of %s through each link, %d each; libvterm is the terminal.\n",
              program.c_str(), runs);
  for (const AnswerSet& set : sets) {
    std::vector<LinkRow> rows;
    for (const Link& link : kLinks) {
      if (!only.empty() && link.name.find(only) == std::string::npos && link.name != "local")
        continue;
      std::vector<RunFigures> figures;
      for (int i = 0; i < runs; ++i) {
        e2e::TempDir dir;
        RunSetup setup;
        setup.options.argv = {program};
        setup.options.workingDirectory = dir.path();
        setup.options.answers = set.answers;
        figures.push_back(PlayWholeRun(setup, link, WRITE_CLOCK_PATH));
        std::fflush(stdout);  // the progress below goes to stderr
        std::fprintf(stderr, "%s, %s: run %d of %d %s\n", set.title, link.name.c_str(), i + 1, runs,
                     figures.back().failure.empty() ? "done" : "failed");
      }
      rows.push_back(RowOf(link.name, figures));
      if (details) PrintDetails(link.name, figures);
      for (const RunFigures& r : figures) {
        if (!r.failure.empty())
          std::printf("%s: a run failed: %s\n", link.name.c_str(), r.failure.c_str());
      }
    }
    PrintTable(set.title, rows);
    std::fflush(stdout);
  }
  std::printf(
      "\nSteps leave out the intro's first fade-out (over a blank terminal). Lag: the frame that "
      "ends a fade\n"
      "reached the terminal so long after the program wrote it. CPU per frame over a run: the "
      "program's rusage\n"
      "over the frames that reached the terminal; over the fades: its schedstat between the fade's "
      "first\n"
      "frame and the next, read when they arrived (meaningful where the link keeps no backlog).\n");
  return 0;
}
