#include "terminal/input_decoder.h"

#include <iterator>
#include <string_view>

#include "pc/cp437.h"

namespace {

enum State : uint8_t {
  kGround,
  kEscape,        // ESC seen, waiting for what it introduces
  kCsi,           // ESC [
  kSs3,           // ESC O
  kLinuxFKey,     // ESC [ [, the Linux console's F1..F5
  kMouse,         // the raw bytes of an X10 mouse report
  kString,        // OSC body: a terminal's answer, up to BEL, ST or a lone ESC
  kStringEscape,  // ESC inside such a body
};

constexpr uint8_t kEsc = 0x1B;

// Modifier bits as xterm numbers them in its parameter (m - 1).
enum Modifier : uint8_t { kShift = 1, kAlt = 2, kCtrl = 4 };

enum NamedKey : uint8_t {
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kBackTab,
};

// The enhanced keyboard BIOS's extended codes, by NamedKey.
struct ScanCodes {
  uint8_t plain, shift, ctrl, alt;
};
constexpr ScanCodes kScanCodes[] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {75, 75, 115, 155},  // Up, Down, Left
    {77, 77, 116, 157},   {71, 71, 119, 151},   {79, 79, 117, 159},  // Right, Home, End
    {73, 73, 132, 153},   {81, 81, 118, 161},                        // PgUp, PgDn
    {82, 82, 146, 162},   {83, 83, 147, 163},                        // Ins, Del
    {59, 84, 94, 104},    {60, 85, 95, 105},    {61, 86, 96, 106},   // F1..
    {62, 87, 97, 107},    {63, 88, 98, 108},    {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},
    {68, 93, 103, 113},                                              // ..F10
    {133, 135, 137, 139}, {134, 136, 138, 140},                      // F11, F12
    {15, 15, 148, 165},                                              // Shift-Tab
};
static_assert(std::size(kScanCodes) == kBackTab + 1);

// A sequence's final byte and the key it names; some terminals imply a modifier by the final.
struct FinalKey {
  uint8_t final;
  NamedKey key;
  uint8_t modifiers;
};
constexpr FinalKey kCsiFinals[] = {
    {'A', kUp, 0},   {'B', kDown, 0}, {'C', kRight, 0}, {'D', kLeft, 0},     {'H', kHome, 0},
    {'F', kEnd, 0},  {'P', kF1, 0},   {'Q', kF2, 0},    {'R', kF3, 0},       {'S', kF4, 0},
    {'Z', kBackTab, 0},
    // rxvt's Shift+arrows
    {'a', kUp, kShift}, {'b', kDown, kShift}, {'c', kRight, kShift}, {'d', kLeft, kShift},
};
constexpr FinalKey kSs3Finals[] = {
    {'A', kUp, 0},  {'B', kDown, 0}, {'C', kRight, 0}, {'D', kLeft, 0}, {'H', kHome, 0},
    {'F', kEnd, 0}, {'P', kF1, 0},   {'Q', kF2, 0},    {'R', kF3, 0},   {'S', kF4, 0},
    // rxvt's Ctrl+arrows
    {'a', kUp, kCtrl}, {'b', kDown, kCtrl}, {'c', kRight, kCtrl}, {'d', kLeft, kCtrl},
};

// ESC [ number ~ keys, VT220 style.
struct NumberKey {
  uint8_t number;
  NamedKey key;
  uint8_t modifiers;
};
constexpr NumberKey kNumberKeys[] = {
    {1, kHome, 0}, {2, kIns, 0},   {3, kDel, 0},   {4, kEnd, 0},   {5, kPgUp, 0},
    {6, kPgDn, 0}, {7, kHome, 0},  {8, kEnd, 0},   {11, kF1, 0},   {12, kF2, 0},
    {13, kF3, 0},  {14, kF4, 0},   {15, kF5, 0},   {17, kF6, 0},   {18, kF7, 0},
    {19, kF8, 0},  {20, kF9, 0},   {21, kF10, 0},  {23, kF11, 0},  {24, kF12, 0},
    // F13..F20, which the Linux console and rxvt send for Shift-F3..F10 (their Shift-F1/F2 are
    // F11/F12 and cannot be told apart).
    {25, kF3, kShift}, {26, kF4, kShift}, {28, kF5, kShift}, {29, kF6, kShift},
    {31, kF7, kShift}, {32, kF8, kShift}, {33, kF9, kShift}, {34, kF10, kShift},
};
// rxvt marks the modifiers of number keys by the final byte.
struct FinalModifiers {
  uint8_t final;
  uint8_t modifiers;
};
constexpr FinalModifiers kNumberFinals[] = {
    {'~', 0}, {'$', kShift}, {'^', kCtrl}, {'@', kCtrl | kShift}};

