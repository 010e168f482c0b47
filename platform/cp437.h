// Code page 437 as the VGA text mode shows it.
#pragma once
#include <cstdint>

// The Unicode code point drawn for each of the 256 character codes (0 shows as a space,
// 1..31 and 127 as their glyphs).
extern const char32_t kCp437ToUnicode[256];

// The CP437 code a typed character stands for: 0x20..0x7E as themselves, the glyphs of
// 0x7F..0xFF; -1 for anything that has no such code.
int UnicodeToCp437(char32_t codePoint);

// Appends the UTF-8 form of a code point; returns the number of bytes written (1..4).
int EncodeUtf8(char32_t codePoint, char* out);
