// The whole run inside tmux and GNU screen, with the TERM and COLORTERM that each sets for the
// programs it runs, read back by libvterm from what tmux or screen draw in the pseudo-terminal.
//
// Inside tmux, COLORTERM=truecolor comes through from outside, so the program sends 24-bit
// colours; tmux passes them on when it knows the terminal outside has them (-T RGB), and turns
// them into the nearest of the 256 colours when it does not. GNU screen 4 has no 24-bit colour,
// so there COLORTERM is unset and the program picks the 256 colours itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/program_steps.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/case_name.h"
#include "tests/support/tools.h"

namespace e2e {
namespace {

constexpr milliseconds kServerStop{10000};

// The colours the checks look at, as the terminal outside shows them.
struct Colours {
  Rgb black, lightGrey, blue, yellow;
  ColourKind kind;
};

enum class Depth { kDirect, kXterm256 };

// libvterm shows an xterm-256 index in colours of its own (its cube and grey ramp are not
// xterm's), so what an index looks like is asked of libvterm itself.
Rgb AsLibvtermShows(uint8_t index) {
  VTerm* vt = vterm_new(1, 2);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  const std::string sgr = "\x1b[48;5;" + std::to_string(index) + "m ";
  vterm_input_write(vt, sgr.data(), sgr.size());
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
  vterm_screen_convert_color_to_rgb(screen, &cell.bg);
  const Rgb rgb{cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
  vterm_free(vt);
  return rgb;
}

Colours Expected(Depth depth) {
  if (depth == Depth::kDirect) {
    return {{0, 0, 0}, {170, 170, 170}, {0, 0, 170}, {255, 255, 85}, ColourKind::kDirect};
  }
  // The nearest xterm-256 colours: 16 is 0,0,0; 248 the grey 168,168,168; 19 is 0,0,175;
  // 227 is 255,255,95.
  return {AsLibvtermShows(16), AsLibvtermShows(248), AsLibvtermShows(19), AsLibvtermShows(227),
          ColourKind::kIndexed};
}

enum class Multiplexer { kTmux, kScreen };

struct TerminalCase {
  const char* name;
  Multiplexer multiplexer;
  std::vector<std::string> extraFlags;  // given to tmux or screen before everything else
  std::string innerTermPrefix;          // TERM as the program sees it starts with this
  std::optional<std::string> innerColorterm;
  Depth depth;  // of the colours that reach the terminal outside
};

const TerminalCase kCases[] = {
    {"tmux", Multiplexer::kTmux, {}, "tmux-256color", "truecolor", Depth::kXterm256},
    {"tmux_with_RGB", Multiplexer::kTmux, {"-T", "RGB"}, "tmux-256color", "truecolor", Depth::kDirect},
    {"screen", Multiplexer::kScreen, {}, "screen", std::nullopt, Depth::kXterm256},
    // The outer terminal's COLORTERM passed through: screen cannot show 24-bit colour, so the
    // program must still use 256.
    {"screen_with_truecolor_outside", Multiplexer::kScreen, {}, "screen", "truecolor", Depth::kXterm256},
};

// Notes what the program was started with, runs it, and notes its exit code, so the test can
// read both after tmux or screen has gone.
constexpr const char* kWrapper =
    "printf 'TERM=%s\\nCOLORTERM=%s\\n' \"$TERM\" \"${COLORTERM-(unset)}\" > \"$1/environment\"; "
    "\"$0\"; echo $? > \"$1/status\"";

// A tmux or screen server of this test alone: its own socket directory and name, stopped at the
// end whatever happened, since the server outlives the pty it was started from.
class Session {
 public:
  Session(const TerminalCase& c, std::string binary, const TempDir& aux)
      : case_(c), binary_(std::move(binary)), aux_(aux) {
    name_ = "varn-e2e-" + std::to_string(::getpid());
    socketDir_ = aux.file("sockets");
    ::mkdir(socketDir_.c_str(), 0700);
  }
  ~Session() {
    std::vector<std::string> stop = case_.multiplexer == Multiplexer::kTmux
                                        ? std::vector<std::string>{binary_, "-L", name_, "kill-server"}
                                        : std::vector<std::string>{binary_, "-S", name_, "-X", "quit"};
    RunWithoutTerminal(PtyOptions{stop, env(), ""}, kServerStop);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The pty's program: tmux or screen running the wrapper around the program in `work`.
  PtyOptions options(const TempDir& work) const {
    std::vector<std::string> argv{binary_};
    argv.insert(argv.end(), case_.extraFlags.begin(), case_.extraFlags.end());
    if (case_.multiplexer == Multiplexer::kTmux) {
      // No status line, so the pane is the whole 80x25.
      argv.insert(argv.end(), {"-L", name_, "-f", "/dev/null", "start-server", ";", "set-option", "-g",
                               "status", "off", ";", "new-session", "-x", "80", "-y", "25", "-c", work.path()});
    } else {
      // -ln: no login record, whose failure would show as a message over the bottom row.
      argv.insert(argv.end(), {"-ln", "-c", "/dev/null", "-S", name_});
    }
    argv.insert(argv.end(), {"/bin/sh", "-c", kWrapper, VARNGEN_PATH, aux_.path()});
    return PtyOptions{argv, env(), work.path()};
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> e{
        {"TMUX", std::nullopt}, {"STY", std::nullopt}, {"TMUX_TMPDIR", socketDir_}, {"SCREENDIR", socketDir_}};
    if (!case_.innerColorterm) e.emplace_back("COLORTERM", std::nullopt);
    return e;
  }

  const TerminalCase& case_;
  std::string binary_;
  const TempDir& aux_;
  std::string name_, socketDir_;
};

// The first cell of `text` anywhere on the screen.
std::optional<Cell> CellOfText(const PtyTerminal& t, std::string_view text) {
  for (int row = 1; row <= t.rows(); ++row) {
    for (int column = 1; column + static_cast<int>(text.size()) - 1 <= t.cols(); ++column) {
      if (t.textAt(column, row, static_cast<int>(text.size())) == text) return t.cellAt(column, row);
    }
  }
  return std::nullopt;
}

bool Highlighted(const PtyTerminal& t, const Colours& c, DivisionId d) {
  if (EntryText(t, d) != EntryOf(d).text) return false;
  Cell letter = LetterOf(t, d), blank = BlankOf(t, d);
  return letter.fg == c.yellow && letter.fgKind == c.kind && blank.bg == c.blue && blank.bgKind == c.kind;
}

// The program in a multiplexer of its own, in a pseudo-terminal; everything stopped at the end.
struct Inside {
  explicit Inside(const TerminalCase& c)
      : tool(c.multiplexer == Multiplexer::kTmux ? "tmux" : "screen"), binary(FindInPath(tool)) {
    if (binary) session.emplace(c, *binary, aux);
  }
  bool Start() { return term.start(session->options(work)); }

  std::string tool;
  std::optional<std::string> binary;
  TempDir aux, work;
  std::optional<Session> session;
  PtyTerminal term;  // destroyed first: the program goes before its multiplexer
};

class InsideMultiplexer : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(InsideMultiplexer, WholeRunInside) {
  const TerminalCase& c = GetParam();
  Inside inside(c);
  if (!inside.binary) GTEST_SKIP() << inside.tool << " is not installed (scripts/bootstrap installs it)";
  const Colours colours = Expected(c.depth);
  const TempDir& aux = inside.aux;
  TempDir& work = inside.work;
  PtyTerminal& term = inside.term;
  ASSERT_TRUE(inside.Start()) << term.error();

  // The title's shout, black on light grey, then the menu with ansi highlighted.
  std::optional<Cell> shout;
  ASSERT_TRUE(term.waitFor(
      [&] {
        if (auto cell = CellOfText(term, "JOIN VARN")) shout = cell;
        return shout && shout->fg == colours.black && shout->bg == colours.lightGrey &&
               shout->bgKind == colours.kind;
      },
      kWait))
      << (shout ? "last seen: " : "never seen") << (shout ? shout->fg : Rgb{}) << " on "
      << (shout ? shout->bg : Rgb{}) << " " << (shout ? shout->bgKind : ColourKind{}) << "\n"
      << term.screenText();
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, colours, Ansi); }, kWait))
      << term.screenText();

