// Every mode the program switches a terminal into, each next to what undoes it, so that nothing
// can be switched on without being switched off. The restore strings that the signal handlers
// write are built from the same list. No tty calls here: a host that is not a tty (a web page)
// uses the list as it is.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "terminal/frame.h"

// Which terminal a mode belongs to: the one that shows the frames, or the one whose keys are read
// (the same terminal, unless standard input and output are two).
enum class ModeTerminal : uint8_t { kScreen, kKeyboard };

struct TerminalMode {
  std::string_view name;
  std::string_view on;   // empty: the frames switch it as they draw
  std::string_view off;  // for a palette: what resets it where its values as found are not known
  ModeTerminal terminal;
  bool palette = false;  // undone by writing back the values found, where the host knows them
};

// The modes of a run in the given colour mode, in the order they are switched on.
std::span<const TerminalMode> ModesFor(ColourMode mode);

// What switches a terminal's modes on, in order.
std::string SwitchOnSequence(std::span<const TerminalMode> modes, ModeTerminal terminal);
// What switches them off, in reverse order. ST (ESC backslash) comes first: its ESC ends an
// escape sequence or string that a signal may have cut in half, and on its own it does nothing
// (CAN would too, but Konsole draws it as a cell, right where the shell's prompt goes). A
// palette is given back as `paletteFound`, the values the terminal had before the program
// changed any, where that is not empty.
std::string SwitchOffSequence(std::span<const TerminalMode> modes, ModeTerminal terminal,
                              std::string_view paletteFound = {});
