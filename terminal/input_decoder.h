// Terminal input bytes -> PC key words and the terminal's answers to what the program asked. A
// pure state machine: fed bytes as they arrive and told when the escape timeout has passed; no
// I/O, no clock of its own.
//
// ESC and a byte that opens no sequence is the Escape key, then that byte as if typed alone:
// Alt has no meaning here, and tmux, screen and ssh pass an Escape typed quickly before a key on
// as ESC and that key's bytes, a sequence's too (ESC ESC [ A is Escape, then Up). Sequences open
// with ESC [ and with ESC O and a key's final or a parameter. ESC ] opens a string, which only a
// terminal's answer is: it is never keys, however it is cut.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/pc.h"
#include "terminal/terminal_palette.h"

// A lone ESC counts as the Escape key once this long has passed with no byte after it.
constexpr int kEscapeTimeoutMillis = 20;
// A string the terminal began (ESC ]) and has not ended is over after this long with no byte, so
// a lost end cannot keep swallowing keys; a slow link's pieces come well within it.
constexpr int kAnswerQuietMillis = 1000;
// A bracketed paste whose end marker has not come after this long with no byte is over; else a
// lost marker would leave Enter, Escape and Ctrl-C doing nothing for good. Long enough not to
// cut a paste that a slow link (ssh over a satellite or mobile line) delivers in pieces a round
// trip apart; short enough that a key pressed after such a paste soon acts.
constexpr int kPasteQuietMillis = 1000;

// What the decoder makes of the bytes: a key, Ctrl-C, or one of the terminal's answers to what
// the program asked it (never a key, wherever it falls among typed keys).
struct InputEvent {
  enum Kind : uint8_t {
    kKey,
    kBreak,
    kStatusReport,  // CSI 0 n: the terminal has shown everything sent before the query
    kPaletteReport,  // OSC 4 ; n ; rgb:r/g/b : palette entry n holds that colour
  };
  Kind kind = kKey;
  KeyWord key;  // for kKey
  // For kPaletteReport: the entry and its colour.
  uint8_t entry = 0;
  PaletteColour colour{};
  bool operator==(const InputEvent& o) const {
    return kind == o.kind && key.ascii == o.key.ascii && key.scan == o.key.scan &&
           key.pasted == o.key.pasted && entry == o.entry && colour == o.colour;
  }
};

struct InputDecoder {
  // Parser state, private to input_decoder.cpp.
  uint8_t state = 0;
  uint8_t buffer[64] = {};  // parameter and intermediate bytes of the sequence being read
  uint8_t length = 0;
  bool overflow = false;    // the sequence outgrew buffer; it is swallowed at its end
  uint8_t mouseLeft = 0;    // raw bytes still to come of an X10 mouse report
  bool inPaste = false;
  bool afterCr = false;     // in a paste, a CR just became a space; an LF right after is its pair
  uint32_t utf8 = 0;
  uint8_t utf8Left = 0;
  uint8_t utf8Low = 0x80;   // range the next continuation byte must fall in
  uint8_t utf8High = 0xBF;
  bool utf8Discard = false; // the character follows an ESC inside a paste, so is dropped
};

// Appends the events that byte completes to out.
void FeedByte(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out);
// True while the decoder holds bytes whose meaning depends on whether more follow soon
// (a lone ESC, a sequence cut short).
bool AwaitingMore(const InputDecoder& d);
// True while what the decoder holds could be the start of a status answer (ESC, ESC [, ESC [ 0):
// while one is owed, it waits for the rest as long as an answer takes, not as a typed key does.
bool HoldsAnswerStart(const InputDecoder& d);
// Called when kEscapeTimeoutMillis passed after the last byte with AwaitingMore true.
void ExpireTimeout(InputDecoder& d, std::vector<InputEvent>& out);
// True inside a string the terminal began and has not ended.
bool InString(const InputDecoder& d);
// Ends an open string, for when kAnswerQuietMillis passed after its last byte. An answer whose
// end is all that is missing (urxvt ends them with a lone ESC) still counts.
void EndString(InputDecoder& d, std::vector<InputEvent>& out);
// True between a paste's start and end markers: keys then arrive as pasted text.
bool InPaste(const InputDecoder& d);
// Ends an open paste, for when kPasteQuietMillis passed after its last byte: later bytes are
// typed keys again, and an end marker that comes late is swallowed like any unknown sequence.
void EndPaste(InputDecoder& d);
