/*
 * Builds a frame from the PC's screen and encodes it against the held frame and pen.
 */
#include "terminal/frame_sender.h"

#include "terminal/build_hook.h"

void ForgetShownFrame(FrameSender& s) {
  ForgetFrame(*s.held);
  s.pen = TerminalPen{};
}

bool NextFrame(FrameSender& s, FrameDetail detail, FrameUse use, int unanswered) {
  if (SkipsFrame(use, unanswered)) {
    s.frameSkipped = true;
    // s.bytes is not cleared here and may still hold an earlier frame.
    return false;
  }
  s.frameSkipped = false;
  ReportBuilt(Built::kFrame);
  BuildFrame(pc, *s.next, s.mode);
  s.bytes.clear();
  EncodeFrame(s.held.get(), *s.next, s.mode, s.pen, s.bytes, detail);
  return true;
}
