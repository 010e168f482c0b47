// Everything the program asks a terminal and what the answers mean: the queries at take-over,
// the palette entries answered and whether the palette is proven (terminal_palette.h), the
// status query a frame ends with when output may be backing up, the frames still in flight and
// since when, and how long each answer is waited for.
// No clock and no I/O of its own: every call is given the moment it happens at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/frame.h"
#include "terminal/frame_pacing.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_palette.h"

// The query a frame ends with once the terminal answers them: answered (CSI 0 n) once the
// terminal has shown everything sent before it.
inline constexpr std::string_view kStatusQuery = "\x1b[5n";
// A query costs a packet each way and a wake-up on each side, so a frame asks only when output
// may be backing up: an answer is still owed, the last one came late, the frame's write had to
// wait, or the frames since the last query come to this many bytes (one large frame, or many
// small ones). Only a link that was quick until then can so fall behind unknown, and by less
// than this; one that is slow answers late and has every frame counted.
constexpr std::size_t kAskAfterBytes = 1500;
// An answer later than this is late: the link takes longer to bring a frame than the shortest
// fade step lasts, so frames could pile up in it.
constexpr uint64_t kPromptAnswerMicros = 10000;
// Frames in flight beyond which the answers are taken as lost (a multiplexer re-attached, say)
// must not stop the frames for good: after this long without an answer they are forgotten.
constexpr uint64_t kAnswerPatienceMicros = 2000000;

struct TerminalAnswers {
  // The palette: every entry the frames would change, as the terminal answered it, and whether a
  // write to it is proven to show.
  TerminalPalette palette;
  // Status answers: once the terminal answered one, frames ask when output may be backing up.
  bool statusAnswered = false;
  std::size_t bytesUnasked = 0;   // of frames sent since the last status query
  bool answerLate = false;        // the last answer took longer than kPromptAnswerMicros
  uint64_t lastQueryMicros = 0;   // when the newest status query was sent
  uint32_t queriesSent = 0;       // status queries sent, the one at take-over included
  uint32_t answersCounted = 0;    // status answers read, all of them
  int framesInFlight = 0;            // sent, and their answers not yet come
  uint64_t inFlightSinceMicros = 0;  // when the oldest unanswered frame was sent
  uint64_t longestRoundTripMicros = 0;  // of the answers so far: how slow this link is
  // What the answers call for (the palette's proof, an entry given back), for the host to send
  // before the next frame, so that the queries reach the terminal in the order they are counted.
  std::string toSend;
};

// What the program asks at take-over: whether the terminal answers status queries and, where
// askPalette, what every palette entry the frames would change holds. The answers come in order,
// so a status answer with no palette answer before it means no palette. The run does not wait
// for them: until they come and a palette write is proven to show, frames go as they always
// did. The Linux console is asked nothing.
std::string TakeOverQueries(TerminalAnswers& a, ColourMode mode, bool askPalette, uint64_t now);

// Takes the answers the input collected into `a`; what they call for is added to a.toSend.
void TakeAnswers(TerminalAnswers& a, TerminalInput& in, uint64_t now);

// Whether the frames may use the terminal's palette.
inline bool PaletteUsable(const TerminalAnswers& a) { return PaletteProven(a.palette); }

// Frames in flight, after giving up on answers that took longer than the patience.
int FramesUnanswered(TerminalAnswers& a, uint64_t now);

// A frame of `bytes` is about to be sent: the query to end it with, if any.
std::string_view FrameSent(TerminalAnswers& a, std::size_t bytes, uint64_t now);

// A frame's write had to wait for the terminal, and the frame did not ask: the query to send
// right behind it, if any, counted as a frame in flight.
std::string_view FrameWriteWaited(TerminalAnswers& a, uint64_t now);

// A frame was cut short: no answer to it will come.
void FramesLost(TerminalAnswers& a);

// Whether answers to frames sent are still to come, which the exit reads before it gives the
// terminal back.
bool AnswersInFlight(const TerminalAnswers& a);

// How long answers still owed are waited for before the terminal is given back: twice as long
// as this link's answers have taken, within 0.3 s and 2 s.
uint64_t AnswerWaitMicros(const TerminalAnswers& a);
