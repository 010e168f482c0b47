// Ctrl-C ends the program at the wait it comes in: in a fade, a delay or any wait, within a fade
// step, even while the terminal has stopped taking output. What is left standing shows in the
// standard colours, a file is either not begun or complete, and keys typed afterwards are left
// for the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The sixteen colours of colour text mode, as they arrive in 24-bit colour.
const Rgb kStandardColours[16] = {
    {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

bool Standard(Rgb c) {
  for (Rgb s : kStandardColours) {
    if (s == c) return true;
  }
  return false;
}

// The "^C" the console wrote, wherever its cursor was.
std::optional<Position> FindCaretC(const PtyTerminal& t) {
  for (int row = 1; row <= t.rows(); ++row) {
    for (int column = 1; column < t.cols(); ++column) {
      if (t.textAt(column, row, 2) == "^C") return Position{column, row};
    }
  }
  return std::nullopt;
}

struct BreakCase {
  const char* name;
  Stage stage;
  bool fileWritten;
};
const BreakCase kBreakCases[] = {
    {"IntroFade", Stage::kIntroFade, false},
    {"FormFade", Stage::kFormFade, false},
    // After "Done.": the file is complete and stays.
    {"ClosingScreens", Stage::kClosingScreens, true},
};

class CtrlC : public ::testing::TestWithParam<BreakCase> {};

TEST_P(CtrlC, EndsTheRunAtOnce) {
  const BreakCase& c = GetParam();
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(Reach(term, c.stage));
  ASSERT_FALSE(term.exited()) << term.screenText();

  const auto pressed = Clock::now();
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, kByCtrlC));
  // A bound far above the few milliseconds it takes, far below the seconds the rest would last.
  while (!term.exited() && Clock::now() - pressed < milliseconds(1000)) term.pump(milliseconds(2));
  const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - pressed).count();
  std::this_thread::sleep_until(pressed + milliseconds(1000));
  // Typed after the Ctrl-C, for the shell that comes next.
  ASSERT_TRUE(term.send("ls\r"));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, StatusAfter(kByCtrlC));
  std::cout << "[ measured ] Ctrl-C to exit: " << tookMs << " ms\n";
  EXPECT_LT(tookMs, 1000) << "the program went on after Ctrl-C";
  // The terminal hands typed bytes on a moment later; wait for them, not for ever.
  for (auto until = Clock::now() + milliseconds(2000); term.unreadInput() < 3 && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(term.unreadInput(), 3) << "keys typed after Ctrl-C were read by the program";

  auto caret = FindCaretC(term);
  ASSERT_TRUE(caret.has_value()) << term.screenText();
  const Cell cell = term.cellAt(caret->column, caret->row);
  EXPECT_TRUE(Standard(cell.fg) && Standard(cell.bg)) << cell.fg << " on " << cell.bg;
  EXPECT_NE(cell.fg, cell.bg);

  if (c.fileWritten) {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(kFileOfInitials)});
    auto file = ReadFile(dir.file(std::string(kFileOfInitials)));
    ASSERT_TRUE(file.has_value());
    EXPECT_NE(file->find("Thanks for filling this application out."), std::string::npos);
    EXPECT_EQ(file->substr(file->size() - 4), "\r\n\r\n");
  } else {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(During, CtrlC, ::testing::ValuesIn(kBreakCases), CaseName);

// A terminal that has stopped taking output (a frozen window, a stalled link) leaves the program
// blocked in the middle of a frame; the keyboard is still watched there.
TEST(CtrlCWhileOutputIsBlocked, StillEndsTheProgram) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu(term, dir));
  ASSERT_TRUE(term.send(key::kEnter));  // a fade: a frame every 25 ms
  // Not reading: the pseudo-terminal's buffer fills within a few frames.
  std::this_thread::sleep_for(milliseconds(1500));
  const auto pressed = Clock::now();
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExitNotReading(milliseconds(10000));
  const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - pressed).count();
  ASSERT_TRUE(status.has_value()) << "still blocked after Ctrl-C";
  EXPECT_EQ(*status, StatusAfter(kByCtrlC));
  std::cout << "[ measured ] Ctrl-C to exit with the output blocked: " << tookMs << " ms\n";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
