// The screen side of the terminal: frames of the emulated PC written to it, what it holds
// between frames, and the writes that bring it there.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/frame.h"
#include "platform/write_loop.h"

struct TerminalOutput {
  int fd = 1;
  ColourMode mode = ColourMode::kTrueColour;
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

// Brings the terminal up to the PC's screen. False when the write was cut short; the screen is
// then forgotten.
bool ShowScreenOfPc(TerminalOutput& out, FrameDetail detail, int stallMillis, const WriteWatch* watch);

// Moves the cursor to a line of its own below the last row of the frame that shows anything;
// below row 25 the window scrolls by a line.
std::string FreshLineBelow(const Frame& frame);
