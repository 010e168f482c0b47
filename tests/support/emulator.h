// The one test terminal: libvterm fed a program's output, with the palette and the answers of a
// real terminal's personality. No pty here: the e2e harness and the benchmarks bring their own and
// hand over the bytes.
//
// Positions are 1-based (column, row), as the program's own screen positions are written.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/pc.h"
#include "tests/support/palette_osc.h"
#include "tests/support/personality.h"

namespace term {

// How a cell's colour reached the terminal: never set (the terminal's default), an index into
// the terminal's palette (SGR 30..37, 38;5;n), or a direct 24-bit colour (38;2;r;g;b).
enum class ColourKind : uint8_t { kDefault, kIndexed, kDirect };
std::ostream& operator<<(std::ostream& os, ColourKind k);

struct Cell {
  char32_t glyph = U' ';  // a cell never written reads as a space
  Rgb fg, bg;             // indexed colours through the palette as it is now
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

// Palette entries a user's theme script set before the program started.
using Theme = std::vector<std::pair<int, Rgb>>;
// Entries 1, 4, 9, 15 and 100 set to colours none of the configured defaults has.
Theme ThemeScript();
// libvterm's own 256 colours: what the terminal is configured with, and what OSC 104 puts back.
Palette LibvtermPalette();

struct EmulatorSetup {
  int rows = kRows;  // the program's screen
  int cols = kColumns;
  Personality personality = Personality::kNone;
  Theme theme;
  std::optional<Palette> defaults;  // the configured defaults; nullopt: LibvtermPalette()
  std::optional<std::chrono::milliseconds> statusDelay;  // instead of the personality's
};

class Emulator {
 public:
  using Clock = std::chrono::steady_clock;
  // `answer` gets what the terminal says back, when it is due.
  Emulator(const EmulatorSetup& setup, std::function<void(std::string_view)> answer);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The program's bytes, in order, split anywhere. `frameEnded` is called at the end of every
  // synchronized update (CSI ?2026l) with the stream's length up to it, after the screen shows it.
  void write(std::string_view bytes, const std::function<void(uint64_t)>& frameEnded = nullptr);
  // Shows the start of a character held back for its rest: the stream has ended.
  void finishStream();
  bool inFrame() const { return inFrame_; }

  // Answers owed but not yet due, as a terminal that answers late holds them.
  void deliverDueAnswers();
  std::optional<Clock::time_point> nextAnswerDue() const;
  bool answersPending() const { return !pending_.empty(); }
  long statusAnswers() const { return statusAnswers_; }
  long paletteAnswers() const { return paletteAnswers_; }
  const PersonalityRow& personality() const { return row_; }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell cellAt(int column, int row) const;  // on the screen only
  std::string textAt(int column, int row, int length) const;  // UTF-8
  std::string rowText(int row) const;
  std::string screenText() const;  // all rows, numbered, for failure messages
  Position cursor() const;
  bool cursorVisible() const { return cursorVisible_; }
  CursorShape cursorShape() const { return cursorShape_; }
  bool cursorBlinking() const { return cursorBlink_; }
  bool altScreen() const { return altScreen_; }
  Pen pen() const;
  int scrolledOffLines() const { return scrolledOff_; }
  // DEC private modes (CSI ? n h / l) as last set; nullopt if never touched.
  std::optional<bool> decMode(int mode) const;

  const Palette& palette() const { return palette_; }
  const Palette& paletteAtStart() const { return atStart_; }
  const Palette& configuredDefaults() const { return defaults_; }
  // Entries not as they were before the program started.
  int paletteEntriesChanged() const;

  struct Vt;

 private:
  bool scanByte(unsigned char c);  // true when c ends a synchronized update
  void queueAnswer(std::string_view bytes, std::chrono::milliseconds delay);
  void applyPalette(const std::vector<PaletteRequest>& requests);

  PersonalityRow row_;
  std::chrono::milliseconds statusDelay_;
  std::function<void(std::string_view)> answer_;
  int rows_, cols_;
  Vt* vt_ = nullptr;
  Palette palette_{}, atStart_{}, defaults_{};

  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Pending> pending_;
  long statusAnswers_ = 0, paletteAnswers_ = 0;

  uint64_t streamBytes_ = 0;
  std::string heldUtf8_;  // the start of a character whose rest has not come yet

  bool cursorVisible_ = true;
  bool cursorBlink_ = true;
  CursorShape cursorShape_ = CursorShape::kBlock;
  bool altScreen_ = false;
  int scrolledOff_ = 0;

  // CSI ? params h|l across writes; OSC strings are passed over.
  enum class Scan : uint8_t { kText, kEsc, kCsiStart, kPrivate, kOtherCsi, kOsc, kOscEsc };
  Scan scan_ = Scan::kText;
  std::string params_;
  std::map<int, bool> decModes_;
  bool inFrame_ = false;
};

// How many bytes at the end of text begin a UTF-8 character that is not complete.
std::size_t UnfinishedUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace term
