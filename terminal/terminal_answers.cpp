#include "terminal/terminal_answers.h"

namespace {

constexpr std::string_view kPaletteEntryZeroQuery = "\x1b]4;0;?\x1b\\";

}  // namespace

std::string TakeOverQueries(TerminalAnswers& a, ColourMode mode, bool askPalette, uint64_t now) {
  if (mode == ColourMode::kLinuxConsole) return {};
  std::string queries;
  if (askPalette) {
    queries += kPaletteEntryZeroQuery;
    a.paletteAsked = true;
    a.paletteAskedMicros = now;
  }
  queries += kStatusQuery;
  return queries;
}

AnswersRead ReadAnswers(TerminalAnswers& a, TerminalInput& in, uint64_t now) {
  AnswersRead read;
  if (!in.paletteAnswers.empty()) {
    for (const KeyEvent& e : in.paletteAnswers) {
      PaletteAnswer& entry = a.palette[e.entry];
      entry.known = true;
      for (int i = 0; i < 3; ++i) entry.rgb[i] = e.rgb[i];
    }
    in.paletteAnswers.clear();
    // Any answer is taken as a palette the frames may use.
    a.paletteProven = true;
    read.paletteAnswered = true;
  }
  const int answers = in.statusAnswers;
  in.statusAnswers = 0;
  if (answers <= 0) return read;
  if (!a.statusAnswered) {
    a.statusAnswered = true;  // the answer to the query at take-over
    a.framesInFlight = 0;
    return read;
  }
  a.framesInFlight = a.framesInFlight > answers ? a.framesInFlight - answers : 0;
  if (a.framesInFlight > 0) a.inFlightSinceMicros = now;
  return read;
}

int FramesUnanswered(TerminalAnswers& a, uint64_t now) {
  if (a.statusAnswered && a.framesInFlight >= kMostFramesUnanswered &&
      now - a.inFlightSinceMicros > kAnswerPatienceMicros) {
    a.framesInFlight = 0;
  }
  return a.statusAnswered ? a.framesInFlight : 0;
}

std::string_view FrameSent(TerminalAnswers& a, uint64_t now) {
  if (!a.statusAnswered) return {};
  if (a.framesInFlight++ == 0) a.inFlightSinceMicros = now;
  return kStatusQuery;
}

void FramesLost(TerminalAnswers& a) { a.framesInFlight = 0; }

bool AnswersInFlight(const TerminalAnswers& a) { return a.statusAnswered && a.framesInFlight > 0; }
