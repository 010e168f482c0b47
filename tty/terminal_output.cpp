#include "tty/terminal_output.h"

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

bool SendFrame(TerminalOutput& out, TerminalAnswers& answers, uint64_t (*clock)(), FrameDetail detail,
                    int stallMillis, const WriteWatch* watch, FrameUse use) {
  if (!NextFrame(out.frames, detail, use, FramesUnanswered(answers, clock()))) return true;
  if (out.frames.bytes.empty()) return true;
  out.frames.bytes += FrameSent(answers, clock());  // answered once the terminal has got this far
  if (WriteBytes(out, out.frames.bytes, stallMillis, watch)) return true;
  ForgetShownFrame(out.frames);
  FramesLost(answers);
  return false;
}
