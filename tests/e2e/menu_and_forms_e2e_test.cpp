// Whole runs through the menu and the forms of the built program in a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

// Starts from the menu, where ESC leads to the initials, and stops after the last Enter without
// waiting for the exit, so each caller takes the status itself. A fatal assertion here returns
// from this helper alone; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void FinishWith(PtyTerminal& term, std::string_view initials) {
  ASSERT_TRUE(term.send(key::kEscape));
  ASSERT_TRUE(term.waitForText(3, 3, InitialsPrompt(), kWait)) << term.screenText();
  // The text alone does not show that the prompt is ready for input, so the cursor is a second
  // wait before its shape is read and the initials are sent.
  ASSERT_TRUE(term.waitFor([&] { return term.cursorVisible(); }, kWait));
  EXPECT_EQ(term.cursorShape(), CursorShape::kUnderline) << "the PC's underline at the initials";
  ASSERT_TRUE(term.send(std::string(initials) + "\r"));
  ASSERT_TRUE(term.waitForText(9, 2, WhereToSend(), kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));
}

TEST(MenuRun, DownTwiceHelpAndBackThenEscapeWritesNoDivisionSection) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu(term, dir));
  // From Ansi the first Down reaches Ascii and the second HiRes, an entry that differs from the
  // starting one, so a menu that forgot its place during help would be noticed.
  ASSERT_TRUE(term.send(std::string(key::kDown) + std::string(key::kDown)));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, HiRes); }, kWait))
      << term.screenText();
  ASSERT_TRUE(term.send(key::kF1));
  ASSERT_TRUE(term.waitForText(7, 4, "Varnoleth application generator v2.0 help file", kWait)) << term.screenText();
  EXPECT_FALSE(term.cursorVisible());
  ASSERT_TRUE(term.send("typed in help\r"));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, HiRes); }, kWait))
      << term.screenText();
  // The redrawn menu is also checked at an entry that is not highlighted: Ansi has its whole text
  // back, and its letter is not yellow.
  EXPECT_EQ(EntryText(term, Ansi), EntryOf(Ansi).text);
  EXPECT_NE(LetterOf(term, Ansi).fg, kYellow);
  EXPECT_FALSE(term.cursorVisible());
  ASSERT_NO_FATAL_FAILURE(FinishWith(term, "ab"));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(0));
  auto file = ReadFile(dir.file("ab-varn.app"));
  ASSERT_TRUE(file.has_value());
  // No form was filled in, so the heading's ending is absent, while the BBS question is still
  // written with an empty answer.
  EXPECT_EQ(file->find("application form +"), std::string::npos);
  EXPECT_NE(file->find("BBS? : \r\n"), std::string::npos);
}

TEST(MenuRun, APasteIsIgnoredAtTheMenuAndTypedIntoALine) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu(term, dir));
  // 'P' would move down and Enter open a form, were a paste taken as keys at the menu.
  ASSERT_TRUE(term.send("\x1b[200~PPP\r\x1b[201~"));
  // Keys are read in order, so once this Down shows, the paste before it has been dealt with. One
  // step from Ansi is Ascii; a pasted P that counted would have put the highlight elsewhere.
  ASSERT_TRUE(term.send(key::kDown));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, Ascii); }, kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEscape));
  ASSERT_TRUE(term.waitFor([&] { return term.cursorVisible() && term.cursor() == Position{46, 3}; }, kWait))
      << term.screenText();
  // A paste far larger than any line: line breaks become spaces, the line keeps 126 characters.
  std::string huge = "\x1b[200~xyz";
  // Each round adds 13 characters, 65000 in all. The CR LF pair must come out as one space, as the
  // text awaited below has it between "line" and "pasted".
  for (int i = 0; i < 5000; ++i) huge += "pasted line\r\n";
  huge += "\x1b[201~";
  ASSERT_TRUE(term.send(huge));
  ASSERT_TRUE(term.waitForText(46, 3, "xyzpasted line pasted", kWait)) << term.screenText();
  // This Enter is outside the paste markers, so it ends the line, which the pasted line breaks did
  // not.
  ASSERT_TRUE(term.send("\r"));
  ASSERT_TRUE(term.waitForText(9, 2, WhereToSend(), kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(0));
  // The line holds far more than three characters, yet the file name takes just the leading "xyz".
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"xyz-varn.app"});
}

TEST(FormRun, TheTypicalRunThroughTheAsciiForm) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu(term, dir));
  ASSERT_TRUE(term.send(std::string(key::kDown) + "\r"));
  // The Ascii form, faded in, the cursor at the handle.
  ASSERT_TRUE(term.waitFor(
      [&] { return term.textAt(2, 13, 13) == "Handle       " && term.cursor() == Position{17, 13} && term.cursorVisible(); },
      kWait))
      << term.screenText();
  EXPECT_EQ(term.cursorShape(), CursorShape::kUnderline) << "the PC's underline in a form";
  ASSERT_TRUE(term.send("skyline\rJane Doe\r555-0100\r"));
  ASSERT_TRUE(term.waitFor([&] { return term.cursor() == Position{60, 15}; }, kWait)) << term.screenText();
  // A single key without Enter answers this question: the program completes it to "Yes" and puts
  // the BBS questions at row 17.
  ASSERT_TRUE(term.send("y"));
  ASSERT_TRUE(term.waitFor([&] { return term.textAt(2, 17, 8) == "BBS name" && term.cursor() == Position{34, 17}; }, kWait))
      << term.screenText();
  EXPECT_EQ(term.textAt(60, 15, 3), "Yes");
  // Eight Enters, two of them on empty lines, carry the run through the BBS questions. The next
  // label then replaces "BBS name" at the same place, which is what the wait looks for.
  ASSERT_TRUE(term.send("Skyline BBS\r555-0199\rnone\r\rnone\r\rno\r2 years\r"));
  ASSERT_TRUE(term.waitFor(
      [&] { return term.textAt(2, 17, 21) == "Previous affiliations" && term.cursor() == Position{43, 17}; }, kWait))
      << term.screenText();
  ASSERT_TRUE(term.send("none\r\rnone\r\rTheDraw\r3 years\r6\r"));
  // The last answer is held back until the 6 shows, since it closes the form and the colour could
  // no longer be read.
  ASSERT_TRUE(term.waitForText(43, 23, "6", kWait)) << term.screenText();
  EXPECT_EQ(term.cellAt(43, 23).fg, kWhite);
  ASSERT_TRUE(term.send("block shading\r"));
  // Back on the menu with ascii still highlighted.
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, Ascii); }, kWait)) << term.screenText();
  EXPECT_FALSE(term.cursorVisible());
  ASSERT_NO_FATAL_FAILURE(FinishWith(term, "jd"));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(0));
  auto file = ReadFile(dir.file("jd-varn.app"));
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(file->find(" output file for skyline.\r\n"), std::string::npos);
  EXPECT_NE(file->find("Name           : Skyline BBS\r\n"), std::string::npos);
  EXPECT_NE(file->find("+ Ascii application form +\r\n\r\nPrevious affils : none\r\n"), std::string::npos);
  // Two blank lines and then the closing text follow the last ascii answer, so no further section
  // stands between them.
  EXPECT_NE(file->find("Style of ascii  : block shading\r\n\r\n\r\nThanks"), std::string::npos);
}

}  // namespace
}  // namespace e2e
