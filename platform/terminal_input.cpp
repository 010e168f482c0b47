#include "platform/terminal_input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/pc.h"

namespace {

// Pasted keys waiting to be read: far more than any line takes (126 characters); a longer paste
// is cut. Typed keys are never cut for a paste; their own bound only keeps memory in check.
constexpr std::size_t kPastedKeysLimit = 4096;
constexpr std::size_t kTypedKeysLimit = 65536;

void Deliver(TerminalInput& in) {
  for (const KeyEvent& e : in.events) {
    if (e.kind == KeyEvent::kBreak) {
      pc.breakPending = true;
      continue;
    }
    if (e.kind == KeyEvent::kStatusReport) {
      ++in.statusReports;
      continue;
    }
    if (e.kind == KeyEvent::kPaletteReport) {
      ++in.paletteReports;
      continue;
    }
    std::size_t limit = e.key.pasted ? kPastedKeysLimit : kTypedKeysLimit;
    if (pc.keyboard.size() < limit) pc.keyboard.push_back(e.key);
  }
}

}  // namespace

uint64_t InputDeadline(const TerminalInput& in) {
  if (InPaste(in.decoder)) return in.lastByteMicros + uint64_t{kPasteQuietMillis} * 1000u;
  if (AwaitingMore(in.decoder)) return in.lastByteMicros + uint64_t{kEscapeTimeoutMillis} * 1000u;
  return UINT64_MAX;
}

void TakeBytes(TerminalInput& in, const uint8_t* bytes, std::size_t n, uint64_t now) {
  in.events.clear();
  for (std::size_t i = 0; i < n; ++i) FeedByte(in.decoder, bytes[i], in.events);
  in.lastByteMicros = now;
  Deliver(in);
}

void TakeQuiet(TerminalInput& in, uint64_t now) {
  if (now < InputDeadline(in)) return;
  in.events.clear();
  // A paste whose end marker never came ends after a quiet time; keys are keys again.
  if (InPaste(in.decoder)) EndPaste(in.decoder);
  if (AwaitingMore(in.decoder)) ExpireTimeout(in.decoder, in.events);
  Deliver(in);
}

bool ReadKeys(TerminalInput& in, int fd, uint64_t now) {
  if (pc.breakPending) return true;
  uint8_t bytes[4096];
  ssize_t n = read(fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  TakeBytes(in, bytes, static_cast<std::size_t>(n), now);
  return true;
}
