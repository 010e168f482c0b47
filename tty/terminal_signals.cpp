#include "tty/terminal_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tty/steady_clock.h"
#include "tty/write_loop.h"

namespace {

int termiosFd = -1;
termios saved;
volatile sig_atomic_t armed = 0;

// Two buffers per terminal so a sequence can be replaced while a handler might read the other.
struct RestoreTarget {
  char bytes[2][1024];  // the modes' undo, a palette given back entry by entry among them
  volatile sig_atomic_t length[2] = {0, 0};
  volatile sig_atomic_t current = 0;
  volatile sig_atomic_t fd = -1;
};
RestoreTarget targets[2];
// The restore frame, double-buffered like the sequences.
char restoreFrame[2][kRestoreFrameBytes];
volatile sig_atomic_t restoreFrameLength[2] = {0, 0};
volatile sig_atomic_t restoreFrameCurrent = 0;
int pipeFds[2] = {-1, -1};

volatile sig_atomic_t answersAwaited = 0;
volatile sig_atomic_t answersWaitMillis = 0;  // the link's round trip, as its answers took

void EndingSignal(int sig) {
  int saved_errno = errno;
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once this handler returns
  errno = saved_errno;
}

void ForwardSignal(int sig) {
  int saved_errno = errno;
  char b = static_cast<char>(sig);
  if (pipeFds[1] >= 0) (void)!write(pipeFds[1], &b, 1);
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Every signal whose default action ends the process, so none leaves the terminal raw.
constexpr int kEndingSignals[] = {
    SIGTERM, SIGHUP,  SIGQUIT,   SIGINT,  SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT, SIGXCPU,
    SIGALRM, SIGUSR1, SIGUSR2,   SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kForwardedSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

}  // namespace

// Reads from the terminal until `count` status answers (ESC [ 0 n) have come or the time is up.
// Whatever else comes meanwhile is dropped with them: the program is ending.
void DropAwaitedAnswers(int fd, int count, int waitMillis) {
  static constexpr char kAnswer[] = "\x1b[0n";
  const int64_t until = SteadyMillis() + waitMillis;
  int matched = 0;
  for (int64_t now = SteadyMillis(); count > 0 && now < until; now = SteadyMillis()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(until - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    char bytes[256];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n && count > 0; ++i) {
      matched = bytes[i] == kAnswer[matched] ? matched + 1 : bytes[i] == kAnswer[0] ? 1 : 0;
      if (matched == 4) {
        --count;
        matched = 0;
      }
    }
  }
}

bool PrepareSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  for (int sig : kForwardedSignals) sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (pipeFds[0] >= 0) return true;
  if (pipe(pipeFds) != 0) {
    pipeFds[0] = pipeFds[1] = -1;
    return false;
  }
  for (int fd : pipeFds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void ArmTerminalRestore(int fd, const termios& original) {
  termiosFd = fd;
  saved = original;
  // A file-size limit makes a write fail as a full disk does, rather than end the process.
  signal(SIGXFSZ, SIG_IGN);
  // Installed again every time: a stop puts SIGTSTP back to its default action.
  for (int sig : kEndingSignals) Install(sig, EndingSignal);
  for (int sig : kForwardedSignals) Install(sig, ForwardSignal);
  armed = 1;
}

void SetRestoreSequence(int which, int fd, std::string_view bytes) {
  RestoreTarget& t = targets[which];
  int next = 1 - t.current;
  size_t n = bytes.size() < sizeof t.bytes[0] ? bytes.size() : sizeof t.bytes[0];
  if (n > 0) std::memcpy(t.bytes[next], bytes.data(), n);
  t.length[next] = static_cast<sig_atomic_t>(n);
  t.current = next;
  t.fd = fd;
}

void SetRestoreFrame(std::string_view bytes) {
  int next = 1 - restoreFrameCurrent;
  // A frame that does not fit is left out: the palette reset alone still gives the terminal back.
  size_t n = bytes.size() <= kRestoreFrameBytes ? bytes.size() : 0;
  if (n > 0) std::memcpy(restoreFrame[next], bytes.data(), n);
  restoreFrameLength[next] = static_cast<sig_atomic_t>(n);
  restoreFrameCurrent = next;
}

void RestoreTerminal() {
  if (!armed) return;
  armed = 0;
  if (targets[0].fd >= 0) {
    int current = restoreFrameCurrent;
    WriteAllBytes(targets[0].fd, restoreFrame[current], static_cast<size_t>(restoreFrameLength[current]),
                  kGiveUpStallMillis);
  }
  for (RestoreTarget& t : targets) {
    int current = t.current;
    if (t.fd >= 0) WriteAllBytes(t.fd, t.bytes[current], static_cast<size_t>(t.length[current]), kGiveUpStallMillis);
  }
  // Still raw: an answer read now is neither echoed nor left for the shell.
  DropAwaitedAnswers(termiosFd, answersAwaited, answersWaitMillis);
  answersAwaited = 0;
  tcsetattr(termiosFd, TCSANOW, &saved);
}

void SetAnswersAwaited(int count, int waitMillis) {
  answersWaitMillis = waitMillis;
  answersAwaited = count;
}

int SignalPipe() { return pipeFds[0]; }

int TakeForwardedSignal() {
  unsigned char sig;
  return read(pipeFds[0], &sig, 1) == 1 ? sig : 0;
}

void EndAtHangUp() {
  raise(SIGHUP);
  RestoreTerminal();
  _exit(128 + SIGHUP);
}
