/*
 * Plays a terminal at the far end of a link of limited rate: it runs a program on a pty, queues
 * what the program writes and passes it to an emulator no faster than the link allows. Step does
 * one round of this, and send, pump, waitFor and waitExit loop around it, so bytes move only while
 * one of them runs. A frame end found by the emulator updates mark_ and tests the condition being
 * waited for. A log in shared memory tells when the program wrote each byte, which gives the lag.
 */
#include "bench/link_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/write_clock.h"
#include "pc/pc.h"
#include "tests/support/pty_child.h"

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}
double Now() { return Seconds(Clock::now()); }

}  // namespace

LinkTerminal::LinkTerminal(Link link, std::string preload)
    : link_(std::move(link)), preload_(std::move(preload)) {}

LinkTerminal::~LinkTerminal() {
  // Once status_ is set the process has been reaped and its number may belong to another, so no
  // signal is sent then. The group kill also takes the program's children.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (clock_) ::munmap(clock_, sizeof(WriteClock));
  if (!clockPath_.empty()) ::unlink(clockPath_.c_str());
}

bool LinkTerminal::start(const e2e::PtyOptions& options) {
  if (options.argv.empty()) {
    error_ = "no program given";
    return false;
  }
  // The log the preloaded library stamps each write in.
  char path[] = "/tmp/varn-write-clock-XXXXXX";
  const int clockFd = ::mkstemp(path);
  // The file needs its full size before it is mapped, since touching pages past its end raises
  // SIGBUS. The added bytes read as zero, so the log starts with a count of 0.
  if (clockFd < 0 || ::ftruncate(clockFd, sizeof(WriteClock)) != 0) {
    error_ = std::string("write clock: ") + std::strerror(errno);
    return false;
  }
  clockPath_ = path;
  void* mapped =
      ::mmap(nullptr, sizeof(WriteClock), PROT_READ | PROT_WRITE, MAP_SHARED, clockFd, 0);
  ::close(clockFd);
  if (mapped == MAP_FAILED) {
    error_ = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  clock_ = static_cast<WriteClock*>(mapped);

  vt_ = std::make_unique<term::Emulator>(term::SetupOf(options),
                                         [this](std::string_view bytes) { Answer(bytes); });
  // The variables go into a copy, so the library is loaded into the child and not into this
  // process.
  e2e::PtyOptions preloaded = options;
  preloaded.env.push_back({"LD_PRELOAD", preload_});
  preloaded.env.push_back({kWriteClockVariable, clockPath_});
  const term::PtyChild child = term::StartOnPty(preloaded);
  master_ = child.master;
  if (child.slave >= 0) ::close(child.slave);  // the stream ends when the program's side closes
  if (child.pid < 0) {
    error_ = child.error;
    return false;
  }
  pid_ = child.pid;
  creditAt_ = Now();
  lastDelivery_ = Clock::now();
  return true;
}

// Moves output from the pty into the queue until the pty is empty (EAGAIN, so master_ must be
// non-blocking), the room is used up or the stream ends. Unbuffered, with credit for 200 bytes and
// 50 queued, it reads at most 150; the program then feels the slow link through a full pty.
void LinkTerminal::Read() {
  static thread_local char buffer[1 << 16];
  while (!streamEnded_) {
    const std::size_t queued = fifo_.size() - fifoHead_;
    std::size_t room = sizeof buffer;
    if (link_.bytesPerSecond > 0) {
      // Buffered: the link takes what it has room for. Unbuffered: the pty is read only as fast
      // as the link delivers.
      const std::size_t allowed =
          link_.buffer > 0 ? link_.buffer : static_cast<std::size_t>(credit_);
      room = std::min(room, allowed > queued ? allowed - queued : 0);
    }
    if (room == 0) return;
    const ssize_t n = ::read(master_, buffer, room);
    if (n > 0) {
      fifo_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    streamEnded_ = true;  // EIO: the program's side is closed and everything was read
  }
}

void LinkTerminal::Deliver() {
  std::size_t n = fifo_.size() - fifoHead_;
  // Whole bytes only; the fraction stays as credit. With 150.7 and a longer queue, 150 bytes go
  // out and 0.7 remains.
  if (link_.bytesPerSecond > 0) n = std::min(n, static_cast<std::size_t>(credit_));
  if (n == 0) return;
  if (link_.bytesPerSecond > 0) credit_ -= static_cast<double>(n);
  lastDelivery_ = Clock::now();
  Feed(fifo_.data() + fifoHead_, n);
  fifoHead_ += n;
  // Delivered bytes are dropped only when they exceed 1 MiB and half the string, so each erase
  // moves fewer bytes than it removes.
  if (fifoHead_ > (1u << 20) && fifoHead_ * 2 > fifo_.size()) {
    fifo_.erase(0, fifoHead_);
    fifoHead_ = 0;
  }
}

void LinkTerminal::Feed(const char* bytes, std::size_t n) {
  delivered_.append(bytes, n);
  vt_->write(std::string_view(bytes, n), [this](uint64_t end) {
    mark_.lagMs = -1;
    const double written = WrittenAt(end);
    if (written >= 0) mark_.lagMs = (Now() - written) * 1000.0;
    mark_.bytes = end;
    // Comes last, because the condition it may call can read the mark just filled in.
    FrameEnded();
  });
}

// The sum of the colour components that show: a fade changes it with every step it shows.
void LinkTerminal::FrameEnded() {
  uint64_t sum = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const e2e::Cell cell = cellAt(column, row);
      if (cell.glyph != U' ' && cell.glyph != U'\x00A0') sum += cell.fg.r + cell.fg.g + cell.fg.b;
      if (cell.glyph != U'\x2588') sum += cell.bg.r + cell.bg.g + cell.bg.b;
    }
  }
  // A negative count means no frame yet, so the first makes it 1.
  mark_.frames = mark_.frames < 0 ? 1 : mark_.frames + 1;
  mark_.changed = sum != brightness_;
  if (mark_.changed) ++mark_.visibleChanges;
  brightness_ = sum;
  // One delivery can hold several frames, so the condition is tested at each end and a match is
  // kept even if a later frame undoes it.
  if (watch_ && !watchMatched_) watchMatched_ = (*watch_)();
}

