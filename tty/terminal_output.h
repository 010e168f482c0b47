// The screen side of the terminal: frames of the emulated PC written to it, what it holds
// between frames, and the writes that bring it there.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/frame.h"
#include "tty/write_loop.h"

// Frames sent and not yet shown, as the terminal's answers to status queries tell; beyond this
// a frame that may be skipped (a fade step's) is.
constexpr int kMostFramesInFlight = 2;
// Answers lost on the way (a multiplexer re-attached, say) must not stop the frames for good.
constexpr uint64_t kAnswerPatienceMicros = 2000000;

struct TerminalOutput {
  int fd = 1;
  ColourMode mode = ColourMode::kTrueColour;
  ColourMode direct = ColourMode::kTrueColour;  // the colours used where no palette is
  // Set once the terminal answered a status query: every frame then ends with one.
  bool statusReports = false;
  int framesInFlight = 0;
  uint64_t inFlightSinceMicros = 0;  // when the oldest unanswered frame was sent
  bool frameSkipped = false;  // a frame was skipped; the next chance shows the newer state
  std::unique_ptr<Frame> held = std::make_unique<Frame>();  // what the terminal shows
  std::unique_ptr<Frame> next = std::make_unique<Frame>();
  TerminalPen pen;
  bool stalled = false;  // a write gave up on a terminal that took no output
  bool gone = false;     // a write failed: the terminal went away
  std::string bytes;
};

// The terminal's screen is no longer known (cleared, or a frame cut short): the next frame draws
// every cell.
void ForgetScreen(TerminalOutput& out);

// Writes bytes; false when cut short. stallMillis < 0: no limit; watch, if given, runs meanwhile.
bool WriteBytes(TerminalOutput& out, std::string_view bytes, int stallMillis, const WriteWatch* watch);

enum class FrameUse : uint8_t {
  kMaySkip,  // a fade step's or a delay's: skipped while too many frames are in flight
  kAlways,   // the last before a key wait or the exit
};

// Brings the terminal up to the PC's screen. False when the write was cut short; the screen is
// then forgotten.
bool ShowScreenOfPc(TerminalOutput& out, FrameDetail detail, int stallMillis, const WriteWatch* watch,
                    FrameUse use = FrameUse::kAlways);

// The terminal answered `reports` status queries.
void TakeStatusReports(TerminalOutput& out, int reports);

// The whole PC screen in direct colours: what the terminal is left with where its palette held
// the colours.
std::string DirectColourFrame(const TerminalOutput& out);

// Moves the cursor to a line of its own below the last row of the frame that shows anything;
// below row 25 the window scrolls by a line.
std::string FreshLineBelow(const Frame& frame);
