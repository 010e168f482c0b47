/*
 * Passes one read's bytes to the decoder; an interrupted read, or one finding nothing yet, still
 * counts as a live terminal.
 */
#include "tty/keyboard_read.h"

#include <unistd.h>

#include <cerrno>

#include "pc/pc.h"

bool ReadKeys(TerminalInput& in, int fd, uint64_t now) {
  if (pc.breakPending) return true;
  uint8_t bytes[4096];
  ssize_t n = read(fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  DecodeBytes(in, bytes, static_cast<std::size_t>(n), now);
  return true;
}
