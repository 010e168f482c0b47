/*
 * Applies OSC 4 and OSC 104 palette strings to a libvterm state. The text is cut at semicolons
 * into fields; OSC 104 restores entries from the caller's defaults, while OSC 4 takes index and
 * colour pairs, each setting an entry or, for "?", appending a reply to the caller's answer
 * string. Colour text is parsed into 8-bit RGB first, and a malformed colour leaves its entry
 * unchanged.
 */
#include "bench/vterm_palette.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// A colour component of an OSC 4 colour: 1 to 4 hex digits, scaled to 8 bits.
std::optional<uint8_t> Component(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : hex) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  const unsigned top = (1u << (4 * hex.size())) - 1;
  // Adding half of top rounds to nearest: "8" gives (8 * 255 + 7) / 15 = 136, and "8000" gives
  // 128.
  return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

// "rgb:r/g/b" or "#rrggbb".
std::optional<VTermColor> ParseColour(std::string_view text) {
  uint8_t rgb[3];
  if (text.substr(0, 4) == "rgb:") {
    text.remove_prefix(4);
    for (int i = 0; i < 3; ++i) {
      // The last component takes all that is left, so a fourth part fails in Component on its
      // slash.
      const std::size_t slash = i < 2 ? text.find('/') : text.size();
      if (slash == std::string_view::npos) return std::nullopt;
      auto c = Component(text.substr(0, slash));
      if (!c) return std::nullopt;
      rgb[i] = *c;
      // After the last component slash + 1 is past the end, which remove_prefix must not be given.
      text.remove_prefix(std::min(text.size(), slash + 1));
    }
  } else if (text.size() == 7 && text[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      auto c = Component(text.substr(1 + 2 * i, 2));
      if (!c) return std::nullopt;
      rgb[i] = *c;
    }
  } else {
    return std::nullopt;
  }
  VTermColor colour;
  vterm_color_rgb(&colour, rgb[0], rgb[1], rgb[2]);
  return colour;
}

}  // namespace

bool ApplyPaletteOsc(VTermState* state, const VTermColor* defaults, std::string_view text,
                     std::string& answers, int& queries) {
  const std::size_t semicolon = text.find(';');
  const std::string_view number = text.substr(0, semicolon);
  if (number != "4" && number != "104") return false;
  std::vector<std::string_view> fields;
  // Without a semicolon there are no fields; npos + 1 would wrap to 0 and reread the number as
  // one.
  for (std::size_t from = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
       from < text.size();) {
    const std::size_t to = std::min(text.find(';', from), text.size());
    fields.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  if (number == "104") {
    if (fields.empty()) {
      for (int i = 0; i < 256; ++i) vterm_state_set_palette_color(state, i, &defaults[i]);
    }
    for (std::string_view f : fields) {
      const int i = std::atoi(std::string(f).c_str());
      if (i >= 0 && i < 256) vterm_state_set_palette_color(state, i, &defaults[i]);
    }
    return true;
  }
  // Pairs are handled in order, and a trailing index without a colour is ignored.
  for (std::size_t k = 0; k + 1 < fields.size(); k += 2) {
    const int i = std::atoi(std::string(fields[k]).c_str());
    if (i < 0 || i > 255) continue;
    if (fields[k + 1] == "?") {
      VTermColor c;
      vterm_state_get_palette_color(state, i, &c);
      char answer[48];
      // Times 257 repeats the byte in 16 bits: 0x80 becomes 8080, which Component scales back to
      // 0x80.
      std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%04x/%04x/%04x\x1b\\", i,
                    c.rgb.red * 257u, c.rgb.green * 257u, c.rgb.blue * 257u);
      answers += answer;
      ++queries;
    } else if (auto c = ParseColour(fields[k + 1])) {
      vterm_state_set_palette_color(state, i, &*c);
    }
  }
  return true;
}
