// What the terminal shows of the emulated PC at one moment, and the bytes that take a terminal
// from one such frame to the next.
#pragma once
#include <cstdint>
#include <string>

#include "platform/pc.h"

struct FrameCell {
  char32_t glyph;
  Rgb fg;
  Rgb bg;
  bool operator==(const FrameCell&) const = default;
};

enum class CursorLook : uint8_t { kHidden, kUnderline, kBlock };

struct Frame {
  FrameCell cells[kColumns * kRows];
  uint8_t cursorColumn;  // 0-based
  uint8_t cursorRow;
  CursorLook cursor;
  Rgb palette[16];  // what each text colour shows as now
};

// How colours reach the terminal: 24-bit SGR; the nearest xterm-256 cube or grey colour; or, on
// the Linux console, the console's own 16-entry palette loaded with the VGA colours, so that a
// fade is only palette changes. In that mode a cell's colours hold the text colour number in
// their red component.
enum class ColourMode : uint8_t { kTrueColour, kXterm256, kLinuxConsole };

void BuildFrame(const Pc& p, Frame& frame, ColourMode mode = ColourMode::kTrueColour);

// What the writer knows of the terminal between frames.
struct TerminalPen {
  bool known = false;  // colours below are what the terminal has
  Rgb fg{}, bg{};
  bool cursorKnown = false;
  CursorLook cursor = CursorLook::kHidden;
};

// Appends the bytes that bring the terminal from `shown` to `next`; with shown null every cell is
// drawn. Wrapped in a synchronized update; writes nothing when nothing changed.
void EncodeFrame(const Frame* shown, const Frame& next, ColourMode mode, TerminalPen& pen,
                 std::string& out);
