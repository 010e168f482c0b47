/*
 * Paints the whole text screen afresh on each call and keeps no state between calls. DrawPicture
 * turns the 16 text colours into ready pixels, then copies each cell out in nine-pixel runs.
 */
#include "pc/vga_picture.h"

#include <cstring>

namespace {

constexpr uint8_t kFont[256][kCellHeight] = {
#include "pc/font/vga16.inc"
};

// Codes C0-DF join the next cell: their ninth column is their eighth; the others leave it blank.
constexpr bool RepeatsEighthColumn(uint8_t code) { return code >= 0xC0 && code <= 0xDF; }

}  // namespace

const uint8_t (&GlyphRows(uint8_t code))[kCellHeight] { return kFont[code]; }

void DrawPicture(const Pc& p, VgaPicture& picture, bool blinkVisible) {
  uint32_t colours[16];
  for (uint8_t c = 0; c < 16; ++c) {
    const Rgb rgb = TextColourRgb(p, c);
    const uint8_t bytes[4] = {rgb.r, rgb.g, rgb.b, 255};
    // Copied as bytes, so memory holds R, G, B, A in that order on any endianness.
    std::memcpy(&colours[c], bytes, 4);
  }
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const uint8_t* cell = &p.screen[(row * kColumns + column) * 2];
      const uint8_t code = cell[0], attribute = cell[1];
      // Bit 7 is blink, leaving three background bits: 0x9E is colour 14 on 1, blinking.
      const uint32_t bg = colours[(attribute >> 4) & 0x07];
      const bool hidden = (attribute & 0x80) && !blinkVisible;
      const uint32_t fg = hidden ? bg : colours[attribute & 0x0F];
      const uint8_t(&glyph)[kCellHeight] = kFont[code];
      const bool joins = RepeatsEighthColumn(code);
      for (int line = 0; line < kCellHeight; ++line) {
        const uint8_t bits = glyph[line];
        uint32_t pixels[kCellWidth];
        for (int x = 0; x < 8; ++x) pixels[x] = (bits & (0x80 >> x)) ? fg : bg;
        pixels[8] = joins && (bits & 1) ? fg : bg;
        const int y = row * kCellHeight + line;
        std::memcpy(&picture.rgba[(y * kPictureWidth + column * kCellWidth) * 4], pixels, sizeof pixels);
      }
    }
  }
}

bool PictureBlinks(const Pc& p) {
  // Attributes are the odd bytes.
  for (int i = 1; i < kScreenBytes; i += 2) {
    if (p.screen[i] & 0x80) return true;
  }
  return false;
}
