// The seam between the emulated PC and whatever stands in front of it: the user's terminal
// (tty/terminal_host.h), the web page (webhost/web_host.h), or the scripted test PC
// (tests/test_pc/test_host.h). The PC calls these when it has to wait or to end.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string_view>

struct Host {
  virtual ~Host() = default;
  // Microseconds on a steady clock.
  virtual uint64_t NowMicros() = 0;
  // Shows the current screen, then returns at the deadline, or as soon as a break is pending.
  // Keys that arrive meanwhile go into the PC's keyboard buffer.
  virtual void WaitUntil(uint64_t deadlineMicros) = 0;
  // Shows the current screen, then returns once the keyboard buffer holds a key or a break is
  // pending.
  virtual void WaitForKey() = 0;
  // Shows the current screen now, before a step that may take long (the file's write): nobody
  // waits, but the user sees what the program is doing. Hosts whose steps are quick need not.
  virtual void ShowNow() {}
  // What the screen asks now, in words (display/spoken.h), for a host that can tell a screen
  // reader; said again at each change.
  virtual void Say(std::string_view words) { (void)words; }
  // Shows the final screen, gives the terminal back and ends the process. After any code but 0
  // (a break, an error report) whatever runs next starts on a fresh line below the picture.
  [[noreturn]] virtual void Exit(int code) = 0;
};
