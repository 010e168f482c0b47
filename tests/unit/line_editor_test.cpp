#include <gtest/gtest.h>

#include "display/console.h"
#include "tests/support/case_name.h"
#include "tests/test_pc/test_host.h"

namespace {

// Keys as they would be typed: \x01 Ctrl-A, \x04 Ctrl-D, \x06 Ctrl-F, \x08 Backspace,
// \x13 Ctrl-S, \x1b Escape, \r Enter.
struct LineCase {
  const char* name;
  std::vector<std::string> lines;   // typed lines, in order; only the last is checked
  std::string expected;             // the last line as stored
  std::string echoed;               // what row 1 shows from column 1 after the last line
};

const LineCase kCases[] = {
    {"plain", {"hello\r"}, "hello", "hello"},
    {"backspace", {"abc\x08\x08z\r"}, "az", "az"},  // drops and blanks
    {"ctrl s", {"abc\x13\r"}, "ab", "ab"},           // is backspace
    {"backspace when empty", {"\x08\x08x\r"}, "x", "x"},
    {"escape", {"abc\x1b" "de\r"}, "de", "de"},  // drops all
    {"ctrl a", {"abc\x01z\r"}, "z", "z"},       // drops all
    // Ctrl-D recalls one character of the previous line, Ctrl-F the rest of it.
    {"ctrl d", {"hello\r", "J\x04\x04\r"}, "Jel", "Jel"},
    {"ctrl f", {"hello\r", "J\x06\r"}, "Jello", "Jello"},
    {"ctrl f after shorter line", {"hello\r", "hi\r", "\x06\r"}, "hi", "hi"},
    {"recall after backspace", {"abcdef\x08\x08\x08\x06\r"}, "abcdef", "abcdef"},
    {"recall with nothing held", {"\x04\x06q\r"}, "q", "q"},
    {"other controls ignored", {"a\x1a\x02\tb\r"}, "ab", "ab"},
    {"codes 128 to 255 kept", {"\x82\xe1\xff\r"}, "\x82\xe1\xff", "\x82\xe1\xff"},
};

class LineEditorTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEditorTest, StoresAndEchoes) {
  const LineCase& c = GetParam();
  TestHost host;
  StartTestPc(host);
  std::string got;
  for (const std::string& line : c.lines) {
    MoveCursor(1, 1);
    ClearToLineEnd();
    Type(host, line);
    got = EditLine();
  }
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(ScreenText(1, 1, static_cast<int>(c.echoed.size()) + 1), c.echoed + " ");
  EXPECT_EQ(pc.cursorRow, 1);  // Enter moves to column 1 of the next row
  EXPECT_EQ(pc.cursorColumn, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, LineEditorTest, ::testing::ValuesIn(kCases), CaseName);

TEST(LineEditor, HoldsAtMost126Characters) {
  TestHost host;
  StartTestPc(host);
  Type(host, std::string(130, 'x') + "\r");
  Text<3> initials;
  ReadLine(initials, 3);
  EXPECT_EQ(initials.view(), "xxx");
  // 126 echoed: a full row and 46 more on the next.
  EXPECT_EQ(ScreenText(1, 2, 47), std::string(46, 'x') + " ");
  // The whole 126 are held for recall, though only 3 were stored.
  Type(host, "\x06\r");
  EXPECT_EQ(EditLine(), std::string(126, 'x'));
}

TEST(LineEditor, PastedTextArrivesAsTypedCharacters) {
  TestHost host;
  StartTestPc(host);
  Paste(host, "from the clipboard");
  Type(host, "\r");
  EXPECT_EQ(EditLine(), "from the clipboard");
}

TEST(LineEditor, ExtendedKeysAreIgnored) {
  TestHost host;
  StartTestPc(host);
  Type(host, "a");
  Extended(host, 72);
  Extended(host, 13);  // an extended key whose code is Enter's is still not Enter
  Type(host, "b\r");
  EXPECT_EQ(EditLine(), "ab");
}

TEST(LineEditor, BackspaceStopsAtColumnOne) {
  TestHost host;
  StartTestPc(host);
  MoveCursor(79, 1);
  Type(host, "abc\x08\x08\r");
  EXPECT_EQ(EditLine(), "a");
  // 'c' at (1,2) is blanked; 'b' at (80,1) stays on screen, as the cursor stops at column 1.
  EXPECT_EQ(ScreenText(79, 1, 2), "ab");
  EXPECT_EQ(ScreenText(1, 2, 1), " ");
}

TEST(LineEditor, BreakEndsTheProgram) {
  TestHost host;
  StartTestPc(host);
  Type(host, "ab");
  Break(host);
  EXPECT_EQ(RunUntilExit([] { (void)EditLine(); }), 255);
  EXPECT_EQ(ScreenText(1, 1, 4), "ab^C");
}

}  // namespace
