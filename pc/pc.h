// The emulated PC: colour text adapter memory, BIOS cursor, VGA DAC and attribute controller,
// keyboard buffer. Knows nothing of terminals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "pc/host.h"
#include "pc/screen_size.h"

// A BIOS key word: the character code, or 0 and the scan code of an extended key.
struct KeyWord {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool pasted = false;  // arrived inside a bracketed paste
};

struct Pc {
  uint8_t screen[kScreenBytes];  // B800:0000, character then attribute, row by row
  uint8_t cursorColumn;          // 0-based, as the BIOS keeps it
  uint8_t cursorRow;
  uint8_t cursorStart;  // cursor shape scan lines; bit 5 of the start line hides it
  uint8_t cursorEnd;
  uint8_t dac[256][3];  // 6-bit red, green, blue
  uint8_t dacWriteIndex, dacWriteComponent;
  uint8_t dacReadIndex, dacReadComponent;
  uint8_t paletteRegister[16];  // attribute controller: text colour -> DAC entry
  std::deque<KeyWord> keyboard;
  bool breakPending;
  // Text written through the console before the host first showed the screen, kept until then;
  // a run that ends before that prints it as a plain command would.
  std::string textBeforeScreen;
  bool textBeforeScreenKept;
  Host* host;
};

extern Pc pc;

// Power-on state: blank screen in light grey on black, cursor at the top left as an underline,
// the standard VGA text palette.
void ResetPc(Pc& p, Host* host);

// The DAC and the attribute controller as colour text mode sets them.
void LoadStandardPalette(Pc& p);

void PortOut(uint16_t port, uint8_t value);
uint8_t PortIn(uint16_t port);

// INT 10h AH=01h.
void SetCursorShape(uint8_t start, uint8_t end);
bool CursorHidden(const Pc& p);

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The 8-bit colour the monitor shows for text colour 0..15 right now.
Rgb TextColourRgb(const Pc& p, uint8_t colour);
