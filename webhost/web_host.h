// A web page in front of the emulated PC: keys from the page's terminal into the key decoder,
// frames from the frame writer into that terminal, and every wait handed back to the browser so
// the page stays live while the program blocks as it does on the PC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/host.h"

// What the page does for the host: the browser in the page build, a script in tests.
struct WebPage {
  virtual ~WebPage() = default;
  // Microseconds on the browser's monotonic clock.
  virtual uint64_t NowMicros() = 0;
  // Gives the browser control for up to `micros` (UINT64_MAX: no limit). Returns early once bytes
  // from the page's terminal wait to be taken or a write has been taken in by the terminal.
  virtual void Sleep(uint64_t micros) = 0;
  // Moves up to `max` of the waiting bytes into `bytes`; returns how many.
  virtual std::size_t ReadInput(uint8_t* bytes, std::size_t max) = 0;
  // Hands bytes to the page's terminal.
  virtual void Write(std::string_view bytes) = 0;
  // Writes handed over that the terminal has not yet taken in: the host's frames unanswered
  // (terminal/frame_sender.h).
  virtual int WritesPending() = 0;
  // The run is over: the page says so and offers the application file. Never returns.
  [[noreturn]] virtual void End(int code) = 0;
};

// A host for one run in the page; the page must outlive it. The page's terminal gets 24-bit
// colours.
std::unique_ptr<Host> MakeWebHost(WebPage& page);
