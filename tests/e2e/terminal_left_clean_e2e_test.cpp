// What the program leaves behind in the terminal: no cell with a colour the screen did not show,
// a fresh line for the shell after Ctrl-C, the modes given back to the terminal they were set on
// (also when standard input is a read-only descriptor or another terminal), and a notice for a
// small window that fits it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

const Rgb kVgaColours[16] = {
    {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// The screen's modes given back, for the runs whose keyboard is not the screen's terminal (the
// termios checked by each such test on the descriptor it was set on).
void ExpectModesGivenBack(const PtyTerminal& t) {
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_TRUE(t.pen().isReset()) << "fg " << t.pen().fgKind << ", bg " << t.pen().bgKind;
  EXPECT_NE(t.decMode(2026), std::optional<bool>(true)) << "a synchronized update left open";
  EXPECT_NE(t.decMode(2004), std::optional<bool>(true)) << "bracketed paste left on";
}

// After the closing screens every cell carries the colours of the final picture's attribute,
// the invisible ones too, but for the one the shell's prompt starts in: that one has the
// terminal's own colours, so a cursor drawn in the cell's colours and one drawn in the default
// foreground (urxvt) both show.
TEST(LeftBehind, CellsKeepThePicturesColours) {
  auto bin = ReadFile(std::string(VARN_SCREENS_DIR) + "/11-final.bin");
  ASSERT_TRUE(bin.has_value());
  ASSERT_GE(bin->size(), static_cast<std::size_t>(kScreenBytes));
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(Reach(term, Stage::kInitialsTyped));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, kByFinishing));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, StatusAfter(kByFinishing));
  EXPECT_EQ(term.cellAt(1, 8).bgKind, ColourKind::kDefault) << "the prompt's cell";
  int wrong = 0;
  for (int i = 0; i < kColumns * kRows && wrong < 5; ++i) {
    if (i == 7 * kColumns) continue;  // the prompt's
    const auto attribute = static_cast<uint8_t>((*bin)[i * 2 + 1]);
    const Cell cell = term.cellAt(i % kColumns + 1, i / kColumns + 1);
    if (cell.fg != kVgaColours[attribute & 15] || cell.bg != kVgaColours[(attribute >> 4) & 7]) {
      ++wrong;
      ADD_FAILURE() << "cell " << Position{i % kColumns + 1, i / kColumns + 1} << ": " << cell.fg << " on " << cell.bg
                    << ", the picture has attribute " << int{attribute};
    }
  }
  EXPECT_EQ(term.cursor(), (Position{1, 8}));
  ExpectTerminalGivenBack(term);
}

// After Ctrl-C or an ending signal the shell starts on a line of its own below what the program
// drew ("^C" stays where the console wrote it), and the picture shows in the standard colours,
// however far a fade had gone.
struct FreshLineCase {
  const char* name;
  Stage stage;
  WayOut way;
  Position shellStarts;  // in a window of 30 rows
};
const FreshLineCase kFreshLineCases[] = {
    {"BelowThePicture", Stage::kMenu, kByCtrlC, {1, 25}},  // the menu's last row is blank
    {"BelowThePromptLine", Stage::kInitialsTyped, kByCtrlC, {1, 4}},
    {"SigtermAtTheMenu", Stage::kMenu, BySignal(SIGTERM), {1, 25}},
    {"SigtermAtThePrompt", Stage::kInitialsTyped, BySignal(SIGTERM), {1, 4}},
    {"SigtermInAFade", Stage::kFormFade, BySignal(SIGTERM), {1, 25}},
    {"CtrlCInAFade", Stage::kFormFade, kByCtrlC, {1, 25}},
};

class FreshLine : public ::testing::TestWithParam<FreshLineCase> {};

TEST_P(FreshLine, ShellStartsBelowThePicture) {
  const FreshLineCase& c = GetParam();
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.rows = 30;
  ASSERT_TRUE(term.start(options)) << term.error();
  ASSERT_NO_FATAL_FAILURE(Reach(term, c.stage));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, c.way));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, StatusAfter(c.way));
  EXPECT_EQ(term.cursor(), c.shellStarts) << term.screenText();
  EXPECT_EQ(term.rowText(c.shellStarts.row), std::string(kColumns, ' ')) << "the shell's line holds picture";
  if (c.stage == Stage::kInitialsTyped) {
    const std::string typed = std::string(kInitials) + (c.way.kind == WayOut::kCtrlC ? "^C" : "");
    EXPECT_EQ(term.textAt(46, 3, static_cast<int>(typed.size())), typed);
  }
  EXPECT_EQ(term.scrolledOffLines(), 0);
  ExpectTerminalGivenBack(term);
  int off = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (c.shellStarts == Position{column, row}) continue;  // the prompt's, in the terminal's colours
      const Cell cell = term.cellAt(column, row);
      off += std::find(std::begin(kVgaColours), std::end(kVgaColours), cell.fg) == std::end(kVgaColours) ||
             std::find(std::begin(kVgaColours), std::end(kVgaColours), cell.bg) == std::end(kVgaColours);
    }
  }
  EXPECT_EQ(off, 0) << "cells left in colours of no standard text colour";
}

