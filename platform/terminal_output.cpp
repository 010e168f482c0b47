/*
 * Builds a frame from the PC's screen, encodes it against the frame the terminal holds and writes
 * the bytes; a write cut short drops that held frame and the pen, so the next frame builds on
 * neither.
 */
#include "platform/terminal_output.h"

#include "platform/pc.h"

void ForgetScreen(TerminalOutput& out) {
  ForgetFrame(*out.held);
  out.pen = TerminalPen{};
}

bool WriteBytes(TerminalOutput& out, std::string_view bytes, int stallMillis, const WriteWatch* watch) {
  switch (WriteAllBytes(out.fd, bytes.data(), bytes.size(), stallMillis, watch)) {
    case WriteResult::kDone: return true;
    case WriteResult::kStalled: out.stalled = true; return false;
    case WriteResult::kAbandoned: return false;
    case WriteResult::kFailed: break;
  }
  out.gone = true;
  return false;
}

bool ShowScreenOfPc(TerminalOutput& out, FrameDetail detail, int stallMillis, const WriteWatch* watch) {
  BuildFrame(pc, *out.next, out.mode);
  out.bytes.clear();
  EncodeFrame(out.held.get(), *out.next, out.mode, out.pen, out.bytes, detail);
  if (out.bytes.empty() || WriteBytes(out, out.bytes, stallMillis, watch)) return true;
  ForgetScreen(out);
  return false;
}

std::string FreshLineBelow(const Frame& frame) {
  int last = -1;
  for (int i = 0; i < kColumns * kRows; ++i) {
    const FrameCell& cell = frame.cells[i];
    // A no-break space counts as blank, but a blank cell on a coloured background counts as
    // content.
    if (cell.glyph != U' ' && cell.glyph != U'\x00A0') last = i / kColumns;
    if (!(cell.bg == CellColour{})) last = i / kColumns;
  }
  if (last + 1 >= kRows) return "\x1b[25;1H\r\n";
  // last counts from 0, terminal rows from 1: content ending at index 9 gives row 11, and a blank
  // frame row 1.
  return "\x1b[" + std::to_string(last + 2) + ";1H";
}
