// The test terminal itself: what each personality does with the palette sequences, the order of
// its answers, colours through the palette as it is now, and a late answer landing at the shell.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/pty_terminal.h"
#include "tests/support/case_name.h"
#include "tests/support/emulator.h"
#include "tests/support/palette_osc.h"
#include "tests/support/pty_child.h"

namespace term {
namespace {

using std::chrono::milliseconds;

struct Answered {
  std::string bytes;
  Emulator terminal;
  explicit Answered(const EmulatorSetup& setup)
      : terminal(setup, [this](std::string_view said) { bytes += said; }) {}
};

EmulatorSetup As(Personality p, Theme theme = {}) {
  EmulatorSetup setup;
  setup.personality = p;
  setup.theme = std::move(theme);
  return setup;
}

constexpr Rgb kSet{0x10, 0x20, 0x30};

struct PaletteCase {
  const char* name;
  Personality personality;
  bool writes;        // entry 1 reads back as set
  bool bareReset;     // a bare OSC 104 puts entries 1 and 200 back
  bool indexedReset;  // OSC 104 ; 1 puts entry 1 back
  std::string answerEnd;  // of the answer to OSC 4 ; 1 ; ?, empty: none
};
const PaletteCase kPaletteCases[] = {
    {"none", Personality::kNone, false, false, false, ""},
    {"xterm", Personality::kXterm, true, true, true, "\x1b\\"},
    {"urxvt", Personality::kUrxvt, true, false, true, "\x1b"},
    {"st", Personality::kSt, true, false, true, "\x07"},
    {"mlterm", Personality::kMlterm, true, false, true, "\x1b\\"},
    {"konsole", Personality::kKonsole, false, false, false, "\x1b\\"},
    {"vte", Personality::kVte, true, true, true, "\x1b\\"},
    {"screen", Personality::kScreen, false, false, false, ""},
};

class PalettePersonality : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PalettePersonality, SetsAsksAndResetsAsThatTerminal) {
  const PaletteCase& c = GetParam();
  Answered t(As(c.personality));
  const Palette start = t.terminal.palette();
  const Rgb was = start[1];
  t.terminal.write("\x1b]4;1;rgb:10/20/30;200;#102030\x1b\\");
  EXPECT_EQ(t.terminal.palette()[1], c.writes ? kSet : was);
  EXPECT_EQ(t.terminal.palette()[200], c.writes ? kSet : start[200]) << "an entry above 15";
  t.terminal.write("\x1b]4;1;?\x1b\\");
  const Rgb now = t.terminal.palette()[1];
  EXPECT_EQ(t.bytes, c.answerEnd.empty() ? "" : PaletteAnswer(1, now, c.answerEnd));

