// Frames of the emulated PC for a terminal: what the terminal shows, the next frame, the pen and
// the bytes that bring the terminal from one to the other, a frame skipped by the rule of
// terminal/frame_pacing.h. The host writes the bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "pc/pc.h"
#include "terminal/frame.h"
#include "terminal/frame_pacing.h"

struct FrameSender {
  ColourMode mode = ColourMode::kTrueColour;
  bool frameSkipped = false;  // a frame was skipped; the next chance shows the newer state
  std::unique_ptr<Frame> held = std::make_unique<Frame>();  // what the terminal shows
  std::unique_ptr<Frame> next = std::make_unique<Frame>();
  TerminalPen pen;
  std::string bytes;  // the frame to write
};

// The terminal's screen is no longer known (cleared, or a frame cut short): the next frame draws
// every cell.
void ForgetShownFrame(FrameSender& s);

// Puts into s.bytes what brings the terminal up to the PC's screen (nothing when it shows it
// already). False, with nothing put, when the frame is skipped: it may be, and `unanswered`
// frames are too many.
bool NextFrame(FrameSender& s, FrameDetail detail, FrameUse use, int unanswered);
