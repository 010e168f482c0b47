/*
 * Plays scripted keys into the division menu on the emulated PC and checks the selection, the
 * screen bytes and the hand-over to the finish sequence. MenuRun does the playing: it copies the
 * state at each key read, before that key is handled, so the index of a copy equals the number of
 * keys already taken. The tests then pick copies by that index, either the one at the closing ESC
 * or one from inside help.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "app/finish_sequence.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "forms/division_menu.h"
#include "forms/menu_images.h"
#include "record/application_record.h"
#include "record/divisions.h"
#include "resources/screen_catalogue.h"
#include "tests/support/case_name.h"
#include "tests/support/typical_run.h"
#include "tests/test_pc/project_screens.h"
#include "tests/test_pc/test_host.h"

namespace {

// The entries where the tests of every language look for them (tests/fixtures/typical-run.txt).
bool InEntry(const MenuEntry& e, int column, int row) {
  return row == e.row && column >= e.column && column < e.column + static_cast<int>(e.text.size());
}

// A copy rather than a reference, because record and the PC's screen are globals that the running
// menu goes on changing.
struct Seen {
  int16_t selected;
  ScreenImage screen;
  bool cursorHidden;
};

// Runs the menu from the backdrop through the scripted keys and ESC; returns what the screen
// showed at the key read that got the ESC, and what the finish sequence showed first.
struct MenuRun {
  TestHost host;
  std::vector<Seen> seen;
  std::string finishPrompt;
  ScreenImage backdrop;

  void Run(const std::function<void(TestHost&)>& keys) {
    StartAtMenuBackdrop(host);
    SaveScreen(backdrop);
    keys(host);
    // Counted before ESC is added, so seen[menuKeys] is the read that receives ESC. With two
    // scripted keys that is seen[2], the third read.
    const size_t menuKeys = host.script.size();
    Type(host, "\x1b");
    host.onKeyWait = [&] {
      Seen s{record.selectedDivision, {}, CursorHidden(pc)};
      SaveScreen(s.screen);
      seen.push_back(s);
      // One read after ESC is the finish sequence's first, when its prompt is already on the
      // screen.
      if (seen.size() == menuKeys + 2) finishPrompt = ScreenText(3, 3, 40);
    };
    // The script has no keys for the finish sequence, so the run ends by ScriptExhausted at that
    // first read.
    try {
      RunDivisionMenu();
      RunFinishSequence();
    } catch (const ScriptExhausted&) {
    }
    ASSERT_GE(seen.size(), menuKeys + 1);
    atEscape = seen[menuKeys];
  }
  // Filled at the end of Run; holds nothing usable if Run failed an assertion first.
  Seen atEscape;
};

// Column and row count from 1, and a cell is two bytes, character then attribute. In 80 columns,
// (1, 25) gives (24 * 80 + 0) * 2 + 1 = 3841.
uint8_t Attribute(const ScreenImage& s, int column, int row) {
  return s.bytes[((row - 1) * kColumns + column - 1) * 2 + 1];
}

struct MenuCase {
  const char* name;
  std::function<void(TestHost&)> keys;
  int16_t selected;
};

// Selection starts at 1 and stops at 1 and 7 without wrapping: PPPH goes 2, 3, 4, then back to 3.
// P, H and the semicolon have character codes 80, 72 and 59, the same numbers the extended keys
// for down, up and help carry, and the menu is expected to treat both alike.
const MenuCase kCases[] = {
    {"nothing", [](TestHost&) {}, 1},
    {"down twice", [](TestHost& h) { Extended(h, 80); Extended(h, 80); }, 3},
    {"up at the top stays", [](TestHost& h) { Extended(h, 72); }, 1},
    {"down at the bottom stays", [](TestHost& h) { for (int i = 0; i < 9; ++i) Extended(h, 80); }, 7},
    {"down then up", [](TestHost& h) { Extended(h, 80); Extended(h, 80); Extended(h, 72); }, 2},
    {"capital P and H act as down and up", [](TestHost& h) { Type(h, "PPPH"); }, 3},
    {"lower-case p and h do nothing", [](TestHost& h) { Type(h, "pph"); }, 1},
    {"unknown keys do nothing", [](TestHost& h) { Type(h, "xq 7"); Extended(h, 75); Extended(h, 77); }, 1},
    {"help and back keeps the selection", [](TestHost& h) { Extended(h, 80); Extended(h, 59); Type(h, "abc\x1b" "d\r"); }, 2},
    {"a semicolon opens help", [](TestHost& h) { Extended(h, 80); Type(h, ";\r"); }, 2},
};

class DivisionMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(DivisionMenuTest, HighlightsAndScreen) {
  MenuRun run;
  // A failed ASSERT inside Run returns from Run alone; the wrapper stops the test too, before
  // atEscape is read.
  ASSERT_NO_FATAL_FAILURE(run.Run(GetParam().keys));
  const Seen& s = run.atEscape;
  EXPECT_EQ(s.selected, GetParam().selected);
  const std::vector<MenuEntry>& menu = TheTypicalRun().menu;
  ASSERT_EQ(menu.size(), std::size(kDivisions));
  for (std::size_t k = 0; k < menu.size(); ++k) {
    const MenuEntry& e = menu[k];
    for (int c = e.column; c < e.column + static_cast<int>(e.text.size()); ++c) {
      // k counts from 0 and the selection from 1. The selected entry is yellow on blue over its
      // whole text, the others blue on black.
      ASSERT_EQ(Attribute(s.screen, c, e.row), static_cast<int>(k) + 1 == s.selected ? 0x1E : 0x01)
          << "division " << k + 1;
    }
  }
  // The screen is the backdrop with the list drawn over it, nothing else.
  int differing = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      bool inEntry = false;
      for (const MenuEntry& e : menu) inEntry |= InEntry(e, column, row);
      if (!inEntry && Attribute(s.screen, column, row) != Attribute(run.backdrop, column, row)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  // Covers the characters as well, which the loop above leaves out.
  EXPECT_EQ(std::memcmp(s.screen.bytes, savedMenuImages[s.selected - 1].bytes, kScreenBytes), 0);
  EXPECT_TRUE(s.cursorHidden);
  // ESC went on to the finish sequence, with no division applied.
  EXPECT_EQ(run.finishPrompt, TheTypicalRun().initialsPrompt);
  for (const Division& d : kDivisions) EXPECT_EQ(record.*d.applied, kNotYet) << "division " << d.id;
}

INSTANTIATE_TEST_SUITE_P(Keys, DivisionMenuTest, ::testing::ValuesIn(kCases), CaseName);

TEST(DivisionMenu, TheBackdropAlreadyShowsTheMenuWithAnsiSelected) {
  MenuRun run;
  // With no keys the first read gets the ESC, so this compares the menu's first picture with the
  // backdrop saved before it ran.
  ASSERT_NO_FATAL_FAILURE(run.Run([](TestHost&) {}));
  EXPECT_EQ(std::memcmp(run.atEscape.screen.bytes, run.backdrop.bytes, kScreenBytes), 0);
}

TEST(DivisionMenu, HelpShowsScreen9WaitsAtRow25BlackOnBlackAndPutsTheMenuBack) {
  MenuRun run;
  // Inside help ESC is an ordinary character and Enter leaves, so the menu's own ESC is the
  // seventh read.
  ASSERT_NO_FATAL_FAILURE(run.Run([](TestHost& h) { Extended(h, 80); Extended(h, 59); Type(h, "zz\x1b\r"); }));
  // The key reads inside help: the help screen with the echo invisible at row 25.
  const Seen& inHelp = run.seen[3];  // after Down and F1, the second character typed in help
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&inHelp.screen.bytes[(3 * kColumns + 6) * 2]), 1), "V");
  // The first z is echoed at (1, 25); the second is still waiting to be read.
  EXPECT_EQ(inHelp.screen.bytes[(24 * kColumns) * 2], 'z');
  EXPECT_EQ(Attribute(inHelp.screen, 1, 25), 0x00);
  EXPECT_TRUE(inHelp.cursorHidden);
  EXPECT_EQ(run.atEscape.selected, 2);
}

}  // namespace
