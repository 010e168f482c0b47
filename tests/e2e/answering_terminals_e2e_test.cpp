// Terminals that answer what the program asks: status reports (so no more than a frame or two
// are in flight), palette queries (so the cells carry the 16 indexed colours and a fade is the
// palette alone), or nothing (today's direct colours). Every way out leaves the palette as the
// terminal had it, the picture still in its colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"

namespace e2e {
namespace {

std::size_t Count(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

struct AnswerCase {
  const char* name;
  Answers answers;
  bool palette;  // the frames go through the terminal's palette
};
const AnswerCase kAnswerCases[] = {
    {"Nothing", Answers::kNone, false},
    {"StatusReports", Answers::kStatus, false},
    {"StatusAndPalette", Answers::kStatusAndPalette, true},
};

class AnsweringTerminal : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnsweringTerminal, WholeRunInExactColours) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.answers = c.answers;
  ASSERT_TRUE(term.start(options)) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));  // yellow on blue, as the VGA shows them
  EXPECT_EQ(LetterOf(term, Ansi).fgKind, c.palette ? ColourKind::kIndexed : ColourKind::kDirect);
  ASSERT_TRUE(term.send(key::kDown));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, Ascii); }, kWait)) << term.screenText();
  ASSERT_NO_FATAL_FAILURE(LeaveMenu(term));
  ASSERT_TRUE(term.send(kInitials));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, kByFinishing));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, StatusAfter(kByFinishing));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(kFileOfInitials)});

  const std::string& out = term.output();
  std::cout << "[ measured ] " << c.name << ": " << out.size() << " bytes for the whole run\n";
  EXPECT_EQ(Count(out, "\x1b[5n") > 1, c.answers != Answers::kNone) << "status queries after frames";
  // Palette fades' frames are small and this terminal answers at once: most go without a query.
  const std::size_t queries = Count(out, "\x1b[5n"), frames = Count(out, "\x1b[?2026l");
  std::cout << "[ measured ] " << c.name << ": " << queries << " status queries, " << frames << " frames\n";
  if (c.palette) {
    EXPECT_LT(queries, frames) << "a status query after every frame";
  }
  EXPECT_EQ(Count(out, "\x1b]4;") > 16, c.palette) << "palette fades";
  EXPECT_EQ(term.paletteEntriesChanged(), 0) << "the palette left changed";
  // Left standing in direct colours: the final picture's grey text.
  EXPECT_EQ(term.cellAt(1, 2).fgKind, ColourKind::kDirect);
  EXPECT_EQ(term.cellAt(1, 7).bgKind, ColourKind::kDirect);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnsweringTerminal, ::testing::ValuesIn(kAnswerCases), CaseName);

// Whatever ends the run, the palette is the terminal's own again and the picture keeps its
// colours, drawn in direct colours before the palette was reset.
struct EndingCase {
  const char* name;
  WayOut way;
};
const EndingCase kEndingCases[] = {
    {"CtrlC", kByCtrlC},
    {"Sigterm", BySignal(SIGTERM)},
    {"Sighup", BySignal(SIGHUP)},
    {"Sigsegv", BySignal(SIGSEGV)},
};

class PaletteTerminal : public ::testing::TestWithParam<EndingCase> {};

TEST_P(PaletteTerminal, EveryWayOutResetsThePalette) {
  const EndingCase& c = GetParam();
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.answers = Answers::kStatusAndPalette;
  ASSERT_TRUE(term.start(options)) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  ASSERT_GT(term.paletteEntriesChanged(), 0);
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, c.way));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, StatusAfter(c.way));
  EXPECT_EQ(term.paletteEntriesChanged(), 0);
  // The menu's highlight still yellow on blue, now in direct colours.
  const Cell entry = LetterOf(term, Ansi);
  EXPECT_EQ(entry.fg, kYellow);
  EXPECT_EQ(entry.fgKind, ColourKind::kDirect);
  EXPECT_EQ(BlankOf(term, Ansi).bg, kBlue);
}

INSTANTIATE_TEST_SUITE_P(Endings, PaletteTerminal, ::testing::ValuesIn(kEndingCases), CaseName);

}  // namespace
}  // namespace e2e
