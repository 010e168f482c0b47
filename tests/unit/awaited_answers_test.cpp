// The status answers a terminal still owes at the exit are read before it is given back, each to
// its last byte, so that none of them lands at the shell as typed text (`^[[0n`, or a lone `n`).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tty/terminal_signals.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> pieces;  // what the terminal sends, a moment apart
  int awaited;
};

const Case kCases[] = {
    {"the last byte of the last answer comes late", {"\x1b[0n\x1b[0", "n"}, 2},
    {"an answer a byte at a time", {"\x1b", "[", "0", "n"}, 1},
    {"a stray escape before the answer", {"\x1b", "\x1b[0", "n"}, 1},
};

class AwaitedAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(AwaitedAnswers, AreReadToTheirLastByte) {
  const Case& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread terminal([&] {
    for (const std::string& piece : c.pieces) {
      EXPECT_EQ(write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    close(fds[1]);
  });
  // The wait is far longer than the pieces take: only the answers' end may end it.
  DropAwaitedAnswers(fds[0], c.awaited, 2000);
  terminal.join();
  std::string left;
  char bytes[64];
  for (ssize_t n; (n = read(fds[0], bytes, sizeof bytes)) > 0;) left.append(bytes, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(left, "") << "left for the shell";
}

INSTANTIATE_TEST_SUITE_P(Arriving, AwaitedAnswers, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