  ASSERT_TRUE(term.send(key::kDown));
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, colours, Ascii); }, kWait))
      << term.screenText();
  // The other entries read blue on black.
  EXPECT_EQ(EntryText(term, Ansi), EntryOf(Ansi).text);
  EXPECT_EQ(LetterOf(term, Ansi).fg, colours.blue);
  EXPECT_EQ(LetterOf(term, Ansi).bg, colours.black);

  ASSERT_TRUE(term.send(key::kEscape));
  ASSERT_TRUE(term.waitForText(3, 3, InitialsPrompt(), kWait)) << term.screenText();
  ASSERT_TRUE(term.waitFor([&] { return term.cursorVisible() && term.cursor() == Position{46, 3}; }, kWait))
      << term.screenText();
  ASSERT_TRUE(term.send("jd\r"));
  ASSERT_TRUE(term.waitForText(9, 2, WhereToSend(), kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));

  // tmux or screen ends with the program; the wrapper has noted how the program ended.
  auto status = term.waitExit(kWait);
  ASSERT_TRUE(status.has_value()) << term.screenText();
  EXPECT_EQ(ReadFile(aux.file("status")), "0\n");
  EXPECT_EQ(work.entries(), std::vector<std::string>{"jd-varn.app"});
  auto file = ReadFile(work.file("jd-varn.app"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->rfind(std::string(78, '-') + "\r\n", 0), 0u) << *file;
  EXPECT_NE(file->find("\r\nBBS? : \r\n"), std::string::npos) << *file;
  EXPECT_EQ(file->find("application form +"), std::string::npos) << *file;

  auto environment = ReadFile(aux.file("environment"));
  ASSERT_TRUE(environment.has_value());
  EXPECT_EQ(environment->rfind("TERM=" + c.innerTermPrefix, 0), 0u) << *environment;
  EXPECT_NE(environment->find("\nCOLORTERM=" + c.innerColorterm.value_or("(unset)") + "\n"), std::string::npos)
      << *environment;
}

