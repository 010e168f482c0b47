// --help, -h and --version answer on standard output without a terminal; anything else starts
// the program as ever, which without a terminal refuses. The version shown is the one the man
// page and the package carry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

struct Asked {
  std::vector<std::string> args;
  int exitCode;
  std::string outStart;  // what standard output starts with
  bool errEmpty;
};

void PrintTo(const Asked& a, std::ostream* os) {
  *os << "varngen";
  for (const std::string& arg : a.args) *os << " " << arg;
}

class CommandLine : public ::testing::TestWithParam<Asked> {};

TEST_P(CommandLine, AnswersWithoutATerminal) {
  const Asked& a = GetParam();
  TempDir dir;
  std::vector<std::string> argv = {VARNGEN_PATH};
  argv.insert(argv.end(), a.args.begin(), a.args.end());
  // No terminal and no TERM: the answers must not need either.
  PipeRunResult r = RunWithoutTerminal(PtyOptions{argv, {{"TERM", std::nullopt}}, dir.path()}, kWait);
  ASSERT_TRUE(r.status.has_value()) << "still running";
  EXPECT_EQ(*r.status, Exited(a.exitCode)) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, a.outStart.size()), a.outStart) << r.out;
  EXPECT_EQ(r.err.empty(), a.errEmpty) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

const std::string kVersionLine = "varngen " VARN_VERSION "\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(Asked{{"--help"}, 0, "Usage: varngen\n", true},
                      Asked{{"-h"}, 0, "Usage: varngen\n", true},
                      Asked{{"--version"}, 0, kVersionLine, true},
                      // Only the first argument is looked at, as an option.
                      Asked{{"--version", "--help"}, 0, kVersionLine, true},
                      // Not options: the program starts and, with no terminal, says so and ends.
                      Asked{{"--helpme"}, 1, "", false}, Asked{{"-v"}, 1, "", false},
                      Asked{{"x", "--help"}, 1, "", false}, Asked{{}, 1, "", false}),
    [](const ::testing::TestParamInfo<Asked>& asked) {
      std::string name;
      for (const std::string& arg : asked.param.args) {
        for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        name += '_';
      }
      return (name.empty() ? "none_" : name) + std::to_string(asked.index);
    });

TEST(CommandLine, TheWholeVersionLineAndNothingElse) {
  PipeRunResult r = RunWithoutTerminal(PtyOptions{{VARNGEN_PATH, "--version"}, {}, ""}, kWait);
  EXPECT_EQ(r.out, kVersionLine);
}

// The usage names every option it offers.
TEST(CommandLine, TheUsageNamesItsOptions) {
  PipeRunResult r = RunWithoutTerminal(PtyOptions{{VARNGEN_PATH, "--help"}, {}, ""}, kWait);
  for (const char* option : {"-h", "--help", "--version"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option << " not in:\n" << r.out;
  }
}

// A full standard output is an error, not a silent success.
TEST(CommandLine, AFullStandardOutputFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  PipeRunResult r = RunWithoutTerminal(
      PtyOptions{{"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", VARNGEN_PATH}, {}, ""}, kWait);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, Exited(1));
}

// The installed man page's title line carries the same version (the package's is checked
// where the packages are).
TEST(CommandLine, TheManPageCarriesTheVersion) {
  auto page = ReadFile(VARN_MAN_PAGE);
  ASSERT_TRUE(page.has_value()) << VARN_MAN_PAGE;
  const std::string title = page->substr(0, page->find('\n'));
  EXPECT_NE(title.find("\"varngen " VARN_VERSION "\""), std::string::npos) << title;
}

}  // namespace
}  // namespace e2e
