// The picture the VGA sends to the monitor in 80x25 colour text mode: 9x16 character cells drawn
// from an 8x16 font, the line-drawing codes C0-DF repeating their eighth column into the ninth,
// each text colour through the attribute controller and the DAC as they are now.
#pragma once
#include <cstdint>

#include "pc/pc.h"

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr int kPictureWidth = kColumns * kCellWidth;   // 720
constexpr int kPictureHeight = kRows * kCellHeight;    // 400

// Rows of RGBA pixels, top row first, alpha always 255.
struct VgaPicture {
  uint8_t rgba[kPictureWidth * kPictureHeight * 4];
};

// The font's 16 rows of 8 pixels for a character code, bit 7 leftmost.
const uint8_t (&GlyphRows(uint8_t code))[kCellHeight];

// Attribute bit 7 is blink, as the adapter starts: such a cell shows its foreground only in the
// blink's visible half.
constexpr uint64_t kBlinkHalfMicros = 16'000'000 / 70;  // 16 frames at 70 Hz
constexpr bool BlinkVisibleAt(uint64_t micros) { return (micros / kBlinkHalfMicros) % 2 == 0; }

// Draws the screen memory as the monitor shows it.
void DrawPicture(const Pc& p, VgaPicture& picture, bool blinkVisible);

// Whether any cell has the blink attribute: then the picture changes with time alone.
bool PictureBlinks(const Pc& p);