void LinkTerminal::Answer(std::string_view said) {
  std::size_t at = 0;
  while (at < said.size()) {
    const ssize_t w = ::write(master_, said.data() + at, said.size() - at);
    if (w > 0) {
      at += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else if (!(w < 0 && errno == EINTR)) {
      break;
    }
  }
}

// Finds the first write whose end reaches the offset, so the log must be in ascending order. With
// ends at 100, 250 and 400, offset 250 gives the second entry and 251 the third. Returns -1 when
// no logged write reaches it.
double LinkTerminal::WrittenAt(uint64_t offset) const {
  if (!clock_) return -1;
  const uint64_t count =
      std::min<uint64_t>(clock_->count.load(std::memory_order_acquire), WriteClock::kCapacity);
  const WriteClock::Entry* first = clock_->entries;
  const WriteClock::Entry* last = first + count;
  const WriteClock::Entry* e = std::lower_bound(
      first, last, offset, [](const WriteClock::Entry& x, uint64_t o) { return x.end < o; });
  if (e == last) return -1;
  return static_cast<double>(e->nanos) / 1e9;
}

// Uses wait4 because it also returns the CPU time of this one child, which can be collected only
// once.
void LinkTerminal::Reap(bool wait) {
  if (pid_ <= 0 || status_) return;
  int st = 0;
  rusage usage{};
  const pid_t r = ::wait4(pid_, &st, wait ? 0 : WNOHANG, &usage);
  if (r != pid_) return;
  e2e::ExitStatus s;
  if (WIFEXITED(st)) {
    s = e2e::Exited(WEXITSTATUS(st));
  } else {
    s.exited = false;
    s.signal = WTERMSIG(st);
  }
  status_ = s;
  cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void LinkTerminal::Step(Clock::time_point deadline) {
  const double now = Now();
  if (link_.bytesPerSecond > 0) {
    // Credit for the time passed, no more than 2 ms of it: an idle link saves up nothing.
    const double burst = std::max(link_.bytesPerSecond * 0.002, 1.0);
    credit_ = std::min(burst, credit_ + (now - creditAt_) * link_.bytesPerSecond);
  }
  creditAt_ = now;
  vt_->deliverDueAnswers();
  Read();
  Deliver();
  Reap(false);
  if (Finished()) return;

  const bool limited = link_.bytesPerSecond > 0;
  const std::size_t queued = fifo_.size() - fifoHead_;
  // Polling for input that Read has no room for would return at once and turn the wait into a busy
  // loop.
  bool wantRead = !streamEnded_;
  if (limited && link_.buffer > 0) wantRead = wantRead && queued < link_.buffer;
  if (limited && link_.buffer == 0) wantRead = wantRead && credit_ >= 1;
  // Waiting on the link's clock: data queued, or a pty that may only be read later.
  const bool linkWait = limited && (queued > 0 || (!streamEnded_ && !wantRead));
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  int timeout = static_cast<int>(std::clamp<long long>(left, 0, 20));
  if (linkWait) timeout = std::min(timeout, 1);
  if (streamEnded_ && !status_) timeout = std::min(timeout, 1);  // only the exit to wait for
  if (const auto due = vt_->nextAnswerDue()) {
    const auto toDue = std::chrono::duration_cast<milliseconds>(*due - Clock::now()).count();
    // A due answer can only shorten the wait.
    timeout = static_cast<int>(std::clamp<long long>(toDue, 0, timeout));
  }
  pollfd p{master_, static_cast<short>(wantRead ? POLLIN : 0), 0};
  ::poll(&p, 1, timeout);
}

bool LinkTerminal::send(std::string_view bytes) {
  const auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty()) {
    const ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (Clock::now() > deadline) return false;
    // Keeps draining output while the pty takes no input; otherwise a program blocked on its own
    // writes would never read these bytes.
    Step(Clock::now() + milliseconds(10));
  }
  return true;
}

void LinkTerminal::pump(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline && !Finished()) Step(deadline);
}

