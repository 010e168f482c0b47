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

#include "tests/support/files.h"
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

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c);

// How a cell's colour reached the terminal: never set (the terminal's default), an index into
// the terminal's own palette (SGR 30..37, 38;5;n), or a direct 24-bit colour (38;2;r;g;b).
enum class ColourKind : uint8_t { kDefault, kIndexed, kDirect };
std::ostream& operator<<(std::ostream& os, ColourKind k);

struct Cell {
  char32_t glyph = U' ';  // a cell never written reads as a space
  Rgb fg, bg;             // indexed and default colours resolved through libvterm's palette
  ColourKind fgKind = ColourKind::kDefault;
  ColourKind bgKind = ColourKind::kDefault;
  bool bold = false, underline = false, blink = false, reverse = false;
};

struct Position {
  int column = 0, row = 0;
  bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Position& p);

// The SGR pen that the next printed character would get.
struct Pen {
  ColourKind fgKind = ColourKind::kDefault;
  ColourKind bgKind = ColourKind::kDefault;
  bool bold = false, underline = false, italic = false, blink = false, reverse = false;
  bool isReset() const;
};

enum class CursorShape : uint8_t { kBlock = 1, kUnderline = 2, kBarLeft = 3 };

struct ExitStatus {
  bool exited = false;  // true: ended with `code`; false: killed by `signal`
  int code = -1;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};
ExitStatus Exited(int code);
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

// What the terminal answers when the program asks: nothing (as libvterm's output is dropped),
// status reports (CSI 5 n -> CSI 0 n, as xterm, VTE, kitty, tmux and the rest do), or those and
// palette queries (OSC 4 ; n ; ?), with the palette then settable by OSC 4 and reset by OSC 104.
enum class Answers : uint8_t { kNone, kStatus, kStatusAndPalette };

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is a path; it is not looked up in PATH
  // Set (a value) or removed (nullopt) in the child's copy of this process's environment.
  // TERM=xterm-256color and COLORTERM=truecolor are set first; entries here override them.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string workingDirectory;  // empty: this process's
  std::vector<int> blockedSignals = {};  // blocked in the child, as a parent may leave them across exec
  Answers answers = Answers::kNone;
  int rows = 25;
  int cols = 80;
};

class PtyTerminal {
 public:
  PtyTerminal() = default;
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Opens the pty, records its termios and starts the child on it. False with error() set when
  // the pty cannot be made or the program cannot be started (an exec failure shows as exit 127).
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
  // Closes the terminal's side, as a terminal window closed or a link dropped would: the program
  // gets its hang-up. Nothing can be sent or read afterwards.
  void hangUp();
  // Bytes typed that nobody has read yet: what a shell run next would get.
  int unreadInput() const;
  bool exited() const { return status_.has_value(); }

  // The screen as libvterm shows it.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell cellAt(int column, int row) const;
  std::string textAt(int column, int row, int length) const;  // UTF-8
  std::string rowText(int row) const;                          // the whole row, UTF-8
  std::string screenText() const;  // all rows, one per line, for failure messages
  Position cursor() const;
  bool cursorVisible() const { return cursorVisible_; }
  CursorShape cursorShape() const { return cursorShape_; }
  bool cursorBlinking() const { return cursorBlink_; }
  bool altScreen() const { return altScreen_; }
  Pen pen() const;
  // Lines libvterm pushed off the top of the screen.
  int scrolledOffLines() const { return scrolledOff_; }

  // DEC private modes (CSI ? n h / l) as last set in the raw output; nullopt if never touched.
  std::optional<bool> decMode(int mode) const;
  bool bracketedPaste() const { return decMode(2004).value_or(false); }

  // Palette entries 0..15 set by OSC 4 and not reset since (only with Answers::kStatusAndPalette).
  int paletteEntriesChanged() const;

  // Every byte the child wrote, in order.
  const std::string& output() const { return output_; }

  // The slave side's termios: as it was before the child started, and now.
  const termios& termiosBefore() const { return termiosBefore_; }
  std::optional<termios> termiosNow() const;

 private:
  struct Vt;
  void feed(const char* bytes, std::size_t n);
  bool scanByte(unsigned char c);  // true when c ends a synchronized update
  bool readOnce(int timeoutMs);  // true if bytes were read
  void drain();
  void reap(int waitStatus);
  void closeAll();

  std::string error_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int rows_ = 0, cols_ = 0;
  Vt* vt_ = nullptr;
  std::optional<ExitStatus> status_;
  std::string output_;
  std::string pendingUtf8_;  // the start of a character whose rest has not been read yet
  termios termiosBefore_{};

  bool cursorVisible_ = true;
  bool cursorBlink_ = true;
  CursorShape cursorShape_ = CursorShape::kBlock;
  bool altScreen_ = false;
  int scrolledOff_ = 0;

  // Scanner of CSI ? params h|l across reads.
  enum class Scan : uint8_t { kText, kEsc, kCsiStart, kPrivate, kOtherCsi, kOsc, kOscEsc };
  Scan scan_ = Scan::kText;
  std::string params_;
  std::map<int, bool> decModes_;
  std::string osc_;
  Answers answers_ = Answers::kNone;
  bool paletteChanged_[16] = {};
  void handleOsc(const std::string& body);
  void answer(std::string_view bytes);
  bool inFrame_ = false;  // inside CSI ?2026h ... CSI ?2026l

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
