/*
 * Finds which picture glyphs the console's font lacks and words the notice about them, then holds
 * the program until the user answers.
 */
#include "tty/console_font_check.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "pc/pc.h"
#include "tty/linux_console.h"
#include "tty/take_over.h"
#include "tty/terminal_poll.h"
#include "tty/terminal_signals.h"

std::string ConsoleFontNotice(int fd) {
  std::vector<char32_t> font;
  if (!ReadConsoleGlyphs(fd, font)) return {};
  const std::u32string missing = MissingPictureGlyphs(font);
  if (missing.empty()) return {};
  int rows = 0, columns = 0;
  MeasureWindow(fd, rows, columns);
  return FontNotice(missing, columns);
}

void AwaitEnterOrBreak(int keysFd) {
  for (;;) {
    const TerminalReady ready = PollTerminal(keysFd, UINT64_MAX);
    if (ready.signals) {
      // Each wake-up takes forwarded signals until none is left, since several may have gathered.
      while (TakeForwardedSignal() != 0) {
      }
    }
    if (!ready.keys) continue;
    char bytes[256];
    const ssize_t n = read(keysFd, bytes, sizeof bytes);
    if (n <= 0) EndAtHangUp();
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == '\x03') pc.breakPending = true;
      // The first answer ends the wait, and bytes read behind it are dropped with the buffer.
      if (bytes[i] == '\x03' || bytes[i] == '\r' || bytes[i] == '\n') return;
    }
  }
}
