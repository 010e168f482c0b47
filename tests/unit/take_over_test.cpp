// What the environment says of the terminal: whether it can be taken over at all, and the
// colour path its frames take.
#include "tty/take_over.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/case_name.h"

namespace {

// Sets or unsets a variable for one test, and puts back what was there.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was not set, which the destructor keeps apart from set to an empty
  // string.
  std::optional<std::string> was;
  ScopedEnv(const char* n, const char* value) : name(n) {
    // The value is copied before setenv or unsetenv runs, as either may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(n)) was = old;
    if (value) {
      setenv(n, value, 1);
    } else {
      unsetenv(n);
    }
  }
  ~ScopedEnv() {
    if (was) {
      setenv(name.c_str(), was->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

// A null term, colorterm or sty means the variable is unset for the case, not empty.
struct PathCase {
  const char* name;
  const char* term;
  const char* colorterm;
  const char* sty;  // GNU screen's session name
  ColourMode mode;
};

// The second and fifth rows differ only in COLORTERM, so it alone lifts xterm-256color to true
// colour. The last row keeps COLORTERM at truecolor and still expects 256 colours.
const PathCase kPaths[] = {
    {"linux console", "linux", nullptr, nullptr, ColourMode::kLinuxConsole},
    {"truecolor", "xterm-256color", "truecolor", nullptr, ColourMode::kTrueColour},
    {"24bit", "xterm-256color", "24bit", nullptr, ColourMode::kTrueColour},
    {"direct TERM", "xterm-direct", nullptr, nullptr, ColourMode::kTrueColour},
    {"256 colours", "xterm-256color", nullptr, nullptr, ColourMode::kXterm256},
    {"screen despite truecolor", "screen.xterm-256color", "truecolor", "1234.pts-0.host", ColourMode::kXterm256},
};

class ColourPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ColourPath, FollowsTheEnvironment) {
  const PathCase& c = GetParam();
  // All three are set or unset in every case, so nothing from the shell running the tests can
  // change the mode chosen.
  ScopedEnv term("TERM", c.term), colorterm("COLORTERM", c.colorterm), sty("STY", c.sty);
  EXPECT_EQ(ChooseColourMode(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Environments, ColourPath, ::testing::ValuesIn(kPaths), CaseName);

struct UsableCase {
  const char* name;
  const char* term;
  bool usable;
};

const UsableCase kUsable[] = {
    {"xterm", "xterm-256color", true},
    {"dumb", "dumb", false},
    {"no TERM", nullptr, false},
};

class TakingOver : public ::testing::TestWithParam<UsableCase> {};

TEST_P(TakingOver, NeedsATerminalThatIsNotDumb) {
  const UsableCase& c = GetParam();
  int master = -1, slave = -1;
  // A pseudo-terminal gives the check a real terminal even where the tests run without one,
  // leaving TERM to decide the result.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ScopedEnv term("TERM", c.term);
  termios found{};
  EXPECT_EQ(TerminalUsable(slave, slave, found), c.usable);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The xterm case gives this its force: TERM and the output are accepted there, so only the pipe
  // can cause the refusal.
  EXPECT_FALSE(TerminalUsable(fds[0], slave, found)) << "standard input a pipe";
  for (int fd : {master, slave, fds[0], fds[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Terms, TakingOver, ::testing::ValuesIn(kUsable), CaseName);

}  // namespace
