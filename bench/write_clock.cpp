// Preloaded into the program by the link benchmark: stamps each write to a terminal with the time
// it returned, so the benchmark can tell how far behind the program the screen runs. It adds no
// system call to a write.
#include "bench/write_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

WriteClock* shared = nullptr;
bool opened = false;
signed char isTerminal[1024];  // 0 not yet known, 1 a terminal, -1 not

WriteClock* Log() {
  if (opened) return shared;
  opened = true;
  const char* path = std::getenv(kWriteClockVariable);
  if (!path) return nullptr;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = ::mmap(nullptr, sizeof(WriteClock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) shared = static_cast<WriteClock*>(p);
  return shared;
}

bool Terminal(int fd) {
  if (fd < 0 || fd >= static_cast<int>(sizeof isTerminal)) return false;
  if (isTerminal[fd] == 0) isTerminal[fd] = ::isatty(fd) ? 1 : -1;
  return isTerminal[fd] > 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
  const ssize_t written = ::syscall(SYS_write, fd, bytes, n);
  if (written <= 0 || !Terminal(fd)) return written;
  WriteClock* clock = Log();
  if (!clock) return written;
  const uint64_t i = clock->count.load(std::memory_order_relaxed);
  if (i >= WriteClock::kCapacity) return written;
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  clock->total += static_cast<uint64_t>(written);
  clock->entries[i] = {int64_t{now.tv_sec} * 1000000000 + now.tv_nsec, clock->total};
  clock->count.store(i + 1, std::memory_order_release);
  return written;
}
