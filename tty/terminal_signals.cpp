#include "tty/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tty/write_loop.h"

namespace {

int termiosFd = -1;
termios saved;
volatile sig_atomic_t armed = 0;

// Two buffers per terminal so a sequence can be replaced while a handler might read the other.
struct RestoreTarget {
  char bytes[2][256];
  volatile sig_atomic_t length[2] = {0, 0};
  volatile sig_atomic_t current = 0;
  volatile sig_atomic_t fd = -1;
};
RestoreTarget targets[2];
// The restore frame, double-buffered like the sequences; as large as any frame.
constexpr size_t kRestoreFrameBytes = 128 * 1024;
char restoreFrame[2][kRestoreFrameBytes];
volatile sig_atomic_t restoreFrameLength[2] = {0, 0};
volatile sig_atomic_t restoreFrameCurrent = 0;
int pipeFds[2] = {-1, -1};

// How long a terminal that accepts no output may hold up the restore.
constexpr int kStallMillis = 500;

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

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV,
                                  SIGBUS,  SIGFPE, SIGILL,  SIGABRT, SIGXCPU};
constexpr int kForwardedSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

}  // namespace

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
                  kStallMillis);
  }
  for (RestoreTarget& t : targets) {
    int current = t.current;
    if (t.fd >= 0) WriteAllBytes(t.fd, t.bytes[current], static_cast<size_t>(t.length[current]), kStallMillis);
  }
  tcsetattr(termiosFd, TCSANOW, &saved);
}

int SignalPipe() { return pipeFds[0]; }
