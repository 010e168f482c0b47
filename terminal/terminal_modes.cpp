#include "terminal/terminal_modes.h"


namespace {

using enum ModeTerminal;

// Switched on as the terminal is taken over.
constexpr TerminalMode kBracketedPaste{"bracketed paste", "\x1b[?2004h", "\x1b[?2004l", kKeyboard};
// Switched by the frames as they draw; off is what the shell expects.
constexpr TerminalMode kSynchronizedUpdate{"synchronized update", "", "\x1b[?2026l", kScreen};
constexpr TerminalMode kColours{"colours", "", "\x1b[0m", kScreen};
// The cell the shell's prompt starts in, erased in the terminal's own colours once the pen is
// reset: urxvt draws its cursor in the default foreground, which on the picture's black is none.
constexpr TerminalMode kPromptCell{"prompt cell", "", "\x1b[X", kScreen};
constexpr TerminalMode kCursorHidden{"cursor hidden", "", "\x1b[?25h", kScreen};
constexpr TerminalMode kCursorShape{"cursor shape", "", "\x1b[0 q", kScreen};  // the user's own
// The Linux console's palette, loaded with the VGA colours; given back as it was read, or else
// reset to the console's defaults.
constexpr TerminalMode kConsolePalette{"console palette", "", "\x1b]R", kScreen, true};
// A terminal's 16-colour palette, set with OSC 4 only once every entry was asked; given back
// entry by entry as found. A bare OSC 104 would wipe a theme (xterm, VTE, kitty) or do nothing
// (st, mlterm, urxvt); it stands here only as the undo where nothing was found.
constexpr TerminalMode kXtermPalette{"palette", "", "\x1b]104\x1b\\", kScreen, true};

constexpr TerminalMode kModes[] = {kBracketedPaste, kSynchronizedUpdate, kPromptCell, kColours, kCursorHidden,
                                   kCursorShape};
// The Linux console has no cursor shapes to set; its palette is set instead.
constexpr TerminalMode kConsoleModes[] = {kBracketedPaste, kSynchronizedUpdate, kPromptCell, kColours,
                                          kCursorHidden, kConsolePalette};
constexpr TerminalMode kPaletteModes[] = {kBracketedPaste, kSynchronizedUpdate, kPromptCell, kColours,
                                          kCursorHidden, kCursorShape, kXtermPalette};

}  // namespace

std::span<const TerminalMode> ModesFor(ColourMode mode) {
  if (mode == ColourMode::kLinuxConsole) return kConsoleModes;
  if (mode == ColourMode::kXtermPalette) return kPaletteModes;
  return kModes;
}

std::string SwitchOnSequence(std::span<const TerminalMode> modes, ModeTerminal terminal) {
  std::string out;
  for (const TerminalMode& m : modes) {
    if (m.terminal == terminal) out += m.on;
  }
  return out;
}

std::string SwitchOffSequence(std::span<const TerminalMode> modes, ModeTerminal terminal,
                              std::string_view paletteFound) {
  std::string out = "\x1b\\";
  for (auto m = modes.rbegin(); m != modes.rend(); ++m) {
    if (m->terminal != terminal) continue;
    out += m->palette && !paletteFound.empty() ? paletteFound : m->off;
  }
  return out;
}
