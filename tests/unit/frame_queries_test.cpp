// When a frame asks the terminal how far it has got (the status query): only when output may be
// backing up. Over a quick link most frames go without it; over a slow one the terminal is still
// never more than two frames behind; a frame whose write had to wait asks behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/frame_sender.h"
#include "terminal/terminal_answers.h"
#include "terminal/terminal_input.h"
#include "tests/test_pc/test_host.h"
#include "tty/terminal_output.h"

namespace {

constexpr uint64_t kStepMicros = 10000;  // the shortest fade step
constexpr int kSteps = 300;

// A link that takes whatever is written into a buffer of its own and delivers it at a set rate,
// as ssh does, and a terminal at its end that answers a query so long after the query reached it.
struct LinkCase {
  const char* name;
  double bytesPerSecond;
  uint64_t answerMicros;
  int cellsPerStep;  // cells each step changes, spread out: the frames' size
  // Expected: status queries per frame sent, within these bounds.
  double leastQueries, mostQueries;
};

struct LinkRun {
  int frames = 0, queries = 0;
  int mostBehind = 0;  // frames written and not yet delivered when another is written
  std::size_t lastFrame = 0;  // bytes
};

// Steps of a run in 24-bit colour every 10 ms, each changing the same cells, every frame one
// that may be skipped; answers are read as they come, before each step.
LinkRun PlaySteps(const LinkCase& c) {
  TestHost host;
  StartTestPc(host);
  FrameSender frames;
  TerminalAnswers answers;
  TerminalInput input;
  TakeOverQueries(answers, frames.mode, false, 0);
  input.statusAnswers = 1;  // the answer to the take-over's query
  TakeAnswers(answers, input, 0);

  LinkRun run;
  std::vector<uint64_t> delivered;  // when each frame written reaches the terminal
  std::vector<uint64_t> answersAt;  // when each answer is back
  double linkFreeAt = 0;            // when the link has delivered everything written so far
  for (int step = 1; step <= kSteps; ++step) {
    const uint64_t now = step * kStepMicros;
    const auto back =
        std::partition(answersAt.begin(), answersAt.end(), [&](uint64_t t) { return t > now; });
    input.statusAnswers = static_cast<int>(answersAt.end() - back);
    answersAt.erase(back, answersAt.end());
    TakeAnswers(answers, input, now);
    for (int i = 0; i < c.cellsPerStep; ++i) {
      pc.screen[(i * 37 % (kColumns * kRows)) * 2] = step % 2 ? 'a' : 'b';
    }
    const int unanswered = FramesUnanswered(answers, now);
    if (!NextFrame(frames, FrameDetail::kVisible, FrameUse::kMaySkip, unanswered)) continue;
    if (frames.bytes.empty()) continue;  // the screen shows it already: nothing is sent
    const int behind = static_cast<int>(
        std::count_if(delivered.begin(), delivered.end(), [&](uint64_t t) { return t > now; }));
    run.mostBehind = std::max(run.mostBehind, behind);
    run.lastFrame = frames.bytes.size();
    const std::string_view query = FrameSent(answers, frames.bytes.size(), now);
    linkFreeAt = std::max(linkFreeAt, static_cast<double>(now)) +
                 static_cast<double>(frames.bytes.size() + query.size()) * 1e6 / c.bytesPerSecond;
    delivered.push_back(static_cast<uint64_t>(linkFreeAt));
    if (!query.empty()) answersAt.push_back(static_cast<uint64_t>(linkFreeAt) + c.answerMicros);
    ++run.frames;
    run.queries += query.empty() ? 0 : 1;
  }
  return run;
}

const LinkCase kLinkCases[] = {
    // A local terminal: small frames go without the query, a large one asks.
    {"quick link, small frames", 100e6, 200, 4, 0.0, 0.1},
    {"quick link, large frames", 100e6, 200, 600, 1.0, 1.0},
    // Over ssh on a modest line, frames that fit the link as palette fades' do.
    {"100 KB/s, small frames", 100e3, 1000, 4, 0.0, 0.1},
    // Frames that come faster than the link takes them: every one is counted.
    {"100 KB/s, frames near the bound", 100e3, 1000, 300, 0.9, 1.0},
    {"10 KB/s, small frames", 10e3, 1000, 20, 0.9, 1.0},
    {"answers 50 ms late, small frames", 100e6, 50000, 4, 0.9, 1.0},
};

TEST(FrameQueries, AskOnlyWhenOutputMayBackUpAndNeverFallTwoFramesBehind) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    const LinkRun run = PlaySteps(c);
    ASSERT_GT(run.frames, 0);
    const double perFrame = static_cast<double>(run.queries) / run.frames;
    EXPECT_GE(perFrame, c.leastQueries) << run.queries << " queries, " << run.frames << " frames";
    EXPECT_LE(perFrame, c.mostQueries) << run.queries << " queries, " << run.frames << " frames";
    EXPECT_LE(run.mostBehind, kMostFramesUnanswered) << "frames of " << run.lastFrame << " bytes";
  }
}

// Drains the pipe the frame goes into whenever the write has to wait.
struct Drain {
  int fd;
  std::string read;
};

bool DrainWhileBlocked(void* context, bool) {
  auto* d = static_cast<Drain*>(context);
  char bytes[4096];
  for (ssize_t n; (n = read(d->fd, bytes, sizeof bytes)) > 0;) {
    d->read.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

// A small frame over a quick link asks nothing, unless its write has to wait for the terminal:
// then the query follows it and it is counted in flight.
TEST(FrameQueries, AWriteThatHadToWaitAsks) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the terminal's side full" : "room on the terminal's side");
    TestHost host;
    StartTestPc(host);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::size_t filler = 0;
    if (full) {
      const std::string block(512, 'x');
      for (ssize_t n; (n = write(fds[1], block.data(), block.size())) > 0;) {
        filler += static_cast<std::size_t>(n);
      }
    }
    TerminalOutput out;
    out.fd = fds[1];
    TerminalAnswers answers;
    TerminalInput input;
    TakeOverQueries(answers, out.frames.mode, false, 0);
    input.statusAnswers = 1;
    TakeAnswers(answers, input, 0);
    NextFrame(out.frames, FrameDetail::kVisible, FrameUse::kAlways, 0);  // the terminal shows the screen
    std::memcpy(pc.screen, "a\x07b\x07", 4);
    Drain drain{fds[0], {}};
    const WriteWatch watch{fds[0], &DrainWhileBlocked, &drain};
    ASSERT_TRUE(SendFrame(out, answers, [] { return uint64_t{1000}; }, FrameDetail::kVisible, -1, &watch));
    DrainWhileBlocked(&drain, true);
    ASSERT_GE(drain.read.size(), filler);
    const std::string sent = drain.read.substr(filler);
    ASSERT_LT(out.frames.bytes.size(), kAskAfterBytes);
    EXPECT_TRUE(sent.starts_with(out.frames.bytes));
    EXPECT_EQ(sent.ends_with(kStatusQuery), full) << sent.size() << " bytes sent";
    EXPECT_EQ(answers.framesInFlight, full ? 1 : 0);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
