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

namespace {

// The caller's watch, noting that the write had to wait for the terminal.
struct WaitNoted {
  const WriteWatch* watch;
  bool waited = false;
};

bool NoteWait(void* context, bool ready) {
  auto* noted = static_cast<WaitNoted*>(context);
  noted->waited = true;
  const WriteWatch* w = noted->watch;
  return !w || !w->onWait || w->onWait(w->context, ready);
}

}  // namespace

bool SendFrame(TerminalOutput& out, TerminalAnswers& answers, uint64_t (*clock)(), FrameDetail detail,
                    int stallMillis, const WriteWatch* watch, FrameUse use) {
  if (!NextFrame(out.frames, detail, use, FramesUnanswered(answers, clock()))) return true;
  if (out.frames.bytes.empty()) return true;
  // Answered once the terminal has got this far.
  const std::string_view query = FrameSent(answers, out.frames.bytes.size(), clock());
  out.frames.bytes += query;
  WaitNoted noted{watch};
  const WriteWatch noting{watch ? watch->fd : -1, &NoteWait, &noted};
  bool done = WriteBytes(out, out.frames.bytes, stallMillis, &noting);
  // The terminal is not keeping up: it is asked how far it has got.
  if (done && noted.waited && query.empty()) {
    done = WriteBytes(out, FrameWriteWaited(answers, clock()), stallMillis, watch);
  }
  if (done) return true;
  ForgetShownFrame(out.frames);
  FramesLost(answers);
  return false;
}
