/*
 * Runs a program on a pseudo-terminal and plays the terminal to it. After start(), the child's
 * output is read in readOnce(), which hands the bytes to feed(); that stores them and drives the
 * emulator, whose replies go back through answer(). Nothing runs in the background, so the screen
 * moves on only while a call such as send(), pump() or waitFor() reads. Once the child is reaped
 * its status is kept, and output_ is split at that point into before and after.
 * RunWithoutTerminal() stands apart, with two pipes and no emulator.
 */
#include "tests/e2e/pty_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, so it can go straight to poll(), where a negative timeout would wait for ever.
// Fractions are cut: 0.6 ms left counts as 0, as expired. The cap of 1 << 30 ms, some 12 days,
// keeps it within int.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

ExitStatus FromWaitStatus(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

}  // namespace

ExitStatus Exited(int code) { return ExitStatus{true, code, 0}; }

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
  if (s.exited) return os << "exit code " << s.code;
  return os << "signal " << s.signal;
}

PtyTerminal::~PtyTerminal() { closeAll(); }

void PtyTerminal::closeAll() {
  // A status already set means the pid was reaped and may belong to another process by now, so no
  // signal goes out. Otherwise the group is killed first, for what the child started, then the
  // child itself in case it leads no group.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = FromWaitStatus(st);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  delete vt_;
  vt_ = nullptr;
}

bool PtyTerminal::start(const PtyOptions& options) {
  if (pid_ > 0 || master_ >= 0) {
    error_ = "already started";
    return false;
  }
  vt_ = new term::Emulator(term::SetupOf(options), [this](std::string_view bytes) { answer(bytes); });
  term::PtyChild child = term::StartOnPty(options);
  // Stored before the check below, so that the destructor closes whatever was opened even when the
  // start failed.
  master_ = child.master;
  slave_ = child.slave;
  if (child.pid < 0) {
    error_ = child.error;
    return false;
  }
  pid_ = child.pid;
  termiosBefore_ = child.before;
  return true;
}

// Writes what fits and, when the keyboard side is full, reads output for up to 10 ms before trying
// again. The 5 seconds are looked at only when a write gets nowhere. False may leave the first
// part already sent.
bool PtyTerminal::send(std::string_view bytes) {
  auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty()) {
    ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    if (MsLeft(deadline) == 0) return false;
    readOnce(10);  // the child may be blocked writing to us
  }
  return true;
}

bool PtyTerminal::sendSignal(int sig) {
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, sig) == 0;
}

// No longer than until the next answer the terminal owes is due.
int PtyTerminal::msToNextAnswer(int timeoutMs) const {
  const auto due = vt_ ? vt_->nextAnswerDue() : std::nullopt;
  // With 20 ms asked for and an answer due in 7, this gives 7; an overdue one gives 0.
  return due ? std::min(timeoutMs, MsLeft(*due)) : timeoutMs;
}

bool PtyTerminal::readOnce(int timeoutMs) {
  timeoutMs = msToNextAnswer(timeoutMs);
  if (master_ < 0) {
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);  // hung up: nothing to read, only time
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (vt_) vt_->deliverDueAnswers();
  if (r <= 0 || !(p.revents & POLLIN)) return false;
  bool got = false;
  char buf[65536];
  // Bounded, so a child that writes without pause still lets the caller look at the screen.
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      feed(buf, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained for now
  }
  return got;
}

void PtyTerminal::drain() {
  while (readOnce(0)) {
  }
}

// Everything the child wrote is read before the exit is marked, so only what came later counts
// as after it.
void PtyTerminal::reap(int waitStatus) {
  drain();
  setStatus(waitStatus);
}

void PtyTerminal::setStatus(int waitStatus) {
  status_ = FromWaitStatus(waitStatus);
  outputAtExit_ = output_.size();
}

void PtyTerminal::feed(const char* bytes, std::size_t n) {
  output_.append(bytes, n);
  vt_->write(std::string_view(bytes, n), [this](uint64_t) {
    // A match sticks until the next waitFor(), even if a later frame in the same chunk overwrites
    // it.
    if (watch_ && !watchMatched_) watchMatched_ = (*watch_)();
  });
}

