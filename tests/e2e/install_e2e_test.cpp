// The installed program: `cmake --install` into a temporary root must keep the screens and the
// trailer behind the executable, so the installed copy is the built file byte for byte and runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

constexpr milliseconds kInstallTime{60000};

// Installs the build into `root` under the prefix /usr; empty when that worked, else what the
// installer said.
std::string InstallInto(const TempDir& root) {
  PipeRunResult r = RunWithoutTerminal(
      PtyOptions{{VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", "/usr"}, {{"DESTDIR", root.path()}}, ""},
      kInstallTime);
  if (r.status == Exited(0)) return {};
  std::string why = r.status ? "cmake --install ended with " : "cmake --install still running";
  if (r.status) why += (r.status->exited ? "exit code " + std::to_string(r.status->code) : "a signal");
  return why + "\n" + r.out + r.err;
}

bool ShoutShown(const PtyTerminal& t) {
  constexpr std::string_view kShout = "JOIN VARN";
  for (int row = 1; row <= t.rows(); ++row) {
    for (int column = 1; column + static_cast<int>(kShout.size()) - 1 <= t.cols(); ++column) {
      if (t.textAt(column, row, static_cast<int>(kShout.size())) != kShout) continue;
      Cell c = t.cellAt(column, row);
      return c.fg == kBlack && c.bg == kLightGrey;
    }
  }
  return false;
}

TEST(Install, PutsTheProgramUnchangedAndTheManPageUnderThePrefix) {
  TempDir root;
  ASSERT_EQ(InstallInto(root), "");
  const std::string program = root.path() + "/usr/bin/varngen";
  auto built = ReadFile(VARNGEN_PATH);
  auto installed = ReadFile(program);
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(installed.has_value()) << program << " not installed";
  // Compared whole: a strip or a copy of only the ELF part would lose the appended screens.
  EXPECT_EQ(installed->size(), built->size());
  EXPECT_TRUE(*installed == *built) << "the installed program differs from the built one";
  struct stat st{};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  auto manPage = ReadFile(root.path() + "/usr/share/man/man6/varngen.6");
  ASSERT_TRUE(manPage.has_value()) << "man page not installed";
  EXPECT_EQ(manPage, ReadFile(VARN_SOURCE_DIR "/docs/varngen.6"));
}

TEST(Install, TheInstalledCopyRunsAsFarAsTheTitleScreen) {
  TempDir root;
  ASSERT_EQ(InstallInto(root), "");
  TempDir work;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{root.path() + "/usr/bin/varngen"}, {}, work.path()})) << term.error();
  ASSERT_TRUE(term.waitFor([&] { return ShoutShown(term); }, kWait)) << term.screenText();
  EXPECT_FALSE(term.exited()) << term.output();
}

}  // namespace
}  // namespace e2e
