// A program run in a pseudo-terminal whose output is read by libvterm, for end-to-end tests.
//
// Positions are 1-based (column, row), column 1..cols left to right, row 1..rows top to bottom,
// the same way the program's own screen positions are written.
//
// Every wait has a timeout and returns false (or nullopt) when it runs out; nothing here blocks
// for ever. The destructor kills the child's process group and closes every descriptor.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "tests/support/pty_child.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using std::chrono::milliseconds;

// Keys as a terminal sends them.
namespace key {
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";
}  // namespace key

// The test terminal's screen, palette and personalities.
using term::Cell;
using term::ColourKind;
using term::CursorShape;
using term::Palette;
using term::Pen;
using term::Personality;
using term::Position;
using term::PtyOptions;
using term::Rgb;
using term::Theme;
using term::ThemeScript;
// The tests' first name for the personalities: kNone, kStatus and kStatusAndPalette (xterm).
using Answers = term::Personality;

struct ExitStatus {
  bool exited = false;  // true: ended with `code`; false: killed by `signal`
  int code = -1;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};
ExitStatus Exited(int code);
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

class PtyTerminal {
 public:
  PtyTerminal() = default;
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Opens the pty, records its termios and starts the child on it, the terminal acting as
  // options.answers says (Personality::kUrxvt, ...) with options.theme set. False with error()
  // set when the pty cannot be made or the program cannot be started (an exec failure shows as
  // exit 127).
  bool start(const PtyOptions& options);
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Writes bytes to the child's keyboard, reading output meanwhile so neither side stalls.
  bool send(std::string_view bytes);
  bool sendSignal(int sig);

  // Reads output for `duration`, or only what is already there with 0.
  void pump(milliseconds duration);
  // Reads output until `done` holds; false after `timeout`, or as soon as the child has exited
  // and its output is drained, since nothing can change then. `done` is checked at the end of
  // every synchronized update (CSI ?2026l) and whenever none is open, never inside one, the way
  // a terminal shows them: a state that one frame shows and the next overwrites is still seen.
  bool waitFor(const std::function<bool()>& done, milliseconds timeout);
  bool waitForText(int column, int row, std::string_view text, milliseconds timeout);
  // Reaps the child, reading its output meanwhile and draining it afterwards.
  std::optional<ExitStatus> waitExit(milliseconds timeout);
  // Reaps the child without reading its output, as a terminal that has stopped reading would.
  std::optional<ExitStatus> waitExitNotReading(milliseconds timeout);
  // Reads output until every answer the terminal owes has left (a late one after the program is
  // gone too) and, once the program is gone, its echo, if any, has come back. False after
  // `timeout`.
  bool waitAnswersDelivered(milliseconds timeout);
  // Closes the terminal's side, as a terminal window closed or a link dropped would: the program
  // gets its hang-up. Nothing can be sent or read afterwards.
  void hangUp();
  // Bytes typed that nobody has read yet: what a shell run next would get.
  int unreadInput() const;
  bool exited() const { return status_.has_value(); }

  // Once the program is gone: every byte on its keyboard side that nobody read, answers that
  // landed late among them, as the shell after it would read them. Empty while it runs.
  std::string strayInput();
  // Every byte that reached the terminal after the program was gone: the echo of a late answer
  // at the shell's cooked terminal (^[[0n) shows here. After waitExitNotReading, also what the
  // program wrote before it ended and nobody had read.
  std::string outputAfterExit() const;

  // The screen as the test terminal shows it.
  int rows() const { return vt_ ? vt_->rows() : 0; }
  int cols() const { return vt_ ? vt_->cols() : 0; }
  Cell cellAt(int column, int row) const;  // colours through the palette as it is now
  std::string textAt(int column, int row, int length) const;  // UTF-8
  std::string rowText(int row) const;                          // the whole row, UTF-8
  std::string screenText() const;  // all rows, one per line, for failure messages
  Position cursor() const { return vt_ ? vt_->cursor() : Position{}; }
  bool cursorVisible() const { return !vt_ || vt_->cursorVisible(); }
  CursorShape cursorShape() const { return vt_ ? vt_->cursorShape() : CursorShape::kBlock; }
  bool cursorBlinking() const { return !vt_ || vt_->cursorBlinking(); }
  bool altScreen() const { return vt_ && vt_->altScreen(); }
  Pen pen() const { return vt_ ? vt_->pen() : Pen{}; }
  // Lines pushed off the top of the screen.
  int scrolledOffLines() const { return vt_ ? vt_->scrolledOffLines() : 0; }

  // DEC private modes (CSI ? n h / l) as last set in the raw output; nullopt if never touched.
  std::optional<bool> decMode(int mode) const { return vt_ ? vt_->decMode(mode) : std::nullopt; }
  bool bracketedPaste() const { return decMode(2004).value_or(false); }

  // All 256 entries as they are now, and as they were before the program started (with the
  // theme set); entries of the two that differ.
  const Palette& palette() const;
  const Palette& paletteAtStart() const;
  int paletteEntriesChanged() const { return vt_ ? vt_->paletteEntriesChanged() : 0; }
  // Answers the terminal gave (delivered or still owed).
  long statusAnswers() const { return vt_ ? vt_->statusAnswers() : 0; }
  long paletteAnswers() const { return vt_ ? vt_->paletteAnswers() : 0; }

  // Every byte the child wrote, in order.
  const std::string& output() const { return output_; }

  // The slave side's termios: as it was before the child started, and now.
  const termios& termiosBefore() const { return termiosBefore_; }
  std::optional<termios> termiosNow() const;

 private:
  void feed(const char* bytes, std::size_t n);
  bool readOnce(int timeoutMs);  // true if bytes were read
  void drain();
  void reap(int waitStatus);
  void setStatus(int waitStatus);
  std::optional<ExitStatus> reapWithin(milliseconds timeout, bool reading);
  void closeAll();
  void answer(std::string_view bytes);
  int msToNextAnswer(int timeoutMs) const;

  std::string error_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  term::Emulator* vt_ = nullptr;
  std::optional<ExitStatus> status_;
  std::string output_;
  std::size_t outputAtExit_ = 0;
  std::string strayInput_;
  termios termiosBefore_{};
  const std::function<bool()>* watch_ = nullptr;  // the predicate of the running waitFor
  bool watchMatched_ = false;
};

// Empty when both are the same; otherwise names the fields that differ.
std::string TermiosDifference(const termios& before, const termios& after);

// From the tests' shared support.
using ::ReadFile;
using ::TempDir;

// A run with no terminal at all: stdin /dev/null, stdout and stderr pipes.
struct PipeRunResult {
  std::optional<ExitStatus> status;  // nullopt: killed after the timeout
  std::string out, err;
};
PipeRunResult RunWithoutTerminal(const PtyOptions& options, milliseconds timeout);

}  // namespace e2e
