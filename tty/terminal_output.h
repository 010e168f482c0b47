// The screen side of a real terminal: frames of the emulated PC written to its descriptor, each
// followed by the status query when output may be backing up, and the writes that bring it there.
#pragma once
#include <cstdint>
#include <string_view>

#include "terminal/frame_sender.h"
#include "terminal/terminal_answers.h"
#include "tty/write_loop.h"

struct TerminalOutput {
  int fd = 1;
  ColourMode direct = ColourMode::kTrueColour;  // the colours used where no palette is
  FrameSender frames;
  bool stalled = false;  // a write gave up on a terminal that took no output
  bool gone = false;     // a write failed: the terminal went away
};

// Writes bytes; false when cut short. stallMillis < 0: no limit; watch, if given, runs meanwhile.
bool WriteBytes(TerminalOutput& out, std::string_view bytes, int stallMillis, const WriteWatch* watch);

// Brings the terminal up to the PC's screen, unless the frame may be skipped and too many are in
// flight. A write that has to wait is followed by the status query if the frame had none. False
// when the write was cut short; the screen is then forgotten. `clock` gives the moments the
// answers are counted at.
bool SendFrame(TerminalOutput& out, TerminalAnswers& answers, uint64_t (*clock)(), FrameDetail detail,
                    int stallMillis, const WriteWatch* watch, FrameUse use = FrameUse::kAlways);
