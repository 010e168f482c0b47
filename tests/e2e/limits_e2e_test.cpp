// Limits and signals that must not lose a run: a hang-up with SIGHUP blocked by the parent, too
// few file descriptors, a file-size limit, signals that end the program by default, a stop that
// cannot happen, a paste whose end never comes, and keys typed behind a huge paste.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"

namespace e2e {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// From the initials prompt to the end: the file is written.
void FinishFromThePrompt(PtyTerminal& t, std::string_view initials) {
  ASSERT_TRUE(t.send(initials));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(t, kByFinishing));
  auto status = t.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << t.screenText();
  EXPECT_EQ(*status, StatusAfter(kByFinishing));
}

// The mask is inherited across exec: a parent that blocks SIGHUP must not leave the program
// spinning on a terminal that is gone.
TEST(HangUp, EndsWithSighupBlocked) {
  TempDir dir;
  PtyTerminal term;
  PtyOptions options{{VARNGEN_PATH}, {}, dir.path()};
  options.blockedSignals = {SIGHUP};
  ASSERT_TRUE(term.start(options)) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  term.hangUp();
  auto status = term.waitExitNotReading(milliseconds(5000));
  ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
  EXPECT_TRUE(*status == (ExitStatus{false, -1, SIGHUP}) || *status == Exited(128 + SIGHUP)) << *status;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// With too few descriptors the program refuses to start, before the first question; at the
// smallest limit it starts with, the whole run works: the pictures show and the file is written.
TEST(FileDescriptors, TooFewRefuseTheRun) {
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";
  if (kSanitizedBuild) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  for (int limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    TempDir dir;
    PtyTerminal term;
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
    ASSERT_TRUE(term.start({{kPrlimit, nofile, "--", VARNGEN_PATH}, {}, dir.path()})) << term.error();
    // A run that starts is in its intro for 9 s; a refusal comes at once (slower under sanitizers).
    auto refused = term.waitExit(milliseconds(5000));
    if (refused) {
      EXPECT_EQ(*refused, Exited(1)) << term.screenText();
      EXPECT_NE(term.screenText().find("too few file descriptors"), std::string::npos) << term.screenText();
      EXPECT_EQ(dir.entries(), std::vector<std::string>{});
      ASSERT_LT(limit, 10) << "a limit this high must be enough";
      continue;
    }
    // The backdrop was loaded: its signature sits under the division list.
    ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
    EXPECT_NE(term.rowText(22).find("Varnoleth AppGen v2.0"), std::string::npos) << term.screenText();
    ASSERT_TRUE(term.send(key::kEscape));
    ASSERT_TRUE(term.waitFor([&] { return term.cursorVisible() && term.cursor() == Position{46, 3}; }, kWait));
    ASSERT_NO_FATAL_FAILURE(FinishFromThePrompt(term, "jd"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"});
    EXPECT_GT(limit, 5) << "the program needs more descriptors than it checked for";
    return;
  }
  FAIL() << "never started";
}

// `ulimit -f 0` with SIGXFSZ at its default: the write fails as on a full disk, with the report,
// the terminal given back and no file, not even a temporary one.
TEST(FileSizeLimit, OfNothingIsAFullDisk) {
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{kPrlimit, "--fsize=0", "--", VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForPrompt(term));
  ASSERT_TRUE(term.send("jd\r"));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(101)) << term.screenText();
  EXPECT_NE(term.rowText(3).find("Runtime error 101 at "), std::string::npos) << term.screenText();
  ExpectTerminalGivenBack(term);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Every signal whose default action ends the process gives the terminal back first.
class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, GivesTheTerminalBack) {
  const int sig = GetParam();
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, BySignal(sig)));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, StatusAfter(BySignal(sig)));
  ExpectTerminalGivenBack(term);
}

