// The keyboard side of the terminal: bytes a host read from it, decoded into PC keys and put into
// the emulated keyboard buffer, with the decoder's timeouts (a lone Escape, a paste whose end
// never came) kept on the host's clock. No I/O of its own: each host reads in its own way.
#pragma once
#include <cstdint>
#include <vector>

#include "terminal/input_decoder.h"

struct TerminalInput {
  InputDecoder decoder;
  uint64_t lastByteMicros = 0;
  std::vector<InputEvent> events;
  // The terminal's answers since the host last looked (terminal/terminal_answers.h takes them).
  int statusAnswers = 0;
  std::vector<InputEvent> paletteAnswers;
  // Set by the host while status answers are owed: the start of one then waits for its end.
  bool answersOwed = false;
};

// The moment by which the decoder must hear that no more bytes came; UINT64_MAX for none.
uint64_t InputDeadline(const TerminalInput& in);

// A host's wait of `micros` from `now` for input, cut short at the input's deadline: a lone
// Escape or an unfinished paste is settled on time, not at the next byte.
uint64_t InputWait(const TerminalInput& in, uint64_t now, uint64_t micros);

// Feeds bytes that arrived at `now` and puts the keys they make into the PC's keyboard buffer;
// Ctrl-C sets the PC's pending break; the terminal's answers are counted, never keys.
void DecodeBytes(TerminalInput& in, const uint8_t* bytes, std::size_t n, uint64_t now);

// Tells the decoder that its deadline has passed with nothing more read.
void DecodeQuiet(TerminalInput& in, uint64_t now);

