// The write loop against a pipe of one page, a terminal that takes output slowly (a serial line)
// or not at all.
#include "tty/write_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct SmallPipe {
  int fds[2] = {-1, -1};
  SmallPipe() {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  }
  ~SmallPipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

// Each pause is a tenth of the stall limit; all of them together are well past it. A limit
// counted from the start, not from the last progress, cuts the output off, while a busy machine
// would have to hold one pause up by most of a second to fail the sound loop.
TEST(WriteLoop, SlowButMovingOutputIsWrittenWhole) {
  constexpr int kStallMillis = 1000;
  constexpr auto kPause = std::chrono::milliseconds(100);
  SmallPipe pipe;
  std::string bytes;
  for (int i = 0; bytes.size() < 16 * 4096; ++i) bytes += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    while (got.size() < bytes.size()) {
      const ssize_t n = read(pipe.fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(kPause);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const WriteResult result = WriteAllBytes(pipe.fds[1], bytes.data(), bytes.size(), kStallMillis);
  const auto took = std::chrono::steady_clock::now() - started;
  if (result != WriteResult::kDone) {  // the reader waits for the rest: its end ends the wait
    close(pipe.fds[1]);
    pipe.fds[1] = -1;
  }
  reader.join();
  EXPECT_EQ(result, WriteResult::kDone);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "the bytes arrived out of order";
  EXPECT_GT(took, std::chrono::milliseconds(kStallMillis)) << "the output took less than the stall limit";
}

TEST(WriteLoop, OutputNobodyTakesStallsAtTheLimit) {
  SmallPipe pipe;
  const std::string bytes(3 * 4096, 'x');
  EXPECT_EQ(WriteAllBytes(pipe.fds[1], bytes.data(), bytes.size(), 50), WriteResult::kStalled);
}

}  // namespace
