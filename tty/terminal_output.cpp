#include "tty/terminal_output.h"

#include <time.h>

#include "pc/pc.h"

namespace {

uint64_t SteadyMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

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

bool ShowScreenOfPc(TerminalOutput& out, FrameDetail detail, int stallMillis, const WriteWatch* watch,
                    FrameUse use) {
  if (out.statusReports && out.framesInFlight >= kMostFramesInFlight &&
      SteadyMicros() - out.inFlightSinceMicros > kAnswerPatienceMicros) {
    out.framesInFlight = 0;
  }
  if (use == FrameUse::kMaySkip && out.statusReports && out.framesInFlight >= kMostFramesInFlight) {
    out.frameSkipped = true;
    return true;
  }
  out.frameSkipped = false;
  BuildFrame(pc, *out.next, out.mode);
  out.bytes.clear();
  EncodeFrame(out.held.get(), *out.next, out.mode, out.pen, out.bytes, detail);
  if (out.bytes.empty()) return true;
  if (out.statusReports) {
    out.bytes += "\x1b[5n";  // answered once the terminal has got this far
    if (out.framesInFlight++ == 0) out.inFlightSinceMicros = SteadyMicros();
  }
  if (WriteBytes(out, out.bytes, stallMillis, watch)) return true;
  ForgetScreen(out);
  out.framesInFlight = 0;
  return false;
}

void TakeStatusReports(TerminalOutput& out, int reports) {
  if (reports <= 0) return;
  if (!out.statusReports) {
    out.statusReports = true;  // the answer to the query at take-over
    out.framesInFlight = 0;
    return;
  }
  out.framesInFlight = out.framesInFlight > reports ? out.framesInFlight - reports : 0;
  if (out.framesInFlight > 0) out.inFlightSinceMicros = SteadyMicros();
}

std::string DirectColourFrame(const TerminalOutput& out) {
  Frame frame;
  BuildFrame(pc, frame, out.direct);
  TerminalPen pen;
  std::string bytes = "\x1b[0m";
  EncodeFrame(nullptr, frame, out.direct, pen, bytes, FrameDetail::kExact);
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