constexpr int kPasteStart = 200;
constexpr int kPasteEnd = 201;

// The numeric keypad in application mode: ESC O and a letter for the key's character.
struct KeypadKey {
  uint8_t final;
  uint8_t ascii;
  uint8_t scan;
};
constexpr KeypadKey kKeypadKeys[] = {
    {'M', 13, 0x1C}, {'X', '=', 0}, {'j', '*', 0}, {'k', '+', 0}, {'l', ',', 0}, {'m', '-', 0},
    {'n', '.', 0},   {'o', '/', 0}, {'p', '0', 0}, {'q', '1', 0}, {'r', '2', 0}, {'s', '3', 0},
    {'t', '4', 0},   {'u', '5', 0}, {'v', '6', 0}, {'w', '7', 0}, {'x', '8', 0}, {'y', '9', 0},
};
// Keys that send ESC O and a final of their own but have no PC key: the keypad's 5 without
// Num Lock.
constexpr uint8_t kSs3KeylessFinals[] = {'E'};

// ESC [ [ A..E
constexpr NamedKey kLinuxFKeys[] = {kF1, kF2, kF3, kF4, kF5};

// Control bytes that are keys of their own rather than Ctrl+letter.
struct ControlKey {
  uint8_t byte;
  uint8_t ascii;
  uint8_t scan;
};
constexpr ControlKey kControlKeys[] = {
    {0x00, 0, 3},     // Ctrl-@, as the PC gives it
    {0x08, 8, 0x0E},  // Backspace
    {0x7F, 8, 0x0E},
    {0x09, 9, 0x0F},  // Tab
    {0x0D, 13, 0x1C}, // Enter
    {0x0A, 13, 0x1C},
};
constexpr uint8_t kEscapeAscii = 27, kEscapeScan = 1;

void Emit(const InputDecoder& d, std::vector<InputEvent>& out, uint8_t ascii, uint8_t scan) {
  out.push_back(InputEvent{InputEvent::kKey, KeyWord{ascii, scan, d.inPaste}});
}

void EmitNamed(const InputDecoder& d, std::vector<InputEvent>& out, NamedKey key,
               uint8_t modifiers) {
  const ScanCodes& codes = kScanCodes[key];
  uint8_t scan = (modifiers & kAlt)    ? codes.alt
                 : (modifiers & kCtrl)  ? codes.ctrl
                 : (modifiers & kShift) ? codes.shift
                                        : codes.plain;
  Emit(d, out, 0, scan);
}

void Begin(InputDecoder& d, State state) {
  d.state = state;
  d.length = 0;
  d.overflow = false;
}

