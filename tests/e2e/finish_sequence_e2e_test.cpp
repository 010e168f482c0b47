// The finish sequence of the built program, from the initials prompt to the exit, in a real
// pseudo-terminal: what the screen shows, the application file, and the terminal it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/files.h"

namespace e2e {
namespace {

// Fades may come and go while the program is written; waits are on what shows, never on time.
constexpr milliseconds kStep{20000};

// Cells from `first` to `last` on `row` that may hold text.
struct TextSpan {
  int row = 0, first = 0, last = -1;
  bool contains(int column, int r) const { return r == row && column >= first && column <= last; }
};

// Describes the first cell outside `text` that is not a space, or any cell whose background is
// not black sent as a direct colour (but the one the shell's prompt starts in, which has the
// terminal's own colours); empty when there is none.
std::string FirstStrayCell(const PtyTerminal& t, std::vector<TextSpan> text = {},
                           std::optional<Position> prompt = {}) {
  for (int row = 1; row <= t.rows(); ++row) {
    for (int column = 1; column <= t.cols(); ++column) {
      if (prompt == Position{column, row}) continue;
      Cell c = t.cellAt(column, row);
      bool mayHoldText = std::any_of(text.begin(), text.end(),
                                     [&](const TextSpan& s) { return s.contains(column, row); });
      if ((!mayHoldText && c.glyph != U' ') || c.bg != kBlack || c.bgKind != ColourKind::kDirect) {
        std::ostringstream s;
        s << "cell " << Position{column, row} << " glyph U+" << std::hex << uint32_t{c.glyph}
          << std::dec << " bg " << c.bg << " " << c.bgKind << "\n"
          << t.screenText();
        return s.str();
      }
    }
  }
  return {};
}

void Start(PtyTerminal& t, const TempDir& dir) {
  ASSERT_TRUE(t.start(PtyOptions{{VARNGEN_PATH}, {}, dir.path()})) << t.error();
}

// Leaves the menu with ESC as soon as it shows, then waits for the prompt fully faded in, with
// the cursor shown at the input.
void WaitForInitialsPrompt(PtyTerminal& t) {
  ASSERT_TRUE(t.waitFor([&] { return Highlighted(t, Ansi); }, kStep))
      << t.screenText();
  ASSERT_TRUE(t.send(key::kEscape));
  bool shown = t.waitFor(
      [&] {
        return t.textAt(3, 3, 43) == std::string(InitialsPrompt()) + " : " && t.cellAt(3, 3).fg == kLightGrey &&
               t.cellAt(44, 3).fg == kYellow && t.cursorVisible() && t.cursor() == Position{46, 3};
      },
      kStep);
  ASSERT_TRUE(shown) << "cursor " << t.cursor() << (t.cursorVisible() ? " shown" : " hidden") << "\n"
                     << t.screenText();
}

// The terminal after the program: modes as before the run, cursor shown, SGR reset.
void ExpectTerminalRestored(const PtyTerminal& t) {
  auto now = t.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(t.termiosBefore(), *now), "");
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_FALSE(t.bracketedPaste());
  EXPECT_NE(t.decMode(2026), std::optional<bool>(true)) << "a synchronized update left open";
  EXPECT_TRUE(t.pen().isReset()) << "fg " << t.pen().fgKind << ", bg " << t.pen().bgKind;
}

TEST(FinishSequenceRun, InitialsToExitWritesTheEmptyRecordAndRestoresTheTerminal) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(Start(term, dir));
  ASSERT_NO_FATAL_FAILURE(WaitForInitialsPrompt(term));

  // The prompt: drawn on the main screen, in VGA colours sent as 24-bit colours.
  EXPECT_FALSE(term.altScreen());
  for (int mode : {47, 1047, 1049}) EXPECT_NE(term.decMode(mode), true) << "mode " << mode;
  EXPECT_EQ(term.scrolledOffLines(), 0);
  EXPECT_EQ(FirstStrayCell(term, {{3, 3, 45}}), "");
  for (int column = 3; column <= 42; ++column) {
    Cell c = term.cellAt(column, 3);
    EXPECT_EQ(c.fg, kLightGrey) << "column " << column;
    EXPECT_EQ(c.fgKind, ColourKind::kDirect) << "column " << column;
  }
  EXPECT_EQ(term.cellAt(44, 3).fgKind, ColourKind::kDirect);

