/*
 * Plays scripted keys through the division menu, its forms and the finish sequence on the test PC,
 * then checks the record, the screen and the written application file. Keys and hooks are queued
 * first; nothing is read until Run adds the closing keys and starts the menu. Hooks on key waits
 * and timed waits capture the screen midway, because later steps overwrite it. The record and the
 * screen are globals, so the fixture sets them up afresh before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/finish_sequence.h"
#include "display/console.h"
#include "display/palette_fader.h"
#include "forms/division_form.h"
#include "forms/division_menu.h"
#include "forms/menu_images.h"
#include "record/application_record.h"
#include "resources/screen_catalogue.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_directory.h"
#include "tests/test_pc/project_screens.h"
#include "tests/test_pc/test_host.h"

namespace {

// Keys as typed at the menu and in the forms. Enter opens the highlighted division.
constexpr char kEnter[] = "\r";
// Each answer gets its own Enter, so {"none", ""} becomes "none\r\r" and an empty string leaves
// that question blank.
std::string Lines(std::initializer_list<const char*> answers) {
  std::string s;
  for (const char* a : answers) s += std::string(a) + "\r";
  return s;
}
// One Enter for each of a division form's eight questions; the BBS form has eight too.
const std::string kEightEmpty = std::string(8, '\r');

// 80 is the scan code of the down arrow. The menu starts on Ansi, so one step reaches Ascii, two
// HiRes, four Music and five Coding.
void Down(TestHost& h, int n) {
  for (int i = 0; i < n; ++i) Extended(h, 80);
}

// A whole run from the menu backdrop to the exit, in a directory of its own.
struct WholeRun : ::testing::Test {
  // The order of these members matters: the directory must exist before it is entered, and
  // destruction in reverse leaves it before it is removed.
  TempDir dir;
  ScopedWorkingDirectory inDir{dir.path()};
  TestHost host;
  // RunUntilExit also gives -1 when the body returns without ending the process, so a 0 proves a
  // real exit.
  int exitCode = -1;

  void SetUp() override { StartAtMenuBackdrop(host); }
  // Finishes the script with ESC, the initials and the Enter at the where-to-send screen.
  void Run() {
    // The hex escape stops at j, which is no hex digit. Initials starting with a to f would be
    // swallowed by it and need a split literal.
    Type(host, "\x1bjd\r\r");
    exitCode = RunUntilExit([] { RunDivisionMenu(); RunFinishSequence(); });
  }
  // A missing file reads as empty text, so a check that something is absent proves little without
  // one for text that must be present.
  std::string File() { return ReadFile(dir.file("jd-varn.app")).value_or(""); }
  // Steps on by one character, so overlapping matches count separately.
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(WholeRun, EnterAtBbsQuestionIsNo) {
  Down(host, 1);
  Type(host, kEnter);
  Type(host, Lines({"skyline", "Jane Doe", "555-0100"}));
  Type(host, kEnter);  // the BBS question
  Type(host, Lines({"none", "", "none", "", "ACiDDraw", "3 years", "6", "block shading"}));
  Run();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(record.bbsAnswer.view(), "No");
  EXPECT_EQ(record.bbsQuestionState, kDone);
  EXPECT_EQ(record.genericInfoState, kDone);
  EXPECT_EQ(record.asciiApplied, kDone);
  EXPECT_EQ(record.ansiApplied, kNotYet);
  EXPECT_EQ(record.bbsInfo.bbsName.view(), "");
  const std::string file = File();
  EXPECT_NE(file.find("Handle       : skyline\r\n"), std::string::npos);
  EXPECT_NE(file.find("BBS? : No\r\n"), std::string::npos);
  EXPECT_EQ(file.find("+ BBS info +"), std::string::npos);
  EXPECT_NE(file.find("+ Ascii application form +\r\n\r\nPrevious affils : none\r\n"), std::string::npos);
  EXPECT_NE(file.find("Ascii programs  : ACiDDraw\r\n"), std::string::npos);
  EXPECT_NE(file.find("Style of ascii  : block shading\r\n"), std::string::npos);
}

TEST_F(WholeRun, LaterFormShowsStoredAnswers) {
  Down(host, 1);
  Type(host, kEnter);
  Type(host, Lines({"skyline", "Jane Doe", "555-0100"}));
  Type(host, "n");
  Type(host, kEightEmpty);
  // 72 is the up arrow. The menu still highlights Ascii, the division just filled in, so one step
  // up is Ansi.
  Extended(host, 72);  // up to Ansi
  Type(host, kEnter);
  std::string genericShown, answerShown;
  uint8_t genericAttribute = 0;
  // Cursor fields count from 0 and ScreenText from 1, so row 16, column 42 is (43, 17). The Ascii
  // form stops at the same place, hence the test of promptDivision; the empty check keeps the
  // first capture only.
  host.onKeyWait = [&] {
    // The first key read of the Ansi form: its first division answer at (43, 17).
    if (record.promptDivision == Ansi && pc.cursorRow == 16 && pc.cursorColumn == 42 && genericShown.empty()) {
      genericShown = ScreenText(17, 13, 7) + "|" + ScreenText(17, 14, 8) + "|" + ScreenText(17, 15, 8);
      answerShown = ScreenText(60, 15, 2);
      genericAttribute = AttributeAt(17, 13);
    }
  };
  Type(host, kEightEmpty);
  Run();
  EXPECT_EQ(genericShown, "skyline|Jane Doe|555-0100");
  EXPECT_EQ(genericAttribute, 0x0F);
  EXPECT_EQ(answerShown, "No");
  EXPECT_EQ(record.ansiApplied, kDone);
  EXPECT_EQ(record.asciiApplied, kDone);
}

TEST_F(WholeRun, YesAsksTheBbsAnswers) {
  Type(host, kEnter);  // Ansi
  Type(host, Lines({"skyline", "Jane Doe", "555-0100"}));
  Type(host, "x");         // refused
  Extended(host, 59);      // F1: 0 refused, then ';' refused
  Type(host, "Y");
  std::string bbsLabel, divisionLabel;
  uint8_t bbsColon = 0, divisionColon = 0;
  host.onKeyWait = [&] {
    // Column 33 counted from 0 is column 34, where BBS answers begin; division answers begin at
    // 43.
    if (pc.cursorRow == 16 && pc.cursorColumn == 33 && bbsLabel.empty()) {  // first BBS answer
      bbsLabel = ScreenText(2, 17, 8);
      bbsColon = AttributeAt(32, 17);
    }
    // The running length is the last BBS answer, so once it has text the division's questions have
    // followed. The blank read at (32, 17) shows that the BBS colon there has been wiped.
    if (record.bbsInfo.runningLength.length > 0 && pc.cursorRow == 16 && pc.cursorColumn == 42 &&
        divisionLabel.empty()) {
      divisionLabel = ScreenText(2, 17, 21) + "|" + ScreenText(2, 24, 31) + "|" + ScreenText(32, 17, 1);
      divisionColon = AttributeAt(41, 24);
    }
  };
  Type(host, Lines({"Skyline BBS", "555-0199", "none", "", "none", "", "no", "2 years"}));
  Type(host, Lines({"none", "", "none", "", "a full-screen editor", "3 years", "6", "block shading"}));
  Run();
  EXPECT_EQ(bbsLabel, "BBS name");
  EXPECT_EQ(bbsColon, 0x0E);
  EXPECT_EQ(divisionLabel, "Previous affiliations|What style of ansi do you draw?| ");
  EXPECT_EQ(divisionColon, 0x0E);
  EXPECT_EQ(record.bbsAnswer.view(), "Yes");
  const std::string file = File();
  EXPECT_NE(file.find("BBS? : Yes\r\n\r\n+ BBS info +\r\n\r\nName           : Skyline BBS\r\n"), std::string::npos);
  EXPECT_NE(file.find("Running length : 2 years\r\n"), std::string::npos);
  EXPECT_NE(file.find("Ansi programs   : a full-screen editor\r\n"), std::string::npos);
}

TEST_F(WholeRun, ExtendedKeyJudgedBySecondCode) {
  Type(host, kEnter);
  Type(host, "\r\r\r");
  Extended(host, 'y');  // Alt-2 on the PC: second code 121, 'y'
  // Sixteen Enters: eight for the BBS questions that a Yes opens and eight for the division.
  Type(host, kEightEmpty + kEightEmpty);
  Run();
  EXPECT_EQ(record.bbsAnswer.view(), "Yes");
}

TEST_F(WholeRun, SameDivisionTwiceKeepsLater) {
  Down(host, 4);  // Music
  Type(host, kEnter);
  Type(host, "\r\r\rn");
  Type(host, Lines({"old1", "old2", "old3", "old4", "oldprog", "oldtime", "9", "oldstyle"}));
  Type(host, kEnter);  // Music again: no generic information, no BBS question
  // The seven blanks must overwrite the earlier answers, not leave them standing.
  Type(host, Lines({"new1", "", "", "", "", "", "", ""}));
  Run();
  EXPECT_EQ(exitCode, 0);
  const std::string file = File();
  EXPECT_EQ(Count(file, "+ Music application form +"), 1u);
  EXPECT_NE(file.find("Previous affils : new1\r\n                : \r\n"), std::string::npos);
  // The old rating was "9", which this search cannot find; the blank rating line below covers it.
  EXPECT_EQ(file.find("old"), std::string::npos);
  EXPECT_NE(file.find("Rating (1-10)   : \r\n"), std::string::npos);
}

TEST_F(WholeRun, EmptyAnswersStillApply) {
  Down(host, 5);  // Coding first
  Type(host, kEnter);
  // Three Enters for the generic information and one for the BBS question.
  Type(host, "\r\r\r\r");
  Type(host, kEightEmpty);
  Extended(host, 72);  // Music
  Type(host, kEnter);
  Type(host, kEightEmpty);
  Run();
  const std::string file = File();
  size_t music = file.find("+ Music application form +");
  size_t coding = file.find("+ Coding application form +");
  ASSERT_NE(music, std::string::npos);
  ASSERT_NE(coding, std::string::npos);
  // Coding was filled in first, so the file's order does not follow the order of the visits.
  EXPECT_LT(music, coding);
  EXPECT_EQ(record.musicApplied, kDone);
  EXPECT_EQ(record.codingApplied, kDone);
}

TEST_F(WholeRun, FormPutsMenuBack) {
  Down(host, 2);  // HiRes
  std::string header;
  bool cursorShownInForm = false;
  host.onKeyWait = [&] {
    // promptDivision is still 0 while the generic information is asked; row 12 counted from 0 is
    // screen row 13.
    if (record.promptDivision == 0 && pc.cursorRow == 12) {  // the handle input of the form
      header = ScreenText(2, 13, 13);
      cursorShownInForm = !CursorHidden(pc);
    }
  };
  Type(host, kEnter);
  Type(host, "\r\r\r\r");
  Type(host, kEightEmpty);
  host.waits.clear();
  // Look at the screen right after the form returns: the next key read is the menu's ESC.
  bool checked = false;
  bool sameAsSaved = false, cursorHidden = false;
  // Kept and called from the new hook, since assigning onKeyWait replaces the one that watches the
  // handle input.
  auto previousHook = host.onKeyWait;
  host.onKeyWait = [&] {
    previousHook();
    if (!checked && record.hiResApplied == kDone) {
      checked = true;
      // Divisions count from 1 and the saved images from 0. The whole screen is compared,
      // attributes included.
      sameAsSaved = std::memcmp(pc.screen, savedMenuImages[HiRes - 1].bytes, kScreenBytes) == 0;
      cursorHidden = CursorHidden(pc);
    }
  };
  Run();
  EXPECT_EQ(header, "Handle       ");
  EXPECT_TRUE(cursorShownInForm);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(sameAsSaved);
  EXPECT_TRUE(cursorHidden);
  // Four fades of 64 steps of 15 ms, before the finish sequence's own.
  ASSERT_GE(host.waits.size(), 256u);
  // 4 x 64 = 256 waits of 15000 microseconds. The size assertion above must come first, or the
  // range could run past the end.
  EXPECT_EQ(std::vector<uint64_t>(host.waits.begin(), host.waits.begin() + 256),
            std::vector<uint64_t>(256, 15000));
}

TEST_F(WholeRun, LongAnswersWrapAndScroll) {
  Type(host, kEnter);
  Type(host, "\r\r\rn");
  Type(host, "\r\r\r\r\r\r\r");                  // seven answers
  Type(host, std::string(60, 'w') + "\r");      // the style at (43, 24): wraps onto row 25
  std::string typed, afterEnter;
  // From column 43, 38 characters fit up to column 80 and 22 go onto row 25. The cursor then
  // stands at column 22 counted from 0, which marks the moment all 60 are typed.
  host.onKeyWait = [&] {
    if (pc.cursorRow == 24 && pc.cursorColumn == 22) typed = ScreenText(43, 24, 38) + ScreenText(1, 25, 22);
  };
  // No key is read during the fade, so a timed wait has to do the looking. The stored length
  // becomes 60 only after Enter, and the first such wait comes before the menu is back.
  host.onWait = [&](uint64_t) {
    // The fade after the last answer: Enter on row 25 has scrolled the screen up one row.
    if (afterEnter.empty() && record.divisionAnswers[Ansi - 1].style.length == 60) {
      afterEnter = ScreenText(43, 23, 38) + ScreenText(1, 24, 22) + "|" + ScreenText(1, 25, 80);
    }
  };
  Run();
  EXPECT_EQ(typed, std::string(60, 'w'));
  EXPECT_EQ(afterEnter, std::string(60, 'w') + "|" + std::string(80, ' '));
  EXPECT_EQ(record.divisionAnswers[Ansi - 1].style.view(), std::string(60, 'w'));
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
