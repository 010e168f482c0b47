// What the end-to-end tests know of the program's screens: its VGA colours as they arrive in
// 24-bit colour, and the menu's highlight.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "record/divisions.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/typical_run.h"

namespace e2e {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 170};
constexpr Rgb kLightGrey{170, 170, 170};
constexpr Rgb kDarkGrey{85, 85, 85};
constexpr Rgb kYellow{255, 255, 85};
constexpr Rgb kWhite{255, 255, 255};

// The program's own texts that the tests wait for.
inline const std::string& InitialsPrompt() { return TheTypicalRun().initialsPrompt; }
constexpr std::string_view kProcessing = "Processing application output file.";
inline const std::string& WhereToSend() { return TheTypicalRun().whereToSend; }

// Built under the sanitizers, whose runtime needs /proc and file descriptors of its own: the
// tests that take those from the program skip the cases the runtime cannot live through.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_E2E_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARN_E2E_SANITIZED 1
#endif
#ifdef VARN_E2E_SANITIZED
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// Every wait is on what shows; this only bounds a step that never comes.
constexpr milliseconds kWait{20000};

// A menu entry drawn highlighted: yellow letters on blue (its blanks carry no foreground).
inline bool Highlighted(const PtyTerminal& t, int column, int row, std::string_view text) {
  return t.textAt(column, row, static_cast<int>(text.size())) == text &&
         t.cellAt(column + 1, row).fg == kYellow && t.cellAt(column, row).bg == kBlue;
}

// The division's menu entry, where tests/fixtures/typical-run.txt says the menu draws it.
inline const MenuEntry& EntryOf(DivisionId d) { return TheTypicalRun().menu.at(d - 1); }
// The cells of its leading blank and of its first letter.
inline Cell BlankOf(const PtyTerminal& t, DivisionId d) { return t.cellAt(EntryOf(d).column, EntryOf(d).row); }
inline Cell LetterOf(const PtyTerminal& t, DivisionId d) { return t.cellAt(EntryOf(d).column + 1, EntryOf(d).row); }

// The text where the division's entry stands.
inline std::string EntryText(const PtyTerminal& t, DivisionId d) {
  return t.textAt(EntryOf(d).column, EntryOf(d).row, static_cast<int>(EntryOf(d).text.size()));
}

// The division's entry drawn highlighted.
inline bool Highlighted(const PtyTerminal& t, DivisionId d) {
  return Highlighted(t, EntryOf(d).column, EntryOf(d).row, EntryOf(d).text);
}

// The initials prompt shown where it stands.
inline bool ShowsInitialsPrompt(const PtyTerminal& t) {
  return t.textAt(3, 3, static_cast<int>(InitialsPrompt().size())) == InitialsPrompt();
}

// The menu up with ansi highlighted, after the intro.
inline void WaitForMenu(PtyTerminal& t) {
  ASSERT_TRUE(t.waitFor([&] { return Highlighted(t, Ansi); }, kWait)) << t.screenText();
}

#ifdef VARNGEN_PATH
// The built program started in dir, up to the menu.
inline void StartAtTheMenu(PtyTerminal& t, const TempDir& dir) {
  ASSERT_TRUE(t.start({{VARNGEN_PATH}, {}, dir.path()})) << t.error();
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(t));
}
#endif

// Escape at the menu, then the initials prompt faded in with the cursor at the input.
inline void LeaveMenu(PtyTerminal& t) {
  ASSERT_TRUE(t.send(key::kEscape));
  ASSERT_TRUE(t.waitFor(
      [&] {
        return ShowsInitialsPrompt(t) && t.cursorVisible() &&
               t.cursor() == Position{46, 3};
      },
      kWait))
      << t.screenText();
}

// From the start to the initials prompt.
inline void WaitForPrompt(PtyTerminal& t) {
  ASSERT_NO_FATAL_FAILURE(WaitForMenu(t));
  ASSERT_NO_FATAL_FAILURE(LeaveMenu(t));
}

}  // namespace e2e