  // The initials echo in white at the input.
  ASSERT_TRUE(term.send("jd"));
  ASSERT_TRUE(term.waitForText(46, 3, "jd", kStep)) << term.screenText();
  for (int column : {46, 47}) {
    Cell c = term.cellAt(column, 3);
    EXPECT_EQ(c.fg, kWhite) << "column " << column;
    EXPECT_EQ(c.fgKind, ColourKind::kDirect) << "column " << column;
    EXPECT_EQ(c.bg, kBlack) << "column " << column;
  }
  EXPECT_EQ(term.cursor(), (Position{48, 3}));

  // The file is written between the two messages.
  ASSERT_TRUE(term.send(key::kEnter));
  ASSERT_TRUE(term.waitFor(
      [&] { return term.textAt(3, 5, 5) == "Done." && term.cellAt(3, 5).fg == kDarkGrey; }, kStep))
      << term.screenText();
  EXPECT_EQ(term.textAt(3, 3, static_cast<int>(kProcessing.size())), kProcessing);
  EXPECT_EQ(term.cellAt(3, 3).fg, kWhite);
  EXPECT_EQ(FirstStrayCell(term, {{3, 3, 2 + static_cast<int>(kProcessing.size())}, {5, 3, 7}}), "");
  EXPECT_FALSE(term.cursorVisible());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"});
  EXPECT_EQ(ReadFile(dir.file("jd-varn.app")), Fixture("empty-record.app"));

  // The where-to-send screen, waiting for Enter at row 25.
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.textAt(9, 2, 39) == WhereToSend() &&
               term.cursor() == Position{1, 25};
      },
      kStep))
      << term.screenText();
  ASSERT_TRUE(term.send("xy"));
  ASSERT_TRUE(term.waitForText(1, 25, "xy", kStep)) << term.screenText();
  for (int column : {1, 2}) {
    Cell c = term.cellAt(column, 25);
    EXPECT_EQ(c.fg, kDarkGrey) << "column " << column;
    EXPECT_EQ(c.bg, kBlack) << "column " << column;
  }

  // The end: the final screen, the cursor shown at (1, 8), exit code 0.
  ASSERT_TRUE(term.send(key::kEnter));
  auto status = term.waitExit(kStep);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(0));
  EXPECT_EQ(term.textAt(1, 2, 13), "Please archiv");
  EXPECT_EQ(term.cellAt(1, 2).fg, kLightGrey);
  EXPECT_EQ(FirstStrayCell(term, {{2, 1, 80}, {3, 1, 80}, {4, 1, 80}, {6, 1, 80}}, Position{1, 8}), "");
  EXPECT_EQ(term.cursor(), (Position{1, 8}));
  EXPECT_EQ(term.scrolledOffLines(), 0);
  EXPECT_FALSE(term.altScreen());
  ExpectTerminalRestored(term);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"});
}

// Ctrl-C at the initials, after what was typed; the caret lands at the cursor.
struct BreakCase {
  std::string typed;
  int caretColumn;
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << "typed \"" << c.typed << "\""; }

class FinishSequenceBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(FinishSequenceBreak, CtrlCAtTheInitialsEndsWith255AndNoFile) {
  const BreakCase& c = GetParam();
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(Start(term, dir));
  ASSERT_NO_FATAL_FAILURE(WaitForInitialsPrompt(term));
  if (!c.typed.empty()) {
    ASSERT_TRUE(term.send(c.typed));
    ASSERT_TRUE(term.waitForText(46, 3, c.typed, kStep)) << term.screenText();
  }
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExit(kStep);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(255));
  EXPECT_EQ(term.textAt(c.caretColumn, 3, 2), "^C") << term.screenText();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  ExpectTerminalRestored(term);
}

INSTANTIATE_TEST_SUITE_P(Typed, FinishSequenceBreak,
                         ::testing::Values(BreakCase{"", 46}, BreakCase{"ab", 48}),
                         [](const ::testing::TestParamInfo<BreakCase>& run) {
                           return run.param.typed.empty() ? "NothingTyped" : "TwoLettersTyped";
                         });

TEST(FinishSequenceRun, WithoutATerminalSaysSoOnStandardErrorAndExits1) {
  TempDir dir;
  PipeRunResult r = RunWithoutTerminal(PtyOptions{{VARNGEN_PATH}, {}, dir.path()}, kStep);
  ASSERT_TRUE(r.status.has_value()) << "still running after " << kStep.count() << " ms";
  EXPECT_EQ(*r.status, Exited(1));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.size() > 1 && r.err.back() == '\n') << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
