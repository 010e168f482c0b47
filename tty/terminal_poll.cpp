/*
 * Turns one poll of two descriptors into two flags and reads nothing; the caller drains what is
 * ready.
 */
#include "tty/terminal_poll.h"

#include <poll.h>
#include <time.h>

#include "tty/terminal_signals.h"

TerminalReady PollTerminal(int keysFd, uint64_t micros) {
  pollfd fds[2] = {{keysFd, POLLIN, 0}, {SignalPipe(), POLLIN, 0}};
#ifdef __linux__
  timespec timeout{static_cast<time_t>(micros / 1000000u), static_cast<long>(micros % 1000000u) * 1000};
  int n = ppoll(fds, 2, micros == UINT64_MAX ? nullptr : &timeout, nullptr);
#else
  // Rounded up: 1 microsecond waits 1 ms, where a timeout of 0 would return at once and spin.
  int n = poll(fds, 2, micros == UINT64_MAX ? -1 : static_cast<int>((micros + 999) / 1000));
#endif
  if (n <= 0) return {};
  return {(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0, (fds[1].revents & POLLIN) != 0};
}
