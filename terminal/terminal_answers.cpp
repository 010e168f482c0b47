#include "terminal/terminal_answers.h"

namespace {

// A status query went out; counted as a frame in flight once the terminal answers them.
void QuerySent(TerminalAnswers& a, uint64_t now) {
  ++a.queriesSent;
  a.lastQueryMicros = now;
  a.bytesUnasked = 0;
  if (a.statusAnswered && a.framesInFlight++ == 0) a.inFlightSinceMicros = now;
}

// Bytes a palette step calls for, with a status query behind them where the step needs to know
// that its answer, if any, has come; that query is counted as a frame in flight.
void Queue(TerminalAnswers& a, const PaletteStep& step, uint64_t now) {
  if (step.bytes.empty()) return;
  a.toSend += step.bytes;
  if (!step.statusQuery) return;
  a.toSend += kStatusQuery;
  QuerySent(a, now);
}

}  // namespace

std::string TakeOverQueries(TerminalAnswers& a, ColourMode mode, bool askPalette, uint64_t now) {
  if (mode == ColourMode::kLinuxConsole) return {};
  QuerySent(a, now);  // the first: no answer has come, so it counts as no frame
  return (askPalette ? AskPalette(a.palette, a.queriesSent, now) : std::string()) + std::string(kStatusQuery);
}

void TakeAnswers(TerminalAnswers& a, TerminalInput& in, uint64_t now) {
  for (const InputEvent& e : in.paletteAnswers) {
    Queue(a, TakePaletteAnswer(a.palette, e.entry, e.colour, a.queriesSent + 1, now), now);
  }
  in.paletteAnswers.clear();
  const int answers = in.statusAnswers;
  in.statusAnswers = 0;
  if (answers > 0) {
    a.answersCounted += static_cast<uint32_t>(answers);
    if (!a.statusAnswered) {
      a.statusAnswered = true;  // the answer to the query at take-over
      a.framesInFlight = 0;
    } else {
      if (a.framesInFlight > 0 && now - a.inFlightSinceMicros > a.longestRoundTripMicros) {
        a.longestRoundTripMicros = now - a.inFlightSinceMicros;
      }
      a.framesInFlight = a.framesInFlight > answers ? a.framesInFlight - answers : 0;
      // Late unless the newest query came back promptly; with queries still owed behind the
      // answer, frames are queued up on the way.
      a.answerLate = a.framesInFlight > 0 || now - a.lastQueryMicros > kPromptAnswerMicros;
      if (a.framesInFlight > 0) a.inFlightSinceMicros = now;
    }
    Queue(a, TakeStatusAnswered(a.palette, a.answersCounted), now);
  }
  Queue(a, TakePaletteTime(a.palette, now), now);
}

int FramesUnanswered(TerminalAnswers& a, uint64_t now) {
  if (a.statusAnswered && a.framesInFlight >= kMostFramesUnanswered &&
      now - a.inFlightSinceMicros > kAnswerPatienceMicros) {
    a.framesInFlight = 0;
  }
  return a.statusAnswered ? a.framesInFlight : 0;
}

std::string_view FrameSent(TerminalAnswers& a, std::size_t bytes, uint64_t now) {
  if (!a.statusAnswered) return {};
  a.bytesUnasked += bytes;
  if (a.framesInFlight == 0 && !a.answerLate && a.bytesUnasked < kAskAfterBytes) return {};
  QuerySent(a, now);
  return kStatusQuery;
}

std::string_view FrameWriteWaited(TerminalAnswers& a, uint64_t now) {
  if (!a.statusAnswered) return {};
  QuerySent(a, now);
  return kStatusQuery;
}

void FramesLost(TerminalAnswers& a) { a.framesInFlight = 0; }

bool AnswersInFlight(const TerminalAnswers& a) { return a.statusAnswered && a.framesInFlight > 0; }

uint64_t AnswerWaitMicros(const TerminalAnswers& a) {
  constexpr uint64_t kLeast = 300000, kMost = 2000000;
  const uint64_t wait = 2 * a.longestRoundTripMicros + 100000;
  return wait < kLeast ? kLeast : wait > kMost ? kMost : wait;
}
