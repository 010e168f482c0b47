// What the end-to-end tests know of the program's screens: its VGA colours as they arrive in
// 24-bit colour, and the menu's highlight.
#pragma once
#include <chrono>
#include <string_view>

#include "app/divisions.h"
#include "tests/e2e/pty_terminal.h"

namespace e2e {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 170};
constexpr Rgb kLightGrey{170, 170, 170};
constexpr Rgb kDarkGrey{85, 85, 85};
constexpr Rgb kYellow{255, 255, 85};
constexpr Rgb kWhite{255, 255, 255};

// The program's own texts that the tests wait for.
constexpr std::string_view kInitialsPrompt = "Enter 2-3 initials representing yourself";
constexpr std::string_view kProcessing = "Processing application output file.";
constexpr std::string_view kWhereToSend = "Whoah, hold up a second there, trooper.";

// Every wait is on what shows; this only bounds a step that never comes.
constexpr milliseconds kWait{20000};

// A menu entry drawn highlighted: yellow letters on blue (its blanks carry no foreground).
inline bool Highlighted(const PtyTerminal& t, int column, int row, std::string_view text) {
  return t.textAt(column, row, static_cast<int>(text.size())) == text &&
         t.cellAt(column + 1, row).fg == kYellow && t.cellAt(column, row).bg == kBlue;
}

// The division's entry drawn highlighted where the program's table puts it.
inline bool Highlighted(const PtyTerminal& t, DivisionId d) {
  const Division& division = DivisionOf(d);
  return Highlighted(t, division.menuColumn, division.menuRow, division.menuText);
}

}  // namespace e2e
