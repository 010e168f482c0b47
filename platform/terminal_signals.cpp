/*
 * Keeps the saved termios and the restore bytes in static storage, where a signal handler can use
 * them without allocating. Arming fills them and installs the handlers. An ending signal restores
 * the terminal and then takes its default action; stop, continue and resize only put a byte in the
 * pipe for the main flow to read.
 */
#include "platform/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int tty = -1;
termios saved;
volatile sig_atomic_t armed = 0;
// Two buffers so the sequence can be replaced while a handler might read the other one.
char restoreBytes[2][256];
volatile sig_atomic_t restoreLength[2] = {0, 0};
volatile sig_atomic_t restoreCurrent = 0;
int pipeFds[2] = {-1, -1};
bool pipeMade = false;

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void EndingSignal(int sig) {
  int saved_errno = errno;
  RestoreTerminal();
  // Without the default action back in place, the raised signal would enter this handler again.
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once this handler returns
  errno = saved_errno;
}

void ForwardSignal(int sig) {
  int saved_errno = errno;
  char b = static_cast<char>(sig);
  // The write end is non-blocking: with the pipe full the byte is dropped rather than the handler
  // hanging.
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

void ArmTerminalRestore(int ttyFd, const termios& original) {
  tty = ttyFd;
  saved = original;
  if (!pipeMade) {
    if (pipe(pipeFds) == 0) {
      for (int fd : pipeFds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    pipeMade = true;
  }
  // Installed again every time: a stop puts SIGTSTP back to its default action.
  for (int sig : kEndingSignals) Install(sig, EndingSignal);
  for (int sig : kForwardedSignals) Install(sig, ForwardSignal);
  // Set last: a handler that runs earlier in a first arming finds nothing to restore yet.
  armed = 1;
}

void SetRestoreSequence(std::string_view bytes) {
  // Fills the buffer not in use and switches the index last, so a handler sees either the old
  // sequence or the new one whole. Bytes past 256 are cut.
  int next = 1 - restoreCurrent;
  size_t n = bytes.size() < sizeof restoreBytes[0] ? bytes.size() : sizeof restoreBytes[0];
  std::memcpy(restoreBytes[next], bytes.data(), n);
  restoreLength[next] = static_cast<sig_atomic_t>(n);
  restoreCurrent = next;
}

void RestoreTerminal() {
  if (!armed) return;
  // Cleared before the write, so a handler interrupting it does not send the sequence a second
  // time.
  armed = 0;
  int current = restoreCurrent;
  WriteAll(tty, restoreBytes[current], static_cast<size_t>(restoreLength[current]));
  tcsetattr(tty, TCSANOW, &saved);
}

int SignalPipe() { return pipeFds[0]; }
