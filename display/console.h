// The 80x25 colour text console: cursor, colours, writing with wrap and scroll, key and line
// input, delays, exit and the run-time error report. Positions are 1-based (column, row).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "display/text.h"
#include "pc/screen_size.h"

// Where a failed step sits, shown in the run-time error report as SSSS:OOOO.
struct CodeLocation {
  uint16_t segment;
  uint16_t offset;
};

// A whole screen: rows 1..25 of 80 cells, each a character byte then its attribute.
struct ScreenImage {
  uint8_t bytes[kScreenBytes];
};
// Whole-screen transfers between the visible screen and an image.
void SaveScreen(ScreenImage& image);
void RestoreScreen(const ScreenImage& image);

// Takes over the emulated PC with the given host; colours start as those of the cell under the
// cursor, blink cleared.
struct Host;
void StartConsole(Host* host);

void MoveCursor(int column, int row);
void HideCursor();
void ShowCursor();  // the underline
// The sixteen colours of VGA text mode, as attribute nibbles.
enum Colour : uint8_t {
  kBlack, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
  kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
uint8_t CurrentAttribute();
void ClearScreen();
void ClearToLineEnd();
void WriteChar(char ch);
void WriteText(std::string_view text);
void WriteLineEnd();

// A character code, or 0 and at the next call the scan code of an extended key.
uint8_t ReadKeyCode();

// The line editor: returns the whole line as typed (at most 126 characters).
std::string EditLine();
// The line's first `max` characters go into text; the rest is dropped.
template <std::size_t N>
void ReadLine(Text<N>& text, std::size_t max = N) {
  std::string line = EditLine();
  Store(text, std::string_view(line).substr(0, max));
}
void WaitForEnter();

void WaitMilliseconds(unsigned ms);
// Waits until the console clock reaches the deadline (microseconds, see ConsoleMicros).
void WaitUntilMicros(uint64_t deadline);
uint64_t ConsoleMicros();

[[noreturn]] void ExitProgram(int code);
// "Runtime error NNN at SSSS:OOOO." at the cursor, then exit with that number.
[[noreturn]] void RunTimeError(int number, CodeLocation where);
