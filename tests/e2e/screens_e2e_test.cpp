// The screens behind the built program: the intro shows them, and a damaged copy refuses to run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "pc/pc.h"
#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

bool RowHolds(const PtyTerminal& t, std::string_view text, Rgb fg, Rgb bg) {
  for (int row = 1; row <= kRows; ++row) {
    std::string line = t.rowText(row);
    auto at = line.find(text);
    if (at == std::string::npos) continue;
    // rowText is UTF-8; the shout is ASCII, and so is everything before it on its row only if
    // the row is plain, so look the cell up by searching cell by cell instead.
    for (int column = 1; column + static_cast<int>(text.size()) - 1 <= kColumns; ++column) {
      if (t.textAt(column, row, static_cast<int>(text.size())) == text) {
        Cell c = t.cellAt(column, row);
        return c.fg == fg && c.bg == bg;
      }
    }
  }
  return false;
}

TEST(Screens, TheIntroShowsTheTitleThenTheMenuBackdrop) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  // Fully faded in: the shout black on light grey.
  ASSERT_TRUE(term.waitFor([&] { return RowHolds(term, "JOIN VARN", kBlack, kLightGrey); }, kWait))
      << term.screenText();
  EXPECT_FALSE(term.cursorVisible());
  ASSERT_TRUE(term.waitFor(
      [&] {
        // Blanks carry no foreground: the letters show it.
        return Highlighted(term, Ansi);
      },
      kWait))
      << term.screenText();
  EXPECT_EQ(EntryText(term, Ascii), EntryOf(Ascii).text);
  EXPECT_FALSE(term.cursorVisible());
}

std::string WriteCopy(const TempDir& dir, const std::string& name, std::string bytes) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  chmod(path.c_str(), 0755);
  return path;
}

struct Damage {
  const char* name;
  std::string (*apply)(std::string);
};

const Damage kDamages[] = {
    {"last byte changed", [](std::string b) { b.back() = 'X'; return b; }},
    {"cut short by 30 bytes", [](std::string b) { b.resize(b.size() - 30); return b; }},
    {"count byte 255", [](std::string b) { b[b.size() - 11] = '\xff'; return b; }},
    {"no trailer at all", [](std::string b) { b.resize(b.size() - 4067); return b; }},
};

class DamagedProgram : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedProgram, SaysSoInTheShellAndExits1) {
  TempDir dir;
  auto program = ReadFile(VARNGEN_PATH);
  ASSERT_TRUE(program.has_value());
  std::string copy = WriteCopy(dir, "varngen", GetParam().apply(*program));
  PtyTerminal term;
  ASSERT_TRUE(term.start({{copy}, {}, dir.path()})) << term.error();
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(1));
  EXPECT_NE(term.output().find("FATAL ERROR: Executable is corrupted!!"), std::string::npos)
      << term.output();
  EXPECT_EQ(term.output().find('\x1b'), std::string::npos) << "the terminal was touched";
  auto now = term.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(term.termiosBefore(), *now), "");
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedProgram, ::testing::ValuesIn(kDamages), CaseName);

}  // namespace
}  // namespace e2e
