// The /proc reads the ssh tests and benchmark make of a visit's processes, while processes end
// under them: a process gone, or reaped between the open and the read, is nothing, never an
// exception.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/e2e/ssh/processes.h"

namespace e2e::ssh {
namespace {

TEST(ProcessReads, AProcessReapedWhileReadIsPassedOver) {
  // Children that end at once and are reaped at once, each read in every way meanwhile by a
  // thread of its own, as the benchmark's sampler reads visits that end.
  std::atomic<pid_t> current{0};
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!done) {
      const pid_t pid = current;
      if (pid <= 0) continue;
      ReadProcess(pid);
      CpuTicks(pid);
      PssKiB(pid);
      ProcessEnvironment(pid);
      ++reads;
    }
  });
  for (int i = 0; i < 500; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    current = child;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  // A process that runs is read whole.
  std::optional<ProcessInfo> self = ReadProcess(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_TRUE(CpuTicks(::getpid()).has_value());
  EXPECT_FALSE(ProcessEnvironment(::getpid()).empty());
}

}  // namespace
}  // namespace e2e::ssh
