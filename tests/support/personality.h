// How real terminals answer and obey what a program asks of them, as rows of a table: the test
// terminal takes one row and behaves so. Each row says why it is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace term {

enum class Personality : uint8_t {
  kNone,    // answers nothing, obeys no palette sequence
  kStatus,  // answers status reports only
  kXterm,
  kUrxvt,
  kSt,
  kMlterm,
  kKonsole,
  kVte,
  kScreen,
  kStatusAndPalette = kXterm,
};

struct PersonalityRow {
  Personality personality;
  std::string_view name;
  bool status;                // answers what libvterm answers: CSI 5 n with CSI 0 n, and the rest
  bool paletteAnswers;        // answers OSC 4 ; n ; ?
  std::string_view paletteEnd;  // what ends a palette answer
  bool paletteWrites;         // obeys OSC 4 ; n ; colour
  bool bareReset;             // a bare OSC 104 puts all 256 entries back to the configured defaults
  bool indexedReset;          // OSC 104 ; n ; m puts those entries back
  std::chrono::milliseconds statusDelay;  // a status answer leaves so long after its query arrived
  std::string_view why;
};

std::span<const PersonalityRow> Personalities();
const PersonalityRow& RowOf(Personality p);

}  // namespace term