  t.terminal.write("\x1b]104\x1b\\");
  EXPECT_EQ(t.terminal.palette()[1] == was, !c.writes || c.bareReset);
  EXPECT_EQ(t.terminal.palette()[200] == start[200], !c.writes || c.bareReset) << "all 256 reset";
  t.terminal.write("\x1b]104;1\x07");
  EXPECT_EQ(t.terminal.palette()[1] == was, !c.writes || c.bareReset || c.indexedReset);
}

INSTANTIATE_TEST_SUITE_P(Personalities, PalettePersonality, ::testing::ValuesIn(kPaletteCases), CaseName);

TEST(TestTerminal, EveryPersonalityHasARowWithItsReason) {
  for (const PaletteCase& c : kPaletteCases) {
    const PersonalityRow& row = RowOf(c.personality);
    EXPECT_EQ(row.personality, c.personality) << c.name;
    EXPECT_EQ(row.name, c.name);
    EXPECT_FALSE(row.why.empty()) << c.name;
  }
}

// A real terminal answers in the order it was asked; urxvt's lone ESC then runs into the status
// answer right behind it.
TEST(TestTerminal, AnswersInTheOrderAsked) {
  Answered xterm(As(Personality::kXterm));
  xterm.terminal.write("\x1b[5n\x1b]4;0;?\x1b\\\x1b[5n");
  EXPECT_EQ(xterm.bytes, "\x1b[0n" + PaletteAnswer(0, xterm.terminal.palette()[0], "\x1b\\") + "\x1b[0n");
  Answered urxvt(As(Personality::kUrxvt));
  urxvt.terminal.write("\x1b]4;0;?\x1b\\\x1b[5n");
  EXPECT_EQ(urxvt.bytes, "\x1b]4;0;rgb:0000/0000/0000\x1b\x1b[0n");
  EXPECT_EQ(urxvt.terminal.statusAnswers(), 1);
  EXPECT_EQ(urxvt.terminal.paletteAnswers(), 1);
}

// Indexed cells take the palette as it is now, entries above 15 too; a terminal that ignores
// writes keeps showing its theme.
TEST(TestTerminal, CellsShowTheCurrentPalette) {
  const Theme theme = ThemeScript();
  const Rgb themed100 = theme.back().second;
  for (Personality p : {Personality::kXterm, Personality::kKonsole}) {
    Answered t(As(p, theme));
    EXPECT_EQ(t.terminal.paletteAtStart()[100], themed100);
    EXPECT_NE(t.terminal.configuredDefaults()[100], themed100);
    t.terminal.write("\x1b[38;5;100;41mA");
    EXPECT_EQ(t.terminal.cellAt(1, 1).fg, themed100);
    t.terminal.write("\x1b]4;100;rgb:10/20/30;1;rgb:10/20/30\x1b\\");
    const bool obeys = p == Personality::kXterm;
    EXPECT_EQ(t.terminal.cellAt(1, 1).fg, obeys ? kSet : themed100) << RowOf(p).name;
    EXPECT_EQ(t.terminal.cellAt(1, 1).bg, obeys ? kSet : theme[0].second) << RowOf(p).name;
    EXPECT_EQ(t.terminal.paletteEntriesChanged(), obeys ? 2 : 0);
  }
  // A bare reset wipes the theme: the configured defaults are not what the user had.
  Answered xterm(As(Personality::kXterm, theme));
  xterm.terminal.write("\x1b]104\x1b\\");
  EXPECT_EQ(xterm.terminal.paletteEntriesChanged(), static_cast<int>(theme.size()));
}

TEST(TestTerminal, ReadsColourSpecs) {
  const std::pair<const char*, std::optional<Rgb>> cases[] = {
      {"rgb:aa/00/ff", Rgb{0xaa, 0, 0xff}},  {"rgb:f/8/0", Rgb{255, 136, 0}},
      {"rgb:ffff/8080/0000", Rgb{255, 128, 0}}, {"#ff8000", Rgb{255, 128, 0}},
      {"#f80", Rgb{0xf0, 0x80, 0}},          {"rgb:aa/00", std::nullopt},
      {"rgb:aa/00/ff/11", std::nullopt},     {"rgb:gg/00/00", std::nullopt},
      {"#ff80", std::nullopt},               {"red", std::nullopt},
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(ParseColour(text), rgb) << text;
}

// VTE's late status answer lands after the program is gone: the shell's cooked terminal echoes
// it, and it waits in the keyboard queue for whatever reads next.
TEST(TestTerminal, ALateAnswerLandsAtTheShell) {
  e2e::PtyTerminal t;
  PtyOptions options;
  options.argv = {"/bin/sh", "-c", "printf '\\033[5n'"};
  options.answers = Personality::kVte;
  options.statusDelay = milliseconds(1000);  // long past the shell's exit, however loaded the machine
  ASSERT_TRUE(t.start(options)) << t.error();
  ASSERT_TRUE(t.waitExit(milliseconds(10000)).has_value());
  EXPECT_EQ(t.strayInput(), "") << "answered before the program was gone";
  ASSERT_TRUE(t.waitAnswersDelivered(milliseconds(10000)));
  EXPECT_EQ(t.outputAfterExit(), "^[[0n");
  EXPECT_EQ(t.strayInput(), "\x1b[0n");
  EXPECT_EQ(t.statusAnswers(), 1);
}

}  // namespace
}  // namespace term