// The numeric parameters of the sequence in buffer; false if it holds anything else.
struct Params {
  int count = 0;
  int value[4] = {};
};
bool ParseParams(const InputDecoder& d, Params& p) {
  if (d.overflow) return false;
  for (int i = 0; i < d.length; ++i) {
    uint8_t c = d.buffer[i];
    if (p.count == 0) p.count = 1;
    if (c == ';') {
      if (p.count == static_cast<int>(std::size(p.value))) return false;
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      int& v = p.value[p.count - 1];
      if (v < 10000) v = v * 10 + (c - '0');  // capped: no key has a bigger number
    } else {
      return false;
    }
  }
  return true;
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8 (taken as Alt); -1 if invalid.
int ModifiersFromParam(int m) {
  if (m == 0) m = 1;  // left out
  if (m < 1 || m > 16) return -1;
  int bits = m - 1;
  return (bits & (kShift | kAlt | kCtrl)) | ((bits & 8) ? kAlt : 0);
}

// The modifiers of a letter-final key: none, "m" (xterm's old form) or "1;m".
int LetterKeyModifiers(const InputDecoder& d) {
  Params p;
  if (!ParseParams(d, p)) return -1;
  if (p.count == 0) return 0;
  if (p.count == 1) return ModifiersFromParam(p.value[0]);
  if (p.count == 2 && p.value[0] <= 1) return ModifiersFromParam(p.value[1]);
  return -1;
}

void FinishLetterKey(InputDecoder& d, uint8_t final, const FinalKey* table, size_t size,
                     std::vector<InputEvent>& out) {
  for (size_t i = 0; i < size; ++i) {
    if (table[i].final != final) continue;
    int modifiers = LetterKeyModifiers(d);
    if (modifiers >= 0) EmitNamed(d, out, table[i].key, table[i].modifiers | modifiers);
    return;
  }
}

void FinishNumberKey(InputDecoder& d, uint8_t final, std::vector<InputEvent>& out) {
  Params p;
  if (!ParseParams(d, p) || p.count < 1 || p.count > 2) return;
  if (final == '~' && p.count == 1 && p.value[0] == kPasteStart) {
    d.inPaste = true;
    d.afterCr = false;
    return;
  }
  int modifiers = p.count == 2 ? ModifiersFromParam(p.value[1]) : 0;
  if (modifiers < 0) return;
  for (const FinalModifiers& f : kNumberFinals) {
    if (f.final != final) continue;
    for (const NumberKey& k : kNumberKeys) {
      if (k.number == p.value[0]) EmitNamed(d, out, k.key, k.modifiers | f.modifiers | modifiers);
    }
  }
}

void FeedGround(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out);
void EmitEscape(const InputDecoder& d, std::vector<InputEvent>& out);

// A character key sent as a sequence with its modifiers, as terminals do once a program (or a
// shell or multiplexer before it) switched the mode on and left it so: xterm's modifyOtherKeys,
// CSI 27 ; m ; c ~, and the CSI u form, CSI c ; m u. The key is what the same key typed plainly
// sends: Ctrl and a letter its control code (Ctrl-C the break), Alt nothing of its own.
void FinishCharacterKey(InputDecoder& d, uint8_t final, std::vector<InputEvent>& out) {
  Params p;
  if (!ParseParams(d, p)) return;
  int code = 0, modifiers = 0;
  if (final == '~' && p.count == 3 && p.value[0] == 27) {
    modifiers = ModifiersFromParam(p.value[1]);
    code = p.value[2];
  } else if (final == 'u' && (p.count == 1 || p.count == 2)) {
    modifiers = p.count == 2 ? ModifiersFromParam(p.value[1]) : 0;
    code = p.value[0];
  } else {
    return;
  }
  if (modifiers < 0 || code <= 0) return;
  if ((modifiers & kCtrl) && ((code >= '@' && code <= '_') || (code >= 'a' && code <= 'z'))) code &= 0x1F;
  if (code == kEsc) {
    EmitEscape(d, out);
  } else if (code < 0x80) {
    FeedGround(d, static_cast<uint8_t>(code), out);
  } else {
    const int cp437 = UnicodeToCp437(static_cast<char32_t>(code));
    if (cp437 >= 0) Emit(d, out, static_cast<uint8_t>(cp437), 0);
  }
}

bool IsPasteEnd(const InputDecoder& d, uint8_t final) {
  Params p;
  return final == '~' && ParseParams(d, p) && p.count == 1 && p.value[0] == kPasteEnd;
}

bool AllDigits(const InputDecoder& d) {
  if (d.overflow || d.length == 0) return false;
  for (int i = 0; i < d.length; ++i) {
    if (d.buffer[i] < '0' || d.buffer[i] > '9') return false;
  }
  return true;
}

// A complete CSI sequence. Anything not a key is swallowed.
void FinishCsi(InputDecoder& d, uint8_t final, std::vector<InputEvent>& out) {
  d.state = kGround;
  if (final == 'M' && d.length == 0) {  // X10 mouse: button, column, row follow raw
    d.state = kMouse;
    d.mouseLeft = 3;
    return;
  }
  // The answer to a status query, also when it falls inside a paste.
  if (final == 'n' && d.length == 1 && d.buffer[0] == '0') {
    out.push_back(InputEvent{InputEvent::kStatusReport, KeyWord{}});
    return;
  }
  if (d.inPaste) {
    if (IsPasteEnd(d, final)) d.inPaste = false;
    return;
  }
  FinishLetterKey(d, final, kCsiFinals, std::size(kCsiFinals), out);
  FinishNumberKey(d, final, out);
  FinishCharacterKey(d, final, out);
}

void FinishSs3(InputDecoder& d, uint8_t final, std::vector<InputEvent>& out) {
  d.state = kGround;
  if (d.inPaste) return;
  FinishLetterKey(d, final, kSs3Finals, std::size(kSs3Finals), out);
  for (const KeypadKey& k : kKeypadKeys) {
    if (k.final == final && LetterKeyModifiers(d) >= 0) Emit(d, out, k.ascii, k.scan);
  }
}

void Append(InputDecoder& d, uint8_t byte) {
  if (d.length < sizeof d.buffer) {
    d.buffer[d.length++] = byte;
  } else {
    d.overflow = true;
  }
}

void StartUtf8(InputDecoder& d, uint8_t byte) {
  d.utf8Low = 0x80;
  d.utf8High = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    d.utf8Left = 1;
    d.utf8 = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    d.utf8Left = 2;
    d.utf8 = byte & 0x0F;
    if (byte == 0xE0) d.utf8Low = 0xA0;   // overlong
    if (byte == 0xED) d.utf8High = 0x9F;  // surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    d.utf8Left = 3;
    d.utf8 = byte & 0x07;
    if (byte == 0xF0) d.utf8Low = 0x90;   // overlong
    if (byte == 0xF4) d.utf8High = 0x8F;  // beyond U+10FFFF
  } else {
    d.utf8Discard = false;  // a stray continuation or a byte UTF-8 never uses: dropped
  }
}

