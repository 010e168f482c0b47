#include "terminal/frame_sender.h"

void ForgetShownFrame(FrameSender& s) {
  ForgetFrame(*s.held);
  s.pen = TerminalPen{};
}

bool NextFrame(FrameSender& s, FrameDetail detail, FrameUse use, int unanswered) {
  if (use == FrameUse::kMaySkip && unanswered >= kMostFramesUnanswered) {
    s.frameSkipped = true;
    return false;
  }
  s.frameSkipped = false;
  BuildFrame(pc, *s.next, s.mode);
  s.bytes.clear();
  EncodeFrame(s.held.get(), *s.next, s.mode, s.pen, s.bytes, detail);
  return true;
}

std::string DirectColourFrame(ColourMode direct) {
  Frame frame;
  BuildFrame(pc, frame, direct);
  TerminalPen pen;
  std::string bytes = "\x1b[0m";
  EncodeFrame(nullptr, frame, direct, pen, bytes, FrameDetail::kExact);
  return bytes;
}

std::string FreshLineBelow(const Frame& frame) {
  int last = -1;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const FrameCell& cell = frame.cells[i];
    if (cell.glyph != U' ' && cell.glyph != U'\x00A0') last = i / kColumns;
    if (!(cell.bg == CellColour{})) last = i / kColumns;
  }
  if (last + 1 >= kRows) return "\x1b[25;1H\r\n";
  return "\x1b[" + std::to_string(last + 2) + ";1H";
}
