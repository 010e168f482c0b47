// The one loop that writes bytes to a terminal, for frames and for the signal handlers' restore
// alike. It calls only write(), poll() and clock_gettime(), so a handler may run it.
#pragma once
#include <cstddef>
#include <cstdint>

// A terminal that takes no output for this long is given up on, at the exit and at a signal's
// restore alike, so a stalled link never keeps the program from ending.
constexpr int kGiveUpStallMillis = 1000;
// The frames' writes while the run goes on wait for the terminal as long as it takes.
constexpr int kNoStallLimit = -1;

enum class WriteResult : uint8_t {
  kDone,
  kStalled,    // the terminal took nothing for the stall time
  kAbandoned,  // the watcher gave the write up
  kFailed,     // the terminal is gone (EIO and the like)
};

// Optional: what to do while the terminal takes no output.
struct WriteWatch {
  int fd = -1;  // also waited on; its readiness is passed to onWait
  // Called at every wait; false gives the write up.
  bool (*onWait)(void* context, bool fdReady) = nullptr;
  void* context = nullptr;
};

// Writes all n bytes to fd, which may be non-blocking. stallMillis < 0 (kNoStallLimit) waits for
// ever; otherwise the limit starts again whenever the terminal takes some.
WriteResult WriteAllBytes(int fd, const char* bytes, std::size_t n, int stallMillis,
                          const WriteWatch* watch = nullptr);
