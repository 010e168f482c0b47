// Terminal input bytes -> PC key words. A pure state machine: fed bytes as they arrive and told
// when the escape timeout has passed; no I/O, no clock of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/pc.h"

// A lone ESC counts as the Escape key once this long has passed with no byte after it.
constexpr int kEscapeTimeoutMillis = 20;

struct KeyEvent {
  enum Kind : uint8_t { kKey, kBreak };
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
  uint8_t introducer = 0;   // the byte after ESC that opened a string sequence
  bool stringBody = false;  // that string has payload (so ESC P is no longer just Alt-P)
  uint8_t mouseLeft = 0;    // raw bytes still to come of an X10 mouse report
  bool altPrefix = false;   // the sequence came after an extra ESC: rxvt's Alt+key
  bool inPaste = false;
  bool afterCr = false;     // in a paste, a CR just became a space; an LF right after is its pair
  uint32_t utf8 = 0;
  uint8_t utf8Left = 0;
  uint8_t utf8Low = 0x80;   // range the next continuation byte must fall in
  uint8_t utf8High = 0xBF;
  bool utf8Discard = false; // the character follows an ESC (Alt+it), which has no key
};

// Appends the events that byte completes to out.
void FeedByte(KeyDecoder& d, uint8_t byte, std::vector<KeyEvent>& out);
// True while the decoder holds bytes whose meaning depends on whether more follow soon
// (a lone ESC, a sequence cut short).
bool AwaitingMore(const KeyDecoder& d);
// Called when kEscapeTimeoutMillis passed after the last byte with AwaitingMore true.
void ExpireTimeout(KeyDecoder& d, std::vector<KeyEvent>& out);
