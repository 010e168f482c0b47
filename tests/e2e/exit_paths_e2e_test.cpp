// Every way the built program can end, in a pseudo-terminal: whatever ends it, the terminal it
// leaves has the modes it had before the run, a visible cursor, a reset pen and no paste brackets,
// and the exit status is the documented one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/ways_out.h"
#include "tests/support/case_name.h"

namespace e2e {
namespace {

// --- A job-control parent -------------------------------------------------------------------
//
// The harness starts the program as the leader of the pty's session, so its process group has no
// parent in the session: an orphaned group, in which the kernel drops SIGTSTP instead of
// stopping. A shell with job control would run it in a group of its own under the shell; this
// test executable, started again with kJobParentVariable set, plays that shell.

constexpr const char* kJobParentVariable = "VARN_E2E_JOB_PARENT";

[[noreturn]] void RunJobParent(const std::string& program) {
  unsetenv(kJobParentVariable);
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // the dumping signals of the table leave no core behind
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // Taking the foreground from a background group raises SIGTTOU unless it is ignored.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) _exit(126);
  setpgid(child, child);  // whichever of the two runs first
  int st = 0;
  while (waitpid(child, &st, 0) < 0) {
    if (errno != EINTR) _exit(126);
  }
  if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
  // Ends the way the program ended, so the harness sees the program's own status.
  int sig = WTERMSIG(st);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Before gtest's main: the copy started as the job parent never reaches the tests.
[[maybe_unused]] const bool kStartedAsJobParent = [] {
  if (const char* program = std::getenv(kJobParentVariable)) RunJobParent(program);
  return false;
}();

// The one child of `parent`, 0 while there is none.
pid_t ChildOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// The state letter of /proc/<pid>/stat: R, S, T (stopped), Z, ...; '?' when unreadable.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

ExitStatus KilledBy(int sig) { return StatusAfter(BySignal(sig)); }

// --- The table of ways out ------------------------------------------------------------------------

struct ExitCase {
  const char* name;
  Stage stage;
  WayOut way;
  bool directoryInTheWay;  // of the file's name: the rename fails with EISDIR
  ExitStatus expected;
};
const ExitCase kExitCases[] = {
    {"NormalExit", Stage::kInitialsTyped, kByFinishing, false, Exited(0)},
    // Acted on at once, in the middle of the fade.
    {"CtrlCDuringTheIntroFade", Stage::kIntroFade, kByCtrlC, false, Exited(255)},
    {"CtrlCAtTheMenu", Stage::kMenu, kByCtrlC, false, Exited(255)},
    {"CtrlCAtTheInitials", Stage::kInitialsTyped, kByCtrlC, false, Exited(255)},
    {"RunTimeError", Stage::kInitialsTyped, kByFinishing, true, Exited(EISDIR)},
    {"SigtermDuringTheIntroFade", Stage::kIntroFade, BySignal(SIGTERM), false, KilledBy(SIGTERM)},
    {"SigtermAtTheMenu", Stage::kMenu, BySignal(SIGTERM), false, KilledBy(SIGTERM)},
    {"SighupAtTheInitials", Stage::kInitialsTyped, BySignal(SIGHUP), false, KilledBy(SIGHUP)},
    {"SigquitAtTheMenu", Stage::kMenu, BySignal(SIGQUIT), false, KilledBy(SIGQUIT)},
    {"SigintAtTheInitials", Stage::kInitialsTyped, BySignal(SIGINT), false, KilledBy(SIGINT)},
    {"SigsegvAtTheMenu", Stage::kMenu, BySignal(SIGSEGV), false, KilledBy(SIGSEGV)},
    {"SigsegvAtTheInitials", Stage::kInitialsTyped, BySignal(SIGSEGV), false, KilledBy(SIGSEGV)},
};

class ExitPath : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, RestoresTheTerminal) {
  const ExitCase& c = GetParam();
  TempDir dir;
  const std::string output = dir.file(std::string(kFileOfInitials));
  if (c.directoryInTheWay) {
    ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
  }
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(Reach(term, c.stage));
  if (c.directoryInTheWay) {
    ASSERT_TRUE(term.send(key::kEnter));  // the file cannot be made: no closing screens
  } else {
    ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, c.way));
  }

  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << "still running\n" << term.screenText();
  EXPECT_EQ(*status, c.expected) << term.screenText();
  ExpectTerminalGivenBack(term);

