// What the program reads off the Linux console itself, where the terminal is one.
//
// Whether its font can draw the pictures: many fonts Debian offers (the Lat15-,
// Uni2- and Uni3- sets of console-setup) have no shade or half-block glyphs, and the console shows
// a diamond for each: the pictures become fields of them. The console's Unicode map tells which
// characters its font has.
#pragma once
#include <string>
#include <vector>

// Of the characters the pictures are drawn with (the shades, the full and half blocks), those not
// among `font` (what the font can show), in code page order.
std::u32string MissingPictureGlyphs(const std::vector<char32_t>& font);

// The characters the font of the console on fd can show; false when fd is no Linux console.
bool ReadConsoleGlyphs(int fd, std::vector<char32_t>& font);

// What the user is told before the first picture, wrapped to the width: which characters are
// missing and which fonts have them.
std::string FontNotice(const std::u32string& missing, int columns);
