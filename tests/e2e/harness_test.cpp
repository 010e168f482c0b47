// The pty harness itself, checked against /bin/sh and small shell scripts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "tests/e2e/pty_terminal.h"

namespace e2e {
namespace {

// Longer than any script here needs, yet shorter than the 30 s sleeps below, so a sleeper that
// ends within it was ended by the signal and not by its own clock.
constexpr milliseconds kTimeout{10000};

// The two empty members are the environment changes and the working directory; tests that need
// them fill them in on the returned options.
PtyOptions Shell(const std::string& script) { return PtyOptions{{"/bin/sh", "-c", script}, {}, {}}; }

// Runs a script that ends by itself and reads all it wrote.
void RunToEnd(PtyTerminal& t, PtyOptions options, ExitStatus expected = Exited(0)) {
  // A failed ASSERT leaves only this helper, so the calling test still runs its own checks
  // afterwards.
  ASSERT_TRUE(t.start(options)) << t.error();
  auto status = t.waitExit(kTimeout);
  ASSERT_TRUE(status.has_value()) << "still running; screen:\n" << t.screenText();
  EXPECT_EQ(*status, expected) << t.screenText();
}

TEST(PtyHarness, ReadsGlyphAndColoursOfCells) {
  PtyTerminal t;
  // The reset between the letters matters: without it Y would keep X's direct background. 31 picks
  // a palette entry, hence kIndexed.
  RunToEnd(t, Shell(R"(printf '\033[38;2;170;85;0;48;2;1;2;3mX\033[0m\033[31mY')"));
  Cell x = t.cellAt(1, 1);
  EXPECT_EQ(x.glyph, U'X');
  EXPECT_EQ(x.fg, (Rgb{170, 85, 0}));
  EXPECT_EQ(x.bg, (Rgb{1, 2, 3}));
  EXPECT_EQ(x.fgKind, ColourKind::kDirect);
  EXPECT_EQ(x.bgKind, ColourKind::kDirect);
  Cell y = t.cellAt(2, 1);
  EXPECT_EQ(y.glyph, U'Y');
  EXPECT_EQ(y.fgKind, ColourKind::kIndexed);
  EXPECT_EQ(y.bgKind, ColourKind::kDefault);
  EXPECT_EQ(t.cellAt(3, 1).glyph, U' ');
  EXPECT_EQ(t.cursor(), (Position{3, 1}));
}

TEST(PtyHarness, DecodesUtf8AndKeepsRawBytes) {
  PtyTerminal t;
  // The raw string leaves the octal escapes to the shell's printf: three bytes make U+2591, two
  // make U+00E9. They fill columns 79 and 80 of the last row, where a terminal that wrapped at
  // once would scroll a line off.
  RunToEnd(t, Shell(R"(printf '\033[25;79H\342\226\221\303\251')"));
  EXPECT_EQ(t.cellAt(79, 25).glyph, U'\u2591');
  EXPECT_EQ(t.textAt(79, 25, 2), "\u2591\u00e9");
  EXPECT_EQ(t.rowText(25).substr(0, 78), std::string(78, ' '));
  EXPECT_NE(t.output().find("\x1b[25;79H\xe2\x96\x91"), std::string::npos);
  EXPECT_EQ(t.scrolledOffLines(), 0);
}

TEST(PtyHarness, TracksCursorAndTerminalModes) {
  PtyTerminal t;
  EXPECT_TRUE(t.cursorVisible());
  // The escape gives row before column, while Position holds column before row. The last sequence
  // sets modes 1049 and 1 together, so a list of modes must be split.
  RunToEnd(t, Shell(R"(printf '\033[5;10H\033[?25l\033[?2004h\033[4 q\033[?1049;1h')"));
  EXPECT_EQ(t.cursor(), (Position{10, 5}));
  EXPECT_FALSE(t.cursorVisible());
  EXPECT_TRUE(t.bracketedPaste());
  EXPECT_EQ(t.cursorShape(), CursorShape::kUnderline);
  EXPECT_FALSE(t.cursorBlinking());
  EXPECT_TRUE(t.altScreen());
  EXPECT_EQ(t.decMode(1049), true);
  EXPECT_EQ(t.decMode(1), true);
  // A mode the child never touched is nullopt, which differs from one it switched off.
  EXPECT_EQ(t.decMode(2026), std::nullopt);

  PtyTerminal u;
  RunToEnd(u, Shell(R"(printf '\033[?1049h\033[?25l\033[?2004h\033[?1049l\033[?25h\033[?2004l')"));
  EXPECT_TRUE(u.cursorVisible());
  EXPECT_FALSE(u.bracketedPaste());
  EXPECT_FALSE(u.altScreen());
}

TEST(PtyHarness, ReportsWhetherThePenIsReset) {
  struct Case {
    const char* script;
    bool reset;
  } cases[] = {
      {R"(printf X)", true},
      {R"(printf '\033[38;2;1;2;3mX')", false},
      {R"(printf '\033[48;2;1;2;3mX')", false},
      {R"(printf '\033[1mX')", false},
      {R"(printf '\033[1;38;2;1;2;3;48;2;4;5;6mX\033[0m')", true},
      {R"(printf '\033[38;2;1;2;3mX\033[m')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PtyTerminal t;
    RunToEnd(t, Shell(c.script));
    EXPECT_EQ(t.pen().isReset(), c.reset);
  }
}

// waitFor looks at each finished frame, and never inside one.
TEST(PtyHarness, WaitForSeesEveryFinishedSynchronizedFrame) {
  PtyTerminal t;
  // Both frames may arrive in a single read, and the second overwrites A with B, so the wait has
  // to test its condition at the end of each frame, not after each read.
  ASSERT_TRUE(t.start(Shell(R"(printf '\033[?2026hA\033[?2026l\033[?2026h\rB\033[?2026l')"))) << t.error();
  EXPECT_TRUE(t.waitForText(1, 1, "A", kTimeout));
  ASSERT_TRUE(t.waitExit(kTimeout).has_value());
  EXPECT_EQ(t.textAt(1, 1, 1), "B");

  PtyTerminal u;
  ASSERT_TRUE(u.start(Shell(R"(printf '\033[?2026hA\rB\033[?2026l')"))) << u.error();
  // Here A is replaced before its only frame closes, so it must not be seen. The child's end is
  // noticed by this wait itself, as no waitExit follows.
  EXPECT_FALSE(u.waitForText(1, 1, "A", kTimeout));
  EXPECT_TRUE(u.exited());
  EXPECT_EQ(u.textAt(1, 1, 1), "B");
}

TEST(PtyHarness, ReportsExitCodesSignalsAndExecFailure) {
  PtyTerminal code;
  RunToEnd(code, Shell("exit 3"), Exited(3));

  PtyTerminal missing;
  // start() succeeds even though the program does not exist; the failed exec shows up as exit code
  // 127, as in a shell.
  RunToEnd(missing, PtyOptions{{"/nonexistent/program"}, {}, {}}, Exited(127));

  PtyTerminal sleeper;
  ASSERT_TRUE(sleeper.start(PtyOptions{{"/bin/sleep", "30"}, {}, {}})) << sleeper.error();
  // A wait that runs out gives no status and leaves the child running, ready for the signal.
  EXPECT_FALSE(sleeper.waitExit(milliseconds(50)).has_value());
  EXPECT_TRUE(sleeper.sendSignal(SIGTERM));
  auto status = sleeper.waitExit(kTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{false, -1, SIGTERM}));
  // Once the status is collected the pid may belong to another process, so sending must be
  // refused.
  EXPECT_FALSE(sleeper.sendSignal(SIGTERM));
}

TEST(PtyHarness, DestructorEndsARunningChild) {
  pid_t pid = -1;
  {
    PtyTerminal t;
    ASSERT_TRUE(t.start(PtyOptions{{"/bin/sleep", "30"}, {}, {}})) << t.error();
    pid = t.pid();
    // Signal 0 delivers nothing and only checks that the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // ESRCH also proves the child was reaped, since a zombie would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PtyHarness, SeesTermiosLeftChangedByTheChild) {
  struct Case {
    const char* script;
    bool changed;
  } cases[] = {
      {"true", false},
      {"stty raw", true},
      {"stty -echo", true},
      {"stty -echo; stty echo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PtyTerminal t;
    RunToEnd(t, Shell(c.script));
    auto now = t.termiosNow();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(!TermiosDifference(t.termiosBefore(), *now).empty(), c.changed)
        << TermiosDifference(t.termiosBefore(), *now);
  }
}

TEST(PtyHarness, KeysReachTheChildInItsWorkingDirectory) {
  TempDir dir;
  // "ready" is printed after stty, so no key is sent before raw mode holds; otherwise Ctrl-C would
  // raise SIGINT and Enter's \r would become \n. Up is 3 bytes and the other keys 1 each, which
  // makes the 5 that head waits for.
  PtyOptions options = Shell("stty raw -echo; printf ready; head -c 5 > keys.bin");
  options.workingDirectory = dir.path();
  PtyTerminal t;
  ASSERT_TRUE(t.start(options)) << t.error();
  ASSERT_TRUE(t.waitForText(1, 1, "ready", kTimeout)) << t.screenText();
  ASSERT_TRUE(t.send(key::kUp));
  ASSERT_TRUE(t.send(key::kCtrlC));
  ASSERT_TRUE(t.send(key::kEnter));
  auto status = t.waitExit(kTimeout);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(0));
  EXPECT_EQ(ReadFile(dir.file("keys.bin")), std::string("\x1b[A\x03\r"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keys.bin"});
}

TEST(PtyHarness, SetsTerminalVariablesAndOverrides) {
  struct Case {
    // A nullopt value removes the variable, a string sets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    const char* shown;
  } cases[] = {
      {{}, "xterm-256color|truecolor|unset|25 80"},
      {{{"COLORTERM", std::nullopt}, {"E2E_X", "1"}}, "xterm-256color|unset|1|25 80"},
      {{{"TERM", "vt100"}}, "vt100|truecolor|unset|25 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The sh delimiter is needed because the script itself contains )" after stty size. ${X-unset}
    // without a colon tells a missing variable from an empty one.
    PtyOptions options = Shell(
        R"sh(printf '%s|%s|%s|%s' "$TERM" "${COLORTERM-unset}" "${E2E_X-unset}" "$(stty size)")sh");
    options.env = c.env;
    PtyTerminal t;
    RunToEnd(t, options);
    EXPECT_EQ(t.textAt(1, 1, static_cast<int>(std::string_view(c.shown).size())), c.shown);
  }
}

TEST(PtyHarness, RunsWithoutAnyTerminal) {
  // no-tty appears only if none of the three standard streams is a terminal; has-tty would follow
  // it if /dev/tty could be opened, that is, if a controlling terminal remained.
  PipeRunResult r = RunWithoutTerminal(
      Shell("test -t 0 || test -t 1 || test -t 2 || echo no-tty >&2; "
            "printf out; (: </dev/tty) 2>/dev/null && echo has-tty >&2; exit 4"),
      kTimeout);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, Exited(4));
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "no-tty\n");
}

}  // namespace
}  // namespace e2e
