/*
 * Starts a program in a forked child, on a new pseudo-terminal or with no terminal at all. Both
 * ways build arguments and environment with PrepareChild() before fork, arrange descriptors 0 to 2
 * in the child and finish in ExecChild(), which becomes the program or exits. StartOnPty()
 * describes a failure in child.error, while StartWithoutTerminal() returns fork's result, -1 on
 * failure. Setup failures in the child show as exit status 126, a failed exec as 127.
 */
#include "tests/support/pty_child.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace term {

namespace {

// The child's arguments and environment, built before fork so the child only has to exec.
struct ChildArgs {
  std::vector<std::string> argvStrings, envStrings;
  // These point into the strings above, so a copy of the struct would still point into the
  // original.
  std::vector<char*> argv, envp;
  sigset_t blocked;
};

ChildArgs PrepareChild(const PtyOptions& options) {
  ChildArgs a;
  a.argvStrings = options.argv;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  auto set = [&env](const std::string& name, const std::optional<std::string>& value) {
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
    if (it == env.end()) {
      env.emplace_back(name, value);
    } else {
      it->second = value;
    }
  };
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  // Comes after the two defaults, so the options can replace or remove them.
  for (const auto& [name, value] : options.env) set(name, value);
  for (const auto& [name, value] : env) {
    // A name set to nullopt is left out, which removes an inherited variable.
    if (value) a.envStrings.push_back(name + "=" + *value);
  }
  // Pointers are taken only once the string vectors are complete, since growth could move the
  // strings.
  for (auto& s : a.argvStrings) a.argv.push_back(s.data());
  a.argv.push_back(nullptr);
  for (auto& s : a.envStrings) a.envp.push_back(s.data());
  a.envp.push_back(nullptr);
  sigemptyset(&a.blocked);
  for (int sig : options.blockedSignals) sigaddset(&a.blocked, sig);
  return a;
}

void WriteAll(int fd, const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    // Gives up on an error; a partial write goes on with the rest.
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// In the child after fork: only async-signal-safe calls from here to exec.
[[noreturn]] void ExecChild(const ChildArgs& a, const std::string& workingDirectory) {
  // Ignored signals stay ignored across exec, so the defaults are restored here.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::signal(sig, SIG_DFL);
  }
  // The mask also survives exec; this replaces the inherited one.
  sigprocmask(SIG_SETMASK, &a.blocked, nullptr);
  if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
    WriteAll(2, "e2e: cannot enter the working directory\n");
    _exit(126);
  }
  ::close_range(3, ~0U, 0);
  ::execve(a.argv[0], a.argv.data(), a.envp.data());
  // execve returns only on failure. It does not search PATH, so argv[0] must be a path.
  WriteAll(2, "e2e: exec failed\n");
  _exit(127);
}

}  // namespace

EmulatorSetup SetupOf(const PtyOptions& options) {
  EmulatorSetup setup;
  setup.rows = options.rows;
  setup.cols = options.cols;
  setup.personality = options.answers;
  setup.theme = options.theme;
  setup.statusDelay = options.statusDelay;
  return setup;
}

PtyChild StartOnPty(const PtyOptions& options) {
  PtyChild child;
  if (options.argv.empty()) {
    child.error = "no program given";
    return child;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  if (::openpty(&child.master, &child.slave, nullptr, nullptr, &ws) != 0) {
    child.error = std::string("openpty: ") + std::strerror(errno);
    return child;
  }
  ::fcntl(child.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(child.slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(child.master, F_SETFL, ::fcntl(child.master, F_GETFL) | O_NONBLOCK);
  // Read before fork, so the settings are those from before the program could change them.
  if (::tcgetattr(child.slave, &child.before) != 0) {
    child.error = std::string("tcgetattr: ") + std::strerror(errno);
    return child;
  }
  const ChildArgs args = PrepareChild(options);
  const pid_t pid = ::fork();
  if (pid < 0) {
    child.error = std::string("fork: ") + std::strerror(errno);
    return child;
  }
  if (pid == 0) {
    if (::login_tty(child.slave) != 0) _exit(126);  // own session, the pty as controlling terminal
    ExecChild(args, options.workingDirectory);
  }
  child.pid = pid;
  return child;
}

pid_t StartWithoutTerminal(const PtyOptions& options, int out, int err) {
  const ChildArgs args = PrepareChild(options);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal, so not even /dev/tty reaches one
    int null = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 must be in place before ExecChild() closes everything from 3 up.
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
    ExecChild(args, options.workingDirectory);
  }
  return pid;
}

}  // namespace term
