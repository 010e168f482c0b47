// The palette sequences a terminal is sent, taken apart: OSC 4 sets or asks entries, OSC 104
// puts entries back to the terminal's configured defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace term {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c);

using Palette = std::array<Rgb, 256>;

struct PaletteRequest {
  enum class Kind : uint8_t { kSet, kAsk, kReset, kResetAll };
  Kind kind = Kind::kResetAll;
  int index = -1;  // 0..255; -1 for kResetAll
  Rgb colour;      // for kSet
  bool operator==(const PaletteRequest&) const = default;
};

// The requests in an OSC's text ("4;1;rgb:aa/00/00;2;?", "104", "104;1;2"), in order; nullopt
// when the text is neither OSC 4 nor OSC 104. Pairs with a bad index or colour are left out,
// as xterm passes over them.
std::optional<std::vector<PaletteRequest>> ParsePaletteOsc(std::string_view text);

// "rgb:r/g/b" with 1 to 4 hex digits a component, or "#rgb" up to "#rrrrggggbbbb".
std::optional<Rgb> ParseColour(std::string_view text);

// OSC 4 ; index ; rgb:rrrr/gggg/bbbb followed by `end` (ST, BEL, or urxvt's lone ESC).
std::string PaletteAnswer(int index, Rgb colour, std::string_view end);

}  // namespace term
