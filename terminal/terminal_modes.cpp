#include "terminal/terminal_modes.h"


namespace {

using enum ModeTerminal;

// Switched on as the terminal is taken over.
constexpr TerminalMode kBracketedPaste{"bracketed paste", "\x1b[?2004h", "\x1b[?2004l", kKeyboard};
// Switched by the frames as they draw; off is what the shell expects.
constexpr TerminalMode kSynchronizedUpdate{"synchronized update", "", "\x1b[?2026l", kScreen};
constexpr TerminalMode kColours{"colours", "", "\x1b[0m", kScreen};
constexpr TerminalMode kCursorHidden{"cursor hidden", "", "\x1b[?25h", kScreen};
constexpr TerminalMode kCursorShape{"cursor shape", "", "\x1b[0 q", kScreen};  // the user's own
// The Linux console's palette, loaded with the VGA colours; off puts its defaults back.
constexpr TerminalMode kConsolePalette{"console palette", "", "\x1b]R", kScreen};
// A terminal's 16-colour palette, set with OSC 4; off resets every entry.
constexpr TerminalMode kXtermPalette{"palette", "", "\x1b]104\x1b\\", kScreen};

constexpr TerminalMode kModes[] = {kBracketedPaste, kSynchronizedUpdate, kColours, kCursorHidden, kCursorShape};
// The Linux console has no cursor shapes to set; its palette is set instead.
constexpr TerminalMode kConsoleModes[] = {kBracketedPaste, kSynchronizedUpdate, kColours, kCursorHidden,
                                          kConsolePalette};
constexpr TerminalMode kPaletteModes[] = {kBracketedPaste, kSynchronizedUpdate, kColours, kCursorHidden,
                                          kCursorShape, kXtermPalette};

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

std::string SwitchOffSequence(std::span<const TerminalMode> modes, ModeTerminal terminal) {
  std::string out = "\x18";
  for (auto m = modes.rbegin(); m != modes.rend(); ++m) {
    if (m->terminal == terminal) out += m->off;
  }
  return out;
}