// Returns true when byte was part of a UTF-8 character (begun, continued or dropped).
bool FeedUtf8(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  if (d.utf8Left > 0) {
    if (byte >= d.utf8Low && byte <= d.utf8High) {
      d.utf8 = (d.utf8 << 6) | (byte & 0x3F);
      d.utf8Low = 0x80;
      d.utf8High = 0xBF;
      if (--d.utf8Left == 0) {
        int code = UnicodeToCp437(d.utf8);
        if (code >= 0 && !d.utf8Discard) Emit(d, out, static_cast<uint8_t>(code), 0);
        d.utf8Discard = false;
      }
      return true;
    }
    // Cut short: the partial character is dropped and this byte stands on its own.
    d.utf8Left = 0;
    d.utf8Discard = false;
  }
  if (byte < 0x80) return false;
  StartUtf8(d, byte);
  return true;
}

void FeedPasteByte(InputDecoder& d, uint8_t byte, bool afterCr, std::vector<InputEvent>& out) {
  if (byte >= 0x20 && byte < 0x7F) {
    Emit(d, out, byte, 0);
  } else if (byte == '\r' || byte == '\t' || (byte == '\n' && !afterCr)) {
    Emit(d, out, ' ', 0);  // a paste never presses Enter
    d.afterCr = byte == '\r';
  } else if (byte == kEsc) {
    d.state = kEscape;
    d.afterCr = afterCr;  // an answer between a CR and its LF leaves them a pair
  }  // other controls, Ctrl-C too, are dropped
}

// A byte typed outside any sequence and paste, ESC apart.
void EmitTyped(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  if (byte == 0x03) {
    out.push_back(InputEvent{InputEvent::kBreak, KeyWord{}});
    return;
  }
  for (const ControlKey& k : kControlKeys) {
    if (k.byte == byte) {
      Emit(d, out, k.ascii, k.scan);
      return;
    }
  }
  Emit(d, out, byte, 0);  // printable, or Ctrl+letter as its code
}

