/*
 * Maps a 24-bit colour to the closer of two candidates, one from the colour cube and one from the
 * grey ramp.
 */
#include "terminal/colour256.h"

namespace {

constexpr int kCubeLevels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};

int CubeStep(int v) {
  if (v < 48) return 0;
  if (v < 114) return 1;
  // Levels from 95 up lie 40 apart: 115 gives 80 / 40 = 2, level 135.
  return (v - 35) / 40;
}

int DistanceSquared(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

// index must be at least 16; a lower one makes the cube offset negative.
Rgb Xterm256Rgb(uint8_t index) {
  if (index >= 232) {
    auto v = static_cast<uint8_t>(8 + (index - 232) * 10);
    return {v, v, v};
  }
  int i = index - 16;
  return {static_cast<uint8_t>(kCubeLevels[i / 36]), static_cast<uint8_t>(kCubeLevels[(i / 6) % 6]),
          static_cast<uint8_t>(kCubeLevels[i % 6])};
}

uint8_t NearestXterm256(Rgb c) {
  int qr = CubeStep(c.r), qg = CubeStep(c.g), qb = CubeStep(c.b);
  auto cube = static_cast<uint8_t>(16 + 36 * qr + 6 * qg + qb);
  Rgb cubeRgb = Xterm256Rgb(cube);
  if (cubeRgb == c) return cube;

  int average = (c.r + c.g + c.b) / 3;
  // Capped at 23: an average of 243 would give 24, and 232 + 24 wraps to 0.
  int greyIndex = average > 238 ? 23 : (average - 3) / 10;
  if (greyIndex < 0) greyIndex = 0;
  auto grey = static_cast<uint8_t>(232 + greyIndex);
  return DistanceSquared(Xterm256Rgb(grey), c) < DistanceSquared(cubeRgb, c) ? grey : cube;
}
