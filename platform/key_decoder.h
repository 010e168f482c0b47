// Terminal input bytes -> PC key words. A pure state machine: fed bytes as they arrive and told
// when the escape timeout has passed; no I/O, no clock of its own.
//
// ESC and a byte that opens no sequence is the Escape key, then that byte as if typed alone:
// Alt+character has no meaning here, and tmux and screen pass an Escape typed quickly before a
// key on as ESC and that key. Sequences open with ESC [, with ESC O and a key's final or a
// parameter, and with ESC ESC [ or ESC ESC O (rxvt's Alt+key).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/pc.h"

// A lone ESC counts as the Escape key once this long has passed with no byte after it.
constexpr int kEscapeTimeoutMillis = 20;
// A bracketed paste whose end marker has not come after this long with no byte is over; else a
// lost marker would leave Enter, Escape and Ctrl-C doing nothing for good. Long enough not to
// cut a paste that a slow link (ssh over a satellite or mobile line) delivers in pieces a round
// trip apart; short enough that a key pressed after such a paste soon acts.
constexpr int kPasteQuietMillis = 1000;

// What the decoder makes of the bytes: a key, Ctrl-C, or one of the terminal's answers to what
// the program asked it (never a key, wherever it falls among typed keys).
struct KeyEvent {
  enum Kind : uint8_t {
    kKey,
    kBreak,
    kStatusReport,  // CSI 0 n: the terminal has shown everything sent before the query
    kPaletteReport,  // OSC 4 ; n ; rgb:... : the terminal has a palette it can set
  };
  Kind kind = kKey;
  KeyWord key;  // for kKey
  bool operator==(const KeyEvent& o) const {
    return kind == o.kind && key.ascii == o.key.ascii && key.scan == o.key.scan &&
           key.pasted == o.key.pasted;
  }
};

struct KeyDecoder {
  // Parser state, private to key_decoder.cpp.
  uint8_t state = 0;
  uint8_t buffer[64] = {};  // parameter and intermediate bytes of the sequence being read
  uint8_t length = 0;
  bool overflow = false;    // the sequence outgrew buffer; it is swallowed at its end
  uint8_t mouseLeft = 0;    // raw bytes still to come of an X10 mouse report
  bool altPrefix = false;   // the sequence came after an extra ESC: rxvt's Alt+key
  bool inPaste = false;
  bool afterCr = false;     // in a paste, a CR just became a space; an LF right after is its pair
  uint32_t utf8 = 0;
  uint8_t utf8Left = 0;
  uint8_t utf8Low = 0x80;   // range the next continuation byte must fall in
  uint8_t utf8High = 0xBF;
  bool utf8Discard = false; // the character follows an ESC inside a paste, so is dropped
  // The program asked for a palette entry: ESC ] opens the answer. Otherwise it is Escape and
  // ']' typed, as the terminal sends no string the program did not ask for.
  bool expectString = false;
  bool stringIsPalette = false;  // the answer so far reads "4;"
};

// Appends the events that byte completes to out.
void FeedByte(KeyDecoder& d, uint8_t byte, std::vector<KeyEvent>& out);
// True while the decoder holds bytes whose meaning depends on whether more follow soon
// (a lone ESC, a sequence cut short).
bool AwaitingMore(const KeyDecoder& d);
// Called when kEscapeTimeoutMillis passed after the last byte with AwaitingMore true.
void ExpireTimeout(KeyDecoder& d, std::vector<KeyEvent>& out);
// True between a paste's start and end markers: keys then arrive as pasted text.
bool InPaste(const KeyDecoder& d);
// Ends an open paste, for when kPasteQuietMillis passed after its last byte: later bytes are
// typed keys again, and an end marker that comes late is swallowed like any unknown sequence.
void EndPaste(KeyDecoder& d);