void FeedGround(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  bool afterCr = d.afterCr;
  d.afterCr = false;
  if (FeedUtf8(d, byte, out)) return;
  if (d.inPaste) {
    FeedPasteByte(d, byte, afterCr, out);
    return;
  }
  if (byte == kEsc) {
    d.state = kEscape;
    return;
  }
  EmitTyped(d, byte, out);
}

void EmitEscape(const InputDecoder& d, std::vector<InputEvent>& out) {
  Emit(d, out, kEscapeAscii, kEscapeScan);
}

// Outside a paste, ESC and a byte that opens no sequence are the Escape key, then that byte
// alone: tmux within its escape-time and screen send Escape and a key typed quickly so.
void FeedEscape(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  if (byte == ']') {
    Begin(d, kString);
  } else if (byte == '[') {
    Begin(d, kCsi);
  } else if (byte == 'O') {
    Begin(d, kSs3);
  } else if (byte == kEsc) {
    // The first was the Escape key (in a paste it is dropped); the second begins anew.
    if (!d.inPaste) EmitEscape(d, out);
  } else if (!d.inPaste) {
    EmitEscape(d, out);
    d.state = kGround;
    FeedGround(d, byte, out);
  } else {
    // Pasted text holds no keys: ESC and the character after it are one of its escape
    // sequences, dropped; a control after the ESC is pasted as it would be alone.
    d.state = kGround;
    if (byte >= 0x80) {
      d.utf8Discard = true;
      FeedGround(d, byte, out);
    } else if (byte < 0x20 || byte == 0x7F) {
      FeedGround(d, byte, out);
    }
  }
}

bool IsSs3Final(uint8_t byte) {
  for (const FinalKey& f : kSs3Finals) {
    if (f.final == byte) return true;
  }
  for (const KeypadKey& k : kKeypadKeys) {
    if (k.final == byte) return true;
  }
  for (uint8_t f : kSs3KeylessFinals) {
    if (f == byte) return true;
  }
  return false;
}

// ESC O and a byte that continues no key's sequence: Escape, then O and that byte typed.
void BreakOffSs3(InputDecoder& d, std::vector<InputEvent>& out) {
  EmitEscape(d, out);
  Emit(d, out, 'O', 0);
  d.state = kGround;
}

// Inside CSI or SS3: parameters, intermediates, then the final byte.
void FeedControlSequence(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  // A parameter after ESC O is xterm's old modifier form, as in ESC O 5 P.
  if (d.state == kSs3 && d.length == 0 && !d.overflow && !d.inPaste && !IsSs3Final(byte) &&
      !(byte >= '0' && byte <= '?')) {
    BreakOffSs3(d, out);
    FeedGround(d, byte, out);
  } else if (byte == kEsc) {
    d.state = kEscape;  // the unfinished sequence is dropped
  } else if (byte == 0x18 || byte == 0x1A) {
    d.state = kGround;  // CAN, SUB cancel it
  } else if (byte < 0x20) {
    // Typed while a sequence was on its way (an answer cut apart by a slow link): the key acts,
    // the sequence goes on. In a paste it is dropped, as pasted controls are.
    if (!d.inPaste) EmitTyped(d, byte, out);
  } else if (byte >= 0x7F) {
    // ignored inside a sequence
  } else if (d.state == kCsi && byte == '[' && d.length == 0 && !d.overflow) {
    d.state = kLinuxFKey;
  } else if (d.state == kCsi && byte == '$' && AllDigits(d)) {
    FinishCsi(d, byte, out);  // rxvt's Shift+number key
  } else if (byte < 0x40) {
    Append(d, byte);
  } else if (d.state == kCsi) {
    FinishCsi(d, byte, out);
  } else {
    FinishSs3(d, byte, out);
  }
}

// "4;255;rgb:ffff/ffff/ffff" and room to spare; a longer string is swallowed to its end.
constexpr uint8_t kLongestAnswer = 48;

void EndAnswer(InputDecoder& d, std::vector<InputEvent>& out) {
  d.state = kGround;
  InputEvent e{InputEvent::kPaletteReport, KeyWord{}};
  const std::string_view body(reinterpret_cast<const char*>(d.buffer), d.length);
  if (!d.overflow && ParsePaletteAnswer(body, e.entry, e.colour)) out.push_back(e);
}

