// The work of one whole visit, per terminal and link: frames built and encoded, restore pictures
// built and encoded, frames that reached the terminal, bytes, and status answers (an answering
// terminal answers every status query, so these are the queries too). The program is a copy
// that reports its counts at exit (frame_work_report.cpp) and is otherwise the same.
//
//   frame_work [--runs=N] [--links=local,slow] [--program=PATH]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/whole_run.h"

namespace {

struct Visit {
  bool ok = false;
  long built = 0, restores = 0, frames = 0, answers = 0;
  std::size_t bytes = 0;
  double cpuMs = 0;
};

Visit PlayOne(const std::string& program, e2e::Personality answers, const Link& link) {
  e2e::TempDir dir;
  const std::string report = dir.path() + "/frame-work";
  RunSetup setup;
  setup.options.argv = {program};
  setup.options.workingDirectory = dir.path();
  setup.options.answers = answers;
  setup.options.env.push_back({"VARN_FRAME_WORK", report});
  const RunFigures figures = PlayWholeRun(setup, link, WRITE_CLOCK_PATH);
  Visit v;
  std::ifstream in(report);
  v.ok = figures.failure.empty() && static_cast<bool>(in >> v.built >> v.restores);
  if (!figures.failure.empty()) std::fprintf(stderr, "run failed: %s\n", figures.failure.c_str());
  v.frames = figures.frames;
  v.bytes = figures.bytes;
  v.answers = figures.statusAnswers;
  v.cpuMs = figures.cpuMs;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = Option(argc, argv, "runs", 2);
  const std::string program = TextOption(argc, argv, "program", VARNGEN_COUNTED_PATH);
  const std::string links = TextOption(argc, argv, "links", "local,slow");
  struct Terminal {
    const char* name;
    e2e::Personality answers;
  };
  const Terminal terminals[] = {
      {"answers like xterm (palette)", e2e::Personality::kXterm},
      {"answers status only (24-bit)", e2e::Personality::kStatus},
      {"answers nothing (24-bit)", e2e::Personality::kNone},
  };
  std::vector<Link> chosen;
  if (links.find("local") != std::string::npos) chosen.push_back({"local", 0, 0});
  if (links.find("slow") != std::string::npos) chosen.push_back({"2 MiB buffer, 100 KB/s", 100e3, 2 << 20});

  std::printf("Whole visits of %s, %d each; per visit:\n", program.c_str(), runs);
  std::printf("%-30s | %-22s | %-8s | %-8s | %-8s | %-9s | %-8s | %s\n", "terminal", "link",
              "frames built", "restores", "frames shown", "bytes", "answers", "CPU ms");
  for (const Terminal& t : terminals) {
    for (const Link& link : chosen) {
      for (int i = 0; i < runs; ++i) {
        const Visit v = PlayOne(program, t.answers, link);
        std::printf("%-30s | %-22s | %12ld | %8ld | %12ld | %9zu | %8ld | %.0f%s\n", t.name,
                    link.name.c_str(), v.built, v.restores, v.frames, v.bytes, v.answers, v.cpuMs,
                    v.ok ? "" : " (failed)");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
