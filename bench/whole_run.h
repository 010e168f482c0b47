// One whole run of the built program in a pseudo-terminal read by libvterm, timed frame by frame:
// the intro, menu moves, a form with Escape in a field, Escape at the menu, the initials and the
// closing screens.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/link_terminal.h"
#include "tests/e2e/pty_terminal.h"

using BenchClock = std::chrono::steady_clock;

double Millis(BenchClock::duration d);

// A fade as seen on the terminal: from its first frame to the first frame of what follows it,
// less any fixed wait in between. Through a link terminal also: the steps that changed what the
// screen shows (of the 63 a fade has), how long after the program wrote it the frame that ends
// the fade arrived, and the program's CPU time per frame over the fade.
struct FadeFigure {
  int delayMs;
  std::string what;
  double measuredMs;
  long stepsShown = -1;  // -1: not known
  long frames = -1;
  uint64_t bytes = 0;  // of those frames
  double lagMs = -1;
  double cpuPerFrameUs = -1;
  double Ratio() const { return measuredMs / (64.0 * delayMs); }
};

struct RunFigures {
  std::string failure;   // empty when the run went through
  double startupMs = 0;  // start to the first frame
  double introMs = 0;    // start to the menu ready after the backdrop's fade-in
  std::vector<FadeFigure> fades;
  std::vector<double> menuMoveMs;     // Down or Up written to the changed highlight read back
  std::vector<double> menuEscapeMs;   // Escape at the menu to the fade-out's first frame
  std::vector<double> fieldEscapeMs;  // Escape in a text field to the field blanked
  std::optional<long> peakRssKiB;     // when started through peak_rss
  // Through a link terminal: what reached the terminal, start to its last byte, the program's
  // CPU time (its rusage), frames, and the answers the terminal gave.
  std::size_t bytes = 0;
  double wholeRunMs = 0;
  double cpuMs = 0;
  long frames = 0;
  long statusAnswers = 0;
  long paletteAnswers = 0;
};

struct RunSetup {
  e2e::PtyOptions options;  // what to start; the screen is read at rows 1..25
  std::string peakRssFile;  // where peak_rss writes, if options start it
  int menuMoves = 10;       // Down and Up pairs at the menu
  int fieldEscapes = 5;
};

RunFigures PlayWholeRun(const RunSetup& setup);
// The same run with the terminal at the end of a link; setup.options start the program itself.
// The terminal answers as setup.options.answers says.
RunFigures PlayWholeRun(const RunSetup& setup, const Link& link, const std::string& preload);

// Start-up alone: the program started and killed at its first frame.
std::optional<double> TimeStartup(const e2e::PtyOptions& options);

// For scale: a key's way through the pty and back when the program is `cat` in raw mode.
std::vector<double> TimeEchoes(int count);
