// The picture a signal leaves standing, in a terminal of the PC's size: the shell that takes over
// starts on a line of its own below the last row that shows anything, the window scrolled by a
// line when that row is the 25th (the send screen's echo of a typed line).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pc/pc.h"
#include "tty/restore_picture.h"
#include "tests/support/case_name.h"
#include "tests/support/emulator.h"

namespace {

struct Row {
  const char* name;
  int textRow;       // 1-based; 0 for none
  int colouredRow;   // a row of blanks on blue; 0 for none
  int promptRow;     // where the shell's prompt starts
  int scrolled;      // lines the window scrolled
};

const Row kRows[] = {
    {"blank screen", 0, 0, 1, 0},
    {"text on row 10", 10, 0, 11, 0},
    {"text on row 24", 24, 0, 25, 0},
    {"typed text on row 25", 25, 0, 25, 1},
    {"a blue bar on row 25", 0, 25, 25, 1},
};

class PictureLeftStanding : public ::testing::TestWithParam<Row> {};

TEST_P(PictureLeftStanding, TheShellStartsOnALineOfItsOwn) {
  const Row& row = GetParam();
  ResetPc(pc, nullptr);
  const std::string typed = "skyline";
  if (row.textRow > 0) {
    for (std::size_t i = 0; i < typed.size(); ++i) pc.screen[((row.textRow - 1) * kColumns + int(i)) * 2] = uint8_t(typed[i]);
  }
  if (row.colouredRow > 0) {
    for (int c = 0; c < kColumns; ++c) pc.screen[((row.colouredRow - 1) * kColumns + c) * 2 + 1] = 0x17;
  }
  std::string bytes;
  AppendRestorePicture(ColourMode::kTrueColour, ColourMode::kTrueColour, bytes);
  term::Emulator terminal({}, [](std::string_view) {});
  terminal.write(bytes);
  EXPECT_EQ(terminal.cursor(), (term::Position{1, row.promptRow})) << terminal.screenText();
  EXPECT_EQ(terminal.scrolledOffLines(), row.scrolled);
  EXPECT_EQ(terminal.rowText(row.promptRow), std::string(kColumns, ' ')) << "the prompt's line holds part of the picture\n"
                                                                        << terminal.screenText();
  if (row.textRow > 0) {
    EXPECT_EQ(terminal.textAt(1, row.textRow - row.scrolled, int(typed.size())), typed) << terminal.screenText();
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureLeftStanding, ::testing::ValuesIn(kRows), CaseName);

}  // namespace
