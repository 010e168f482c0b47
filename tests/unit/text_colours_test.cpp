// The colours text colours 0..15 show after power-on: the attribute controller's map into the
// DAC and the DAC's EGA colours, brown (colour 6) with its green at half.
#include <gtest/gtest.h>

#include "pc/pc.h"

namespace {

constexpr Rgb kStandard[16] = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},     {170, 0, 170},
    {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

TEST(TextColours, PowerOnShowsTheSixteenStandardColours) {
  Pc p;
  ResetPc(p, nullptr);
  for (uint8_t colour = 0; colour < 16; ++colour) {
    const Rgb got = TextColourRgb(p, colour);
    EXPECT_EQ(got, kStandard[colour]) << "colour " << int{colour} << " shows " << int{got.r} << ","
                                      << int{got.g} << "," << int{got.b};
  }
}

}  // namespace
