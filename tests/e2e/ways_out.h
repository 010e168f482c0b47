// The places a run can be ended at and the ways it can end, for the tests that check what each
// way leaves behind: the terminal given back, the status the harness sees, the file or none.
#pragma once

#include <string_view>

#include "tests/e2e/pty_terminal.h"

namespace e2e {

// Where a run stands when it is ended.
enum class Stage {
  kIntroFade,       // a second into the intro's first fade
  kMenu,            // the menu up, ansi highlighted
  kFormFade,        // Enter at the menu, half-way through the menu's fade-out
  kPrompt,          // the initials prompt, nothing typed yet
  kInitialsTyped,   // kInitials typed at the prompt
  kClosingScreens,  // the file written ("Done."), fading towards the first closing picture
};

// The initials typed at the prompt, and the file they name.
constexpr std::string_view kInitials = "ab";
constexpr std::string_view kFileOfInitials = "ab-varn.app";

// Brings a run just started to `stage`. From the menu on, a run already part of the way there
// goes on from where it stands.
void Reach(PtyTerminal& t, Stage stage);

// How a run is ended.
struct WayOut {
  enum Kind { kFinish, kCtrlC, kSignal } kind;
  int signal = 0;  // for kSignal
};
// Enter on the typed initials, then Enter on the screen that says where to send the file.
inline constexpr WayOut kByFinishing{WayOut::kFinish};
inline constexpr WayOut kByCtrlC{WayOut::kCtrlC};
constexpr WayOut BySignal(int sig) { return {WayOut::kSignal, sig}; }

// Types the keys or sends the signal.
void TakeWayOut(PtyTerminal& t, WayOut way);

// The status the harness sees after it when nothing goes wrong: 0, 255 or killed by the signal.
ExitStatus StatusAfter(WayOut way);

// The terminal as it was before the run: its modes, a visible cursor, a reset pen, paste
// brackets off and no synchronized update left open.
void ExpectTerminalGivenBack(const PtyTerminal& t);

}  // namespace e2e