INSTANTIATE_TEST_SUITE_P(Terminals, InsideMultiplexer, ::testing::ValuesIn(kCases), CaseName);

// Escape typed with keys right behind it, as the terminal outside sends them. tmux, within its
// escape-time (500 ms by default), passes the two on as one ESC-and-key; screen passes them on
// as they come.
struct QuickEscape {
  const char* name;
  const char* terminal;               // the case of kCases, with the multiplexer's defaults
  std::optional<milliseconds> pause;  // between ESC and the keys; none: both in one write
};

const QuickEscape kQuickEscapes[] = {
    {"tmux_one_write", "tmux", std::nullopt},
    {"tmux_5ms_apart", "tmux", milliseconds{5}},
    {"screen_one_write", "screen", std::nullopt},
    {"screen_5ms_apart", "screen", milliseconds{5}},
};

const TerminalCase& CaseNamed(std::string_view name) {
  for (const TerminalCase& c : kCases) {
    if (c.name == name) return c;
  }
  std::abort();
}

bool SendEscapeThen(PtyTerminal& term, const QuickEscape& q, std::string_view keys) {
  if (!q.pause) return term.send(std::string(key::kEscape) + std::string(keys));
  if (!term.send(key::kEscape)) return false;
  term.pump(*q.pause);
  return term.send(keys);
}

class EscapeTypedQuickly : public ::testing::TestWithParam<QuickEscape> {};

// Escape at the menu with letters right behind it: the letters wait through the fade and reach
// the initials. Escape in the initials with new ones right behind it: the field holds those.
TEST_P(EscapeTypedQuickly, KeepsTheKeysBehindIt) {
  const QuickEscape& q = GetParam();
  const TerminalCase& c = CaseNamed(q.terminal);
  Inside inside(c);
  if (!inside.binary) GTEST_SKIP() << inside.tool << " is not installed (scripts/bootstrap installs it)";
  const Colours colours = Expected(c.depth);
  const TempDir& aux = inside.aux;
  TempDir& work = inside.work;
  PtyTerminal& term = inside.term;
  ASSERT_TRUE(inside.Start()) << term.error();
  ASSERT_TRUE(term.waitFor([&] { return Highlighted(term, colours, Ansi); }, kWait))
      << term.screenText();

  ASSERT_TRUE(SendEscapeThen(term, q, "ab"));
  ASSERT_TRUE(term.waitFor(
      [&] {
        return ShowsInitialsPrompt(term) &&
               term.textAt(46, 3, 3) == "ab " && term.cursor() == Position{48, 3};
      },
      kWait))
      << term.screenText();

  ASSERT_TRUE(SendEscapeThen(term, q, "jd"));
  ASSERT_TRUE(term.waitFor([&] { return term.textAt(46, 3, 3) == "jd " && term.cursor() == Position{48, 3}; },
                           kWait))
      << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));
  ASSERT_TRUE(term.waitForText(9, 2, WhereToSend(), kWait)) << term.screenText();
  ASSERT_TRUE(term.send(key::kEnter));

  ASSERT_TRUE(term.waitExit(kWait).has_value()) << term.screenText();
  EXPECT_EQ(ReadFile(aux.file("status")), "0\n");
  EXPECT_EQ(work.entries(), std::vector<std::string>{"jd-varn.app"});
}

INSTANTIATE_TEST_SUITE_P(Terminals, EscapeTypedQuickly, ::testing::ValuesIn(kQuickEscapes),
                         CaseName);

}  // namespace
}  // namespace e2e
