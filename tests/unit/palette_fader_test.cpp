#include <gtest/gtest.h>

#include <cstring>

#include "display/console.h"
#include "display/palette_fader.h"
#include "tests/test_pc/test_host.h"

namespace {

struct FaderTest : ::testing::Test {
  TestHost host;
  void SetUp() override {
    StartTestPc(host);
    // Entries above 63 hold something too, so that the range limits show.
    for (int i = 64; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) pc.dac[i][c] = static_cast<uint8_t>((i * 7 + c * 13) % 64);
    }
    ReadPalette();
  }
  bool DacEquals(const Palette& p, int first, int last) {
    for (int i = first; i <= last; ++i) {
      if (std::memcmp(pc.dac[i], p.entries[i], 3) != 0) return false;
    }
    return true;
  }
};

TEST_F(FaderTest, ReadPaletteReadsEveryEntry) {
  EXPECT_EQ(workingPalette.entries[20][0], 42);  // brown
  EXPECT_EQ(workingPalette.entries[20][1], 21);
  EXPECT_EQ(workingPalette.entries[20][2], 0);
  EXPECT_TRUE(DacEquals(workingPalette, 0, 255));
}

TEST_F(FaderTest, DacPortsAutoIncrement) {
  WriteDacEntry(5, 1, 2, 3);
  PortOut(0x3C9, 4);  // carries on into entry 6
  uint8_t r, g, b;
  ReadDacEntry(5, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(PortIn(0x3C9), 4);  // the read index moved on to entry 6 too
  WriteDacEntry(7, 64 + 9, 0, 0);  // six bits only
  ReadDacEntry(7, r, g, b);
  EXPECT_EQ(r, 9);
}

TEST_F(FaderTest, OutThenInRestoresColours) {
  const Palette start = workingPalette;
  FadeOutAt(25);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(pc.dac[i][0] | pc.dac[i][1] | pc.dac[i][2], 0) << i;
  }
  EXPECT_TRUE(DacEquals(start, 128, 255));
  EXPECT_EQ(std::memcmp(&workingPalette, &start, sizeof start), 0);
  FadeInAt(30);
  EXPECT_TRUE(DacEquals(start, 0, 255));
  std::vector<uint64_t> expected(64, 25000);
  expected.insert(expected.end(), 64, 30000);
  EXPECT_EQ(host.waits, expected);
}

TEST_F(FaderTest, FadeOutBlacksOnlyItsRange) {
  const Palette start = workingPalette;
  FadeStepDelay = 0;
  FadeOut(workingPalette, 0, 127);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(workingPalette.entries[i][0] | workingPalette.entries[i][1] | workingPalette.entries[i][2], 0);
  EXPECT_EQ(std::memcmp(workingPalette.entries[128], start.entries[128], 128 * 3), 0);
  EXPECT_EQ(host.waits, std::vector<uint64_t>(64, 0));  // delay 0: 64 passes, no wait
}

TEST_F(FaderTest, OneUnitPerStep) {
  // White (63) is 0 after step 62 of a fade-out and back at 63 after step 62 of a fade-in; a
  // component at 0 stays 0 throughout; light grey (42) is 0 after step 41.
  std::vector<std::array<uint8_t, 3>> white, grey;
  host.onWait = [&](uint64_t) {
    white.push_back({pc.dac[63][0], pc.dac[63][1], pc.dac[63][2]});
    grey.push_back({pc.dac[7][0], pc.dac[1][0], pc.dac[1][2]});  // grey red, blue's red, blue's blue
  };
  FadeOutAt(10);
  EXPECT_EQ(white[61][0], 1);
  EXPECT_EQ(white[62][0], 0);
  EXPECT_EQ(grey[40][0], 1);
  EXPECT_EQ(grey[41][0], 0);
  for (auto g : grey) ASSERT_EQ(g[1], 0);  // blue's red gun never moves
  EXPECT_EQ(grey[0][2], 41);
  FadeInAt(10);
  EXPECT_EQ(white[64 + 0][0], 1);
  EXPECT_EQ(white[64 + 61][0], 62);
  EXPECT_EQ(white[64 + 62][0], 63);
  EXPECT_EQ(white[64 + 63][0], 63);
  EXPECT_EQ(grey[64 + 41][0], 42);
}

TEST_F(FaderTest, DrawingTimeComesOutOfWaits) {
  // Each step costs 3 ms of work before its wait: the fade still lasts 64 x 25 ms.
  FadeStepDelay = 25;
  host.onWait = [&](uint64_t) { host.now += 3000; };
  const uint64_t start = host.now;
  FadeOut(workingPalette, 0, 127);
  EXPECT_EQ(host.waits.front(), 25000u);
  EXPECT_EQ(host.waits.back(), 22000u);
  EXPECT_EQ(host.now - start, 64u * 25000u + 3000u);  // the last step's work after its wait
}

TEST_F(FaderTest, FirstAboveLastOnlyWaits) {
  const Palette start = workingPalette;
  FadeStepDelay = 15;
  FadeOut(workingPalette, 100, 99);
  FadeIn(workingPalette, 100, 99);
  EXPECT_TRUE(DacEquals(start, 0, 255));
  EXPECT_EQ(host.waits, std::vector<uint64_t>(128, 15000));
}

TEST_F(FaderTest, CursorShapes) {
  SetCursorShape(0, 13);  // whatever the program found
  HideCursor();
  EXPECT_TRUE(CursorHidden(pc));
  EXPECT_EQ(pc.cursorStart, 0x20);
  EXPECT_EQ(pc.cursorEnd, 0x00);
  ShowCursor();
  EXPECT_FALSE(CursorHidden(pc));
  EXPECT_EQ(pc.cursorStart, 6);
  EXPECT_EQ(pc.cursorEnd, 7);
}

}  // namespace