// A string's body. Only a terminal sends one, so a control byte that ends no string (Enter,
// Ctrl-C) means its end was lost: the string is dropped and the byte counts as itself.
void FeedString(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  if (byte == 0x07) {
    EndAnswer(d, out);
  } else if (byte == kEsc) {
    d.state = kStringEscape;
  } else if (byte == 0x18 || byte == 0x1A) {
    d.state = kGround;  // CAN, SUB cancel it
  } else if (byte < 0x20 || byte == 0x7F) {
    d.state = kGround;
    FeedGround(d, byte, out);
  } else if (d.length < kLongestAnswer) {
    Append(d, byte);
  } else {
    d.overflow = true;
  }
}

// ESC backslash ends a string; so does an ESC before anything else (urxvt ends its answers with
// a lone ESC). That ESC is never the Escape key. A sequence may follow it at once: ESC [ or
// ESC ] after it open one, with or without an ESC of their own.
void FeedStringEscape(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  EndAnswer(d, out);
  if (byte == '\\') return;
  if (byte == '[' || byte == ']' || byte == kEsc) {
    d.state = kEscape;
    if (byte != kEsc) FeedEscape(d, byte, out);
    return;
  }
  FeedGround(d, byte, out);
}

void FeedLinuxFKey(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  if (byte == kEsc) {
    d.state = kEscape;
    return;
  }
  d.state = kGround;
  if (byte >= 'A' && byte - 'A' < static_cast<int>(std::size(kLinuxFKeys)) && !d.inPaste) {
    EmitNamed(d, out, kLinuxFKeys[byte - 'A'], 0);
  }
}

}  // namespace

void FeedByte(InputDecoder& d, uint8_t byte, std::vector<InputEvent>& out) {
  switch (d.state) {
    case kGround:
      FeedGround(d, byte, out);
      break;
    case kEscape:
      FeedEscape(d, byte, out);
      break;
    case kCsi:
    case kSs3:
      FeedControlSequence(d, byte, out);
      break;
    case kLinuxFKey:
      FeedLinuxFKey(d, byte, out);
      break;
    case kMouse:
      if (--d.mouseLeft == 0) d.state = kGround;
      break;
    case kString:
      FeedString(d, byte, out);
      break;
    case kStringEscape:
      FeedStringEscape(d, byte, out);
      break;
    default:
      d.state = kGround;
  }
}

// A string is waited for to its end on a clock of its own (kAnswerQuietMillis).
bool AwaitingMore(const InputDecoder& d) {
  return (d.state != kGround && d.state != kString && d.state != kStringEscape) || d.utf8Left > 0;
}

void ExpireTimeout(InputDecoder& d, std::vector<InputEvent>& out) {
  // ESC alone, or ESC [ or ESC O with nothing after, were typed; anything longer was a
  // sequence cut short.
  if (d.state == kString || d.state == kStringEscape) return;
  if (!d.inPaste) {
    if (d.state == kEscape) EmitEscape(d, out);
    if ((d.state == kCsi || d.state == kSs3) && d.length == 0 && !d.overflow) {
      EmitEscape(d, out);
      Emit(d, out, d.state == kCsi ? '[' : 'O', 0);
    }
  }
  d.state = kGround;
  d.utf8Left = 0;
  d.utf8Discard = false;
}

bool HoldsAnswerStart(const InputDecoder& d) {
  if (d.utf8Left > 0 || d.overflow) return false;
  return d.state == kEscape || (d.state == kCsi && (d.length == 0 || (d.length == 1 && d.buffer[0] == '0')));
}

bool InString(const InputDecoder& d) { return d.state == kString || d.state == kStringEscape; }

void EndString(InputDecoder& d, std::vector<InputEvent>& out) {
  if (d.state == kStringEscape) EndAnswer(d, out);
  if (d.state == kString) d.state = kGround;
}

bool InPaste(const InputDecoder& d) { return d.inPaste; }

void EndPaste(InputDecoder& d) {
  d.inPaste = false;
  d.afterCr = false;
  d.state = kGround;  // whatever of the paste was still held is dropped
  d.utf8Left = 0;
  d.utf8Discard = false;
}
