#include "tty/job_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tty/terminal_signals.h"

namespace {

// The parent of pid, read from /proc (without iostreams, which the program does not carry);
// 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  if (pid == getpid()) return getppid();
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return 0;
  stat[n] = '\0';
  // "pid (command) state parent ...": the command may hold spaces and parentheses.
  const char* end = std::strrchr(stat, ')');
  if (!end || std::strlen(end) < 4) return 0;
  return static_cast<pid_t>(std::strtol(end + 4, nullptr, 10));
}

}  // namespace

bool StopCanHappen() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  // Up through the ancestors in our own group (sh -c varngen, say) to the first one outside it.
  pid_t pid = getpid();
  for (int depth = 0; depth < 64; ++depth) {
    const pid_t parent = ParentOf(pid);
    if (parent <= 1) return false;
    const pid_t parentGroup = getpgid(parent);
    if (parentGroup < 0) return false;
    if (parentGroup != group) return getsid(parent) == session;
    pid = parent;
  }
  return false;
}

void StopUntilContinued() {
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
}
