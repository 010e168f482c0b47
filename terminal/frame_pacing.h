// When a host that sends frames sends one, for both hosts alike: a frame that may be skipped is
// skipped while the terminal (or the page) is too far behind, and the wait between frames shows
// the newer state as soon as it has caught up. Each host says only how many frames it has sent
// that are not yet shown (status answers still to come, or the page's pictures not yet painted).
#pragma once
#include <cstdint>

#include "pc/pc.h"

// Beyond this many frames unanswered, a frame that may be skipped (a fade step's) is.
constexpr int kMostFramesUnanswered = 2;

enum class FrameUse : uint8_t {
  kMaySkip,  // a fade step's or a delay's: skipped while too many frames are unanswered
  kAlways,   // the last before a key wait or the exit
};

// The skip rule: whether a frame of this use is held back with `unanswered` frames not yet shown.
inline bool SkipsFrame(FrameUse use, int unanswered) {
  return use == FrameUse::kMaySkip && unanswered >= kMostFramesUnanswered;
}

// Host::WaitUntil for a host that sends frames: the frame goes first unless the run is behind
// time (then the next wait shows the newer state); input is waited for until the deadline, and
// a frame held back is shown as soon as the terminal has caught up. H gives NowMicros(),
// Present(FrameUse), AwaitInput(micros), FramesUnanswered() and Frames(), its frame state with
// frameSkipped (a FrameSender, the page's pictures).
template <typename H>
void WaitShowingFrames(H& host, uint64_t deadline) {
  if (host.NowMicros() < deadline && !pc.breakPending) host.Present(FrameUse::kMaySkip);
  for (uint64_t now = host.NowMicros(); now < deadline && !pc.breakPending; now = host.NowMicros()) {
    host.AwaitInput(deadline - now);
    const bool caughtUp = host.FramesUnanswered() < kMostFramesUnanswered;
    if (host.Frames().frameSkipped && caughtUp && !pc.breakPending) {
      host.Present(FrameUse::kMaySkip);
    }
  }
}
