/*
 * Writes until nothing is left and polls only when a write takes nothing, so the watch runs during
 * such waits alone.
 */
#include "tty/write_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tty/steady_clock.h"

WriteResult WriteAllBytes(int fd, const char* p, std::size_t n, int stallMillis, const WriteWatch* watch) {
  int64_t stallEnds = stallMillis < 0 ? INT64_MAX : SteadyMillis() + stallMillis;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      if (stallMillis >= 0) stallEnds = SteadyMillis() + stallMillis;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::kFailed;
    int timeout = -1;
    if (stallEnds != INT64_MAX) {
      int64_t left = stallEnds - SteadyMillis();
      if (left <= 0) return WriteResult::kStalled;
      timeout = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {watch ? watch->fd : -1, POLLIN, 0}};
    // A timeout or EINTR here leads to another write first; the stall is reported only if that
    // takes nothing either.
    int ready = poll(fds, watch && watch->fd >= 0 ? 2 : 1, timeout);
    // With no watched descriptor only the first entry is polled, and the second's revents keeps
    // its initial 0.
    bool watchedReady = ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    if (watch && watch->onWait && !watch->onWait(watch->context, watchedReady)) return WriteResult::kAbandoned;
  }
  return WriteResult::kDone;
}
