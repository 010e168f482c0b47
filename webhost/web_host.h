// A web page in front of the emulated PC: keys from the page as the bytes a terminal would send,
// into the input decoder; the VGA's picture of the screen (pc/vga_picture.h) handed to the page at
// each wait; every wait handed back to the browser so the page stays live while the program
// blocks as it does on the PC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/host.h"
#include "pc/pc.h"
#include "pc/vga_picture.h"

// The VGA's cursor: scan lines start..end of the 16 of a cell, drawn in the colour of the
// cell's foreground; the page makes it blink.
struct ShownCursor {
  uint8_t column = 0, row = 0;  // 0-based
  uint8_t start = 0, end = 0;
  bool visible = false;
  Rgb colour{};
  bool operator==(const ShownCursor&) const = default;
};

// What one picture shows: the cells, the colours the text colours have now, the cursor.
struct ShownScreen {
  uint8_t cells[kScreenBytes];
  Rgb palette[16];
  ShownCursor cursor;
  bool blinkVisible;
  bool operator==(const ShownScreen&) const = default;
};

// What the page does for the host: the browser in the page build, a script in tests.
struct WebPage {
  virtual ~WebPage() = default;
  // Microseconds on the browser's monotonic clock.
  virtual uint64_t NowMicros() = 0;
  // Gives the browser control for up to `micros` (UINT64_MAX: no limit). Returns early once bytes
  // from the page wait to be taken or the page has painted a picture it was handed.
  virtual void Sleep(uint64_t micros) = 0;
  // Moves up to `max` of the waiting bytes into `bytes`; returns how many.
  virtual std::size_t ReadInput(uint8_t* bytes, std::size_t max) = 0;
  // Hands the page a picture to paint, with the screen it shows; both are only valid during
  // the call.
  virtual void Show(const VgaPicture& picture, const ShownScreen& screen) = 0;
  // Pictures handed over that the page has not yet painted: the host's frames unanswered
  // (terminal/frame_pacing.h).
  virtual int ShowsPending() = 0;
  // What the screen asks now, in words, for the page's live region.
  virtual void Speak(std::string_view words) = 0;
  // The run is over: the page says so and offers the application file. Never returns.
  [[noreturn]] virtual void End(int code) = 0;
};

// A host for one run in the page; the page must outlive it.
std::unique_ptr<Host> MakeWebHost(WebPage& page);
