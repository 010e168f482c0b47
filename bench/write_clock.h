// When each byte the program wrote to its terminal left it: a log that bench/write_clock.cpp,
// preloaded into the program, keeps in a file the benchmark maps too.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct WriteClock {
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  struct Entry {
    int64_t
        nanos;     // CLOCK_MONOTONIC, the clock of std::chrono::steady_clock, as the write returned
    uint64_t end;  // bytes written to the terminal so far, this write's included
  };
  std::atomic<uint64_t> count;  // entries filled; bumped after the entry is written
  uint64_t total;               // the program's own running sum
  Entry entries[kCapacity];
};

// The variable that names the log's file for the preloaded library.
inline constexpr const char* kWriteClockVariable = "VARN_WRITE_CLOCK";