INSTANTIATE_TEST_SUITE_P(Ways, FreshLine, ::testing::ValuesIn(kFreshLineCases), CaseName);

// `varngen < /dev/tty`: standard input is the same terminal opened read-only. The modes set on
// the terminal are given back through the output, which can take them.
TEST(StandardInput, ReadOnlyDescriptorOfTheTerminal) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{"/bin/sh", "-c", "exec \"$0\" < /dev/tty", VARNGEN_PATH}, {}, dir.path()}))
      << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(255));
  auto now = term.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(term.termiosBefore(), *now), "");
  ExpectModesGivenBack(term);
  EXPECT_EQ(term.decMode(2004), std::optional<bool>(false));
}

// Keys from one terminal, the screen on another: raw mode and the paste brackets belong to the
// keyboard's terminal, the frames, cursor and colours to the screen's; each gets its own back.
TEST(StandardInput, AnotherTerminalThanTheScreen) {
  int keyboardMaster = -1, keyboardSlave = -1;
  ASSERT_EQ(openpty(&keyboardMaster, &keyboardSlave, nullptr, nullptr, nullptr), 0);
  termios keyboardBefore{};
  ASSERT_EQ(tcgetattr(keyboardSlave, &keyboardBefore), 0);
  const std::string keyboardPath = ttyname(keyboardSlave);
  TempDir dir;
  PtyTerminal screen;
  ASSERT_TRUE(screen.start({{"/bin/sh", "-c", "exec \"$0\" < \"$1\"", VARNGEN_PATH, keyboardPath}, {}, dir.path()}))
      << screen.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(screen));
  ASSERT_EQ(write(keyboardMaster, "\x03", 1), 1);
  auto status = screen.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(255));
  ExpectModesGivenBack(screen);
  EXPECT_FALSE(screen.decMode(2004).has_value()) << "paste brackets sent to the screen's terminal";

  std::string keyboardOutput;
  fcntl(keyboardMaster, F_SETFL, fcntl(keyboardMaster, F_GETFL) | O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(keyboardMaster, buf, sizeof buf)) > 0;) keyboardOutput.append(buf, static_cast<size_t>(n));
  EXPECT_NE(keyboardOutput.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(keyboardOutput.rfind("\x1b[?2004l"), std::string::npos);
  EXPECT_GT(keyboardOutput.rfind("\x1b[?2004l"), keyboardOutput.rfind("\x1b[?2004h"));
  termios keyboardAfter{};
  ASSERT_EQ(tcgetattr(keyboardSlave, &keyboardAfter), 0);
  EXPECT_EQ(TermiosDifference(keyboardBefore, keyboardAfter), "");
  close(keyboardSlave);
  close(keyboardMaster);
}

// A window too small for the picture on either side: the notice is wrapped between words, and
// after Ctrl-C the shell starts on a fresh line under it. One of the PC's size is taken.
struct WindowCase {
  const char* name;
  int cols, rows;
  const char* noticeLines[2];  // none: the window is taken
};
const WindowCase kWindows[] = {
    {"one row short", 80, 24,
     {"varngen needs a terminal of at least 80x25; this one is 80x24. Make the window", "larger to go on."}},
    {"one column short", 79, 30,
     {"varngen needs a terminal of at least 80x25; this one is 79x30. Make the window", "larger to go on."}},
    {"both short", 60, 20,
     {"varngen needs a terminal of at least 80x25; this one is", "60x20. Make the window larger to go on."}},
    {"the PC's size", 80, 25, {}},
};

class SmallWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SmallWindow, NoticeFitsTheWidth) {
  const WindowCase& window = GetParam();
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.cols = window.cols;
  options.rows = window.rows;
  ASSERT_TRUE(term.start(options)) << term.error();
  if (!window.noticeLines[0]) {
    // The intro's shout, first of the pictures.
    ASSERT_TRUE(term.waitFor([&] { return term.screenText().find("JOIN VARN") != std::string::npos; }, kWait))
        << term.screenText();
    EXPECT_EQ(term.screenText().find("varngen needs"), std::string::npos) << term.screenText();
    ASSERT_TRUE(term.send(key::kCtrlC));
    auto status = term.waitExit(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(255));
    ExpectModesGivenBack(term);
    return;
  }
  const std::string second = window.noticeLines[1];
  ASSERT_TRUE(term.waitForText(1, 2, second, kWait)) << term.screenText();
  EXPECT_EQ(term.textAt(1, 1, window.cols), (std::string(window.noticeLines[0]) + std::string(window.cols, ' ')).substr(0, window.cols));
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(255));
  EXPECT_EQ(term.cursor(), (Position{1, 3}));
  ExpectModesGivenBack(term);
}

INSTANTIATE_TEST_SUITE_P(Windows, SmallWindow, ::testing::ValuesIn(kWindows), CaseName);

}  // namespace
}  // namespace e2e
