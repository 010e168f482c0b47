#include "terminal/terminal_input.h"

#include "pc/pc.h"

namespace {

// Pasted keys waiting to be read: far more than any line takes (126 characters); a longer paste
// is cut. Typed keys are never cut for a paste; their own bound only keeps memory in check.
constexpr std::size_t kPastedKeysLimit = 4096;
constexpr std::size_t kTypedKeysLimit = 65536;

void Deliver(TerminalInput& in) {
  for (const InputEvent& e : in.events) {
    if (e.kind == InputEvent::kBreak) {
      pc.breakPending = true;
      continue;
    }
    if (e.kind == InputEvent::kStatusReport) {
      ++in.statusAnswers;
      continue;
    }
    if (e.kind == InputEvent::kPaletteReport) {
      in.paletteAnswers.push_back(e);
      continue;
    }
    std::size_t limit = e.key.pasted ? kPastedKeysLimit : kTypedKeysLimit;
    if (pc.keyboard.size() < limit) pc.keyboard.push_back(e.key);
  }
}

}  // namespace

namespace {

uint64_t After(const TerminalInput& in, int millis) { return in.lastByteMicros + uint64_t(millis) * 1000u; }

}  // namespace

uint64_t InputDeadline(const TerminalInput& in) {
  // Inside a paste a sequence cut short waits as long as the paste itself.
  if (InPaste(in.decoder)) return After(in, kPasteQuietMillis);
  if (AwaitingMore(in.decoder)) {
    // Over a slow link an answer may come apart after its ESC or its "[0".
    const bool answerStart = in.answersOwed && HoldsAnswerStart(in.decoder);
    return After(in, answerStart ? kAnswerQuietMillis : kEscapeTimeoutMillis);
  }
  if (InString(in.decoder)) return After(in, kAnswerQuietMillis);
  return UINT64_MAX;
}

uint64_t InputWait(const TerminalInput& in, uint64_t now, uint64_t micros) {
  const uint64_t deadline = InputDeadline(in);
  if (deadline == UINT64_MAX) return micros;
  const uint64_t left = deadline > now ? deadline - now : 0;
  return left < micros ? left : micros;
}

void DecodeBytes(TerminalInput& in, const uint8_t* bytes, std::size_t n, uint64_t now) {
  in.events.clear();
  for (std::size_t i = 0; i < n; ++i) FeedByte(in.decoder, bytes[i], in.events);
  in.lastByteMicros = now;
  Deliver(in);
}

void DecodeQuiet(TerminalInput& in, uint64_t now) {
  if (now < InputDeadline(in)) return;
  in.events.clear();
  if (InPaste(in.decoder)) {
    EndPaste(in.decoder);  // its end marker never came; keys are keys again
  } else if (AwaitingMore(in.decoder)) {
    ExpireTimeout(in.decoder, in.events);
  } else if (InString(in.decoder)) {
    EndString(in.decoder, in.events);
  }
  Deliver(in);
}