void PtyTerminal::answer(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the keyboard side is full: the answer is lost, as on a stalled link
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// Goes on for the whole duration even after the child has exited, so late answers and their echo
// are still read. With 0 it looks for an exit once and drains.
void PtyTerminal::pump(milliseconds duration) {
  auto deadline = Clock::now() + duration;
  for (;;) {
    int st = 0;
    if (pid_ > 0 && !status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) reap(st);
    if (MsLeft(deadline) == 0) break;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  drain();
}

bool PtyTerminal::waitFor(const std::function<bool()>& done, milliseconds timeout) {
  if (!vt_) return false;
  auto deadline = Clock::now() + timeout;
  // feed() reaches the predicate through this pointer while output is read, so a predicate must
  // not call waitFor() itself.
  watch_ = &done;
  watchMatched_ = false;
  bool matched = false;
  for (;;) {
    drain();
    if (watchMatched_ || (!vt_->inFrame() && done())) {
      matched = true;
      break;
    }
    // Tested after the predicate, so the last screen gets its check; for that the reap below
    // starts another turn instead of leaving.
    if (status_) break;  // exited and drained: the screen is final
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      reap(st);
      continue;
    }
    if (MsLeft(deadline) == 0) break;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  watch_ = nullptr;
  return matched || watchMatched_;
}

bool PtyTerminal::waitForText(int column, int row, std::string_view text, milliseconds timeout) {
  std::string want(text);
  int length = 0;
  // Counts characters, not bytes, to know how many cells to compare: é is C3 A9, and the second
  // byte, a 10xxxxxx continuation, adds nothing.
  for (unsigned char c : want) length += (c & 0xC0) != 0x80;
  return waitFor([&] { return textAt(column, row, length) == want; }, timeout);
}

std::optional<ExitStatus> PtyTerminal::waitExit(milliseconds timeout) { return reapWithin(timeout, true); }

std::optional<ExitStatus> PtyTerminal::waitExitNotReading(milliseconds timeout) {
  return reapWithin(timeout, false);
}

// With reading off, output is left in the pty and later counts as written after the exit, and a
// child that fills the pty can block until the timeout. A timeout kills nothing: the result is
// nullopt and the child runs on.
std::optional<ExitStatus> PtyTerminal::reapWithin(milliseconds timeout, bool reading) {
  auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      if (reading) drain();
      setStatus(st);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (MsLeft(deadline) == 0) break;
    if (reading) {
      readOnce(std::min(MsLeft(deadline), 20));
    } else {
      ::usleep(5000);
    }
  }
  return status_;
}

bool PtyTerminal::waitAnswersDelivered(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (vt_ && vt_->answersPending() && master_ >= 0) {
    if (MsLeft(deadline) == 0) return false;
    readOnce(std::min(MsLeft(deadline), 20));
  }
  // The line discipline takes what came in, and echoes it, on a worker of its own; reading the
  // keyboard side waits for that worker, so the echo is there for the read after.
  if (status_) strayInput();
  drain();
  return true;
}

void PtyTerminal::hangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  // The slave kept open here would keep the terminal from hanging up.
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

// -1 says that the count cannot be had, as after hangUp(), apart from 0 for nothing waiting.
int PtyTerminal::unreadInput() const {
  int n = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0) return -1;
  return n;
}

// A cooked terminal hands out whole lines only: read as raw for the moment, then put back.
std::string PtyTerminal::strayInput() {
  termios now{};
  if (!status_ || slave_ < 0 || ::tcgetattr(slave_, &now) != 0) return strayInput_;
  termios raw = now;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With both at 0, read() returns at once, with 0 bytes when nothing waits; a VMIN above 0 would
  // block the loop below on an empty queue.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(slave_, TCSANOW, &raw);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(slave_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Added up across calls, since reading takes the bytes off the queue and a later call must
    // still report them.
    strayInput_.append(buf, static_cast<std::size_t>(n));
  }
  ::tcsetattr(slave_, TCSANOW, &now);
  return strayInput_;
}

std::string PtyTerminal::outputAfterExit() const {
  return status_ ? output_.substr(outputAtExit_) : std::string();
}

Cell PtyTerminal::cellAt(int column, int row) const {
  if (!vt_ || column < 1 || column > cols() || row < 1 || row > rows()) {
    ADD_FAILURE() << "cellAt" << Position{column, row} << " is off the " << cols() << "x" << rows()
                  << " screen";
    return {};
  }
  return vt_->cellAt(column, row);
}

std::string PtyTerminal::textAt(int column, int row, int length) const {
  std::string out;
  for (int c = column; c < column + length; ++c) term::AppendUtf8(out, cellAt(c, row).glyph);
  return out;
}

std::string PtyTerminal::rowText(int row) const { return textAt(1, row, cols()); }

std::string PtyTerminal::screenText() const { return vt_ ? vt_->screenText() : std::string(); }

const Palette& PtyTerminal::palette() const {
  // Static, because a reference to it is handed out and must outlive the call.
  static const Palette none{};
  return vt_ ? vt_->palette() : none;
}

const Palette& PtyTerminal::paletteAtStart() const {
  static const Palette none{};
  return vt_ ? vt_->paletteAtStart() : none;
}

std::optional<termios> PtyTerminal::termiosNow() const {
  termios t{};
  if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return std::nullopt;
  return t;
}

std::string TermiosDifference(const termios& before, const termios& after) {
  std::ostringstream out;
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b) out << name << " " << std::hex << "0x" << a << " -> 0x" << b << std::dec << "; ";
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      // int{} because c_cc holds unsigned chars, which would print as characters: a change from 1
      // to 0 reads "1 -> 0".
      out << "c_cc[" << i << "] " << int{before.c_cc[i]} << " -> " << int{after.c_cc[i]} << "; ";
    }
  }
  if (cfgetispeed(&before) != cfgetispeed(&after)) out << "input speed; ";
  if (cfgetospeed(&before) != cfgetospeed(&after)) out << "output speed; ";
  return out.str();
}

PipeRunResult RunWithoutTerminal(const PtyOptions& options, milliseconds timeout) {
  PipeRunResult result;
  if (options.argv.empty()) return result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  // The write ends are closed here right after the start: one kept open would hold off end of file
  // for ever.
  pid_t pid = term::StartWithoutTerminal(options, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  auto deadline = Clock::now() + timeout;
  // Both pipes are watched at once: reading one to its end first could leave the child stuck on
  // the other, full one.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && MsLeft(deadline) > 0) {
    if (::poll(fds, 2, std::min(MsLeft(deadline), 100)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  // Closed pipes do not mean an exit, so the child is waited for on its own, under the same
  // deadline. If reading used that up, it is killed and the status stays empty.
  while (MsLeft(deadline) > 0) {
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      result.status = FromWaitStatus(st);
      return result;
    }
    if (r < 0 && errno != EINTR) return result;
    ::poll(nullptr, 0, 10);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return result;
}

}  // namespace e2e
