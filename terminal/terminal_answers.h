// Everything the program asks a terminal and what the answers mean: the queries at take-over,
// the palette entries answered and whether the palette is proven, the status answer after each
// frame, the frames still in flight and since when, and how long each answer is waited for.
// No clock and no I/O of its own: every call is given the moment it happens at.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/frame.h"
#include "terminal/frame_sender.h"
#include "terminal/terminal_input.h"

// The query a frame ends with once the terminal answers them: answered (CSI 0 n) once the
// terminal has shown everything sent before it.
inline constexpr std::string_view kStatusQuery = "\x1b[5n";
// Frames in flight beyond which the answers are taken as lost (a multiplexer re-attached, say)
// must not stop the frames for good: after this long without an answer they are forgotten.
constexpr uint64_t kAnswerPatienceMicros = 2000000;
// How long the exit waits for the answers to frames still in flight.
constexpr uint64_t kAnswersAtExitMicros = 300000;

struct PaletteAnswer {
  bool known = false;  // the terminal said what the entry holds
  uint16_t rgb[3] = {};  // each component scaled to 16 bits
};

struct TerminalAnswers {
  // The palette: what was asked and when, what each entry was answered to hold, and whether the
  // terminal has a palette the frames may use.
  bool paletteAsked = false;
  uint64_t paletteAskedMicros = 0;
  PaletteAnswer palette[256];
  bool paletteProven = false;
  // Status answers: once the terminal answered one, every frame ends with a query.
  bool statusAnswered = false;
  int framesInFlight = 0;            // sent, and their answers not yet come
  uint64_t inFlightSinceMicros = 0;  // when the oldest unanswered frame was sent
};

// What the program asks at take-over: whether the terminal answers status queries and, where
// askPalette, what palette entry 0 holds. The answers come in order, so a status answer with no
// palette answer before it means no palette. The run does not wait for them: until they come,
// frames go as they always did. The Linux console is asked nothing.
std::string TakeOverQueries(TerminalAnswers& a, ColourMode mode, bool askPalette, uint64_t now);

// What the answers read since the last look changed.
struct AnswersRead {
  bool paletteAnswered = false;  // at least one palette answer came
};

// Moves the answers the input collected into `a`.
AnswersRead ReadAnswers(TerminalAnswers& a, TerminalInput& in, uint64_t now);

// Frames in flight, after giving up on answers that took longer than the patience.
int FramesUnanswered(TerminalAnswers& a, uint64_t now);

// A frame is about to be sent: the query to end it with, if any.
std::string_view FrameSent(TerminalAnswers& a, uint64_t now);

// A frame was cut short: no answer to it will come.
void FramesLost(TerminalAnswers& a);

// Whether answers to frames sent are still to come, which the exit reads before it gives the
// terminal back.
bool AnswersInFlight(const TerminalAnswers& a);
