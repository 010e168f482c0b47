// Code page 437 as the VGA text mode shows it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point drawn for each of the 256 character codes (0 shows as a space,
// 1..31 and 127 as their glyphs).
extern const char32_t kCp437ToUnicode[256];

// The CP437 code a typed character stands for: 0x20..0x7E as themselves, the glyphs of
// 0x7F..0xFF; -1 for anything that has no such code.
int UnicodeToCp437(char32_t codePoint);

// Writes the UTF-8 form of a code point; returns the number of bytes written (1..4). Inline: the
// frame writer calls it for every cell it draws.
inline int EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of the glyph that code shows.
inline void AppendCp437Glyph(std::string& out, uint8_t code) {
  char utf8[4];
  out.append(utf8, static_cast<std::size_t>(EncodeUtf8(kCp437ToUnicode[code], utf8)));
}

enum class Cp437Controls : uint8_t {
  kAsGlyphs,  // every code as the glyph it shows (a file name)
  kKept,      // codes below 32 as themselves, a newline a line's end (text printed to a terminal)
};

// CP437 text in UTF-8.
std::string Cp437ToUtf8(std::string_view text, Cp437Controls controls);
