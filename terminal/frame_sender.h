// Frames of the emulated PC for a terminal, one host or another: what the terminal shows, the
// next frame, the pen, the bytes that bring the terminal from one to the other, and when a frame
// may be skipped. Each host says only how many frames it has sent that the terminal has not yet
// shown (status answers still to come, or the page's writes still pending) and writes the bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "pc/pc.h"
#include "terminal/frame.h"

// Beyond this many frames unanswered, a frame that may be skipped (a fade step's) is.
constexpr int kMostFramesUnanswered = 2;

enum class FrameUse : uint8_t {
  kMaySkip,  // a fade step's or a delay's: skipped while too many frames are unanswered
  kAlways,   // the last before a key wait or the exit
};

// Frames and restore pictures built and encoded so far, for the benchmarks' figures.
struct FrameWork {
  uint64_t frames = 0;
  uint64_t restorePictures = 0;
};
extern FrameWork frameWork;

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

// A frame was held back and the terminal has caught up since: the newer state may go now. S is
// a host's frame state, anything with frameSkipped (a FrameSender, the page's pictures).
template <typename S>
bool SkippedFrameDue(const S& s, int unanswered) {
  return s.frameSkipped && unanswered < kMostFramesUnanswered;
}

// Host::WaitUntil for a host that sends frames: the frame goes first unless the run is behind
// time (then the next wait shows the newer state); input is waited for until the deadline, and
// a frame held back is shown as soon as the terminal has caught up. H gives NowMicros(),
// Present(FrameUse), AwaitInput(micros), FramesUnanswered() and Frames(), its FrameSender.
template <typename H>
void WaitShowingFrames(H& host, uint64_t deadline) {
  if (host.NowMicros() < deadline && !pc.breakPending) host.Present(FrameUse::kMaySkip);
  for (uint64_t now = host.NowMicros(); now < deadline && !pc.breakPending; now = host.NowMicros()) {
    host.AwaitInput(deadline - now);
    if (SkippedFrameDue(host.Frames(), host.FramesUnanswered()) && !pc.breakPending) {
      host.Present(FrameUse::kMaySkip);
    }
  }
}

// What is left standing when a signal ends the program: the whole PC screen in the standard
// colours, whatever a fade had reached, in colours that outlive the terminal's palette (`direct`
// where the frames go through it; on the Linux console its palette loaded with them first), and
// the cursor on a line of its own below. Appended to `bytes`, which the caller keeps reserved so
// that building it again allocates nothing.
void AppendRestorePicture(ColourMode mode, ColourMode direct, std::string& bytes);

// Moves the cursor to a line of its own below the last row of the frame that shows anything;
// below row 25 the window scrolls by a line.
std::string FreshLineBelow(const Frame& frame);
