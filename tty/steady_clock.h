// The monotonic clock the tty host, its writes and its restore run on. It calls only
// clock_gettime(), so a signal handler may read it.
#pragma once
#include <cstdint>

uint64_t SteadyMicros();

inline int64_t SteadyMillis() { return static_cast<int64_t>(SteadyMicros() / 1000u); }