INSTANTIATE_TEST_SUITE_P(Default, EndingSignal,
                         ::testing::Values(SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
                                           SIGTRAP, SIGSTKFLT),
                         [](const ::testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

// The harness starts the program as its session's leader: no shell watches its group, the
// kernel would not stop it and nobody would continue it. A SIGTSTP keeps the terminal as it is,
// and the run goes on.
TEST(StopThatCannotHappen, KeepsTheTerminal) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  const auto raw = term.termiosNow();
  ASSERT_TRUE(term.sendSignal(SIGTSTP));
  term.pump(milliseconds(300));
  ASSERT_TRUE(raw.has_value());
  auto now = term.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(*raw, *now), "") << "the terminal was given away";
  EXPECT_TRUE(term.bracketedPaste());
  ASSERT_TRUE(term.send(key::kDown));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, Ascii); }, kWait)) << term.screenText();
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, kByCtrlC));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, StatusAfter(kByCtrlC));
}

constexpr const char* kStrace = "/usr/bin/strace";

// A disk that takes seconds to make the file last (strace holds every fsync 3 s): the screen says
// what the program is doing meanwhile, and a hang-up then waits for the file to stand whole.
TEST(SlowDisk, ShowsTheMessageAndAHangUpKeepsTheWholeFile) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is missing (scripts/bootstrap installs it)";
  if (kSanitizedBuild) GTEST_SKIP() << "strace and the sanitizers' runtime do not mix";
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                           "inject=fsync:delay_enter=3000000", VARNGEN_PATH},
                          {},
                          dir.path()}))
      << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForPrompt(term));
  ASSERT_TRUE(term.send("jd\r"));
  // Shown before the write, not once it is over.
  ASSERT_TRUE(term.waitForText(3, 3, kProcessing, milliseconds(2000))) << term.screenText();
  term.hangUp();  // the terminal closed: the program and strace in front of it get their SIGHUP
  auto status = term.waitExitNotReading(milliseconds(10000));
  ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"}) << "no temporary file, the whole file";
  auto file = ReadFile(dir.file("jd-varn.app"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->substr(file->size() - 4), "\r\n\r\n");
  EXPECT_NE(file->find("Thanks for filling this application out."), std::string::npos);
}

// A paste whose end marker never comes ends after a quiet time: Enter and Ctrl-C act again, and
// what was pasted is kept.
TEST(UnendedPaste, EnterActsAfterQuietTime) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForPrompt(term));
  ASSERT_TRUE(term.send("\x1b[200~jd"));
  ASSERT_TRUE(term.waitForText(46, 3, "jd", kWait)) << term.screenText();
  term.pump(milliseconds(1500));
  ASSERT_NO_FATAL_FAILURE(FinishFromThePrompt(term, ""));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"jd-varn.app"});
}

TEST(UnendedPaste, CtrlCActsAfterQuietTime) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  ASSERT_TRUE(term.send("\x1b[200~some text"));
  term.pump(milliseconds(1500));
  ASSERT_TRUE(term.send(key::kCtrlC));
  auto status = term.waitExit(milliseconds(3000));
  ASSERT_TRUE(status.has_value()) << "Ctrl-C did nothing";
  EXPECT_EQ(*status, Exited(255));
}

// A paste larger than the keyboard buffer during the intro may be cut; the keys typed after it
// are not: Down and Enter open the ascii form.
TEST(HugePaste, KeysTypedAfterItAreKept) {
  TempDir dir;
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  term.pump(milliseconds(1000));
  ASSERT_TRUE(term.send("\x1b[200~" + std::string(5000, 'x') + "\x1b[201~"));
  ASSERT_TRUE(term.send(std::string(key::kDown) + std::string(key::kEnter)));
  ASSERT_TRUE(term.waitFor(
      [&] { return term.textAt(2, 13, 13) == "Handle       " && term.cursor() == Position{17, 13} && term.cursorVisible(); },
      kWait))
      << term.screenText();
}

}  // namespace
}  // namespace e2e
