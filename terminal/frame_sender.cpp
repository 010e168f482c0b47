#include "terminal/frame_sender.h"

#include "terminal/build_hook.h"

void ForgetShownFrame(FrameSender& s) {
  ForgetFrame(*s.held);
  s.pen = TerminalPen{};
}

bool NextFrame(FrameSender& s, FrameDetail detail, FrameUse use, int unanswered) {
  if (SkipsFrame(use, unanswered)) {
    s.frameSkipped = true;
    return false;
  }
  s.frameSkipped = false;
  ReportBuilt(Built::kFrame);
  BuildFrame(pc, *s.next, s.mode);
  s.bytes.clear();
  EncodeFrame(s.held.get(), *s.next, s.mode, s.pen, s.bytes, detail);
  return true;
}

void AppendRestorePicture(ColourMode mode, ColourMode direct, std::string& bytes) {
  if (mode == ColourMode::kXtermPalette) mode = direct;
  ReportBuilt(Built::kRestorePicture);
  Frame frame;
  BuildFrameInColours(pc, frame, mode, StandardTextColours());
  TerminalPen pen;
  // The console's own palette first: entries no cell shows are left at its defaults.
  bytes += mode == ColourMode::kLinuxConsole ? "\x1b]R\x1b[0m" : "\x1b[0m";
  EncodeFrame(nullptr, frame, mode, pen, bytes, FrameDetail::kExact);
  bytes += FreshLineBelow(frame);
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