  struct stat st {};
  if (c.directoryInTheWay) {
    EXPECT_EQ(term.textAt(3, 3, static_cast<int>(kProcessing.size()) + 21),
              std::string(kProcessing) + "Runtime error 021 at ")
        << term.screenText();
    ASSERT_EQ(lstat(output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(kFileOfInitials)});
  } else if (c.way.kind == WayOut::kFinish) {
    ASSERT_EQ(lstat(output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(kFileOfInitials)});
  } else {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitPath, ::testing::ValuesIn(kExitCases), CaseName);

// --- Stop and continue ----------------------------------------------------------------------------

// SIGTSTP, then SIGCONT as a shell's fg would send it.
void StopAndContinue(PtyTerminal& t, pid_t program, const std::function<bool()>& redrawn) {
  // Stopped, and the terminal as it was before the run while the program is away.
  ASSERT_EQ(kill(program, SIGTSTP), 0);
  ASSERT_TRUE(t.waitFor([&] { return ProcessState(program) == 'T'; }, kWait)) << "state " << ProcessState(program);
  // The restore was written before the stop; read it all before looking.
  t.waitFor([&] { return t.decMode(2004) == std::optional<bool>(false) && t.pen().isReset(); }, kWait);
  ASSERT_NO_FATAL_FAILURE(ExpectTerminalGivenBack(t));

  // Continued: raw again, paste brackets on, and the whole screen drawn anew.
  const std::size_t before = t.output().size();
  ASSERT_EQ(kill(program, SIGCONT), 0);
  ASSERT_TRUE(t.waitFor(
      [&] {
        auto now = t.termiosNow();
        // The old screen is still on the terminal: only what follows the full redraw counts.
        return now && !TermiosDifference(t.termiosBefore(), *now).empty() && t.bracketedPaste() &&
               t.output().find("\x1b[2J", before) != std::string::npos && redrawn();
      },
      kWait))
      << t.screenText();
  EXPECT_NE(t.output().find("\x1b[2J", before), std::string::npos) << "no full redraw after SIGCONT";
  EXPECT_NE(ProcessState(program), 'T');
}

TEST(StopAndContinue, SigtstpGivesTheTerminalBackAndSigcontTakesItOverWithAFullRedraw) {
  TempDir dir;
  PtyTerminal term;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_TRUE(term.start({{self}, {{kJobParentVariable, VARNGEN_PATH}}, dir.path()})) << term.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(term));
  const pid_t program = ChildOf(term.pid());
  ASSERT_GT(program, 0);

  // At the menu: afterwards it still answers keys.
  ASSERT_NO_FATAL_FAILURE(StopAndContinue(term, program, [&] { return Highlighted(term, Ansi); }));
  ASSERT_TRUE(term.send(key::kDown));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, Ascii); }, kWait)) << term.screenText();

  // In the middle of the initials: the letter typed before is kept, the cursor shown behind it.
  ASSERT_NO_FATAL_FAILURE(LeaveMenu(term));
  ASSERT_TRUE(term.send("a"));
  ASSERT_TRUE(term.waitForText(46, 3, "a", kWait)) << term.screenText();
  ASSERT_NO_FATAL_FAILURE(StopAndContinue(term, program, [&] {
    return ShowsInitialsPrompt(term) &&
           term.textAt(46, 3, 1) == "a" && term.cursorVisible() && term.cursor() == Position{47, 3};
  }));

  ASSERT_TRUE(term.send("b"));
  ASSERT_NO_FATAL_FAILURE(TakeWayOut(term, kByFinishing));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(0));
  ExpectTerminalGivenBack(term);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ab-varn.app"});
}

}  // namespace
}  // namespace e2e