bool LinkTerminal::waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  watch_ = &done;
  watchMatched_ = false;
  // No real size equals this value, so the condition is tested once before anything new arrives.
  std::size_t checked = static_cast<std::size_t>(-1);
  bool matched = false;
  for (;;) {
    if (watchMatched_) {
      matched = true;
      break;
    }
    // Between frames, whenever something new arrived.
    if (!vt_->inFrame() && checked != delivered_.size()) {
      checked = delivered_.size();
      if (done()) {
        matched = true;
        break;
      }
    }
    if (Finished() || Clock::now() >= deadline) break;
    Step(deadline);
  }
  // The pointer refers to the caller's function and must not outlive this call.
  watch_ = nullptr;
  return matched;
}

// Keeps the link running while it waits, since a program whose output nobody reads can block in a
// write and never exit.
std::optional<e2e::ExitStatus> LinkTerminal::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Finished() && Clock::now() < deadline) Step(deadline);
  if (!Finished()) return std::nullopt;
  return status_;
}

int64_t LinkTerminal::programCpuNanos() const {
  if (pid_ <= 0 || status_) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
  // The first number in schedstat is the time spent on the CPU, in nanoseconds.
  int64_t nanos = -1;
  if (!(in >> nanos)) return -1;
  return nanos;
}

e2e::Cell LinkTerminal::cellAt(int column, int row) const { return vt_->cellAt(column, row); }

std::string LinkTerminal::textAt(int column, int row, int length) const {
  return vt_->textAt(column, row, length);
}

std::string LinkTerminal::screenText() const { return vt_->screenText(); }

e2e::Position LinkTerminal::cursor() const { return vt_->cursor(); }
