/*
 * Drives the console on the emulated PC, then checks the screen cells, cursor, palette, virtual
 * clock or exit code it leaves. The fixture starts a new console for each test, and googletest
 * builds a new fixture each time, so the script and clock begin empty. Screen helpers count from
 * 1, but pc.cursorRow and pc.cursorColumn count from 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/console.h"
#include "display/palette_fader.h"
#include "tests/test_pc/test_host.h"

namespace {

struct ConsoleTest : ::testing::Test {
  TestHost host;
  void SetUp() override { StartTestPc(host); }
};

TEST_F(ConsoleTest, StartsBlankInStandardColours) {
  EXPECT_EQ(ScreenText(1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(AttributeAt(80, 25), 0x07);
  EXPECT_EQ(CurrentAttribute(), 0x07);
}

TEST_F(ConsoleTest, ColoursSetOnlyTheirBits) {
  SetBackground(9);  // taken mod 8
  SetForeground(14);
  // 9 mod 8 is 1, which goes in the high four bits as 0x10; 14 adds 0x0E, giving 0x1E.
  EXPECT_EQ(CurrentAttribute(), 0x1E);
  SetForeground(0);
  EXPECT_EQ(CurrentAttribute(), 0x10);
}

TEST_F(ConsoleTest, OffScreenMoveIsIgnored) {
  MoveCursor(10, 5);
  // Each pair is just outside 1 to 80 or 1 to 25 in one coordinate. A clamped move would put the x
  // somewhere other than (10, 5).
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {10, 0}, {10, 26}}) MoveCursor(c, r);
  WriteChar('x');
  EXPECT_EQ(ScreenText(10, 5, 1), "x");
}

TEST_F(ConsoleTest, WrapsPastColumn80) {
  MoveCursor(78, 3);
  WriteText("abcd");
  EXPECT_EQ(ScreenText(78, 3, 3), "abc");
  EXPECT_EQ(ScreenText(1, 4, 1), "d");
  WriteChar('e');
  EXPECT_EQ(ScreenText(2, 4, 1), "e");
}

TEST_F(ConsoleTest, ScrollsPastRow25) {
  MoveCursor(1, 1);
  WriteText("top");
  MoveCursor(1, 2);
  WriteText("second");
  SetBackground(1);
  MoveCursor(80, 25);
  // X takes the last cell and Y needs a new row, so all rows move up one and X ends at row 24. The
  // new row is blanked in the current attribute, background 1 on foreground 7, or 0x17.
  WriteText("XY");
  EXPECT_EQ(ScreenText(1, 1, 6), "second");
  EXPECT_EQ(ScreenText(80, 24, 1), "X");
  EXPECT_EQ(ScreenText(1, 25, 2), "Y ");
  EXPECT_EQ(AttributeAt(40, 25), 0x17);
  EXPECT_EQ(AttributeAt(40, 24), 0x07);  // the row that moved up keeps its cells
}

TEST_F(ConsoleTest, LineEndAtTheBottomScrolls) {
  MoveCursor(5, 25);
  WriteText("last");
  WriteLineEnd();
  EXPECT_EQ(ScreenText(5, 24, 4), "last");
  WriteText("z");
  EXPECT_EQ(ScreenText(1, 25, 2), "z ");
}

TEST_F(ConsoleTest, ClearsUseCurrentAttribute) {
  WriteText("junk");
  SetBackground(4);
  ClearScreen();
  EXPECT_EQ(AttributeAt(1, 1), 0x47);
  EXPECT_EQ(pc.cursorColumn, 0);
  SetBackground(0);
  MoveCursor(70, 2);
  ClearToLineEnd();
  // Column 69 keeps the red background, so the clearing starts at the cursor's own cell, column
  // 70.
  EXPECT_EQ(AttributeAt(69, 2), 0x47);
  EXPECT_EQ(AttributeAt(70, 2), 0x07);
  EXPECT_EQ(AttributeAt(80, 2), 0x07);
  EXPECT_EQ(pc.cursorColumn, 69);  // the cursor stays
}

TEST_F(ConsoleTest, ExtendedKeyIsZeroThenScan) {
  Extended(host, 72);
  Type(host, "a");
  // One scripted key serves two reads; the 'a' after them shows that nothing is left over.
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 72);
  EXPECT_EQ(ReadKeyCode(), 'a');
}

TEST_F(ConsoleTest, KeyReadSkipsPastedText) {
  Paste(host, "yes");
  Type(host, "n");
  EXPECT_EQ(ReadKeyCode(), 'n');
}

TEST_F(ConsoleTest, BreakAtKeyReadExits255) {
  MoveCursor(4, 7);
  Break(host);
  EXPECT_EQ(RunUntilExit([] { ReadKeyCode(); }), 255);
  EXPECT_EQ(ScreenText(4, 7, 2), "^C");
  // Row 7 counted from 0 is the eighth row: a line end follows the ^C written on the seventh.
  EXPECT_EQ(pc.cursorRow, 7);
  EXPECT_EQ(pc.cursorColumn, 0);
}

// A Ctrl-Break ends the program at the wait it comes in, not at the next key read: no step of a
// fade or a delay runs after it, and the screen is left in the standard colours.
struct BreakCase {
  const char* name;
  void (*body)();
  // Microseconds on the virtual clock, which each case starts at 0. UINT64_MAX schedules no break;
  // that case sets the pending flag itself and expects no time to pass.
  uint64_t breakAt;
};
constexpr BreakCase kBreakCases[] = {
    {"delay", [] { WaitMilliseconds(2000); }, 500000},
    {"fade_out", [] { FadeOutAt(25); }, 800000},
    {"fade_in", [] { FadeOutAt(25); FadeInAt(30); }, 1600000 + 300000},
    {"delay_already_broken", [] { pc.breakPending = true; WaitMilliseconds(100); }, UINT64_MAX},
};

TEST_F(ConsoleTest, BreakEndsAtItsWait) {
  for (const BreakCase& c : kBreakCases) {
    SCOPED_TRACE(c.name);
    // All cases share one host, so the console, clock and recorded waits are reset by hand; the
    // case before left its break and fade behind.
    StartTestPc(host);
    host.now = 0;
    host.waits.clear();
    host.breakAtMicros = c.breakAt;
    SetForeground(5);
    ReadPalette();
    EXPECT_EQ(RunUntilExit([&] {
                c.body();
                // Reached only if the body returns; the blanks expected after ^C would then be
                // overwritten.
                WriteText("never");
              }),
              255);
    EXPECT_EQ(host.now, c.breakAt == UINT64_MAX ? 0 : c.breakAt);
    EXPECT_EQ(ScreenText(1, 1, 7), "^C     ");
    // Light grey and magenta as the standard palette has them, whatever the fade had reached.
    EXPECT_EQ(std::vector<uint8_t>(pc.dac[7], pc.dac[7] + 3), (std::vector<uint8_t>{42, 42, 42}));
    EXPECT_EQ(std::vector<uint8_t>(pc.dac[5], pc.dac[5] + 3), (std::vector<uint8_t>{42, 0, 42}));
  }
}

TEST_F(ConsoleTest, RunTimeErrorAtCursor) {
  MoveCursor(3, 3);
  WriteText("Processing.");
  EXPECT_EQ(RunUntilExit([] { RunTimeError(101, {0x1A2B, 0x00C0}); }), 101);
  // The message follows the 11 characters of "Processing." on the same row with no line end
  // between; its own 31 make 42.
  EXPECT_EQ(ScreenText(3, 3, 42), "Processing.Runtime error 101 at 1A2B:00C0.");
  EXPECT_EQ(pc.cursorRow, 3);
}

TEST_F(ConsoleTest, DelaysRunToDeadline) {
  WaitMilliseconds(500);
  WaitUntilMicros(host.now + 2000);
  WaitUntilMicros(host.now - 10);  // a deadline already past does not wait
  // 500 ms is recorded as 500000 microseconds; the past deadline still leaves an entry, of length
  // 0.
  EXPECT_EQ(host.waits, (std::vector<uint64_t>{500000, 2000, 0}));
}

}  // namespace
