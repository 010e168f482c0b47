#include "platform/job_control.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The parent of pid, read from /proc; 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  if (pid == getpid()) return getppid();
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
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
