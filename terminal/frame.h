// What the terminal shows of the emulated PC at one moment, and the bytes that take a terminal
// from one such frame to the next.
#pragma once
#include <cstdint>
#include <string>

#include "pc/pc.h"

// A cell's colour as the terminal is told it: the colour itself in 24-bit and 256-colour mode;
// on the Linux console the number of a text colour, whose palette entry holds the colour (so a
// fade changes the palette, not the cells).
struct CellColour {
  Rgb rgb;
  uint8_t console;
  bool operator==(const CellColour&) const = default;
};

struct FrameCell {
  char32_t glyph;
  CellColour fg;
  CellColour bg;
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

// How colours reach the terminal: 24-bit SGR; the nearest xterm-256 cube or grey colour; or the
// terminal's own 16-entry palette loaded with the DAC's colours, so that a fade is only palette
// changes, about 340 bytes a step whatever the picture. The palette is set with OSC 4 where the
// terminal answered a palette query (xterm and most others), with OSC P on the Linux console.
// The Linux framebuffer console recolours only cells drawn after a palette change (its VGA text
// mode recolours them all), so there a frame draws again every cell a changed entry colours.
enum class ColourMode : uint8_t { kTrueColour, kXterm256, kLinuxConsole, kXtermPalette };

// Whether cells carry text colour numbers and the terminal's palette holds the colours.
constexpr bool UsesPalette(ColourMode mode) {
  return mode == ColourMode::kLinuxConsole || mode == ColourMode::kXtermPalette;
}

void BuildFrame(const Pc& p, Frame& frame, ColourMode mode = ColourMode::kTrueColour);
// The same, with text colour c showing as colours[c] whatever the DAC holds.
void BuildFrameInColours(const Pc& p, Frame& frame, ColourMode mode, const Rgb (&colours)[16]);
// What the text colours show as in colour text mode's standard palette.
const Rgb (&StandardTextColours())[16];

// What the writer knows of the terminal between frames.
struct TerminalPen {
  bool known = false;  // colours below are what the terminal has
  CellColour fg{}, bg{};
  bool cursorKnown = false;
  CursorLook cursor = CursorLook::kHidden;
  // Bit c: the terminal's palette entry for text colour c holds the held frame's colour c. Only
  // the entries some cell shows are set, so a fade sends no entry nobody sees.
  uint16_t paletteKnown = 0;
};

// How closely a frame must match. Between waits only what a person can see counts: a blank's
// foreground and a full block's background are never sent. The last frame before the terminal
// is given back is exact, so that no cell keeps a colour the emulated screen does not have (a
// terminal draws the shell's cursor in the colour its cell carries).
enum class FrameDetail : uint8_t { kVisible, kExact };

// Marks every cell of a held frame as unknown, so the next frame draws it.
void ForgetFrame(Frame& held);

// Appends the bytes that bring the terminal from `held` to `next`, and records in `held` what the
// terminal then holds, with the colours each cell really got; with held null every cell is drawn
// and nothing is recorded. Wrapped in a synchronized update; writes nothing when nothing changed.
void EncodeFrame(Frame* held, const Frame& next, ColourMode mode, TerminalPen& pen,
                 std::string& out, FrameDetail detail = FrameDetail::kVisible);

// The bytes that blank the window around the 80x25 picture in black. Bounded whatever size the
// window reports: spaces within a window of ordinary size, erase sequences beyond it.
void AppendClearOutside(int rows, int columns, ColourMode mode, std::string& out);
