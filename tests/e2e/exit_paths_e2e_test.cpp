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

// --- Stages of a run ----------------------------------------------------------------------------

// The initials (or what is left of them), then Enter on the where-to-send screen.
void Finish(PtyTerminal& t, std::string_view typed = "ab\r") {
  ASSERT_TRUE(t.send(typed));
  ASSERT_TRUE(t.waitForText(9, 2, kWhereToSend, kWait)) << t.screenText();
  ASSERT_TRUE(t.send(key::kEnter));
}

void ExpectTerminalRestored(const PtyTerminal& t) {
  auto now = t.termiosNow();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(TermiosDifference(t.termiosBefore(), *now), "");
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_TRUE(t.pen().isReset()) << "fg " << t.pen().fgKind << ", bg " << t.pen().bgKind;
  EXPECT_EQ(t.decMode(2004), std::optional<bool>(false)) << "bracketed paste left on (or never set)";
  EXPECT_NE(t.decMode(2026), std::optional<bool>(true)) << "a synchronized update left open";
}

ExitStatus KilledBy(int sig) { return ExitStatus{false, -1, sig}; }

// --- The table of ways out ------------------------------------------------------------------------

enum class Stage { kIntroFade, kMenu, kPrompt };
enum class Ending { kFinish, kCtrlC, kFileError, kSignal };

struct ExitCase {
  const char* name;
  Stage stage;
  Ending ending;
  int signal;  // for kSignal
  ExitStatus expected;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const ExitCase kExitCases[] = {
    {"NormalExit", Stage::kPrompt, Ending::kFinish, 0, Exited(0)},
    // Acted on at once, in the middle of the fade.
    {"CtrlCDuringTheIntroFade", Stage::kIntroFade, Ending::kCtrlC, 0, Exited(255)},
    {"CtrlCAtTheMenu", Stage::kMenu, Ending::kCtrlC, 0, Exited(255)},
    {"CtrlCAtTheInitials", Stage::kPrompt, Ending::kCtrlC, 0, Exited(255)},
    // A directory of the file's name: the rename fails with EISDIR.
    {"RunTimeError", Stage::kPrompt, Ending::kFileError, 0, Exited(EISDIR)},
    {"SigtermDuringTheIntroFade", Stage::kIntroFade, Ending::kSignal, SIGTERM, KilledBy(SIGTERM)},
    {"SigtermAtTheMenu", Stage::kMenu, Ending::kSignal, SIGTERM, KilledBy(SIGTERM)},
    {"SighupAtTheInitials", Stage::kPrompt, Ending::kSignal, SIGHUP, KilledBy(SIGHUP)},
    {"SigquitAtTheMenu", Stage::kMenu, Ending::kSignal, SIGQUIT, KilledBy(SIGQUIT)},
    {"SigintAtTheInitials", Stage::kPrompt, Ending::kSignal, SIGINT, KilledBy(SIGINT)},
    {"SigsegvAtTheMenu", Stage::kMenu, Ending::kSignal, SIGSEGV, KilledBy(SIGSEGV)},
    {"SigsegvAtTheInitials", Stage::kPrompt, Ending::kSignal, SIGSEGV, KilledBy(SIGSEGV)},
};

class ExitPath : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, RestoresTheTerminal) {
  const ExitCase& c = GetParam();
  TempDir dir;
  const std::string output = dir.file("ab-varn.app");
  if (c.ending == Ending::kFileError) {
    ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
  }
  PtyTerminal term;
  ASSERT_TRUE(term.start({{VARNGEN_PATH}, {}, dir.path()})) << term.error();

  switch (c.stage) {
    case Stage::kIntroFade:
      // The cursor goes as the title screen starts to fade in.
      ASSERT_TRUE(term.waitFor([&] { return !term.cursorVisible(); }, kWait)) << term.screenText();
      break;
    case Stage::kMenu: ASSERT_NO_FATAL_FAILURE(WaitForMenu(term)); break;
    case Stage::kPrompt:
      ASSERT_NO_FATAL_FAILURE(WaitForPrompt(term));
      if (c.ending != Ending::kFinish && c.ending != Ending::kFileError) {
        ASSERT_TRUE(term.send("ab"));
        ASSERT_TRUE(term.waitForText(46, 3, "ab", kWait)) << term.screenText();
      }
      break;
  }

  switch (c.ending) {
    case Ending::kFinish: ASSERT_NO_FATAL_FAILURE(Finish(term)); break;
    case Ending::kCtrlC: ASSERT_TRUE(term.send(key::kCtrlC)); break;
    case Ending::kFileError: ASSERT_TRUE(term.send("ab\r")); break;
    case Ending::kSignal: ASSERT_TRUE(term.sendSignal(c.signal)); break;
  }

  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << "still running\n" << term.screenText();
  EXPECT_EQ(*status, c.expected) << term.screenText();
  ExpectTerminalRestored(term);

  struct stat st {};
  switch (c.ending) {
    case Ending::kFinish:
      ASSERT_EQ(lstat(output.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"ab-varn.app"});
      break;
    case Ending::kFileError:
      EXPECT_EQ(term.textAt(3, 3, static_cast<int>(kProcessing.size()) + 21),
                std::string(kProcessing) + "Runtime error 021 at ")
          << term.screenText();
      ASSERT_EQ(lstat(output.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"ab-varn.app"});
      break;
    case Ending::kCtrlC:
    case Ending::kSignal: EXPECT_EQ(dir.entries(), std::vector<std::string>{}); break;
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
  ASSERT_NO_FATAL_FAILURE(ExpectTerminalRestored(t));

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
    return term.textAt(3, 3, static_cast<int>(kInitialsPrompt.size())) == kInitialsPrompt &&
           term.textAt(46, 3, 1) == "a" && term.cursorVisible() && term.cursor() == Position{47, 3};
  }));

  ASSERT_NO_FATAL_FAILURE(Finish(term, "b\r"));
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(*status, Exited(0));
  ExpectTerminalRestored(term);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ab-varn.app"});
}

}  // namespace
}  // namespace e2e
