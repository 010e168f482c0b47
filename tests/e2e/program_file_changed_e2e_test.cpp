// The program's own file deleted or replaced while it runs: the pictures still come from the file
// it started from. With /proc that file is reached by /proc/self/exe anyway; without it, a path
// leads to whatever is there now, so the program reads through what it opened at start-up.
//
// A hidden /proc needs root: /proc is covered with an empty tmpfs in a mount namespace of its
// own. Cases that cannot run are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

constexpr const char* kBash = "/bin/bash";
constexpr const char* kUnshare = "/usr/bin/unshare";

bool Installed(const char* tool) { return access(tool, X_OK) == 0; }

bool CanHideProc(const TempDir& dir) {
  if (geteuid() != 0 || kSanitizedBuild || !Installed(kUnshare) || !Installed(kBash)) return false;
  PtyOptions options;
  options.argv = {kUnshare, "-m", kBash, "-c", "mount -t tmpfs none /proc && test ! -e /proc/self"};
  options.workingDirectory = dir.path();
  return RunWithoutTerminal(options, kWait).status == Exited(0);
}

bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return chmod(path.c_str(), mode) == 0;
}

enum class Change { kDeleted, kReplaced };
struct ChangedFile {
  const char* name;
  bool withoutProc;
  Change change;
};
const ChangedFile kChanges[] = {
    {"DeletedWithProc", false, Change::kDeleted},
    {"ReplacedWithProc", false, Change::kReplaced},
    {"DeletedWithoutProc", true, Change::kDeleted},
    {"ReplacedWithoutProc", true, Change::kReplaced},
};

class ProgramFileChanged : public ::testing::TestWithParam<ChangedFile> {};

TEST_P(ProgramFileChanged, TheFormStillShowsItsPicture) {
  const ChangedFile& c = GetParam();
  TempDir dir;
  if (c.withoutProc && !CanHideProc(dir)) GTEST_SKIP() << "hiding /proc needs root, unshare and bash";
  auto program = ReadFile(VARNGEN_PATH);
  ASSERT_TRUE(program.has_value());
  const std::string copy = dir.file("varngen");
  ASSERT_TRUE(WriteFile(copy, *program, 0755));

  std::vector<std::string> argv = {copy};
  if (c.withoutProc) argv = {kUnshare, "-m", kBash, "-c", "mount -t tmpfs none /proc && exec \"$0\"", copy};
  PtyTerminal term;
  ASSERT_TRUE(term.start({argv, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));

  // Under the running program, as an update or a cleanup would.
  if (c.change == Change::kDeleted) {
    ASSERT_EQ(unlink(copy.c_str()), 0);
  } else {
    const std::string other = dir.file("varngen.new");
    ASSERT_TRUE(WriteFile(other, std::string(program->size(), 'z'), 0755));
    ASSERT_EQ(rename(other.c_str(), copy.c_str()), 0);
  }

  // The ansi form's picture: its title and its labels, from the program's file.
  ASSERT_TRUE(term.send(key::kEnter));
  EXPECT_TRUE(term.waitFor(
      [&] {
        return term.rowText(8).find("Ansi application form") != std::string::npos &&
               term.textAt(2, 13, 14) == "Handle       :" && term.cursor() == Position{17, 13} &&
               term.cursorVisible();
      },
      kWait))
      << term.screenText() << "cursor " << term.cursor();
}

INSTANTIATE_TEST_SUITE_P(Changes, ProgramFileChanged, ::testing::ValuesIn(kChanges), CaseName);

}  // namespace
}  // namespace e2e
