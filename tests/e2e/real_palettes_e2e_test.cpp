// The program in test terminals that answer and obey as real emulators do, each with a theme
// set before the run as a theme script sets one: the palette is used only where a write reads
// back, an answer is never a key, and every way out gives each of the 256 entries back exactly
// as it was found, with no answer left for the shell.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

using term::Personality;

struct Emulator {
  Personality personality;
  bool paletteUsed;  // the pictures go through the terminal's palette
};

const Emulator kEmulators[] = {
    {Personality::kXterm, true},
    {Personality::kUrxvt, true},  // answers end with a lone ESC
    {Personality::kSt, true},     // a bare OSC 104 does nothing
    {Personality::kMlterm, true},
    {Personality::kKonsole, false},  // answers the query, ignores the writes
    {Personality::kVte, true},       // status answers come late
    {Personality::kScreen, false},   // no palette answers
};

// Where the run is ended, and how.
struct Ending {
  const char* name;
  Stage stage;
  WayOut way;
};
const Ending kEndings[] = {
    {"NormalExit", Stage::kInitialsTyped, kByFinishing},
    {"CtrlCInAFade", Stage::kFormFade, kByCtrlC},
    {"SigtermInAFade", Stage::kFormFade, BySignal(SIGTERM)},
};

using Case = std::tuple<Emulator, Ending>;
void PrintTo(const Emulator& e, std::ostream* os) { *os << term::RowOf(e.personality).name; }
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return std::string(term::RowOf(std::get<0>(info.param).personality).name) + std::get<1>(info.param).name;
}

class RealPalette : public ::testing::TestWithParam<Case> {};

TEST_P(RealPalette, IsUsedWhereProvenAndGivenBackExactly) {
  const auto& [emulator, ending] = GetParam();
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.answers = emulator.personality;
  options.theme = ThemeScript();
  ASSERT_TRUE(term.start(options)) << term.error();

  // The menu in its own colours, whatever the terminal's theme, and it waits for a key.
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  term.pump(milliseconds(1500));
  ASSERT_TRUE(Highlighted(term, Ansi)) << "the menu went on with nothing pressed\n" << term.screenText();
  EXPECT_EQ(ShowsInitialsPrompt(term), false);
  const Cell entry = LetterOf(term, Ansi);
  EXPECT_EQ(entry.fg, kYellow);
  EXPECT_EQ(BlankOf(term, Ansi).bg, kBlue);
  EXPECT_EQ(entry.fgKind == ColourKind::kIndexed, emulator.paletteUsed) << "the path taken";

  ASSERT_NO_FATAL_FAILURE(Reach(term, ending.stage));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, ending.way));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, StatusAfter(ending.way));

  // Every entry as found: the theme's included, and those the program never touched.
  const Palette& now = term.palette();
  const Palette& before = term.paletteAtStart();
  for (int n = 0; n < 256; ++n) {
    EXPECT_EQ(now[n], before[n]) << "palette entry " << n;
  }
  // No answer reaches the shell, however late it comes.
  ASSERT_TRUE(term.waitAnswersDelivered(milliseconds(3000)));
  EXPECT_EQ(term.outputAfterExit(), "");
  EXPECT_EQ(term.strayInput(), "");
  EXPECT_TRUE(term.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Emulators, RealPalette,
                         ::testing::Combine(::testing::ValuesIn(kEmulators), ::testing::ValuesIn(kEndings)), NameOf);

// Over a link whose answers take half a second, the answers still owed at Ctrl-C are waited for
// as long as that link needs, and none reaches the shell.
TEST(SlowLink, AnswersOwedAtTheExitAreReadNotLeftForTheShell) {
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.answers = Personality::kVte;
  options.statusDelay = milliseconds(500);
  ASSERT_TRUE(term.start(options)) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  ASSERT_TRUE(term.send(key::kEnter));
  term.pump(milliseconds(400));  // the form's fade: frames, and their answers, in flight
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExit(kWait);
  const auto tookMs =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(255));
  std::cout << "[ measured ] Ctrl-C to exit with answers 0.5 s late: " << tookMs << " ms\n";
  EXPECT_LT(tookMs, 2500) << "waited longer than the bound";
  ASSERT_TRUE(term.waitAnswersDelivered(milliseconds(3000)));
  EXPECT_EQ(term.outputAfterExit(), "");
  EXPECT_EQ(term.strayInput(), "");
}

}  // namespace
}  // namespace e2e
